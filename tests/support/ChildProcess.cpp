#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(std::vector<std::string> words, const std::string& logPath,
                           const std::map<std::string, std::string>& environment) {
    if (words.empty()) {
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!environment.contains(entry.substr(0, entry.find('=')))) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> argv, envp;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    for (auto& e : entries) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) {
        ::close(out_);
    }
}

std::optional<std::map<std::string, std::string>> ChildProcess::readUntil(
    const std::string& last, std::chrono::seconds bound) {
    std::map<std::string, std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            const std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (text == last) {
                return lines;
            }
            const auto blank = text.find(' ');
            lines[text.substr(0, blank)] = blank == std::string::npos ? "" : text.substr(blank + 1);
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
    return std::nullopt;
}

namespace {

// The child's status once it has ended within `bound`, read on its process
// descriptor `process` (readable once it has ended); none when it has not.
std::optional<int> reapedOnDescriptor(int process, pid_t pid, std::chrono::milliseconds bound) {
    pollfd watch{process, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watch, 1, static_cast<int>(bound.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Where there is no descriptor: asks waitpid without blocking until the
// child has ended or `bound` has passed, pausing between asks (1 ms at
// first, growing to 20 ms). A process that is no child of ours (any more)
// counts as ended, as a blocking waitpid would take it.
std::optional<int> reapedByAsking(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::chrono::milliseconds pause(1);
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) {
            return status;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace

std::optional<int> endProcess(pid_t pid, pid_t target, int signal,
                              std::chrono::milliseconds bound) {
    // The descriptor is taken before the signal, so that it is this
    // process's own even where ended children are not kept for waitpid.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(target, signal);
    const std::optional<int> status =
        process >= 0 ? reapedOnDescriptor(process, pid, bound) : reapedByAsking(pid, bound);
    if (process >= 0) {
        ::close(process);
    }
    if (status) {
        return status;
    }
    ::kill(target, SIGKILL);
    int killed = 0;
    while (::waitpid(pid, &killed, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

int ChildProcess::stop(std::chrono::seconds bound) {
    if (pid_ <= 0) {
        return status_;
    }
    const std::optional<int> status = endProcess(pid_, pid_, SIGTERM, bound);
    pid_ = -1;
    status_ = !status ? -2 : WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return status_;
}

}  // namespace testsupport

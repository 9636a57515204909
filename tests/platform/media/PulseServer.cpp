/*
 * Runs a private pulseaudio as a child process and drives it with pactl. start() makes the folder,
 * spawns the server and polls accepts() until the socket answers; pactl() spawns the tool against
 * that same socket and waits for its exit status. Both children go through spawn() and get an
 * environment pointing into the folder, so the user's own configuration stays out. pid_ above zero
 * means a child not yet reaped, which stop() ends.
 */
#include "tests/platform/media/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace mediatest {

namespace {

// The pointers lead into `words`, which must outlive the result unchanged; exec needs the closing
// null.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) {
        out.push_back(w.data());
    }
    out.push_back(nullptr);
    return out;
}

// Starts `args` with `env` as its whole environment (its output dropped
// when `quiet`); the child dies with this process. -1 when it cannot be
// started.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, bool quiet = false) {
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork and prctl, in which case no death signal would
        // come; a changed parent pid shows it.
        if (getppid() != parent) {
            _exit(127);
        }
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        }
        // The program is looked up in the PATH of this process, not the one in `env`. If exec
        // fails, _exit leaves without running the parent's exit handlers, and the caller sees
        // status 127.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

PulseServer::~PulseServer() {
    stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool PulseServer::start() {
    // Made only once, so a restart listens at the address clients already have.
    if (folder_.empty()) {
        char pattern[] = "/tmp/zelvo-pulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        folder_ = pattern;
        socket_ = folder_ + "/native";
    }
    const std::string protocol =
        "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1";
    const std::string sink = std::string("module-null-sink sink_name=") + kSink;
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--system=no",
                  "--exit-idle-time=-1", "--disable-shm=yes",
                  "--log-target=file:" + folder_ + "/log", "-L", protocol, "-L", sink},
                 {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_, "XDG_CONFIG_HOME=" + folder_,
                  "PATH=/usr/bin:/bin"});
    if (pid_ < 0) {
        return false;
    }
    // Ready once the socket takes a connection (bounded; the server
    // takes a few hundred milliseconds).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts()) {
            return true;
        }
        int status = 0;
        // The child ended early and is now reaped; its pid may be reused, so stop() must not
        // signal it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Out of time with pid_ still set, so stop() or the destructor ends the child.
    return false;
}

void PulseServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

bool PulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> args = {"pactl", "--server=" + server()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(args,
                            {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                             "XDG_CONFIG_HOME=" + folder_, "PATH=/usr/bin:/bin"},
                            true);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    // A pactl killed by a signal counts as failed too.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PulseServer::accepts() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the size keeps the zeroed last byte as terminator.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace mediatest

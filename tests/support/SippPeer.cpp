#include "tests/support/SippPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;
}

std::string findProgram(const std::string& name, const std::string& extra) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    if (!extra.empty()) {
        dirs += ":" + extra;
    }
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string findSipp() {
    return findProgram("sipp");
}

pid_t spawnLogged(const std::vector<std::string>& args, const std::string& logPath,
                  const std::string& dir) {
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

namespace {

// Whether `port` on 127.0.0.1 can be bound now with a socket of `type`.
bool bindable(int type, uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

// The ports a block may take: below the ephemeral range when there is
// room, otherwise above it.
std::pair<uint32_t, uint32_t> unassignedRange(uint16_t count) {
    uint32_t low = 32768;
    uint32_t high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    constexpr uint32_t kLowest = 10000;
    if (low > kLowest + count) {
        return {kLowest, low - 1};
    }
    return {high + 1, 65535};
}

}  // namespace

uint16_t freePortBlock(uint16_t count, uint16_t first) {
    const auto [low, high] = unassignedRange(count);
    if (count == 0 || high + 1 < low + count) {
        return 0;
    }
    // The places a block fits at, tried in turn from the first (wrapping
    // round once when the search starts at random).
    const uint32_t places = high + 2 - low - count;
    const uint32_t offset = first != 0 ? 0 : static_cast<uint32_t>(::getpid()) * 97 % places;
    const uint32_t origin = first != 0 ? std::max<uint32_t>(first, low) : low;
    for (uint32_t k = 0; k < places;) {
        const uint32_t base = first != 0 ? origin + k : low + (offset + k) % places;
        if (base + count - 1 > high) {
            return 0;
        }
        uint32_t i = 0;
        while (i < count && bindable(SOCK_STREAM, static_cast<uint16_t>(base + i)) &&
               bindable(SOCK_DGRAM, static_cast<uint16_t>(base + i))) {
            ++i;
        }
        if (i == count) {
            return static_cast<uint16_t>(base);
        }
        k += i + 1;  // on past the port that is taken
    }
    return 0;
}

bool SippPeer::start(const std::string& sipp, const std::string& scenario, uint16_t port,
                     const std::string& dir, int calls) {
    const std::string portText = std::to_string(port);
    const std::string logPath = dir + "/sipp.out";
    const std::string callsText = std::to_string(calls);
    std::vector<std::string> args = {
        sipp,        "-sf", scenario,         "-t",          "t1",      "-i",
        "127.0.0.1", "-p",  portText,         "-m",          callsText, "-nostdin",
        "-timeout",  "20",  "-timeout_error", "-max_socket", "16",      "-skip_rlimit"};
    pid_ = spawnLogged(args, logPath, dir);
    return pid_ > 0;
}

bool SippPeer::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = status;
        return false;
    }
    return true;
}

int SippPeer::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline) {
        ::poll(nullptr, 0, 20);
    }
    if (running()) {
        stop();
        return -1;
    }
    return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1;
}

void SippPeer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

int connectTo(uint16_t port, SippPeer& peer, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && peer.running()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        ::poll(nullptr, 0, 20);
    }
    return -1;
}

}  // namespace testsupport

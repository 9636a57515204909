#include "tests/sdk/p2p/ProxyServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "platform/os/Files.h"

using namespace znet::socket;

namespace p2ptest {

namespace {

constexpr char kTinyproxy[] = "/usr/bin/tinyproxy";
constexpr char kDanted[] = "/usr/sbin/danted";

// Waits for `fd` to be readable; false when `stop` became readable first
// or the limit passed.
bool readable(int fd, int stop, int limitMs = -1) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    const int n = poll(entries, stop >= 0 ? 2 : 1, limitMs);
    return n > 0 && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
           (stop < 0 || (entries[1].revents & POLLIN) == 0);
}

bool readExactly(int fd, int stop, char* out, size_t n) {
    while (n > 0) {
        if (!readable(fd, stop, static_cast<int>(kWatchdog.count()))) {
            return false;
        }
        const ssize_t r = recv(fd, out, n, 0);
        if (r <= 0) {
            return false;
        }
        out += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t r = send(fd, data, n, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int connectTo(uint32_t ip, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// The accounts the SOCKS server runs its processes as: root may hand its
// children to nobody, anyone else keeps their own.
std::string accounts() {
    if (geteuid() == 0) {
        return "user.privileged: root\nuser.unprivileged: nobody\n";
    }
    const passwd* me = getpwuid(geteuid());
    const std::string name = me != nullptr ? me->pw_name : "nobody";
    return "user.privileged: " + name + "\nuser.unprivileged: " + name + "\n";
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// The SOCKS5 side of one connection for Socks5UserServer.
void socks5WithUser(int fd, int stop, const std::string& user, const std::string& password,
                    std::atomic<int>& accepted) {
    char hello[2];
    if (!readExactly(fd, stop, hello, 2) || hello[0] != 5) {
        return;
    }
    std::string methods(static_cast<size_t>(static_cast<unsigned char>(hello[1])), '\0');
    if (!readExactly(fd, stop, methods.data(), methods.size())) {
        return;
    }
    if (methods.find('\x02') == std::string::npos) {
        sendAll(fd, "\x05\xff", 2);
        return;
    }
    sendAll(fd, "\x05\x02", 2);
    char head[2];
    if (!readExactly(fd, stop, head, 2) || head[0] != 1) {
        return;
    }
    std::string gotUser(static_cast<size_t>(static_cast<unsigned char>(head[1])), '\0');
    char passwordLength = 0;
    if (!readExactly(fd, stop, gotUser.data(), gotUser.size()) ||
        !readExactly(fd, stop, &passwordLength, 1)) {
        return;
    }
    std::string gotPassword(static_cast<size_t>(static_cast<unsigned char>(passwordLength)), '\0');
    if (!readExactly(fd, stop, gotPassword.data(), gotPassword.size())) {
        return;
    }
    if (gotUser != user || gotPassword != password) {
        sendAll(fd, "\x01\x01", 2);
        return;
    }
    sendAll(fd, "\x01\x00", 2);
    char request[10];
    if (!readExactly(fd, stop, request, sizeof request) || request[1] != 1 || request[3] != 1) {
        return;
    }
    uint32_t ip;
    uint16_t port;
    std::memcpy(&ip, request + 4, 4);
    std::memcpy(&port, request + 8, 2);
    const int upstream = connectTo(ntohl(ip), ntohs(port));
    if (upstream < 0) {
        sendAll(fd, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        return;
    }
    ++accepted;
    sendAll(fd, "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
    pipeBoth(fd, upstream, stop);
    close(upstream);
}

}  // namespace

bool acceptsConnections(uint16_t port) {
    const auto end = std::chrono::steady_clock::now() + kWatchdog;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = connectTo(INADDR_LOOPBACK, port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        // A child process is starting: nothing to wait on but the port.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

HttpProxy::HttpProxy(const std::string& user, const std::string& password) : port_(freePort()) {
    folder_ = os::makeTemporaryDirectory("zelvo-http-proxy");
    const std::string config = os::joinPath(folder_, "proxy.conf");
    std::string text = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 16\n"
                       "LogLevel Critical\nDisableViaHeader Yes\n";
    if (!user.empty()) {
        text += "BasicAuth " + user + " " + password + "\n";
    }
    writeFile(config, text);
    process_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{kTinyproxy, "-d", "-c", config});
}

HttpProxy::~HttpProxy() {
    process_.reset();
    os::removeTree(folder_);
}

SocksServer::SocksServer(bool requireUser) : port_(freePort()) {
    folder_ = os::makeTemporaryDirectory("zelvo-socks");
    const std::string config = os::joinPath(folder_, "socks.conf");
    writeFile(config,
              "logoutput: " + os::joinPath(folder_, "socks.log") +
                  "\ninternal: 127.0.0.1 port = " + std::to_string(port_) +
                  "\nexternal: 127.0.0.1\nsocksmethod: " + (requireUser ? "username" : "none") +
                  "\nclientmethod: none\n" + accounts() +
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        kDanted, "-f", config, "-N", "1", "-p", os::joinPath(folder_, "socks.pid")});
}

SocksServer::~SocksServer() {
    process_.reset();
    // Its log goes with its folder: a test that failed shows it first.
    if (::testing::Test::HasFailure()) {
        if (const std::optional<std::string> log =
                os::readFile(os::joinPath(folder_, "socks.log"))) {
            std::fprintf(stderr, "the SOCKS server's log:\n%s\n", log->c_str());
        }
    }
    os::removeTree(folder_);
}

ThreadedServer::ThreadedServer(std::function<void(int, int)> serve) : serve_(std::move(serve)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
        return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
        while (readable(listener_, stop_[0])) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.emplace_back([this, fd] {
                serve_(fd, stop_[0]);
                close(fd);
            });
        }
    });
}

ThreadedServer::~ThreadedServer() {
    if (stop_[1] >= 0) {
        (void)!::write(stop_[1], "x", 1);
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    for (std::thread& t : threads_) {
        t.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void pipeBoth(int a, int b, int stop) {
    char buffer[8192];
    for (;;) {
        pollfd entries[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(entries, 3, -1) <= 0 || entries[2].revents != 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            const ssize_t n = recv(entries[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(entries[1 - i].fd, buffer, static_cast<size_t>(n))) {
                return;
            }
        }
    }
}

EchoServer::EchoServer()
    : ThreadedServer([](int fd, int stop) {
          char buffer[8192];
          while (readable(fd, stop)) {
              const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
              if (n <= 0 || !sendAll(fd, buffer, static_cast<size_t>(n))) {
                  return;
              }
          }
      }) {}

Socks5UserServer::Socks5UserServer(std::string user, std::string password)
    : accepted_(std::make_shared<std::atomic<int>>(0)),
      server_([user, password, accepted = accepted_](int fd, int stop) {
          socks5WithUser(fd, stop, user, password, *accepted);
      }) {}

ScriptedPeer::ScriptedPeer(TcpListener& listener) {
    fd_ = listener.accept();
}

ScriptedPeer::~ScriptedPeer() {
    if (fd_ != nullptr) {
        Close(fd_, true);
    }
}

std::string ScriptedPeer::read(size_t n) {
    std::string out(n, '\0');
    return fd_ != nullptr && readExactly(fd_->osfd, -1, out.data(), n) ? out : std::string();
}

std::string ScriptedPeer::readUntil(const std::string& end) {
    std::string out;
    char c;
    while (fd_ != nullptr && readExactly(fd_->osfd, -1, &c, 1)) {
        out += c;
        if (out.size() >= end.size() &&
            out.compare(out.size() - end.size(), end.size(), end) == 0) {
            return out;
        }
    }
    return std::string();
}

bool ScriptedPeer::write(const std::string& bytes) {
    return fd_ != nullptr && sendAll(fd_->osfd, bytes.data(), bytes.size());
}

}  // namespace p2ptest

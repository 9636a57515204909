#pragma once
// Proxy peers of the tests, on the loopback network: the installed HTTP
// proxy and SOCKS server, started as child processes with configuration
// files of their own in a temporary folder; a scripted proxy whose side of
// the handshake the test plays byte by byte; and an echo server to reach
// through them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/StunServers.h"

namespace p2ptest {

// A TCP port on 127.0.0.1 accepts connections (bounded wait in real time).
bool acceptsConnections(uint16_t port);

// The HTTP proxy (CONNECT to any port from 127.0.0.1), optionally
// requiring Basic authentication with a user and password.
class HttpProxy {
  public:
    explicit HttpProxy(const std::string& user = "", const std::string& password = "");
    ~HttpProxy();
    bool ready() { return acceptsConnections(port_); }
    uint16_t port() const { return port_; }
    // Ends the proxy now: its tunnels close.
    void stop() { process_.reset(); }

  private:
    uint16_t port_;
    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
};

// The SOCKS server (versions 4 and 5, CONNECT from 127.0.0.0/8). With
// `requireUser` SOCKS5 clients must use the user name and password method,
// which it checks against the system's accounts (the tests make none, so
// every password is refused).
class SocksServer {
  public:
    explicit SocksServer(bool requireUser = false);
    ~SocksServer();
    bool ready() { return acceptsConnections(port_); }
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
};

// A TCP server on 127.0.0.1 that runs `serve` for each connection on a
// thread of its own until destruction. `serve` gets the connection and a
// descriptor that becomes readable when the server stops.
class ThreadedServer {
  public:
    explicit ThreadedServer(std::function<void(int fd, int stop)> serve);
    ~ThreadedServer();
    ThreadedServer(const ThreadedServer&) = delete;
    ThreadedServer& operator=(const ThreadedServer&) = delete;
    uint16_t port() const { return port_; }

  private:
    std::function<void(int, int)> serve_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// Copies bytes both ways between two connections until one ends or the
// server stops.
void pipeBoth(int a, int b, int stop);

// Echoes every byte of every connection.
class EchoServer : public ThreadedServer {
  public:
    EchoServer();
};

// One accepted connection whose side the test plays: reads of exact counts
// and writes, each bounded in real time.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(TcpListener& listener);
    ~ScriptedPeer();
    bool ok() const { return fd_ != nullptr; }
    // Exactly `n` bytes (empty when they do not come in time).
    std::string read(size_t n);
    // What arrives until `end` has been read (empty on time-out).
    std::string readUntil(const std::string& end);
    bool write(const std::string& bytes);

  private:
    znet::socket::NetFileDesc* fd_ = nullptr;
};

// A SOCKS5 server of the test's own that takes one user name and password
// (RFC 1929) and then relays the connection to the destination asked for;
// other credentials are refused with status 1.
class Socks5UserServer {
  public:
    Socks5UserServer(std::string user, std::string password);
    uint16_t port() const { return server_.port(); }
    // Connections whose credentials were accepted.
    int accepted() const { return accepted_->load(); }

  private:
    std::shared_ptr<std::atomic<int>> accepted_;
    ThreadedServer server_;
};

}  // namespace p2ptest

#pragma once
// STUN peers of the tests, all on the loopback network: the two installed
// STUN servers, started as child processes with their own configuration
// and a free port, and a scripted server that answers as the test tells it
// (as each kind of NAT would let answers through) and notes when each
// request arrived on the process clock.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/p2p/p2p_stun.h"
#include "tests/sdk/p2p/P2PTestSupport.h"

namespace p2ptest {

constexpr uint32_t kLoopback2 = 0x7f000002;

// A port free for both UDP and TCP on 127.0.0.1 (and `second` more above it).
uint16_t freePort(int second = 0);

// A program run as a child process, in a process group of its own, until
// destruction: then the group is sent SIGTERM, and SIGKILL if the program has
// not ended within `endLimit`, and the program is waited for.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          std::chrono::milliseconds endLimit = std::chrono::seconds(10));
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether the program has ended by now (then waited for, its group
    // killed, and nothing more sent at destruction).
    bool ended();

  private:
    std::chrono::milliseconds endLimit_;
    pid_t pid_ = -1;
};

// The classic server with its change-request tests: primary 127.0.0.1:port,
// alternate 127.0.0.2:port + 1. A port found free may be taken before the
// server binds it (by another test program's server, or an outgoing
// socket), and the server then ends at once: the constructor waits until
// the server answers or ends (bounded, in real time), and starts one that
// ended again on another port, so that port() is the port of a server that
// runs. `first`: the port to try first (0: a free one).
class StundServer {
  public:
    explicit StundServer(uint16_t first = 0);
    // Answers a Binding Request (bounded wait in real time).
    bool ready();
    uint16_t port() const { return port_; }

  private:
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// The full server, STUN only, over UDP and TCP on 127.0.0.1:port.
class CoturnServer {
  public:
    CoturnServer();
    ~CoturnServer();
    // Answers a Binding Request (bounded wait in real time).
    bool ready();
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
};

// A STUN server on 127.0.0.1 (primary) and 127.0.0.2 (alternate, its
// CHANGED-ADDRESS) that answers the NAT tests as configured: test I from the
// primary, tests II and III and test I2 from the alternate. It has no
// thread: pump() answers what has arrived, so that a test decides when
// answers go out.
class ScriptedStunServer {
  public:
    struct Script {
        bool answerI = true;
        bool answerII = false;
        bool answerIII = false;
        bool answerI2 = true;
        // MAPPED-ADDRESS of the answers to test I and test I2 (0: the sender).
        p2p_stun::StunAddress4 mapped{};
        p2p_stun::StunAddress4 mappedI2{};
    };

    ScriptedStunServer() : primary_(kLoopback), alternate_(kLoopback2) {}
    void setScript(const Script& script) { script_ = script; }
    uint16_t port() const { return primary_.port(); }
    std::string serverText() const { return "127.0.0.1:" + std::to_string(port()); }
    // Handles every request waiting now.
    void pump();
    // Arrival times (process clock, ms) of the requests of a test number.
    std::vector<int64_t> arrivals(int test) { return arrivals_[test]; }
    // Pumps until `n` requests of `test` have arrived (bounded in real time).
    bool waitArrivals(int test, size_t n);
    // Sends raw bytes from the primary socket (a forged answer, say).
    void sendFromPrimary(const std::string& bytes, const znet::socket::NetAddr& to);
    // The last sender of a request of `test`.
    znet::socket::NetAddr lastSender(int test) { return senders_[test]; }

  private:
    void handle(const std::string& bytes, const znet::socket::NetAddr& from);

    RawPeer primary_;
    RawPeer alternate_;
    Script script_;
    std::map<int, std::vector<int64_t>> arrivals_;
    std::map<int, znet::socket::NetAddr> senders_;
};

// Passes datagrams between a client and a server one exchange at a time,
// driven by the test: the test knows when the server's answer is back.
class UdpForwarder {
  public:
    explicit UdpForwarder(uint16_t serverPort) : server_(loopback(serverPort)) {}
    uint16_t port() const { return front_.port(); }
    // One datagram from the client to the server and its answer back
    // (bounded waits in real time).
    bool exchange();

  private:
    RawPeer front_;
    RawPeer back_;
    znet::socket::NetAddr server_;
    znet::socket::NetAddr client_{};
};

// A UDP echo of any datagram that arrives within `idleLimitMs` (process
// clock) of the previous one, silent after a longer idle gap: a NAT that
// drops an idle mapping.
class PinholeServer {
  public:
    explicit PinholeServer(int64_t idleLimitMs);
    ~PinholeServer();
    uint16_t port() const { return socket_.port(); }
    size_t received();
    bool waitReceived(size_t n);

  private:
    RawPeer socket_;
    int64_t idleLimitMs_;
    std::atomic<bool> running_{true};
    Signal signal_;
    size_t received_ = 0;
    int64_t last_ = -1;
    std::thread thread_;
};

// The same over TCP: one connection, each request echoed while the idle
// gap before it is within the limit; after a longer one the connection is
// closed (the NAT's state for it is gone).
class TcpPinholeServer {
  public:
    explicit TcpPinholeServer(int64_t idleLimitMs);
    ~TcpPinholeServer();
    uint16_t port() const { return listener_.address().port; }
    // Waits until `n` requests were handled (answered, or the connection
    // closed).
    bool waitHandled(size_t n);

  private:
    TcpListener listener_;
    int64_t idleLimitMs_;
    std::atomic<bool> running_{true};
    Signal signal_;
    size_t handled_ = 0;
    std::thread thread_;
};

}  // namespace p2ptest

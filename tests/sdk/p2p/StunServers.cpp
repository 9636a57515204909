/*
 * Sets up local STUN peers and small echo servers, and gives tests bounded ways to wait for them.
 * The installed servers run through ChildProcess on a port picked by freePort, and answersBinding
 * tells by a real request over UDP whether they are up. The scripted server and the forwarder have
 * no thread and move only when the test calls them. The two pinhole servers run a thread that
 * shares a counter with the test through signal_, and their destructors clear running_ before they
 * join it.
 */
#include "tests/sdk/p2p/StunServers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/os/Files.h"
#include "platform/os/Random.h"
#include "sdk/zcl/sys/clock.h"
#include "tests/support/ChildProcess.h"

using namespace znet::socket;

namespace p2ptest {

namespace {

// Tries a real bind and closes the socket again, so the port is not held for the caller. A socket
// that cannot be created counts as not bindable.
bool bindable(int type, uint16_t port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// The length is passed to the string explicitly because a STUN message is binary and may contain
// zero bytes.
std::string encode(p2p_stun::StunMessage& m) {
    char buffer[2048];
    const p2p_stun::StunAtrString none{};
    const unsigned int n = p2p_stun::stunEncodeMessage(m, buffer, sizeof buffer, none, false);
    return std::string(buffer, n);
}

// Real-time polling for a server to come up: the child needs a moment.
template <class F>
bool within(std::chrono::milliseconds limit, F probe) {
    // The steady clock keeps the limit unaffected by changes to the wall clock. The limit is
    // checked only between probes, so a slow probe can overrun it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (probe()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

// Returns the lowest port of the run, or 0 when 200 random bases have failed. With `second` = 1
// and base 31000, ports 31000 and 31001 must both bind for UDP and for TCP.
uint16_t freePort(int second) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto base = static_cast<uint16_t>(20000 + os::randomBelow(30000));
        bool all = true;
        for (int i = 0; i <= second && all; ++i) {
            const auto p = static_cast<uint16_t>(base + i);
            all = bindable(SOCK_DGRAM, p) && bindable(SOCK_STREAM, p);
        }
        if (all) {
            return base;
        }
    }
    return 0;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, std::chrono::milliseconds endLimit)
    : endLimit_(endLimit) {
    // Built before the fork, since allocating memory in the child of a threaded process is not
    // safe. The pointers refer to the strings in argv, and execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Only calls safe after a fork in a threaded process: a group of its
        // own, so that the servers' helper processes end with it, and its
        // output, not wanted in the test's log, to /dev/null.
        setpgid(0, 0);
        const int sink = open("/dev/null", O_WRONLY);
        if (sink >= 0) {
            dup2(sink, STDOUT_FILENO);
            dup2(sink, STDERR_FILENO);
        }
        execv(args[0], args.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent.
        _exit(127);
    }
    if (pid_ > 0) {
        // Also in the parent, so that the group exists before any kill.
        setpgid(pid_, pid_);
    }
}

// Polls without blocking. Once it has returned true it keeps doing so, because pid_ is then -1; a
// failed fork reads as ended too.
bool ChildProcess::ended() {
    if (pid_ <= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    kill(-pid_, SIGKILL);  // what the program left behind in its group
    // The system may reuse the number once the child is waited for, so it is forgotten here and
    // the destructor sends no signal to it.
    pid_ = -1;
    return true;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // A server may miss a SIGTERM that comes just before it waits (its
        // handler sets a flag its loop reads only on the next wake-up): the
        // group is killed when the server has not ended within the limit.
        testsupport::endProcess(pid_, -pid_, SIGTERM, endLimit_);
    }
}

namespace {

// The server at `port` answers a Binding Request over UDP; within the
// watchdog, or, with `server`, until that server has ended.
bool answersBinding(uint16_t port, ChildProcess* server = nullptr) {
    RawPeer probe;
    bool gone = false;
    // The request is built and sent again on every try, since a datagram sent before the server
    // listens is lost. The lambda also returns true when the server has ended, to stop the wait
    // early; `gone` then turns the result into false.
    const bool answered = within(kWatchdog, [&] {
        p2p_stun::StunMessage m;
        p2p_stun::stunBuildReqSimple(&m, p2p_stun::StunAtrString{}, false, false, 1);
        std::string answer;
        if (probe.send(encode(m), loopback(port)) &&
            probe.receive(answer, nullptr, std::chrono::milliseconds(50))) {
            return true;
        }
        gone = server != nullptr && server->ended();
        return gone;
    });
    return answered && !gone;
}

}  // namespace

StundServer::StundServer(uint16_t first) {
    constexpr int kStarts = 10;
    for (int start = 0; start < kStarts; ++start) {
        // `first` is used for the first start only. Later starts ask for two adjacent ports, as
        // the server also gets port_ + 1.
        port_ = start == 0 && first != 0 ? first : freePort(1);
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                                     std::to_string(port_), "-o", std::to_string(port_ + 1)});
        // One that neither answers nor ends within the watchdog is kept:
        // ready() tells.
        if (answersBinding(port_, process_.get()) || !process_->ended()) {
            return;
        }
    }
}

bool StundServer::ready() {
    return answersBinding(port_);
}

CoturnServer::CoturnServer() : port_(freePort()) {
    folder_ = os::makeTemporaryDirectory("zelvo-coturn");
    const std::string config = os::joinPath(folder_, "turnserver.conf");
    std::ofstream out(config);
    out << "listening-ip=127.0.0.1\nlistening-port=" << port_
        << "\nno-tls\nno-dtls\nstun-only\nno-cli\nsimple-log\nlog-file="
        << os::joinPath(folder_, "turn.log") << "\npidfile=" << os::joinPath(folder_, "turn.pid")
        << "\n";
    // Closing flushes the configuration to disk before the child is started to read it.
    out.close();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/turnserver", "-c", config});
}

CoturnServer::~CoturnServer() {
    // The server must end before its folder is removed, because its log and pid file are in there.
    process_.reset();
    os::removeTree(folder_);
}

bool CoturnServer::ready() {
    return answersBinding(port_);
}

bool ScriptedStunServer::waitArrivals(int test, size_t n) {
    return within(kWatchdog, [&] {
        pump();
        return arrivals_[test].size() >= n;
    });
}

void ScriptedStunServer::sendFromPrimary(const std::string& bytes, const NetAddr& to) {
    primary_.send(bytes, to);
}

// Takes at most one datagram from each socket per pass and stops after a pass that finds none, so
// requests that arrive meanwhile are handled too.
void ScriptedStunServer::pump() {
    for (bool more = true; more;) {
        more = false;
        for (RawPeer* socket : {&primary_, &alternate_}) {
            std::string bytes;
            NetAddr from;
            if (!socket->idle() && socket->receive(bytes, &from, std::chrono::milliseconds(0))) {
                handle(bytes, from);
                more = true;
            }
        }
    }
}

// The steps run in order and stop at the first failure. The first receive fills in client_, which
// is where the answer goes.
bool UdpForwarder::exchange() {
    std::string bytes;
    if (!front_.receive(bytes, &client_) || !back_.send(bytes, server_) || !back_.receive(bytes)) {
        return false;
    }
    return front_.send(bytes, client_);
}

void ScriptedStunServer::handle(const std::string& bytes, const NetAddr& from) {
    p2p_stun::StunMessage request;
    if (!p2p_stun::stunParseMessage(bytes.data(), static_cast<unsigned int>(bytes.size()), request,
                                    false) ||
        request.msgHdr.msgType != p2p_stun::BindRequestMsg) {
        return;
    }
    // The first byte of the transaction id carries the test number. The arrival and sender are
    // noted before the script is consulted, so unanswered requests count as well.
    const int test = request.msgHdr.id[0];
    arrivals_[test].push_back(zcl::sys::interval_now());
    senders_[test] = from;
    const Script script = script_;
    bool answer = false;
    p2p_stun::StunAddress4 mapped{from.port, from.ip};
    RawPeer* out = &alternate_;
    // With the default script, tests 1 and 10 are answered, from the primary and the alternate
    // socket respectively, while 2, 3 and other numbers get silence.
    if (test == 1) {
        answer = script.answerI;
        out = &primary_;
        if (script.mapped.addr != 0) {
            mapped = script.mapped;
        }
    } else if (test == 2) {
        answer = script.answerII;
    } else if (test == 3) {
        answer = script.answerIII;
    } else if (test == 10) {
        answer = script.answerI2;
        if (script.mappedI2.addr != 0) {
            mapped = script.mappedI2;
        }
    }
    if (!answer) {
        return;
    }
    p2p_stun::StunMessage response{};
    response.msgHdr.msgType = p2p_stun::BindResponseMsg;
    // The client matches a response to its request by this id.
    std::memcpy(response.msgHdr.id, request.msgHdr.id, sizeof response.msgHdr.id);
    response.hasMappedAddress = true;
    response.mappedAddress.family = 1;
    response.mappedAddress.ipv4 = mapped;
    response.hasChangedAddress = true;
    response.changedAddress.family = 1;
    response.changedAddress.ipv4 = {alternate_.port(), kLoopback2};
    out->send(encode(response), from);
}

// The thread starts during construction and uses the other members, so thread_ must stay the last
// one declared.
PinholeServer::PinholeServer(int64_t idleLimitMs)
    : idleLimitMs_(idleLimitMs), thread_([this] {
          while (running_) {
              std::string bytes;
              NetAddr from;
              if (!socket_.receive(bytes, &from, std::chrono::milliseconds(5))) {
                  continue;
              }
              const int64_t now = zcl::sys::interval_now();
              // The first datagram is always echoed. With a limit of 100, arrivals at 1000, 1080,
              // 1200 and 1250 give echo, echo, silence, echo: the silent one still updates last_,
              // so the gap before 1250 is just 50.
              const bool open = last_ < 0 || now - last_ <= idleLimitMs_;
              last_ = now;
              if (open) {
                  socket_.send(bytes, from);
              }
              // Counted once the answer is in the client's socket.
              signal_.update([&] { ++received_; });
          }
      }) {}

PinholeServer::~PinholeServer() {
    running_ = false;
    thread_.join();
}

size_t PinholeServer::received() {
    return signal_.read([&] { return received_; });
}

bool PinholeServer::waitReceived(size_t n) {
    return signal_.wait([&] { return received_ >= n; });
}

TcpPinholeServer::TcpPinholeServer(int64_t idleLimitMs)
    : idleLimitMs_(idleLimitMs), thread_([this] {
          NetFileDesc* connection = listener_.accept();
          int64_t last = -1;
          while (running_ && connection != nullptr) {
              PollDesc entry;
              entry.fd = connection;
              entry.in_flags = NET_POLL_READ;
              // The short timeout lets the loop look at running_ again while the client is quiet.
              if (Poll(&entry, 1, 5) < 1) {
                  continue;
              }
              char buffer[2048];
              const int n = Recv(connection, buffer, sizeof buffer, 0, 0);
              // Zero means the peer closed the connection and a negative value an error; neither
              // is counted as handled.
              if (n <= 0) {
                  break;
              }
              const int64_t now = zcl::sys::interval_now();
              const bool open = last < 0 || now - last <= idleLimitMs_;
              last = now;
              if (open) {
                  (void)Send(connection, buffer, n, 0, 0);
              } else {
                  Close(connection, true);
                  // Ends the loop and keeps the code after it from closing the connection twice.
                  connection = nullptr;
              }
              signal_.update([&] { ++handled_; });
          }
          if (connection != nullptr) {
              Close(connection, true);
          }
      }) {}

TcpPinholeServer::~TcpPinholeServer() {
    running_ = false;
    // Unblocks an accept that never got its connection.
    NetFileDesc* wake = NewTCPSocket();
    // running_ is already false when this connection wakes the accept, so the thread skips its
    // loop, closes the connection and ends. Without it the join could block forever.
    const NetAddr to = listener_.address();
    if (wake != nullptr) {
        (void)Connect(wake, &to, 0);
    }
    thread_.join();
    if (wake != nullptr) {
        Close(wake, true);
    }
}

bool TcpPinholeServer::waitHandled(size_t n) {
    return signal_.wait([&] { return handled_ >= n; });
}

}  // namespace p2ptest

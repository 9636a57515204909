#pragma once
// SIPp (package sip-tester) as a peer of the tests: started by the test on
// 127.0.0.1 over TCP with a scenario of the test's own, and waited for in
// bounded real time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The sipp program on PATH; "" when it is not installed.
std::string findSipp();
// A program on PATH (or in `extra`, a folder list like PATH's); "" when
// there is none.
std::string findProgram(const std::string& name, const std::string& extra = "");
// Starts `args` (the program first) with standard input from /dev/null
// and standard output and error into a new `logPath`, in `dir` when one is
// given; the process id, or -1.
pid_t spawnLogged(const std::vector<std::string>& args, const std::string& logPath,
                  const std::string& dir = "");

// A TCP port that is free on 127.0.0.1 right now.
uint16_t freePort();
// The first of `count` consecutive ports, from `first` on, each free on
// 127.0.0.1 for TCP and for UDP right now, all outside the system's
// ephemeral range (net.ipv4.ip_local_port_range), so that no socket bound
// to port 0 takes one of them meanwhile; 0 when no such run is left. With
// `first` 0 the search starts at a place drawn from the process id, so
// that processes searching at the same time seldom meet.
uint16_t freePortBlock(uint16_t count, uint16_t first = 0);

class SippPeer {
  public:
    ~SippPeer() { stop(); }

    // Runs the scenario as a TCP server on 127.0.0.1:port for `calls` calls,
    // in `dir` (its output goes to dir/sipp.out).
    bool start(const std::string& sipp, const std::string& scenario, uint16_t port,
               const std::string& dir, int calls = 2);
    bool running();
    // Waits (bounded) for the peer to finish; gives its exit code, or -1.
    int wait(std::chrono::milliseconds limit);
    void stop();

  private:
    pid_t pid_ = -1;
    int exitStatus_ = 0;
};

// Connects to the peer's port, retrying while it starts (bounded); the
// socket, or -1.
int connectTo(uint16_t port, SippPeer& peer, std::chrono::milliseconds limit);

}  // namespace testsupport

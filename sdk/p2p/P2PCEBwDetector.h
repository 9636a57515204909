#pragma once
// The bandwidth test: one TCP connection to a bandwidth-test server, an
// upload of N units of 1,024 bytes framed as one relay message of type
// 0x900C, and the server's answer, which carries the server's own timing
// of the upload (two timestamps) followed by filler. Both rates go to the
// receiver in kilobits per second: upstream from the server's timing,
// downstream from the local timing of the answer's filler.
//
// The test runs once, on a network manager thread of the detector's own,
// inside one timer callback, 10 ms after detect(). Every wait for the
// server is bounded: a read or a write that cannot go on within the
// receive time-out (on the process clock) ends the test with the failure
// call (0, 0, false), as does a closed connection, a non-positive measured
// interval, or close() during the test. Exactly one onBWDetected follows a
// successful detect() unless close() comes before the test starts.
//
// Settings read: "BwTestPacketSize" (section "CallService"), N, default
// 124, at least 1.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sdk/p2p/P2PCECallbacks.h"

class P2PCENetManager;
class P2PCESocketImp_NSPR;

class P2PCEBwDetector : public virtual P2PCETimer {
  public:
    static constexpr unsigned int kUnit = 1024;
    static constexpr unsigned int kAnswerHead = 44;
    static constexpr unsigned int kReceiveTimeoutMs = 5000;
    static constexpr uint16_t kDefaultPacketCount = 124;

    P2PCEBwDetector();
    // Closes (see close()) when the owner has not; never on the manager's
    // thread.
    ~P2PCEBwDetector() override;
    P2PCEBwDetector(const P2PCEBwDetector&) = delete;
    P2PCEBwDetector& operator=(const P2PCEBwDetector&) = delete;

    // Makes the manager and the socket and arms the test; false (and no
    // result call) when the socket cannot be made.
    [[nodiscard]] bool detect(IP2PCEBwDetectorCB* receiver, const P2PString& server,
                              const unsigned short& port);
    // The test (manager thread).
    void on_timer_event() override;
    // Ends a running test (it reports the failure), stops and joins the
    // manager, and frees the socket and the manager.
    void close();

    uint16_t packetCount() const { return packetCount_; }

    // The rates of a finished exchange, in kilobits per second; false when
    // an interval is not positive. 64-bit arithmetic throughout.
    [[nodiscard]] static bool rates(uint16_t units, uint32_t s1, uint32_t us1, uint32_t s2,
                                    uint32_t us2, int64_t downloadMicros, unsigned int& down,
                                    unsigned int& up);

  private:
    void runTest();
    // Waits (bounded) until the socket can be read or written.
    bool waitFor(unsigned int action);
    bool writeAll(const char* data, unsigned int length);
    bool readAll(char* buffer, unsigned int length);
    void fail(const char* what);

    IP2PCEBwDetectorCB* receiver_ = nullptr;
    P2PString host_;
    unsigned short port_ = 0;
    std::unique_ptr<P2PCESocketImp_NSPR> socket_;
    std::unique_ptr<P2PCENetManager> manager_;
    bool pending_ = false;
    uint16_t packetCount_ = kDefaultPacketCount;
    std::atomic<bool> closing_{false};
};

#pragma once
// The SDK manager's two measurements of the network, each an adapter over
// the P2P library's test that turns the test's result into an event on
// the manager's queue:
//
//   nat_detector  the NAT-type test (P2PCEStunClient) against the STUN
//                 server from the login address (any port); posts
//                 nat_type_detected {test, type, public address} or
//                 nat_type_detection_error {test}, `test` the number
//                 the manager gave it;
//   bw_detector   the bandwidth test (P2PCEBwDetector) against the
//                 bandwidth-test server; posts api::detect_bw_result
//                 {download, upload, success}, kilobits per second.
//
//   auto nat = std::make_unique<zmsdk::nat_detector>(1, "stun.example:3478", "192.0.2.7", queue);
//   auto bw = std::make_unique<zmsdk::bw_detector>("bw.example", 443, queue);
//   ... the manager handles the events, then deletes the detector.
//
// At most one result follows each detector's construction; none when its
// set-up fails: a NAT test then never reports (started() false), while a
// bandwidth test that cannot start posts its failure {0, 0, false} at
// once, so the client hears of every request. Deleting a detector ends its
// test (and joins the test's thread); a bandwidth test ended that way
// posts nothing, so a test that replaces it is not ended by its
// predecessor's cancellation. A NAT test's result may already be queued
// when its detector is deleted: the manager takes a result only when its
// test number is that of the detector it holds.
//
// Threads: built and deleted on the manager's thread, never from inside a
// result; the results arrive on the P2P library's threads, where the
// adapters only post (under the queue's lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/p2p/P2PCECallbacks.h"

class P2PCEBwDetector;
class P2PCEStunClient;

namespace zcl {
namespace smx {
class event_queue;
}  // namespace smx
}  // namespace zcl

namespace zmsdk {

// The STUN client's listener: the queue its results go to and the client.
class st_stun_client : public IP2PCEStunClientCB {
  public:
    ~st_stun_client() override;
    st_stun_client(const st_stun_client&) = delete;
    st_stun_client& operator=(const st_stun_client&) = delete;

    void onNatDetected(const P2PCENatType_& type, P2PString address, const bool& ok) override = 0;
    void onPinholeDetected(const unsigned int& seconds, const bool& ok) override = 0;

  protected:
    explicit st_stun_client(zcl::smx::event_queue& queue);
    // Ends the client's test and its thread, and lets the client go.
    void release_client();

    zcl::smx::event_queue& queue_;
    std::shared_ptr<P2PCEStunClient> client_;
};

class nat_detector final : public st_stun_client {
  public:
    // Starts the test numbered `test`: the client on `local_address`
    // (port 0), the test towards `server` ("host" or "host:port").
    nat_detector(uint64_t test, const std::string& server, const std::string& local_address,
                 zcl::smx::event_queue& queue);
    ~nat_detector() override;

    void onNatDetected(const P2PCENatType_& type, P2PString address, const bool& ok) override;
    void onPinholeDetected(const unsigned int&, const bool&) override {}

    // Whether the test was started (its set-up succeeded).
    bool started() const { return started_; }
    // The number its results carry.
    uint64_t test() const { return test_; }
    // The STUN client that runs the test.
    P2PCEStunClient& client() const { return *client_; }

  private:
    uint64_t test_;
    bool started_ = false;
};

// The bandwidth detector's listener: hands each result to `on_result`
// until closed.
class st_bw_client final : public IP2PCEBwDetectorCB {
  public:
    using result = std::function<void(unsigned int down, unsigned int up, bool ok)>;

    st_bw_client(result on_result, const std::string& server, uint16_t port);
    // Closes the test (a result it reports meanwhile is dropped).
    ~st_bw_client() override;
    st_bw_client(const st_bw_client&) = delete;
    st_bw_client& operator=(const st_bw_client&) = delete;

    void onBWDetected(unsigned int down, unsigned int up, const bool& ok) override;
    // Whether the test was armed (detect() succeeded).
    bool started() const { return started_; }

  private:
    std::mutex mutex_;  // on_result_ against the closing
    result on_result_;
    std::shared_ptr<P2PCEBwDetector> detector_;
    bool started_ = false;
};

class bw_detector {
  public:
    bw_detector(const std::string& server, uint16_t port, zcl::smx::event_queue& queue);
    virtual ~bw_detector();
    bw_detector(const bw_detector&) = delete;
    bw_detector& operator=(const bw_detector&) = delete;

    // Posts api::detect_bw_result with the values in the same order.
    virtual void onBWDetected(unsigned int down, unsigned int up, const bool& ok);

  private:
    std::shared_ptr<st_bw_client> client_;
    zcl::smx::event_queue& queue_;
};

}  // namespace zmsdk

// Two SDK handles call each other through the flat interface only: alice and
// bob signed in to the network stand-in, each SDK's manager on its own
// thread, each call's machine on its own. Alice calls bob: the set-up, bob
// told of the call (zmsdk_cb_incoming_call) and ringing it, the answer, the
// connect acknowledgement at both ends and the call established, its audio
// connected both ways over a direct path on loopback; then hold and resume,
// DTMF each way, the hang-up from either side, and each call destroyed after
// its status 11. A second call acknowledged while one is established holds
// the first before it is acknowledged.
//
// Time: the process clock is the manual clock; while a test waits for a
// condition it follows real time, so every timer fires when it would.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/PooledThread.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/sys/thread.h"
#include "tests/tools/network/sip/SdkCallFixture.h"

namespace {

using sdkcall::Sdk;

class SdkCallRoadTest : public sdkcall::SdkCallFixture {
  protected:
    // Alice calls bob; bob is told of the call (zmsdk_cb_incoming_call) and rings
    // it.
    void dial() {
        const size_t before = bob_.client.incoming().size();
        out_ = place(alice_, "bob", zmsdk_call_type_computer);
        ASSERT_NE(out_, nullptr);
        in_ = offered(bob_, before);
        ASSERT_NE(in_, nullptr);
        EXPECT_EQ(bob_.client.count(in_, zmsdk_cb_incoming_call, 1), 1u);  // computer to computer
        ASSERT_TRUE(status(alice_, out_, zmsdk_call_proceeding))
            << "the ringing did not reach alice";
    }

    // Bob answers; each client acknowledges its status 5; both established.
    void answer() {
        zmsdk_accept_in_call(bob_.handle, in_);
        ASSERT_TRUE(status(bob_, in_, zmsdk_request_connect_ack));
        zmsdk_connect_ack(bob_.handle, in_, 1);
        ASSERT_TRUE(status(alice_, out_, zmsdk_request_connect_ack));
        zmsdk_connect_ack(alice_.handle, out_, 1);
        ASSERT_TRUE(status(alice_, out_, zmsdk_call_established));
        ASSERT_TRUE(status(bob_, in_, zmsdk_call_established));
        ASSERT_TRUE(info(alice_, out_, zmsdk_call_info_audio_connected));
        ASSERT_TRUE(info(bob_, in_, zmsdk_call_info_audio_connected));
    }

    // The call ends at both ends: statuses 10 and 11, then each destroyed.
    void ended() {
        for (auto [sdk, call] : {std::pair{&alice_, out_}, std::pair{&bob_, in_}}) {
            ASSERT_NO_FATAL_FAILURE(finished(*sdk, call));
        }
        // Once the manager has let the call go, its handle is refused:
        // zmsdk_cb_call_info {43}. A handle it never made, asked for behind the
        // destruction, shows when that is: the call's release was queued before
        // it.
        static int probe = 0;
        const size_t probes =
            alice_.client.count(&probe, zmsdk_cb_call_info, zmsdk_call_info_destroy_failed);
        zmsdk_destroy_call(alice_.handle, &probe);
        ASSERT_TRUE(info(alice_, &probe, zmsdk_call_info_destroy_failed, probes + 1));
        zmsdk_destroy_call(alice_.handle, out_);
        ASSERT_TRUE(info(alice_, out_, zmsdk_call_info_destroy_failed));
    }

    Sdk& alice_ = alice;
    Sdk& bob_ = bob;
    void* out_ = nullptr;  // alice's call
    void* in_ = nullptr;   // bob's
};

TEST_F(SdkCallRoadTest, ACallIsSetUpAnsweredHeldResumedCarriesDtmfBothWaysAndEndsFromTheCaller) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(answer());
    EXPECT_EQ(alice_.client.statuses(out_).front(), zmsdk_call_connecting);

    zmsdk_hold_call(alice_.handle, out_);
    ASSERT_TRUE(status(alice_, out_, zmsdk_call_held));
    ASSERT_TRUE(info(bob_, in_, zmsdk_call_info_remote_hold));
    zmsdk_resume_call(alice_.handle, out_);
    ASSERT_TRUE(status(alice_, out_, zmsdk_request_connect_ack, 2));
    zmsdk_connect_ack(alice_.handle, out_, 1);
    ASSERT_TRUE(status(alice_, out_, zmsdk_call_established, 2));
    ASSERT_TRUE(info(bob_, in_, zmsdk_call_info_remote_resume));
    ASSERT_TRUE(info(alice_, out_, zmsdk_call_info_audio_connected, 2));

    zmsdk_send_dtmf(alice_.handle, out_, 5);
    ASSERT_TRUE(until([&] { return !bob_.client.keys(in_).empty(); })) << "no DTMF at bob";
    EXPECT_EQ(bob_.client.keys(in_).front(), 5);
    zmsdk_send_dtmf(bob_.handle, in_, zmsdk_dtmf_pound);
    ASSERT_TRUE(until([&] { return !alice_.client.keys(out_).empty(); })) << "no DTMF at alice";
    EXPECT_EQ(alice_.client.keys(out_).front(), zmsdk_dtmf_pound);

    zmsdk_release_call(alice_.handle, out_);
    ASSERT_NO_FATAL_FAILURE(ended());
}

TEST_F(SdkCallRoadTest, TheCalleeHangsUpAnAnsweredCall) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(answer());
    zmsdk_release_call(bob_.handle, in_);
    ASSERT_NO_FATAL_FAILURE(ended());
}

// The threads of the process: /proc/self/task's entries.
size_t threadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        n += entry.is_directory() ? 1 : 0;
    }
    return n;
}

// The system threads that run something: all but the pool's parked workers.
size_t busyThreads() {
    return threadCount() - os::PooledThread::parkedCount();
}

// What a call starts (its machine's thread, its media's) ends with it: once
// both ends have let the call go, no more of the SDK's threads run than
// before it was dialled, and every system thread the call added waits
// parked in the pool for the next one.
TEST_F(SdkCallRoadTest, AnEndedCallLeavesNoThreadOfItsOwnRunning) {
    const size_t before = busyThreads();
    const int sdkBefore = zcl::sys::thread::live_count();
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(answer());
    EXPECT_GT(busyThreads(), before);
    EXPECT_GT(zcl::sys::thread::live_count(), sdkBefore);
    zmsdk_release_call(alice_.handle, out_);
    ASSERT_NO_FATAL_FAILURE(ended());
    EXPECT_TRUE(until([&] {
        return zcl::sys::thread::live_count() <= sdkBefore && busyThreads() <= before;
    })) << busyThreads()
        << " threads busy, " << before << " before the call; " << zcl::sys::thread::live_count()
        << " of the SDK's, " << sdkBefore << " before";
}

TEST_F(SdkCallRoadTest, ASecondCallAcknowledgedHoldsTheEstablishedOneFirst) {
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(answer());
    void* const first_out = out_;
    void* const first_in = in_;
    ASSERT_NO_FATAL_FAILURE(dial());
    zmsdk_accept_in_call(bob_.handle, in_);
    ASSERT_TRUE(status(bob_, in_, zmsdk_request_connect_ack));
    zmsdk_connect_ack(bob_.handle, in_, 1);
    ASSERT_TRUE(status(bob_, first_in, zmsdk_call_held)) << "the first call was not held";
    ASSERT_TRUE(status(alice_, out_, zmsdk_request_connect_ack));
    zmsdk_connect_ack(alice_.handle, out_, 0);
    ASSERT_TRUE(status(bob_, in_, zmsdk_call_established));
    EXPECT_LT(bob_.client.position(first_in, zmsdk_cb_call_status, zmsdk_call_held),
              bob_.client.position(in_, zmsdk_cb_call_status, zmsdk_call_established));
    EXPECT_TRUE(info(alice_, first_out, zmsdk_call_info_remote_hold));

    zmsdk_release_call(alice_.handle, out_);
    ASSERT_NO_FATAL_FAILURE(ended());
    out_ = first_out;
    in_ = first_in;
    zmsdk_release_call(bob_.handle, in_);
    ASSERT_NO_FATAL_FAILURE(ended());
}

// The steps of the call's road as the SDK's call trace reports them, from
// every thread, in the order they came.
class TracedRoad {
  public:
    TracedRoad() { zcl::call_trace::set_observer(&observer_); }
    ~TracedRoad() { zcl::call_trace::set_observer(nullptr); }
    TracedRoad(const TracedRoad&) = delete;
    TracedRoad& operator=(const TracedRoad&) = delete;

    // Where `step` first came (its place among all, -1 when it never did).
    int first(const std::string& step) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = std::find(steps_.begin(), steps_.end(), step);
        return at == steps_.end() ? -1 : static_cast<int>(at - steps_.begin());
    }
    size_t count(const std::string& step) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count(steps_.begin(), steps_.end(), step));
    }

  private:
    static void report(const char* step, const void*, int64_t, void* context) {
        auto* road = static_cast<TracedRoad*>(context);
        std::lock_guard<std::mutex> lock(road->mutex_);
        road->steps_.emplace_back(step);
    }
    zcl::call_trace::observer observer_{&TracedRoad::report, this};
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

TEST_F(SdkCallRoadTest, TheTraceShowsEveryStepOfTheCallsRoadInItsOrder) {
    TracedRoad road;
    ASSERT_NO_FATAL_FAILURE(dial());
    ASSERT_NO_FATAL_FAILURE(answer());
    // Each end's first RTP.
    ASSERT_TRUE(until([&] { return road.count("rtp-first-in") >= 2; }));
    // The order the protocols fix, each step after the one before it.
    const char* const order[] = {
        "dial",           "sign-in-checked",     "stream-asked",
        "stream-made",    "candidates-gathered", "offer-written",
        "invite-sent",    "invite-proxied",      "invite-received",
        "callee-offered", "callee-alerted",      "accept",
        "answer-sent",    "answer-received",     "acknowledged",
        "established",
    };
    for (size_t i = 0; i < std::size(order); ++i) {
        EXPECT_GE(road.first(order[i]), 0) << order[i] << " never came";
        if (i > 0) {
            EXPECT_LT(road.first(order[i - 1]), road.first(order[i]))
                << order[i - 1] << " before " << order[i];
        }
    }
    // The caller's stream is made while its allocation is asked (which of
    // the stream's steps and the request or its answer is traced first is
    // the scheduler's: the request goes out on the SIP thread); the answer
    // gives the stream its relay, whose session is asked then and answered
    // before the candidates are all gathered.
    const char* const relayOrder[] = {
        "sign-in-checked",     "allocation-asked",       "allocation-answered", "relay-given",
        "relay-session-asked", "relay-session-answered", "candidates-gathered"};
    for (size_t i = 1; i < std::size(relayOrder); ++i) {
        EXPECT_GE(road.first(relayOrder[i]), 0) << relayOrder[i] << " never came";
        EXPECT_LT(road.first(relayOrder[i - 1]), road.first(relayOrder[i]))
            << relayOrder[i - 1] << " before " << relayOrder[i];
    }
    // The steps of each end, twice; the candidates of both components of
    // both ends.
    for (const char* both :
         {"allocation-asked", "allocation-answered", "acknowledgement-asked", "acknowledged",
          "established", "audio-connected", "checks-started", "checks-connected"}) {
        EXPECT_GE(road.count(both), 2u) << both;
    }
    EXPECT_GE(road.count("candidate-local"), 4u);
    // No STUN server answers here: each STUN channel's outcome is traced
    // all the same, before the gathering it held up ends.
    EXPECT_GE(road.count("candidate-stun-none"), 4u);
    EXPECT_LT(road.first("candidate-stun-none"), road.first("candidates-gathered"));
    // Audio flows once a path has connected.
    EXPECT_LT(road.first("checks-connected"), road.first("audio-connected"));
    zmsdk_release_call(alice_.handle, out_);
    ASSERT_NO_FATAL_FAILURE(ended());
}

// The stand-in's relay serves both ends.
class SdkCallThroughRelayTest : public SdkCallRoadTest {
  public:
    SdkCallThroughRelayTest() { useRelay = true; }
};

TEST_F(SdkCallThroughRelayTest, TheCalleeGetsReadyWhileItRingsAndADeclineReleasesIt) {
    TracedRoad road;
    ASSERT_NO_FATAL_FAILURE(dial());
    // Bob's stream is made and its relay session opened before he answers.
    ASSERT_TRUE(until([&] {
        return road.count("stream-made") >= 2 && road.count("candidates-gathered") >= 2 &&
               relay->sessionCount() >= 2;
    })) << "the callee's stream was not made while it rang";
    EXPECT_EQ(road.count("accept"), 0u);
    zmsdk_decline_in_call(bob_.handle, in_);
    ASSERT_NO_FATAL_FAILURE(finished(alice_, out_));
    ASSERT_NO_FATAL_FAILURE(finished(bob_, in_));
    ASSERT_TRUE(until([&] { return relay->sessionCount() == 0; }))
        << relay->sessionCount() << " relay sessions outlived the declined call";
}

}  // namespace

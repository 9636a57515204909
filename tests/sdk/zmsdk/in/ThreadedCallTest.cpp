// The incoming call on a thread of its own, as the SDK runs it: nothing is
// handled before its thread starts, its start goes ahead of what was
// queued, and a stop returns (under a watchdog) whatever state the call is
// in; and a state whose entry action throws ends the call on its defined
// road.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"

namespace {

using namespace intest;

// The watchdog of a wait that must end: 60 s of real time.
template <class F>
bool ends(F work) {
    auto done = std::async(std::launch::async, std::move(work));
    return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class ThreadedCallTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 16 << 20);
    }
    void TearDown() override {
        if (call) {
            EXPECT_TRUE(ends([this] { call.reset(); }));
        }
        ZclFixture::TearDown();
    }
    void make() {
        zmsdk::remote_from_point from;
        from.kind = 1;
        from.number = "alice";
        zmsdk::remote_to_point to;
        to.number = "bob";
        zmsdk::media_connection_list offer;
        zmsdk::media_connection_info audio_entry(st_media_audio);
        audio_entry.mode = st_media_sendrecv;
        audio_entry.address = "127.0.0.1";
        audio_entry.port = 5000;
        offer.add(audio_entry);
        static int session = 0;
        info = std::make_shared<zmsdk::in::service_create_info>(
            nullptr, 1, from, to, &session, offer, rmp::custom_params(), "", "", "Zelvo Voice, 2.0",
            false, false, 0);
        call = std::make_unique<zmsdk::in::service>(info, service.functions(), &maker);
    }
    size_t statuses(int status) const {
        size_t n = 0;
        for (const int s : seen.values(zmsdk::signal_session_state)) {
            n += s == status ? 1 : 0;
        }
        return n;
    }

    testsupport::ScriptedSessionService service;
    testsupport::ScriptedStreamMaker maker;
    testsupport::SignalRecorder seen;
    std::shared_ptr<const zmsdk::in::service_create_info> info;
    std::unique_ptr<zmsdk::in::service> call;
};

TEST_F(ThreadedCallTest, NothingRunsBeforeTheThreadAndTheStartGoesFirst) {
    make();
    call->get_queue().post(api::incoming_ack());
    ASSERT_TRUE(call->start());
    EXPECT_FALSE(call->get_queue().is_empty());  // the machine does not run yet
    EXPECT_FALSE(call->machine_started());
    EXPECT_TRUE(call->start_thread());
    EXPECT_FALSE(call->start_thread());
    // The start went ahead of the acknowledgement, which rings the call.
    ASSERT_TRUE(service.waitFor(service.last(), "ring_incoming"));
    ASSERT_NE(call->register_callback(&testsupport::SignalRecorder::callback, &seen), nullptr);
    ASSERT_TRUE(ends([this] { EXPECT_TRUE(call->stop()); }));
    EXPECT_EQ(statuses(zmsdk_call_finished), 1u);
}

// A stop returns in every state a caller can leave the call in, and a call
// nobody started refuses its INVITE on the way (whether it is stopped or
// only destroyed).
TEST_F(ThreadedCallTest, AStopReturnsWhereverTheCallIs) {
    struct Case {
        const char* name;
        bool started;
        bool ringing;
    };
    for (const Case c : {Case{"never started", false, false}, Case{"started", true, false},
                         Case{"ringing", true, true}}) {
        SCOPED_TRACE(c.name);
        make();
        if (c.started) {
            ASSERT_TRUE(call->start());
            ASSERT_TRUE(call->start_thread());
        }
        if (c.ringing) {
            call->get_queue().post(api::incoming_ack());
            ASSERT_TRUE(service.waitFor(service.last(), "ring_incoming"));
        }
        tag_service_handle* sip = service.last();
        ASSERT_TRUE(ends([this] { EXPECT_TRUE(call->stop()); }));
        EXPECT_FALSE(call->stop());  // once
        ASSERT_TRUE(ends([this] { call.reset(); }));
        size_t refusals = 0;
        for (const auto& r : service.requests(sip)) {
            refusals += r.function == "reject_incoming" ? 1 : 0;
        }
        EXPECT_EQ(refusals, c.started ? 0u : 1u);
    }
}

// A client callback that throws inside the ringing entry: the INVITE is
// refused (480), the call ends once with release type 5 (then status 11),
// and its machine ends.
class ThrowingEntryTest : public InCallFixture {
  protected:
    static void throwing(int code, void* data, void*) {
        if (code == zmsdk::signal_session_state &&
            static_cast<const ev::notify_session_state*>(data)->status == zmsdk_call_incoming) {
            throw std::runtime_error("the client failed");
        }
    }
};

TEST_F(ThrowingEntryTest, AnEntryActionThatThrowsEndsTheCallOnItsRoad) {
    driveTo("startup");
    ASSERT_NE(call->register_callback(&ThrowingEntryTest::throwing, nullptr), nullptr);
    run(api::incoming_ack());
    EXPECT_EQ(refusals(), (std::vector<int>{st_session_reject_unavailable}));
    const auto ends_seen = seen.with(zmsdk::signal_session_state);
    int ended = 0;
    for (const auto& s : ends_seen) {
        if (s.value == zmsdk_call_ended) {
            ++ended;
            EXPECT_EQ(s.release, zmsdk::release_action_error);
        }
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(statuses().back(), zmsdk_call_finished);
    EXPECT_FALSE(call->pump_messages());  // the machine has ended: nothing more runs
}

}  // namespace

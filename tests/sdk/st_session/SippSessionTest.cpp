// A call session against a real peer: SIPp (package sip-tester), started
// by the test on 127.0.0.1 over TCP with scenarios of our own, as the far
// end of an outgoing call that it answers, and of one that it refuses.

#include <gtest/gtest.h>

#include <future>

#include "sdk/include/st_protocol/st_protocol.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/sdk/st_protocol/SippTestSupport.h"
#include "tests/sdk/st_session/SessionTestSupport.h"

namespace {

using namespace std::chrono_literals;
using prototest::pod;

class SippSessionTest : public prototest::SippFixture {
  protected:
    void TearDown() override {
        if (session_ != nullptr) {
            auto stopped =
                std::async(std::launch::async, [this] { return st_session_stop(session_); });
            EXPECT_TRUE(pump_until([&] {
                advance(10ms);
                return stopped.wait_for(0s) == std::future_status::ready;
            }));
            EXPECT_TRUE(stopped.get());
            EXPECT_TRUE(st_session_release(session_));
        }
        prototest::SippFixture::TearDown();
    }

    // SIPp as the server of the protocol service, with one of our
    // scenarios; the service connects to it without a registration.
    void start_peer(const std::string& scenario) {
        ASSERT_NO_FATAL_FAILURE(
            prototest::SippFixture::start_peer(std::string(SESSION_SIPP_DIR) + "/" + scenario, 1));
        ASSERT_NO_FATAL_FAILURE(connect_directly());
    }

    // A session of alice's calling bob.
    void call_bob() {
        tag_st_session_create_info info{};
        info.thread_priority = 1;
        info.version_major = 1;
        info.protocol = protocol_;
        info.session_dir = st_session_dir_outgoing;
        info.local_number = pod("alice");
        info.remote_number = pod("bob");
        info.remote_display_name = pod("Bob");
        session_ = st_session_create(&info);
        ASSERT_NE(session_, nullptr);
        ASSERT_NE(st_session_register_callback(session_, &sesstest::CallLog::callback, &log_),
                  nullptr);
        ASSERT_TRUE(st_session_start(session_));
        const sesstest::Media media;
        ASSERT_TRUE(st_session_make_outgoing(session_, &media.plain));
    }

    bool wait_report(int code) {
        return pump_until([&] { return log_.count(code) > 0; });
    }

    tag_service_handle* session_ = nullptr;
    sesstest::CallLog log_;
};

TEST_F(SippSessionTest, AnInviteAnsweredIsAcknowledgedAndEndedByTheSession) {
    ASSERT_NO_FATAL_FAILURE(start_peer("callee_answers.xml"));
    ASSERT_NO_FATAL_FAILURE(call_bob());
    ASSERT_TRUE(wait_report(st_session_cb_connected));
    EXPECT_EQ(log_.codes(), (std::vector<int>{st_session_cb_trying, st_session_cb_ringing,
                                              st_session_cb_connected}));
    EXPECT_EQ(log_.last(st_session_cb_connected).media, 1u) << "the SDP answer";
    ASSERT_TRUE(st_session_terminate(session_));
    ASSERT_TRUE(wait_report(st_session_cb_released));
    EXPECT_EQ(log_.last(st_session_cb_released).reason, st_session_reason_local);
    ASSERT_TRUE(pump_until([&] { return !peer_->running(); }));
    EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
}

TEST_F(SippSessionTest, AnInviteRefusedEndsTheSessionWithTheStatus) {
    ASSERT_NO_FATAL_FAILURE(start_peer("callee_rejects.xml"));
    ASSERT_NO_FATAL_FAILURE(call_bob());
    ASSERT_TRUE(wait_report(st_session_cb_released));
    const sesstest::Report r = log_.last(st_session_cb_released);
    EXPECT_EQ(r.reason, st_session_reason_error_response);
    EXPECT_EQ(r.status, 486);
    ASSERT_TRUE(pump_until([&] { return !peer_->running(); }));
    EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
}

}  // namespace

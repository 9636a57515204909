// The protocol service against a real peer: SIPp (package sip-tester),
// started by the test on 127.0.0.1 with a scenario of our own over TCP,
// driven through the function interface.

#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/include/st_protocol/st_protocol.h"
#include "tests/sdk/st_protocol/DialogTestSupport.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/sdk/st_protocol/SippTestSupport.h"

namespace {

using namespace std::chrono_literals;
using prototest::pod;

class SippProtocolTest : public prototest::SippFixture {
  protected:
    void SetUp() override {
        prototest::SippFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NE(st_protocol_register_callback(protocol_, &prototest::NoticeLog::callback, &log_),
                  nullptr);
    }

    void start_peer(const std::string& scenario, int calls) {
        prototest::SippFixture::start_peer(std::string(PROTOCOL_SIPP_DIR) + "/" + scenario, calls);
    }

    // The calls' notices, kept until the service is released: the peer's
    // closing of the connection is reported from the service's thread after
    // the test body has ended.
    dialogtest::SessionLog& watch_calls() {
        EXPECT_NE(
            st_protocol_register_callback(protocol_, &dialogtest::SessionLog::callback, &calls_),
            nullptr);
        return calls_;
    }

    // Pumps the service until the log holds `n` notices (bounded in real time).
    bool pump_until_notices(size_t n) {
        return pump_until([&] { return log_.size() >= n; });
    }

    prototest::NoticeLog log_;
    dialogtest::SessionLog calls_;
};

TEST_F(SippProtocolTest, RegisterKeepAliveSubscribeAndUnregister) {
    ASSERT_NO_FATAL_FAILURE(start_peer("server.xml", 3));
    st_login_info login{};
    login.user = pod("alice");
    login.password = pod("s3cret-pass");
    login.domain = pod("127.0.0.1");
    login.port = port_;
    login.expires = 3600;
    ASSERT_TRUE(st_protocol_register(protocol_, &login, nullptr));
    service_->pump_messages();  // the run loop starts
    advance(10ms);              // the connection's first step
    ASSERT_TRUE(pump_until_notices(1));
    ASSERT_EQ(log_.codes(), std::vector<int>{st_protocol_register_authenticating});

    tag_zelvo_extension_data cookie[1] = {{pod("Z-Cookie"), pod("Z=zc; T=tc")}};
    const st_auth_response response{{0, nullptr}, {1, cookie}};
    ASSERT_TRUE(st_protocol_register_auth_response(protocol_, &response));
    ASSERT_TRUE(pump_until_notices(2));
    const prototest::Notice registered = log_.notices()[1];
    ASSERT_EQ(registered.code, st_protocol_register_ok);
    std::string ping;
    EXPECT_TRUE(registered.custom.headers.get(ping, "Z-Ping-Expires"));
    EXPECT_EQ(ping, "60");

    ASSERT_TRUE(st_protocol_register_keepalive(protocol_));
    const st_subscribe_params billing{pod("billing"), 3600};
    void* subscription = st_protocol_create_subscription(protocol_, &billing);
    ASSERT_NE(subscription, nullptr);
    ASSERT_TRUE(st_protocol_subscribe(protocol_, subscription));
    ASSERT_TRUE(pump_until_notices(4));
    EXPECT_EQ(log_.codes()[2], st_protocol_subscribe_ok);
    const prototest::Notice notified = log_.notices()[3];
    ASSERT_EQ(notified.code, st_protocol_subscribe_notification);
    std::string balance;
    EXPECT_TRUE(notified.custom.contents.get(balance, "zelvo+xml"));
    EXPECT_EQ(balance, "<billing><balance>12.50</balance></billing>\r\n");

    ASSERT_TRUE(st_protocol_unsubscribe(protocol_, subscription));
    ASSERT_TRUE(pump_until_notices(5));
    st_protocol_destroy_subscription(protocol_, subscription);
    ASSERT_TRUE(st_protocol_unregister(protocol_));
    // The peer closes the connection once its last call is through: the
    // connection's st_protocol_register_connection_fail (raised on its own
    // thread) may come before the unregistration's st_protocol_unregister_ok
    // or after it.
    std::vector<int> codes;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::count(codes.begin(), codes.end(), st_protocol_unregister_ok) == 0 &&
           std::chrono::steady_clock::now() < limit) {
        ASSERT_TRUE(pump_until_notices(log_.size() + 1));
        codes = log_.codes();
    }
    codes.erase(std::remove(codes.begin(), codes.end(), st_protocol_register_connection_fail),
                codes.end());
    EXPECT_EQ(codes, (std::vector<int>{st_protocol_register_authenticating, st_protocol_register_ok,
                                       st_protocol_subscribe_ok, st_protocol_subscribe_notification,
                                       st_protocol_unsubscribe_ok, st_protocol_unregister_ok}));
    EXPECT_EQ(count("INFO response success"), 1);
    // The peer saw every call through without an error.
    EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
}

// Parameters of a call to bob, with texts that live as long as the process.
st_session_params call_to_bob() {
    st_session_params params{};
    params.remote_id = pod("bob");
    params.remote_name = pod("Bob");
    params.local_name = pod("Alice");
    return params;
}

TEST_F(SippProtocolTest, OutgoingCallAnsweredAcknowledgedAndEnded) {
    ASSERT_NO_FATAL_FAILURE(start_peer("callee_answers.xml", 1));
    dialogtest::SessionLog& calls = watch_calls();
    ASSERT_NO_FATAL_FAILURE(connect_directly());
    void* session = st_protocol_create_session_handle(protocol_);
    ASSERT_NE(session, nullptr);
    const st_session_params params = call_to_bob();
    ASSERT_TRUE(st_protocol_create_outgoing_session(protocol_, session, &params));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_connected) == 1; }));
    const auto connected = calls.last(st_protocol_session_connected);
    EXPECT_EQ(connected.session, session);
    EXPECT_EQ(connected.session_timer, 900);
    EXPECT_TRUE(connected.local_refresher);
    EXPECT_TRUE(connected.custom.contents.empty());  // the SDP is no custom content

    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(protocol_, session));
    ASSERT_TRUE(st_protocol_terminate_session(protocol_, session, false));
    ASSERT_TRUE(pump_until([&] { return !peer_->running(); }));
    EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
    EXPECT_EQ(calls.codes(),
              (std::vector<int>{st_protocol_session_trying, st_protocol_session_ringing,
                                st_protocol_session_connected, st_protocol_session_terminate_ok}));
    st_protocol_destroy_session_handle(protocol_, session);
}

TEST_F(SippProtocolTest, OutgoingCallCancelledWhileRinging) {
    ASSERT_NO_FATAL_FAILURE(start_peer("callee_rings_cancelled.xml", 1));
    dialogtest::SessionLog& calls = watch_calls();
    ASSERT_NO_FATAL_FAILURE(connect_directly());
    void* session = st_protocol_create_session_handle(protocol_);
    const st_session_params params = call_to_bob();
    ASSERT_TRUE(st_protocol_create_outgoing_session(protocol_, session, &params));
    ASSERT_TRUE(pump_until([&] { return calls.count(st_protocol_session_ringing) == 1; }));
    ASSERT_TRUE(st_protocol_terminate_session(protocol_, session, false));
    ASSERT_TRUE(pump_until([&] { return !peer_->running(); }));
    EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
    EXPECT_EQ(calls.codes(),
              (std::vector<int>{st_protocol_session_ringing, st_protocol_session_terminate_ok}));
    EXPECT_EQ(count("Cancel terminated Call="), 1);
    st_protocol_destroy_session_handle(protocol_, session);
}

}  // namespace

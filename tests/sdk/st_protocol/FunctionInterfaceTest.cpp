// The function interface's lifecycle, callbacks and refusals, as a table of calls.

#include "sdk/include/st_protocol/st_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::pod;

// Fixture for calls made straight through the C interface. Many refusals show no more than a false
// or null result, so the tests also count texts in the log that is configured here; the counts are
// running totals within a test.
class FunctionInterfaceTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(2, 2, 1024 * 1024);
    }
};

// Stands in where a test needs a valid callback pointer but does not care about the notices.
void ignore(int, void*, void*) {}

// Reaches the service object behind a handle so that a test can pump it; the function interface
// calls used here have no counterpart for that.
st_protocol::service* live_service(tag_service_handle* h) {
    return dynamic_cast<st_protocol::service*>(zcl::sf::service::from_handle(h));
}

TEST_F(FunctionInterfaceTest, VersionCreateAndRelease) {
    // Both fields start at -1, so the expected minor version 0 can only come from the call writing
    // it.
    tag_st_protocol_version version{-1, -1};
    EXPECT_TRUE(st_protocol_get_version(&version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);

    // Two creations fail for different reasons: no record at all, and a required major version of
    // 2 against version 1.0. Each must log one failure, which makes the total of 2.
    EXPECT_EQ(st_protocol_create(nullptr), nullptr);
    auto info = prototest::create_record(0);
    info.required_major = 2;
    EXPECT_EQ(st_protocol_create(&info), nullptr);
    EXPECT_EQ(count("service create failed"), 2);
    EXPECT_GE(count("creating service v1.0"), 2);

    // Releasing null counts as success and still logs both release lines. No service was created
    // successfully before, so the totals of 1 belong to this call alone.
    EXPECT_TRUE(st_protocol_release(nullptr));
    EXPECT_EQ(count("releasing service"), 1);
    EXPECT_EQ(count("service released"), 1);
}

// Runs every table entry with a null and with a forged handle, then tries null records and an
// unknown session on a live service. A refusal must show in the result and as exactly one more log
// line.
TEST_F(FunctionInterfaceTest, NullAndUnknownHandlesAreRefused) {
    const st_login_info login{};
    const st_auth_response auth{};
    const st_subscribe_params params{pod("billing"), 60};
    // The addresses of these two integers serve as subscription and session handles that name
    // nothing.
    int subscription = 0;
    int session = 0;
    const st_session_params session_params{};
    // Wraps functions of different signatures in one shape. Pointer results become true when
    // non-null; functions without a result return a fixed false, so for them the log count is the
    // real check.
    struct Call {
        const char* name;
        std::function<bool(tag_service_handle*)> call;  // true: accepted
    };
    const Call calls[] = {
        {"create_register",
         [&](tag_service_handle* h) {
             st_protocol_create_register(h, &login, nullptr);
             return false;
         }},
        {"register",
         [&](tag_service_handle* h) { return st_protocol_register(h, &login, nullptr); }},
        {"auth_response",
         [&](tag_service_handle* h) { return st_protocol_register_auth_response(h, &auth); }},
        {"refresh", [](tag_service_handle* h) { return st_protocol_register_refresh(h); }},
        {"keepalive", [](tag_service_handle* h) { return st_protocol_register_keepalive(h); }},
        {"unregister", [](tag_service_handle* h) { return st_protocol_unregister(h); }},
        {"destroy_register",
         [](tag_service_handle* h) {
             st_protocol_destroy_register(h);
             return false;
         }},
        {"create_subscription",
         [&](tag_service_handle* h) {
             return st_protocol_create_subscription(h, &params) != nullptr;
         }},
        {"subscribe",
         [&](tag_service_handle* h) { return st_protocol_subscribe(h, &subscription); }},
        {"unsubscribe",
         [&](tag_service_handle* h) { return st_protocol_unsubscribe(h, &subscription); }},
        {"destroy_subscription",
         [&](tag_service_handle* h) {
             st_protocol_destroy_subscription(h, &subscription);
             return false;
         }},
        {"register_callback",
         [](tag_service_handle* h) {
             return st_protocol_register_callback(h, &ignore, nullptr) != nullptr;
         }},
        {"unregister_callback",
         [](tag_service_handle* h) { return st_protocol_unregister_callback(h, nullptr); }},
        {"notification_callback",
         [](tag_service_handle* h) {
             return st_protocol_register_notification_callback(h, &ignore, nullptr);
         }},
        {"create_session_handle",
         [](tag_service_handle* h) { return st_protocol_create_session_handle(h) != nullptr; }},
        {"destroy_session_handle",
         [&](tag_service_handle* h) {
             st_protocol_destroy_session_handle(h, &session);
             return false;
         }},
        {"set_callstat_handle",
         [&](tag_service_handle* h) {
             st_protocol_set_callstat_handle(h, &session, nullptr);
             return false;
         }},
        {"get_allocation_info",
         [&](tag_service_handle* h) {
             return st_protocol_get_allocation_info(h, &session, &session_params);
         }},
        {"create_outgoing_session",
         [&](tag_service_handle* h) {
             return st_protocol_create_outgoing_session(h, &session, &session_params);
         }},
        {"session_auth_response",
         [&](tag_service_handle* h) {
             return st_protocol_session_auth_response(h, &session, &session_params);
         }},
        {"acknowledge_outgoing_session",
         [&](tag_service_handle* h) {
             return st_protocol_acknowledge_outgoing_session(h, &session);
         }},
        {"alert_incoming_session",
         [&](tag_service_handle* h) {
             return st_protocol_alert_incoming_session(h, &session, &session_params, true);
         }},
        {"accept_incoming_session",
         [&](tag_service_handle* h) {
             return st_protocol_accept_incoming_session(h, &session, &session_params);
         }},
        {"reject_incoming_session",
         [&](tag_service_handle* h) {
             return st_protocol_reject_incoming_session(h, &session, 603);
         }},
        {"terminate_session",
         [&](tag_service_handle* h) { return st_protocol_terminate_session(h, &session, false); }},
        {"update_session_media",
         [&](tag_service_handle* h) {
             return st_protocol_update_session_media(h, &session, &session_params);
         }},
        {"accept_session_update",
         [&](tag_service_handle* h) {
             return st_protocol_accept_session_update(h, &session, &session_params);
         }},
        {"reject_session_update",
         [&](tag_service_handle* h) {
             return st_protocol_reject_session_update(h, &session, 488);
         }},
        {"acknowledge_session_update",
         [&](tag_service_handle* h) {
             return st_protocol_acknowledge_session_update(h, &session);
         }},
        {"send_session_timer",
         [&](tag_service_handle* h) { return st_protocol_send_session_timer(h, &session); }},
        {"send_session_custom_msg",
         [&](tag_service_handle* h) {
             return st_protocol_send_session_custom_msg(h, &session, nullptr, &session);
         }},
    };
    // The forged handle is a non-null address that belongs to no service, so a mere null check in
    // the interface would not be enough to refuse it.
    int forged_target = 0;
    auto* forged = reinterpret_cast<tag_service_handle*>(&forged_target);
    // Grows by one per call and is compared after each, so a missing or doubled log line is
    // reported under the name of the entry that caused it. The 31 entries give 31 after the null
    // handle and 62 after the forged one.
    int expected = 0;
    for (tag_service_handle* h : {static_cast<tag_service_handle*>(nullptr), forged}) {
        for (const Call& c : calls) {
            EXPECT_FALSE(c.call(h)) << c.name;
            ++expected;
            EXPECT_EQ(count("***error**** service handle cast failed"), expected) << c.name;
        }
    }
    // A null record is refused the same way, on a live service.
    const auto info = prototest::create_record(0);
    // This service is pumped by the test, so work that is posted to it waits until pump_messages()
    // runs.
    tag_service_handle* live = st_protocol_create(&info);
    ASSERT_NE(live, nullptr);
    st_protocol_start(live);
    EXPECT_FALSE(st_protocol_register(live, nullptr, nullptr));
    EXPECT_FALSE(st_protocol_register_auth_response(live, nullptr));
    EXPECT_EQ(st_protocol_create_subscription(live, nullptr), nullptr);
    EXPECT_FALSE(st_protocol_create_outgoing_session(live, &session, nullptr));
    EXPECT_FALSE(st_protocol_accept_incoming_session(live, &session, nullptr));
    // The five null-record calls above add one line each to the running total: 62 + 5 = 67.
    EXPECT_EQ(count("***error**** service handle cast failed"), expected + 5);
    // A session handle that names no session of the service is refused there.
    EXPECT_TRUE(st_protocol_terminate_session(live, &session, false));
    live_service(live)->pump_messages();
    EXPECT_EQ(count("invalid session handle Call="), 1);
    st_protocol_stop(live);
    EXPECT_TRUE(st_protocol_release(live));
}

// Follows a service that runs on its own thread from creation to release, without any pumping by
// the test. The watchdog is there because some of these functions wait for that thread, and a lost
// answer would otherwise hang the run.
TEST_F(FunctionInterfaceTest, ThreadedServiceLifecycleAndCallbacks) {
    zcltest::run_with_watchdog([&] {
        prototest::LoopbackSipServer server;
        // The argument 1 asks for the threaded kind of service, unlike the 0 used by the tests
        // that pump by hand.
        const auto info = prototest::create_record(1);
        tag_service_handle* h = st_protocol_create(&info);
        ASSERT_NE(h, nullptr);
        // Callback events are taken in every state: before start too.
        prototest::NoticeLog log;
        tag_service_callback_handle* cb = st_protocol_register_callback(h, &ignore, nullptr);
        EXPECT_NE(cb, nullptr);
        st_protocol_start(h);
        EXPECT_NE(st_protocol_register_callback(h, &prototest::NoticeLog::callback, &log), nullptr);
        // Removes the callback that was added before the start, using the handle from its
        // registration; the log's callback stays registered.
        EXPECT_TRUE(st_protocol_unregister_callback(h, cb));

        // Only one notification callback is accepted. The second attempt is refused although it
        // names the same function, here with another context.
        EXPECT_TRUE(st_protocol_register_notification_callback(h, &ignore, nullptr));
        EXPECT_FALSE(st_protocol_register_notification_callback(h, &ignore, &log));

        // "sip.zelvo.test": 14 characters and a terminator need 16 bytes.
        char domain[32];
        // Filling the buffer with 'x' shows that the call itself writes the terminator: with size
        // 15 the result must be an empty string, not leftover bytes or a shortened name.
        std::memset(domain, 'x', sizeof domain);
        st_protocol_retrieve_server_domains(h, domain, 15);
        EXPECT_STREQ(domain, "");
        st_protocol_retrieve_server_domains(h, domain, 16);
        EXPECT_STREQ(domain, "sip.zelvo.test");

        // Records may be freed as soon as a posting function returns.
        {
            // The text and the record live on the heap so that they are really freed at the end of
            // this block, possibly before the service thread handles the login.
            auto user = std::make_unique<std::string>("alice");
            auto login = std::make_unique<st_login_info>();
            login->user = {static_cast<uint32_t>(user->size()), user->data()};
            login->domain = pod("127.0.0.1");
            login->port = server.port();
            login->expires = 600;
            EXPECT_TRUE(st_protocol_register(h, login.get(), nullptr));
            // Overwriting the name makes a late read visible: had the service kept only the
            // pointer, the log would not show username=alice.
            std::fill(user->begin(), user->end(), 'X');
        }
        // An event name of length 0 is refused even on a running service, so this null result
        // comes from the parameters and not from the handle.
        const st_subscribe_params empty{{0, nullptr}, 3600};
        EXPECT_EQ(st_protocol_create_subscription(h, &empty), nullptr);
        const st_subscribe_params billing{pod("billing"), 3600};
        void* subscription = st_protocol_create_subscription(h, &billing);
        EXPECT_NE(subscription, nullptr);
        // Creating a subscription waits for the service thread, so the login posted earlier has
        // been handled by now and its log line can be counted without a further wait.
        EXPECT_EQ(count(":: username=alice"), 1);
        st_protocol_destroy_subscription(h, subscription);
        st_protocol_destroy_register(h);

        // The service is stopped but not yet released, so the handle is still valid for the next
        // call, which must return null instead of waiting for a thread that no longer answers.
        st_protocol_stop(h);
        // After stop a waiting function is released at once.
        EXPECT_EQ(st_protocol_create_subscription(h, &billing), nullptr);
        EXPECT_TRUE(st_protocol_release(h));
        // Checked after the release, when the service can no longer add to the log. The callback
        // registered with it must have received no notice in the whole run, even though a login
        // was posted and then destroyed.
        EXPECT_EQ(log.size(), 0u);
    });
}

}  // namespace

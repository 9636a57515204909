// The SDK manager's holders of its signalling services: the events each
// registration callback posts (copied out of records that live only
// during the callback), the keep-alive bounds, the incoming call (built,
// or refused when it cannot be), the billing notification, the ignored
// SIP callbacks, and how a holder is built, refused and torn down.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/exception.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/system/signalling_events.h"
#include "sdk/zmsdk/system/signalling_glue.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/in/InviteRecord.h"
#include "tests/sdk/zmsdk/system/FakeSignalling.h"
#include "tests/support/PostedEvents.h"

namespace {

namespace ev = zmsdk::fsm::event;
using systemtest::FakeSignalling;

using testsupport::drain;
using testsupport::Posted;

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : s.data()};
}

int protocol_ = 0;
tag_service_handle* const kProtocol = reinterpret_cast<tag_service_handle*>(&protocol_);

class SignallingGlueTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 2, 1024 * 1024);
    }

    std::unique_ptr<zmsdk::st_reg> make_reg(zmsdk::st_reg::incoming_factory factory = {}) {
        const tag_st_reg_create_info info{1, 1, 0, kProtocol, 0, nullptr};
        const auto api = fake.functions();
        return std::make_unique<zmsdk::st_reg>(api.reg, info, queue, kProtocol, api.refuse_invite,
                                               std::move(factory));
    }

    FakeSignalling fake;
    zcl::smx::event_queue queue;
};

TEST_F(SignallingGlueTest, EachRegistrationCallbackPostsItsEventWithCopiedFields) {
    auto glue = make_reg();
    struct Case {
        int code;
        std::function<void*()> data;
        std::function<void(const std::vector<Posted>&)> check;
    };
    std::string challenge = "\"nonce-1\"";
    tag_pod_string challenge_pod = pod(challenge);
    tag_st_reg_register_fail_info fail{4, 30};
    int32_t network = 2;
    const auto none = [](const std::vector<Posted>& p) { EXPECT_TRUE(p.empty()); };
    const auto one = [](int id) {
        return [id](const std::vector<Posted>& p) {
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].id, id);
        };
    };
    const Case cases[] = {
        {0, [] { return nullptr; }, none},
        {8, [] { return nullptr; }, none},
        {-1, [] { return nullptr; }, none},
        {st_reg_cb_register_failed, [&] { return &fail; },
         [](const std::vector<Posted>& p) {
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].as<ev::streg::login_failed>().reason, 4);
         }},
        {st_reg_cb_register_failed, [] { return nullptr; },
         [](const std::vector<Posted>& p) {
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].as<ev::streg::login_failed>().reason, 7);
         }},
        {st_reg_cb_auth_challenge,
         [&] {
             challenge_pod = pod(challenge);
             return &challenge_pod;
         },
         [&](const std::vector<Posted>& p) {
             ASSERT_EQ(p.size(), 1u);
             challenge.assign(challenge.size(), 'x');  // the record is gone
             EXPECT_EQ(p[0].as<ev::streg::authenticating>().challenge, "\"nonce-1\"");
         }},
        {st_reg_cb_network_failed, [&] { return &network; },
         [](const std::vector<Posted>& p) {
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].as<ev::streg::network_error>().reason, 2);
         }},
        {st_reg_cb_network_failed, [] { return nullptr; },
         [](const std::vector<Posted>& p) {
             ASSERT_EQ(p.size(), 1u);
             EXPECT_EQ(p[0].as<ev::streg::network_error>().reason, 5);
         }},
        {st_reg_cb_logged_out, [] { return nullptr; }, one(ev::streg::logout_ok::id)},
        {st_reg_cb_logout_failed, [] { return nullptr; }, one(ev::streg::logout_ok::id)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fake.raise("reg", c.code, c.data());
        c.check(drain(queue));
    }
    EXPECT_EQ(count("nonce-1"), 0) << "the challenge reached the log";
}

TEST_F(SignallingGlueTest, TheKeepAliveBoundsAreTheServersHeldToASaneRange) {
    auto glue = make_reg();
    struct Case {
        const char* header;  // null: none
        int min;
        int max;
    };
    const Case cases[] = {
        {nullptr, 58, 598},        {"min=30", 30, 598},      {"min=30; max=300", 30, 300},
        {"min=0; max=-5", 10, 10}, {"max=100000", 58, 3600}, {"min=900; max=60", 900, 900},
        {"min=abc", 58, 598},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header != nullptr ? c.header : "(none)");
        std::vector<tag_zelvo_extension_data> headers;
        const std::string name = "Z-Keepalive";
        const std::string value = c.header != nullptr ? c.header : "";
        if (c.header != nullptr) {
            headers.push_back({pod(name), pod(value)});
        }
        std::string address = "192.0.2.10";
        tag_st_reg_registered_info registered{};
        registered.local_address = pod(address);
        registered.server_port = 5061;
        registered.custom.headers = {static_cast<int32_t>(headers.size()),
                                     headers.empty() ? nullptr : headers.data()};
        fake.raise("reg", st_reg_cb_registered, &registered);
        address = "overwritten";
        const auto posted = drain(queue);
        ASSERT_EQ(posted.size(), 1u);
        const auto& ok = posted[0].as<ev::streg::login_ok>();
        EXPECT_EQ(ok.address, "192.0.2.10");
        EXPECT_EQ(ok.port, 5061);
        EXPECT_EQ(ok.keepalive_min, c.min);
        EXPECT_EQ(ok.keepalive_max, c.max);
    }
}

TEST_F(SignallingGlueTest, AnIncomingCallArrivesBuiltOrIsRefusedWhenItCannotBe) {
    int sip_session = 0;
    invitetest::InviteRecord invite;
    invite.session(&sip_session).from("bob", "Bob").header("Z-Token", "T1");

    auto glue = make_reg();
    fake.raise("reg", st_reg_cb_incoming_session,
               const_cast<tag_st_reg_incoming_session*>(&invite.record()));
    auto posted = drain(queue);
    ASSERT_EQ(posted.size(), 1u);
    const auto& incoming = posted[0].as<ev::streg::new_incoming_session>();
    ASSERT_NE(incoming.service, nullptr);
    const auto& record = *incoming.service->get_create_info();
    EXPECT_EQ(record.protocol, kProtocol);
    EXPECT_EQ(record.sip_session, &sip_session);
    EXPECT_EQ(record.get_from_number(), "bob");
    EXPECT_TRUE(fake.refusals.empty());
    posted.clear();  // the event dropped unseen: its service refuses the INVITE
    EXPECT_EQ(fake.refusals, std::vector<short>{480});

    fake.refusals.clear();
    glue.reset();
    auto failing = make_reg(
        [](std::shared_ptr<zmsdk::in::service_create_info>) -> zmsdk::in::pending_call_ptr {
            throw std::runtime_error("no memory for the call");
        });
    fake.raise("reg", st_reg_cb_incoming_session,
               const_cast<tag_st_reg_incoming_session*>(&invite.record()));
    EXPECT_TRUE(drain(queue).empty());
    EXPECT_EQ(fake.refusals, std::vector<short>{480});
    EXPECT_EQ(count("cannot be built"), 1);

    fake.refusals.clear();
    fake.raise("reg", st_reg_cb_incoming_session, nullptr);
    EXPECT_TRUE(drain(queue).empty());
    EXPECT_TRUE(fake.refusals.empty());
}

TEST_F(SignallingGlueTest, OnlyABillingPartOfANotificationIsPosted) {
    const tag_st_acctinfo_create_info info{1, 1, 0, kProtocol};
    zmsdk::st_acctinfo glue(fake.functions().acctinfo, info, queue);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> parts;
        int code;
        const char* posted;  // null: nothing
    };
    const Case cases[] = {
        {"billing and another part",
         {{"pidf+xml", "<presence/>"}, {"billing+xml", "<b>12.50</b>"}},
         st_acctinfo_cb_notification,
         "<b>12.50</b>"},
        {"no billing part", {{"pidf+xml", "<presence/>"}}, st_acctinfo_cb_notification, nullptr},
        {"other letters", {{"Billing+xml", "<b/>"}}, st_acctinfo_cb_notification, nullptr},
        {"an empty billing part", {{"billing+xml", ""}}, st_acctinfo_cb_notification, ""},
        {"the subscription ended",
         {{"billing+xml", "<b/>"}},
         st_acctinfo_cb_subscription_ended,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<tag_zelvo_extension_data> parts;
        for (const auto& [name, body] : c.parts) {
            parts.push_back({pod(name), pod(body)});
        }
        tag_zelvo_custom_data notification{{static_cast<int32_t>(parts.size()), parts.data()},
                                           {0, nullptr}};
        fake.raise("acct", c.code, &notification);
        const auto posted = drain(queue);
        if (c.posted == nullptr) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].as<ev::stacct::account_info>().text, c.posted);
    }
}

TEST_F(SignallingGlueTest, TheSipHolderIgnoresItsServicesCallbacks) {
    const tag_st_protocol_create_info info{};
    zmsdk::st_protocol_w glue(fake.functions().protocol, info, queue);
    for (int code : {0, 2, 7, 18, 33}) {
        fake.raise("sip", code, nullptr);
    }
    EXPECT_TRUE(drain(queue).empty());
}

TEST_F(SignallingGlueTest, AHolderIsBuiltRefusedAndTornDownAsItOwnsOrBorrows) {
    struct Case {
        const char* name;
        bool borrowed;
        bool refuse_create;
        bool refuse_registration;
        const char* thrown;              // null: built
        std::vector<std::string> calls;  // building and destroying
    };
    const Case cases[] = {
        {"owned",
         false,
         false,
         false,
         nullptr,
         {"sip.create", "sip.register", "sip.unregister", "sip.release"}},
        {"owned, not made", false, true, false, "unable to create the service", {"sip.create"}},
        {"owned, registration refused",
         false,
         false,
         true,
         "unable to register the service callback",
         {"sip.create", "sip.register", "sip.release"}},
        {"borrowed", true, false, false, nullptr, {"sip.register", "sip.unregister"}},
        {"borrowed, registration refused",
         true,
         false,
         true,
         "unable to register the service callback",
         {"sip.register"}},
    };
    int client_service = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_calls();
        fake.refuse_create["sip"] = c.refuse_create;
        fake.refuse_registration["sip"] = c.refuse_registration;
        const auto api = fake.functions().protocol;
        try {
            std::unique_ptr<zmsdk::st_protocol_w> holder =
                c.borrowed ? std::make_unique<zmsdk::st_protocol_w>(
                                 api, reinterpret_cast<tag_service_handle*>(&client_service), queue)
                           : std::make_unique<zmsdk::st_protocol_w>(
                                 api, tag_st_protocol_create_info{}, queue);
            EXPECT_EQ(c.thrown, nullptr);
            EXPECT_EQ(holder->owns_service(), !c.borrowed);
        } catch (const zcl::exception& e) {
            ASSERT_NE(c.thrown, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.thrown);
        }
        EXPECT_EQ(fake.calls(), c.calls);
    }
}

}  // namespace

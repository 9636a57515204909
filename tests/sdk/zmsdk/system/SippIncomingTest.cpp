// An INVITE from a real peer reaching the SDK manager: SIPp (package
// sip-tester), started by the test on 127.0.0.1 over TCP, signs the
// registration service in at once and sends an INVITE with every header an
// incoming call's record reads. Through the real protocol and registration
// services and the manager's registration glue the call arrives as
// streg::new_incoming_session with its record; an INVITE whose call
// cannot be built is answered 480 (as is one whose event is dropped
// unseen), so the peer is never left waiting. Skipped when sipp is not
// installed.

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "platform/os/Files.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/system/signalling_events.h"
#include "sdk/zmsdk/system/signalling_glue.h"
#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/SippPeer.h"

namespace {

using namespace std::chrono_literals;
namespace ev = zmsdk::fsm::event;

constexpr const char* kDomain = "sip.sipp.test";

class SippIncomingTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(2, 2, 8 * 1024 * 1024);
        sipp_ = testsupport::findSipp();
        if (sipp_.empty()) {
            GTEST_SKIP() << "sipp (package sip-tester) is not installed";
        }
        dir_ = os::makeTemporaryDirectory("zelvo-sipp");
        znet::dns::set_lookup_function([](const std::string& name) {
            return name == kDomain ? znet::dns::lookup_result{0, {"127.0.0.1"}, {}}
                                   : znet::dns::lookup_result{-2, {}, {}};
        });
        (void)zcl::sys::settings("CallService").SetIntValue("LoginPinholeDuration", 120);
    }

    void TearDown() override {
        reg_.reset();
        if (protocol_ != nullptr) {
            st_protocol_stop(protocol_);
            EXPECT_TRUE(st_protocol_release(protocol_));
        }
        peer_.reset();
        znet::dns::set_lookup_function({});
        if (!dir_.empty()) {
            os::removeTree(dir_);
        }
        ZclFixture::TearDown();
    }

    // SIPp as the registrar, the services made over it and signed in.
    void sign_in(zmsdk::st_reg::incoming_factory factory) {
        uint16_t port = 0;
        for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
            const uint16_t candidate = testsupport::freePort();
            peer_ = std::make_unique<testsupport::SippPeer>();
            ASSERT_TRUE(peer_->start(sipp_, std::string(SYSTEM_SIPP_DIR) + "/registrar_invites.xml",
                                     candidate, dir_, 1));
            const int probe = testsupport::connectTo(candidate, *peer_, 5s);
            if (probe >= 0) {
                ::close(probe);
                port = candidate;
            }
        }
        ASSERT_NE(port, 0) << "sipp did not listen on 127.0.0.1";
        os::UserDefaults::standard().setString("CsServerPortStr", std::to_string(port));

        static const char content[] = "z-custom-data";
        tag_pod_string names[1] = {{sizeof content - 1, content}};
        tag_st_protocol_create_info info{};
        info.priority = 1;
        info.required_major = 1;
        info.sip_domain = tag_pod_string{static_cast<uint32_t>(std::strlen(kDomain)), kDomain};
        info.use_tcp = 1;
        info.transport = st_transport_tcp;  // SIPp speaks plain TCP here
        info.content_names = tag_st_list{1, sizeof(tag_pod_string), names};
        info.session_interval = 3600;
        info.min_session_interval = 90;
        protocol_ = st_protocol_create(&info);
        ASSERT_NE(protocol_, nullptr);
        st_protocol_start(protocol_);

        const auto& api = zmsdk::flat_system_functions();
        const tag_st_reg_create_info create{1, 1, 0, protocol_, 0, nullptr};
        reg_ = std::make_unique<zmsdk::st_reg>(api.reg, create, queue_, protocol_,
                                               api.refuse_invite, std::move(factory));
        ASSERT_TRUE(api.reg.start(reg_->handle()));
        tag_st_reg_login_info login{};
        login.user_name = tag_pod_string{5, "alice"};
        login.second_user_name = tag_pod_string{5, "alice"};
        ASSERT_TRUE(api.reg.login(reg_->handle(), &login));
        followed_ = std::chrono::steady_clock::now();
    }

    // Moves the manual clock on by the real time passed since the last
    // step, so that the services' timers (the connection's short ones, the
    // sign-in's bound) run as they would beside the real peer and never
    // ahead of its answers, however fast the loop turns.
    void follow_real_time() {
        const auto now = std::chrono::steady_clock::now();
        advance(std::chrono::duration_cast<os::Duration>(now - followed_));
        followed_ = now;
    }

    // The next event of the services (bounded in real time), the clock
    // following real time meanwhile.
    std::unique_ptr<zcl::smx::detail::event_holder_base> next_event() {
        std::unique_ptr<zcl::smx::detail::event_holder_base> taken;
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (taken == nullptr && std::chrono::steady_clock::now() < limit) {
            follow_real_time();
            taken.reset(queue_.pop());
        }
        return taken;
    }

    // Waits for the peer's ACK of the refusal (the peer takes nothing
    // else before it), stops the registration (its unregistration answered
    // by the peer), then waits for the peer to end its scenario without an
    // error.
    void finish() {
        ASSERT_TRUE(pumpUntil([&] { return count("ACK sip:alice@sip.sipp.test") > 0; }))
            << "the refusal was not acknowledged";
        tag_service_handle* handle = reg_->handle();
        auto stopped = std::async(std::launch::async, [handle] { return st_reg_stop(handle); });
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (stopped.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit) {
            follow_real_time();
        }
        EXPECT_EQ(stopped.get(), 1);
        reg_.reset();
        EXPECT_EQ(peer_->wait(10s), 0) << zcltest::readAll(dir_ + "/sipp.out");
    }

    std::string sipp_;
    std::string dir_;
    std::unique_ptr<testsupport::SippPeer> peer_;
    tag_service_handle* protocol_ = nullptr;
    std::unique_ptr<zmsdk::st_reg> reg_;
    zcl::smx::event_queue queue_;
    std::chrono::steady_clock::time_point followed_ = std::chrono::steady_clock::now();
};

TEST_F(SippIncomingTest, AnInviteArrivesWithItsRecordAndIsRefusedWhenNobodyTakesIt) {
    ASSERT_NO_FATAL_FAILURE(sign_in({}));
    auto registered = next_event();
    ASSERT_NE(registered, nullptr);
    ASSERT_EQ(registered->id, ev::streg::login_ok::id) << logText();
    const auto& ok = *static_cast<const ev::streg::login_ok*>(registered->event);
    EXPECT_EQ(ok.keepalive_min, 30);
    EXPECT_EQ(ok.keepalive_max, 300);

    auto incoming = next_event();
    ASSERT_NE(incoming, nullptr);
    ASSERT_EQ(incoming->id, ev::streg::new_incoming_session::id);
    const auto& service =
        static_cast<const ev::streg::new_incoming_session*>(incoming->event)->service;
    ASSERT_NE(service, nullptr);
    const zmsdk::in::service_create_info& r = *service->get_create_info();
    EXPECT_EQ(r.protocol, protocol_);
    EXPECT_NE(r.sip_session, nullptr);
    EXPECT_EQ(r.thread_priority, 1);
    EXPECT_EQ(r.from.kind, 1);
    EXPECT_EQ(r.get_from_number(), "bob");
    EXPECT_EQ(r.get_from_display_name(), "Bob Smith");
    EXPECT_EQ(r.get_to_number(), "alice");
    EXPECT_EQ(r.get_to_display_name(), "Alice");
    EXPECT_EQ(r.get_relay_tokens(), std::vector<std::string>{"T1"});
    EXPECT_EQ(r.get_relay(), "relay.sipp.test");
    EXPECT_EQ(r.peer_user_agent, "Zelvo Voice,2.1");
    EXPECT_FALSE(r.pstn);
    EXPECT_TRUE(r.conference);
    EXPECT_EQ(r.conference_id, "c0ffee");
    EXPECT_TRUE(r.session_timer);
    EXPECT_EQ(r.session_expires, 900u) << "as the SIP layer reports 1800 s: its refresh interval";
    ASSERT_EQ(r.media.entries.size(), 1u);
    EXPECT_EQ(r.media.entries[0]->type, st_media_audio);
    EXPECT_EQ(r.media.entries[0]->port, 40000);

    incoming.reset();  // nobody takes the call: its INVITE is refused, 480
    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(count("T1"), 0) << "the relay token reached the log";
}

TEST_F(SippIncomingTest, AnInviteWhoseCallCannotBeBuiltIsRefused) {
    ASSERT_NO_FATAL_FAILURE(
        sign_in([](std::shared_ptr<zmsdk::in::service_create_info>) -> zmsdk::in::pending_call_ptr {
            throw std::bad_alloc();
        }));
    auto registered = next_event();
    ASSERT_NE(registered, nullptr);
    ASSERT_EQ(registered->id, ev::streg::login_ok::id);
    ASSERT_TRUE(pumpUntil([&] { return count("cannot be built") > 0; }));
    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(queue_.pop(), nullptr) << "an event for a call that was refused";
}

}  // namespace

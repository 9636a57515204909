// The SDK manager signing in to the network stand-in with its real
// services (SIP protocol, registration, account information), its machine
// played by the test: start, the REGISTER and its challenge, the answer
// with the user's cookies, the 200 with its keep-alive bounds, the billing
// NOTIFY as account information, the sign-out and the stop. No cookie,
// crumb hash or password reaches the SDK's log.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/system/signalling_events.h"
#include "sdk/zmsdk/system/system.h"
#include "tests/support/PostedEvents.h"
#include "tests/tools/network/sip/RegistrationFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;

using testsupport::Posted;

// Keeps what the manager reports to its clients, in order. The callback is a static function, so
// the object comes back through the context pointer given to add(). It reads the first int32_t
// behind data without a check, so a report must carry at least that much.
struct SignInClient {
    std::vector<std::pair<int, int32_t>> reports;  // code, first value
    static void callback(void*, int32_t code, void* data, void* context) {
        static_cast<SignInClient*>(context)->reports.emplace_back(
            code, *static_cast<const int32_t*>(data));
    }
};

class SystemSignInTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        RegistrationFixture::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function. This check keeps
        // the SDK from being pointed at a server that may not be running.
        if (HasFatalFailure()) {
            return;
        }
        pointSdkAtServer();
    }

    // The manager goes before the servers it talks to. The null check covers tests that have
    // already destroyed it, and a test that a failed assertion ended early is still cleaned up
    // here.
    void TearDown() override {
        if (system_ != nullptr) {
            system_->stop();
            system_.reset();
        }
        RegistrationFixture::TearDown();
    }

    zmsdk::create_info_ex create_info(const std::string& user) const {
        zmsdk::create_info_ex info;
        info.settings_user = user;
        info.user.login_name = user;
        info.user.login_alias = user;
        info.work_folder = root;
        info.sound_folder = root;
        info.cache_folder = root;
        info.client_version = "rIredoRevureviz-2.0.1";
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = 1;
        info.version_major = 1;
        return info;
    }

    // The next event the services post, taken off the manager's queue.
    Posted next_event() {
        Posted p;
        // The queue is polled while settle() waits, and pop() gives null as long as nothing is
        // posted. The holder takes over the event popped. When no event comes the test is marked
        // failed, but the Posted still returns, so callers assert its id before they read it.
        EXPECT_TRUE(settle([&] {
            if (auto* h = queue_.pop()) {
                p.id = h->id;
                p.holder.reset(h);
                return true;
            }
            return false;
        })) << "no event from the services";
        return p;
    }

    // Declared before system_, which is constructed on it, so the queue is destroyed after the
    // manager.
    zcl::smx::event_queue queue_;
    std::unique_ptr<zmsdk::system> system_;
    SignInClient client_;
};

TEST_F(SystemSignInTest, TheManagerSignsInAnswersTheChallengeGetsItsAccountAndSignsOut) {
    system_ = std::make_unique<zmsdk::system>(create_info("alice"), queue_);
    // Added before start(), so that a report made at any point of the sign-in is recorded.
    system_->clients().add(&SignInClient::callback, &client_);
    system_->start();
    system_->login();

    Posted challenge = next_event();
    ASSERT_EQ(challenge.id, ev::streg::authenticating::id);
    const std::string nonce = challenge.as<ev::streg::authenticating>().challenge;
    const auto credentials = routes->credentials("alice");
    ASSERT_TRUE(credentials);
    // The hash joins the user's crumb to the nonce of this challenge, so it can be computed only
    // once the authenticating event has arrived.
    const std::string hash = siptest::crumbHash(credentials->crumb, nonce);
    system_->challenge_reply(credentials->z, credentials->t, hash, "Z=x; T=y", 2);

    Posted signed_in = next_event();
    ASSERT_EQ(signed_in.id, ev::streg::login_ok::id);
    const auto& ok = signed_in.as<ev::streg::login_ok>();
    EXPECT_EQ(ok.keepalive_min, static_cast<int>(settings.keepaliveMin));
    EXPECT_EQ(ok.keepalive_max, static_cast<int>(settings.keepaliveMax));
    EXPECT_EQ(ok.port, serverPort());
    EXPECT_FALSE(ok.address.empty());
    ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered("alice"); }));

    system_->login_success(ok.address, ok.port, ok.keepalive_min, ok.keepalive_max);
    // The comparison is with the whole list and nothing is pumped in between: the report must be
    // made by the time login_success() returns, and an earlier stray report would fail the test
    // too.
    EXPECT_EQ(client_.reports, (std::vector<std::pair<int, int32_t>>{{3, 0}}));
    Posted account = next_event();
    ASSERT_EQ(account.id, ev::stacct::account_info::id);
    EXPECT_EQ(account.as<ev::stacct::account_info>().text, settings.billing);

    system_->logout();
    Posted out = next_event();
    EXPECT_EQ(out.id, ev::streg::logout_ok::id);
    EXPECT_EQ(system_->account(), nullptr);

    // The manager is stopped and destroyed before the log is searched, so that lines written while
    // it shuts down are counted as well.
    system_->stop();
    system_.reset();
    for (const std::string& secret : {credentials->z, credentials->t, hash}) {
        EXPECT_EQ(count(secret), 0) << "a secret reached the log";
    }
}

TEST_F(SystemSignInTest, AWrongCookieEndsTheSignInWithAFailure) {
    system_ = std::make_unique<zmsdk::system>(create_info("alice"), queue_);
    system_->start();
    system_->login();
    Posted challenge = next_event();
    ASSERT_EQ(challenge.id, ev::streg::authenticating::id);
    // The cookies and the hash belong to no user, so the server refuses the second REGISTER, and
    // its 403 arrives as reason 4. The manager is left running for TearDown() to stop.
    system_->challenge_reply("not-alices", "cookies", "nor-her-crumb", "", 2);
    Posted failed = next_event();
    ASSERT_EQ(failed.id, ev::streg::login_failed::id);
    EXPECT_EQ(failed.as<ev::streg::login_failed>().reason, 4) << "403";
    EXPECT_FALSE(sip->isRegistered("alice"));
}

}  // namespace

// The media kit's controller on the real SDK, signed in to the network
// stand-in in process: the user's name starts the SDK, the challenge is
// answered with the messenger session's cookies and the crumb hash of the
// shell's credential manager (as the call coordinator answers it), and
// "ZMedia Login Was Successful" follows, no secret in the SDK's log. An
// outgoing call reports its statuses to the kit on the main loop in the
// order the SDK sent them, its media through the stand-in's relay; a call
// the network turns away ends with its reason shown and is let go. A
// second SDK stack (bob's, driven through the flat interface by the test)
// takes a call of the kit and answers it; the kit's call connects and is
// hung up.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mediakit/ZMediaController.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/zcl/strings.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/tools/network/sip/RegistrationFixture.h"
#include "tests/tools/network/sip/SdkCreateRecord.h"
#include "tools/network/relay/RelayService.h"

namespace {

constexpr const char* kRelayToken = "relay-token-of-the-kit-call";

tag_pod_string kitPod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.data()};
}

// Alice's call coordinator as far as the kit needs one: the credentials
// from the shell's credential manager, and a log of what it is told.
class Coordinator : public ZMediaControllerDelegate,
                    public ZMediaCallDelegate,
                    public std::enable_shared_from_this<Coordinator> {
  public:
    explicit Coordinator(std::shared_ptr<KLCredentialManagerZelvo> credentials)
        : credentials_(std::move(credentials)) {}

    void mediaControllerDidFailWithError(ZMediaController&, const os::Error& e) override {
        lines.push_back("failed " + std::to_string(e.code()));
    }
    void mediaControllerDidReceiveCall(ZMediaController&,
                                       const std::shared_ptr<ZMediaCall>&) override {
        lines.push_back("received");
    }
    void mediaControllerDidCompleteLoginWithCredentials(ZMediaController&,
                                                        const ZMediaLoginCredentials&) override {
        lines.push_back("login complete");
    }
    std::optional<ZMediaLoginCredentials> mediaControllerWillCompleteLoginWithCredentials(
        ZMediaController&, const ZMediaLoginCredentials& given) override {
        lines.push_back("challenged");
        ZMediaLoginCredentials answer = given;
        answer.zCookie = credentials_->cookies().valueFor("Z").toString();
        answer.tCookie = credentials_->cookies().valueFor("T").toString();
        answer.crumbHash =
            credentials_->calculateCrumbHashWithChallenge(given.challenge.value_or(""));
        return answer;
    }
    void mediaCallPresentError(ZMediaCall&, const os::Error& e) override {
        lines.push_back("error " + std::to_string(e.code()));
    }
    void mediaCallEnded(ZMediaCall&) override { lines.push_back("ended"); }
    void mediaCallConnected(ZMediaCall&) override { lines.push_back("connected"); }
    void mediaCallWillStartRinging(ZMediaCall&) override { lines.push_back("ringing"); }

    std::vector<std::string> lines;

  private:
    std::shared_ptr<KLCredentialManagerZelvo> credentials_;
};

// Bob's SDK, driven through the flat interface from its callback: the
// challenge answered with his session's cookies, an incoming call let
// alert and answered, its acknowledgement given, a finished call let go.
struct Bob {
    std::mutex mutex;
    tag_service_handle* sdk = nullptr;
    std::string z, t, crumb;
    std::vector<int32_t> statuses;
    int signedIn = 0;
    void* call = nullptr;

    static void callback(void* session, int32_t code, void* data, void* context) {
        auto* self = static_cast<Bob*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == zmsdk_cb_login_challenge) {
            const std::string challenge = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
            const std::string hash = siptest::crumbHash(self->crumb, challenge);
            const tag_pod_string z = kitPod(self->z);
            const tag_pod_string t = kitPod(self->t);
            const tag_pod_string h = kitPod(hash);
            zmsdk_authenticate(self->sdk, &z, &t, &h, nullptr, 2);
        } else if (code == zmsdk_cb_sdk_status && *static_cast<int32_t*>(data) == 2) {
            ++self->signedIn;
        } else if (code == zmsdk_cb_incoming_call) {
            self->call = session;
            zmsdk_process_incoming_call(self->sdk, session);
            zmsdk_accept_in_call(self->sdk, session);
        } else if (code == zmsdk_cb_call_status) {
            const int32_t status = static_cast<const tag_zmsdk_call_status_info*>(data)->status;
            self->statuses.push_back(status);
            if (status == zmsdk_request_connect_ack) {
                zmsdk_connect_ack(self->sdk, session, 1);
            } else if (status == zmsdk_call_finished) {
                zmsdk_destroy_call(self->sdk, session);
            }
        }
    }
};

class MediaKitRoadTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        settings.relayTokens = {kRelayToken};
        RegistrationFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        P2PCEConfig::P2PCEChutdown();
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        network::RelaySettings relaySettings;
        relaySettings.tokens = {kRelayToken};
        relay_ = std::make_unique<network::RelayService>(nullptr, relaySettings);
        std::string error;
        ASSERT_TRUE(relay_->start(&error)) << error;
        pointSdkAtServer();
        os::UserDefaults& defaults = os::UserDefaults::standard();
        // The media through the stand-in's relay only.
        defaults.setString("CsTurnPortStr", std::to_string(relay_->relayTcpPort()));
        defaults.setString("CsTurnServer", "127.0.0.1");
        defaults.setObject("CsTurnServerPort", os::Value(80));
        defaults.setObject("CsForceRelay", os::Value(1));
        rm_network::network_config::reset();
        const auto session = routes->credentials("alice");
        ASSERT_TRUE(session);
        credentials_ = std::make_shared<KLCredentialManagerZelvo>();
        os::Dictionary cookies;
        cookies.set("Z", session->z);
        cookies.set("T", session->t);
        credentials_->setCookies(cookies);
        credentials_->setCrumb(session->crumb);
        secrets_ = {session->z, session->t};
        coordinator_ = std::make_shared<Coordinator>(credentials_);
        controller_ = ZMediaController::sharedController();
        controller_->setDelegate(coordinator_);
        for (const char* name :
             {ZMMediaLoginSuccessful, ZMMediaLoginFailed, ZMMediaCallWillStartRinging,
              ZMMediaCallWillStart, ZMMediaCallDidStart, ZMMediaCallDidEnd}) {
            observers_.push_back(os::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const os::Notification& n) { posted_.push_back(n.name); }));
        }
    }
    void TearDown() override {
        // A call left by a failure is hung up here, with the clock moving;
        // one that does not end is dropped by the shutdown within its bound
        // on the clock, which a thread moves on meanwhile.
        bool ended = true;
        if (controller_) {
            for (const std::shared_ptr<ZMediaCall>& call : controller_->calls()) {
                call->hangup();
            }
            ended = drive([&] { return controller_->calls().empty(); });
            EXPECT_TRUE(ended) << "a call did not end";
        }
        observers_.clear();
        controller_.reset();
        if (ended) {
            ZMediaController::dispose();
        } else {
            std::atomic<bool> disposed{false};
            std::thread mover([&] {
                while (!disposed) {
                    clock->advance(std::chrono::milliseconds(10));
                    std::this_thread::yield();
                }
            });
            ZMediaController::dispose();
            disposed = true;
            mover.join();
        }
        if (bob_.sdk != nullptr) {
            EXPECT_EQ(zmsdk_destroy(bob_.sdk), 1);
        }
        if (relay_) {
            relay_->stop();
        }
        for (const std::string& secret : secrets_) {
            EXPECT_EQ(count(secret), 0) << "a secret reached the log";
        }
        EXPECT_EQ(count(kRelayToken), 0) << "a relay token was logged";
        RegistrationFixture::TearDown();
        rm_network::network_config::reset();
        P2PCEConfig::P2PCEChutdown();
    }

    // Pumps the main loop, the clock 20 ms on each turn (30 s in all at
    // most), until `done`: the media's connection checks and their retries
    // run on the clock.
    bool drive(const std::function<bool()>& done) {
        int moved = 0;
        return prototest::pump_until(
            [&] {
                pump();
                if (moved < 1500) {
                    advance(std::chrono::milliseconds(20));
                    ++moved;
                }
            },
            done);
    }

    bool posted(const char* name) const {
        return std::find(posted_.begin(), posted_.end(), name) != posted_.end();
    }

    // Alice signs in through the kit.
    void signInAlice() {
        ZMediaLoginCredentials credentials;
        credentials.username = "alice";
        credentials.password = "alice";
        controller_->setLoginCredentials(credentials);
        ASSERT_NE(controller_->nativeHandle(), nullptr);
        ASSERT_TRUE(settle([&] { return posted(ZMMediaLoginSuccessful); })) << "not signed in";
        ASSERT_TRUE(settle([&] {
            return std::count(coordinator_->lines.begin(), coordinator_->lines.end(),
                              "login complete") == 1;
        }));
        ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered("alice"); }));
    }

    // Bob signs in with an SDK of his own.
    void signInBob() {
        const auto session = routes->credentials("bob");
        ASSERT_TRUE(session);
        bob_.z = session->z;
        bob_.t = session->t;
        bob_.crumb = session->crumb;
        secrets_.push_back(session->z);
        secrets_.push_back(session->t);
        const std::string user = "bob";
        const std::string version = "rIredoRevureviz-1.0.0.1";
        sdkcall::CreateRecord record(user, root, version);
        bob_.sdk = zmsdk_create(&record.info);
        ASSERT_NE(bob_.sdk, nullptr);
        ASSERT_EQ(zmsdk_register_cb(bob_.sdk, &Bob::callback, &bob_), 1);
        zmsdk_start(bob_.sdk);
        ASSERT_TRUE(settle([&] {
            std::lock_guard<std::mutex> lock(bob_.mutex);
            return bob_.signedIn == 1;
        })) << "bob not signed in";
        ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered("bob"); }));
    }

    std::unique_ptr<network::RelayService> relay_;
    std::shared_ptr<KLCredentialManagerZelvo> credentials_;
    std::shared_ptr<Coordinator> coordinator_;
    std::shared_ptr<ZMediaController> controller_;
    std::vector<os::ObserverToken> observers_;
    std::vector<std::string> posted_;
    std::vector<std::string> secrets_;
    Bob bob_;
};

TEST_F(MediaKitRoadTest, TheMessengerSessionsCookiesSignTheKitIn) {
    signInAlice();
    EXPECT_EQ(coordinator_->lines, (std::vector<std::string>{"challenged", "login complete"}));
    EXPECT_EQ(posted_, (std::vector<std::string>{ZMMediaLoginSuccessful}));
    // The password entry went with the result.
    EXPECT_FALSE(controller_->loginCredentials().password);
}

TEST_F(MediaKitRoadTest, ACallToAUserWhoIsNotSignedInReportsItsStatusesInOrderAndIsLetGo) {
    signInAlice();
    std::vector<int32_t> statuses;
    const std::shared_ptr<ZMediaCall> call = controller_->startPCToPCCallToUserWithIdentity(
        ZMediaIdentity::identityWithIdentifier(std::string("dave")));
    ASSERT_NE(call, nullptr);
    call->setDelegate(std::shared_ptr<ZMediaCallDelegate>(coordinator_));
    const os::ObserverToken token = call->addObserver(
        kZMediaCallStatusKey,
        [&](const std::string&, const os::PropertyChange&) { statuses.push_back(call->status()); });
    call->startOutgoingCall();
    ASSERT_TRUE(drive([&] { return controller_->calls().empty(); }))
        << "statuses so far: " << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, 2, 9, 11}));
    // The network's refusal (480) comes as the release reason 17, shown
    // to the delegate before the end.
    EXPECT_EQ(coordinator_->lines, (std::vector<std::string>{"challenged", "login complete",
                                                             "ringing", "error 17", "ended"}));
    EXPECT_EQ(posted_, (std::vector<std::string>{ZMMediaLoginSuccessful,
                                                 ZMMediaCallWillStartRinging, ZMMediaCallDidEnd}));
    EXPECT_EQ(call->statusString(), "Hung Up");
    EXPECT_EQ(call->nativeHandle(), nullptr);
}

TEST_F(MediaKitRoadTest, ACallToTheSecondStackIsAnsweredAndHungUpWithItsStatusesInOrder) {
    signInAlice();
    signInBob();
    std::vector<int32_t> statuses;
    const std::shared_ptr<ZMediaCall> call = controller_->startPCToPCCallToUserWithIdentity(
        ZMediaIdentity::identityWithIdentifier(std::string("bob")));
    ASSERT_NE(call, nullptr);
    call->setDelegate(std::shared_ptr<ZMediaCallDelegate>(coordinator_));
    const os::ObserverToken token = call->addObserver(
        kZMediaCallStatusKey,
        [&](const std::string&, const os::PropertyChange&) { statuses.push_back(call->status()); });
    call->startOutgoingCall();
    ASSERT_TRUE(drive([&] { return call->status() == kZMediaCallStatusConnected; }))
        << "not connected; statuses so far: " << ::testing::PrintToString(statuses);
    call->hangup();
    ASSERT_TRUE(drive([&] { return controller_->calls().empty(); }));
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, 2, 3, 4, 9, 11}));
}

}  // namespace

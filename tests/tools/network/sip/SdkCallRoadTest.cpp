// Two SDK handles call each other through the flat interface only: alice
// and bob signed in to the network stand-in, each SDK's manager on its own
// thread, each call's machine on its own. Alice calls bob: the set-up, bob
// told of the call (code 7) and ringing it, the answer, the connect
// acknowledgement at both ends and the call established, its audio
// connected both ways over a direct path on loopback; then hold and
// resume, DTMF each way, the hang-up from either side, and each call
// destroyed after its status 11. A second call acknowledged while one is
// established holds the first before it is acknowledged.
//
// Time: the process clock is the manual clock; while a test waits for a
// condition it follows real time, so every timer fires when it would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/media/Engine.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/strings.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/tools/network/sip/RegistrationFixture.h"

namespace {

constexpr const char* kRelayToken = "relay-token-of-the-sdk-calls";

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.empty() ? nullptr : s.data()};
}

// What one SDK's client was told, from the SDK's threads.
struct Client {
    struct Report {
        void* session;
        int code;
        int32_t value;  // status, information code, audio event kind, SDK status
        int32_t second;
    };
    mutable std::mutex mutex;
    std::vector<Report> reports;
    std::string challenge;

    static void callback(void* session, int32_t code, void* data, void* context) {
        auto* self = static_cast<Client*>(context);
        Report r{session, code, 0, 0};
        switch (code) {
            case zmsdk_cb_sdk_status:
            case zmsdk_cb_authentication:
                r.value = *static_cast<const int32_t*>(data);
                break;
            case zmsdk_cb_login_challenge: {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->challenge = zcl::pod::copy(*static_cast<const tag_pod_string*>(data));
                break;
            }
            case zmsdk_cb_call_status:
                r.value = static_cast<const tag_zmsdk_call_status_info*>(data)->status;
                break;
            case zmsdk_cb_call_info:
                r.value = static_cast<const tag_zmsdk_call_info_data*>(data)->info;
                break;
            case zmsdk_cb_audio_event:
                r.value = static_cast<const tag_zmsdk_audio_event*>(data)->kind;
                r.second = static_cast<const tag_zmsdk_audio_event*>(data)->value;
                break;
            case zmsdk_cb_incoming_call:
                r.value = static_cast<const tag_zmsdk_incoming_call_info*>(data)->call_type;
                // The record names the call by the handle the callback gives.
                EXPECT_EQ(static_cast<const tag_zmsdk_incoming_call_info*>(data)->session, session);
                break;
            default:
                break;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.push_back(r);
    }
    size_t count(void* session, int code, int32_t value) const {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(
            std::count_if(reports.begin(), reports.end(), [&](const Report& r) {
                return r.session == session && r.code == code && r.value == value;
            }));
    }
    // The call's statuses, in order.
    std::vector<int32_t> statuses(void* session) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t> out;
        for (const Report& r : reports) {
            if (r.session == session && r.code == zmsdk_cb_call_status) {
                out.push_back(r.value);
            }
        }
        return out;
    }
    // The handles of the incoming calls, in order.
    std::vector<void*> incoming() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<void*> out;
        for (const Report& r : reports) {
            if (r.code == zmsdk_cb_incoming_call) {
                out.push_back(r.session);
            }
        }
        return out;
    }
    // The place of a report in the order of all, or -1.
    int position(void* session, int code, int32_t value) const {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < reports.size(); ++i) {
            const Report& r = reports[i];
            if (r.session == session && r.code == code && r.value == value) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The DTMF keys the call received (audio events of kind 4).
    std::vector<int32_t> keys(void* session) const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int32_t> out;
        for (const Report& r : reports) {
            if (r.session == session && r.code == zmsdk_cb_audio_event && r.value == 4) {
                out.push_back(r.second);
            }
        }
        return out;
    }
};

struct Sdk {
    tag_service_handle* handle = nullptr;
    Client client;
};

class SdkCallRoadTest : public regnet::RegistrationFixture {
  protected:
    void SetUp() override {
        settings.relayTokens = {kRelayToken};
        RegistrationFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        P2PCEConfig::P2PCEChutdown();
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        os::UserDefaults& defaults = os::UserDefaults::standard();
        defaults.setObject("CsUserSipDomain", os::Value(std::string(regnet::kDomain)));
        defaults.setObject("CsServerPortStr", os::Value(std::to_string(serverPort())));
        // The relay port names a closed port: no relay takes the media, the
        // direct path on loopback does.
        defaults.setString("CsTurnPortStr", std::to_string(p2ptest::freePort()));
        defaults.setObject("CsTurnServer", os::Value(std::string("127.0.0.1")));
        defaults.setObject("CsStunServer", os::Value(std::string("127.0.0.1")));
        defaults.setObject("CsForceRelay", os::Value(false));
        defaults.setObject("RtpNoiseSuppression", os::Value(false));
        rm_network::network_config::reset();

        const std::string tone = root + "/tone.wav";
        mediatest::writeWavFile(tone, 16000, mediatest::sine(16000, 800, 8000, 30.0));
        devices_->capture.push_back({"file:" + tone});
        devices_->rendering.push_back({"file:" + root + "/played.wav"});
        rmc_audio::engine_environment environment;
        environment.devices = devices_;
        rmc_audio::set_engine_environment(std::move(environment));
        rmc_audio::audio_session::set_has_set_active_with_flags(true);

        ASSERT_NO_FATAL_FAILURE(start(alice_, "alice"));
        ASSERT_NO_FATAL_FAILURE(start(bob_, "bob"));
    }

    void TearDown() override {
        for (Sdk* sdk : {&alice_, &bob_}) {
            if (sdk->handle != nullptr) {
                EXPECT_EQ(zmsdk_stop(sdk->handle), 1);
                EXPECT_EQ(zmsdk_destroy(sdk->handle), 1);
            }
        }
        rmc_audio::set_engine_environment({});
        EXPECT_EQ(count(kRelayToken), 0) << "a relay token was logged";
        RegistrationFixture::TearDown();
        rm_network::network_config::reset();
        P2PCEConfig::P2PCEChutdown();
    }

    // Pumps the main loop until `done`, the manual clock following real
    // time meanwhile (60 s of real time at most).
    bool until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto last = std::chrono::steady_clock::now();
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > limit) {
                return false;
            }
            pump();
            advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            last += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            std::this_thread::yield();
        }
        return true;
    }

    // The user's SDK made, started and signed in (its sign-in reported).
    void start(Sdk& sdk, const std::string& user) {
        const std::string version = "rIredoRevureviz-2.0.1";
        const std::string folder = root + "/" + user;
        zmsdk_create_info info{};
        info.settings_user = pod(user);
        info.login_name = pod(user);
        info.login_alias = pod(user);
        info.work_folder = pod(root);
        info.sound_folder = pod(root);
        info.cache_folder = pod(root);
        info.client_version = pod(version);
        info.connection_type = zmsdk_connection_lan;
        info.thread_priority = 1;
        info.version_major = 1;
        sdk.handle = zmsdk_create(&info);
        ASSERT_NE(sdk.handle, nullptr);
        ASSERT_EQ(zmsdk_register_cb(sdk.handle, &Client::callback, &sdk.client), 1);
        zmsdk_start(sdk.handle);
        ASSERT_TRUE(until([&] {
            return sdk.client.count(nullptr, zmsdk_cb_login_challenge, 0) == 1;
        })) << user
            << ": no challenge";
        const auto credentials = routes->credentials(user);
        ASSERT_TRUE(credentials);
        std::string challenge;
        {
            std::lock_guard<std::mutex> lock(sdk.client.mutex);
            challenge = sdk.client.challenge;
        }
        const std::string hash = siptest::crumbHash(credentials->crumb, challenge);
        const tag_pod_string z = pod(credentials->z);
        const tag_pod_string t = pod(credentials->t);
        const tag_pod_string crumb = pod(hash);
        zmsdk_authenticate(sdk.handle, &z, &t, &crumb, nullptr, 2);
        ASSERT_TRUE(until([&] {
            return sdk.client.count(nullptr, zmsdk_cb_sdk_status, zmsdk_sdk_signed_in) == 1;
        })) << user
            << ": not signed in";
        ASSERT_TRUE(pumpUntil([&] { return sip->isRegistered(user); }));
    }

    bool status(Sdk& sdk, void* call, int s, size_t n = 1) {
        return until([&] { return sdk.client.count(call, zmsdk_cb_call_status, s) >= n; });
    }
    bool info(Sdk& sdk, void* call, int code, size_t n = 1) {
        return until([&] { return sdk.client.count(call, zmsdk_cb_call_info, code) >= n; });
    }

    // Alice calls bob; bob is told of the call (code 7) and rings it.
    void dial() {
        const std::string bob = "bob";
        tag_zmsdk_call_create_info create{};
        create.call_type = zmsdk_call_type_computer;
        create.remote_identity = pod(bob);
        const size_t before = bob_.client.incoming().size();
        out_ = zmsdk_create_call(alice_.handle, &create);
        ASSERT_NE(out_, nullptr);
        zmsdk_make_call(alice_.handle, out_);
        ASSERT_TRUE(until([&] { return bob_.client.incoming().size() > before; }))
            << "bob was not told of the call";
        in_ = bob_.client.incoming().back();
        EXPECT_EQ(bob_.client.count(in_, zmsdk_cb_incoming_call, 1), 1u);  // computer to computer
        zmsdk_process_incoming_call(bob_.handle, in_);
        ASSERT_TRUE(status(bob_, in_, zmsdk_call_incoming));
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
            ASSERT_TRUE(status(*sdk, call, zmsdk_call_finished));
            const std::vector<int32_t> s = sdk->client.statuses(call);
            ASSERT_GE(s.size(), 2u);
            EXPECT_EQ(s[s.size() - 2], zmsdk_call_ended);
            zmsdk_destroy_call(sdk->handle, call);
        }
        // Once the manager has let the call go, its handle is refused: code 6
        // {43}. A handle it never made, asked for behind the destruction,
        // shows when that is: the call's release was queued before it.
        static int probe = 0;
        const size_t probes =
            alice_.client.count(&probe, zmsdk_cb_call_info, zmsdk_call_info_destroy_failed);
        zmsdk_destroy_call(alice_.handle, &probe);
        ASSERT_TRUE(info(alice_, &probe, zmsdk_call_info_destroy_failed, probes + 1));
        zmsdk_destroy_call(alice_.handle, out_);
        ASSERT_TRUE(info(alice_, out_, zmsdk_call_info_destroy_failed));
    }

    std::shared_ptr<rmcatest::fake_devices> devices_ = std::make_shared<rmcatest::fake_devices>();
    Sdk alice_;
    Sdk bob_;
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

}  // namespace

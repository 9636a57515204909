#include "tests/tools/network/sip/VoiceRoadFixture.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/media/Engine.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/rm_network/rm_network.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zmsdk/in/incoming_record.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"

namespace regnet {

// Makes an audio stream whatever type is asked for. It is remembered only weakly, so the maker
// does not keep a stream alive after its call. The lock guards the assignment against a test
// reading last() on another thread.
std::shared_ptr<zmsdk::media_stream> LastAudioMaker::make(
    int, zcl::smx::event_queue& queue, const zmsdk::stream_allocation_info& allocation,
    tag_pod_thread_priority priority, bool mixed) const {
    auto s = std::make_shared<zmsdk::audio_stream>(queue, allocation, priority, mixed,
                                                   streamstest::fake_device_functions(devices_));
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = s;
    return s;
}

// Null before the first make() and again once the call has let its stream go.
std::shared_ptr<zmsdk::audio_stream> LastAudioMaker::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_.lock();
}

// Callers use the result at once, so the stream must already have a channel with an engine.
GIPSVoiceEngine* engine_of(const zmsdk::audio_stream& s) {
    rmc_audio_eng_info info{};
    EXPECT_TRUE(rmc_audio_get_audio_eng(s.channel()->handle, &info));
    return info.engine;
}

st_session_media_params media_params(const zmsdk::media_connection_list& list,
                                     std::string& address) {
    st_session_media_params p{};
    uint16_t port = 0;
    // The address is filled before c_str() is taken, since assigning to it later could move its
    // buffer. An empty address becomes length 0 with a null pointer.
    address = list.get_default_ip_port(port);
    p.media.address = tag_pod_string{static_cast<uint32_t>(address.size()),
                                     address.empty() ? nullptr : address.c_str()};
    list.get_list(p.media.media);
    return p;
}

void VoiceRoadFixture::startRoad(const VoiceRoad& road) {
    // Kept only when the relay runs: TearDown() skips its search of the log for an empty token.
    relayToken_ = road.relay ? road.relayToken : "";
    // Set before the base SetUp(), so that the servers it brings up already know the token.
    settings.relayTokens = {road.relayToken};
    RegistrationFixture::SetUp();
    P2PCEConfig::P2PCEChutdown();
    P2PCEConfig::instance()->setLocalIp("127.0.0.1");
    int relayPort = 0;
    if (road.relay) {
        network::RelaySettings relaySettings;
        relaySettings.tokens = {road.relayToken};
        relay_ = std::make_unique<network::RelayService>(nullptr, relaySettings);
        std::string error;
        ASSERT_TRUE(relay_->start(&error)) << error;
        relayPort = relay_->relayTcpPort();
    } else {
        // A closed port: no relay takes the media, the direct path on
        // loopback does.
        relayPort = p2ptest::freePort();
    }
    os::UserDefaults::standard().setString("CsTurnPortStr", std::to_string(relayPort));
    // Reset after the port is written, so that a configuration read with an earlier port is not
    // used again.
    rm_network::network_config::reset();
    ASSERT_TRUE(stun_.ready());
    for (const auto& [user, hz] : road.tones) {
        // With the default toneMs of 8000 a tone lasts for 800 of talk()'s 10 ms frames.
        mediatest::writeWavFile(tone(user), 16000, mediatest::sine(16000, hz, road.toneMs, 20.0));
        devices_->capture.push_back({"file:" + tone(user)});
        devices_->rendering.push_back({"file:" + played(user)});
    }
    rmc_audio::engine_environment environment;
    environment.create_engine = [] {
        media::EngineSettings engine;
        // Without threads of its own an engine advances only when talk() drives it.
        engine.ownThreads = false;
        return GIPSVoiceEngine::Create(engine);
    };
    environment.devices = devices_;
    rmc_audio::set_engine_environment(std::move(environment));
    rmc_audio::audio_session::set_has_set_active_with_flags(true);

    call_settings_.RtpNoiseSuppression = false;
    // SPEEX stands here twice because its 8000 Hz and 16000 Hz forms have payload types of their
    // own, 98 and 99.
    const std::tuple<const char*, int, int> others[] = {
        {"PCMA", 8, 8000}, {"G729", 18, 8000}, {"SPEEX", 98, 8000}, {"SPEEX", 99, 16000}};
    for (const auto& [name, pltype, rate] : others) {
        call_settings_.disabled_audio_codecs.codecs.push_back(
            std::make_shared<zmsdk::audio_codec>(name, pltype, rate));
    }
    call_settings_.CsStunServer = "127.0.0.1";
    call_settings_.stun_port = stun_.port();
    if (road.relayHostOnLoopback) {
        call_settings_.CsTurnServer = "127.0.0.1";
    }
    call_settings_.CsTurnServerPort = 80;  // the relay's port is CsTurnPortStr's
    call_settings_.CsForceRelay = road.relay;
}

void VoiceRoadFixture::TearDown() {
    // The watch goes first, while the registration it was made on still exists and before the
    // fixture passed as its context is taken apart.
    if (incomingWatch_ != nullptr) {
        st_reg_unregister_callback(callee_->handle(), incomingWatch_);
    }
    if (relay_) {
        relay_->stop();
    }
    rmc_audio::set_engine_environment({});
    if (!relayToken_.empty()) {
        // Counted after the relay has stopped, so that its last lines are searched too.
        EXPECT_EQ(count(relayToken_), 0) << "a relay token was logged";
    }
    RegistrationFixture::TearDown();
    rm_network::network_config::reset();
    P2PCEConfig::P2PCEChutdown();
}

std::string VoiceRoadFixture::tone(const std::string& user) const {
    return root + "/tone-" + user + ".wav";
}

std::string VoiceRoadFixture::played(const std::string& user) const {
    return root + "/played-" + user + ".wav";
}

void VoiceRoadFixture::watchIncoming(Registration& callee) {
    // Set before the callback is registered, because a report may arrive at once on the service
    // thread and onIncoming() reads it. The callee must live until TearDown(), and one watch per
    // test is expected, as a single handle is kept.
    callee_ = &callee;
    incomingWatch_ = st_reg_register_callback(callee.handle(), &VoiceRoadFixture::onIncoming, this);
    ASSERT_NE(incomingWatch_, nullptr);
}

std::shared_ptr<zmsdk::in::service_create_info> VoiceRoadFixture::incoming() {
    std::lock_guard<std::mutex> lock(mutex_);
    return incoming_;
}

void VoiceRoadFixture::listen(zmsdk::audio_stream& alice, zmsdk::audio_stream& bob) {
    // Both counts of a direction restart together, because talk() compares them. A repeated call
    // registers the pin callbacks again, for the streams it is given, but attaches the arrival
    // watchers only the first time.
    alice_sent_.n = bob_sent_.n = 0;
    at_alice_.clear(streamstest::own_ssrc(alice));
    at_bob_.clear(streamstest::own_ssrc(bob));
    ASSERT_NE(rmc_audio_pin_register_cb(alice.channel()->handle, alice.output_pin(),
                                        &streamstest::counter::callback, &alice_sent_),
              nullptr);
    ASSERT_NE(rmc_audio_pin_register_cb(bob.channel()->handle, bob.output_pin(),
                                        &streamstest::counter::callback, &bob_sent_),
              nullptr);
    if (!watching_) {
        ASSERT_NE(streamstest::watch_arrivals(alice.rtp_handle(), at_alice_), nullptr);
        ASSERT_NE(streamstest::watch_arrivals(bob.rtp_handle(), at_bob_), nullptr);
        watching_ = true;
    }
}

void VoiceRoadFixture::talk(int frames, zmsdk::audio_stream& alice, zmsdk::audio_stream& bob,
                            const std::function<void()>& step) {
    for (int i = 0; i < frames; ++i) {
        engine_of(alice)->impl().driveFrames(1);
        // The counts run on from listen(), so this waits for everything alice has sent so far. At
        // least as many is enough, since a path may deliver a packet more than once. A timeout
        // ends talk() early, and the caller must check for the fatal failure.
        ASSERT_TRUE(zcltest::eventually([&] { return at_bob_.count() >= alice_sent_.n; }));
        engine_of(bob)->impl().driveFrames(1);
        ASSERT_TRUE(zcltest::eventually([&] { return at_alice_.count() >= bob_sent_.n; }));
        if (step) {
            step();
        }
    }
}

// The registration's service thread.
void VoiceRoadFixture::onIncoming(int code, void* data, void* context) {
    if (code != st_reg_cb_incoming_session || data == nullptr) {
        return;
    }
    auto* self = static_cast<VoiceRoadFixture*>(context);
    auto record = zmsdk::in::make_incoming_record(
        self->callee_->protocol(), *static_cast<const tag_st_reg_incoming_session*>(data));
    // The record is built before the lock is taken, so the test's thread waits only for the
    // assignment. A later INVITE replaces the record of an earlier one.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->incoming_ = std::move(record);
}

}  // namespace regnet

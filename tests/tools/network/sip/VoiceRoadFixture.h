#pragma once
// The set-up of the voice-call roads through the network stand-in's SIP
// servers (RegistrationFixture): the P2P layer on loopback, a STUN server,
// a tone file and a played file for each party on the devices double
// (in the order the road names the parties), voice engines without
// threads, and the calls' settings: one voice codec that carries a path's
// repeated packets unharmed, no noise suppression to take the tone away,
// STUN on loopback. With `relay` the stand-in's relay runs in the test's
// process, takes the road's token and the callers force it (a relay token
// logged fails the test); else the relay port names a closed port and the
// media take the direct path on loopback. watchIncoming() keeps the last
// INVITE a user's registration reports as the incoming call's record.
//
//   class MyRoadTest : public regnet::VoiceRoadFixture {
//       void SetUp() override {
//           ASSERT_NO_FATAL_FAILURE(startRoad({.relayToken = "t", .relay = true,
//                                              .tones = {{"alice", 1000}, {"bob", 600}}}));
//           ...sign in, watchIncoming(*bob)...
//       }
//   };
//
// TearDown (a road's own ends the calls first): the watch, the relay and
// the engines' environment go, then the registrations.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/include/st_session/st_session.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/session/stream_maker.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"
#include "tests/tools/network/sip/RegistrationFixture.h"
#include "tools/network/relay/RelayService.h"

class GIPSVoiceEngine;

namespace regnet {

struct VoiceRoad {
    // The relay token the SIP servers hand out.
    std::string relayToken;
    // The stand-in's relay in the test's process, forced by the callers.
    bool relay = false;
    // The settings' relay host is 127.0.0.1 (else the settings' own).
    bool relayHostOnLoopback = true;
    // Each party and the pitch of its tone (Hz).
    std::vector<std::pair<std::string, double>> tones;
    int toneMs = 8000;
};

// A side's audio streams on the devices double; the last one made is read
// once the call has reported that its media run.
class LastAudioMaker final : public zmsdk::stream_maker {
  public:
    explicit LastAudioMaker(std::shared_ptr<rmcatest::fake_devices> devices)
        : devices_(std::move(devices)) {}
    std::shared_ptr<zmsdk::media_stream> make(int type, zcl::smx::event_queue& queue,
                                              const zmsdk::stream_allocation_info& allocation,
                                              tag_pod_thread_priority priority,
                                              bool mixed) const override;
    std::shared_ptr<zmsdk::audio_stream> last() const;

  private:
    std::shared_ptr<rmcatest::fake_devices> devices_;
    mutable std::mutex mutex_;
    mutable std::weak_ptr<zmsdk::audio_stream> last_;
};

// The voice engine of the stream's channel.
GIPSVoiceEngine* engine_of(const zmsdk::audio_stream& s);

// The SIP media record of a list (pointing into `list`'s records and
// `address`: both outlive it).
st_session_media_params media_params(const zmsdk::media_connection_list& list,
                                     std::string& address);

class VoiceRoadFixture : public RegistrationFixture {
  protected:
    // In place of RegistrationFixture::SetUp.
    void startRoad(const VoiceRoad& road);
    void TearDown() override;

    // root/tone-<user>.wav, root/played-<user>.wav.
    std::string tone(const std::string& user) const;
    std::string played(const std::string& user) const;

    // Keeps the INVITEs `callee`'s registration reports (incoming()).
    void watchIncoming(Registration& callee);
    // The record of the last INVITE reported; null before the first.
    std::shared_ptr<zmsdk::in::service_create_info> incoming();

    // Counts anew what each end's output pin sends and its transport
    // receives (alice_sent_, at_alice_, bob_sent_, at_bob_).
    void listen(zmsdk::audio_stream& alice, zmsdk::audio_stream& bob);
    // `frames` frames of 10 ms on both engines, each end's packets at the
    // other's transport before that one moves on; `step` after each frame.
    void talk(int frames, zmsdk::audio_stream& alice, zmsdk::audio_stream& bob,
              const std::function<void()>& step = {});

    p2ptest::StundServer stun_;
    std::unique_ptr<network::RelayService> relay_;
    std::shared_ptr<rmcatest::fake_devices> devices_ = std::make_shared<rmcatest::fake_devices>();
    zmsdk::settings call_settings_;
    streamstest::counter alice_sent_{rmc_pin_event_write_rtp};
    streamstest::counter bob_sent_{rmc_pin_event_write_rtp};
    streamstest::arrivals at_alice_;
    streamstest::arrivals at_bob_;

  private:
    static void onIncoming(int code, void* data, void* context);

    std::string relayToken_;
    Registration* callee_ = nullptr;
    tag_service_callback_handle* incomingWatch_ = nullptr;
    bool watching_ = false;
    std::mutex mutex_;
    std::shared_ptr<zmsdk::in::service_create_info> incoming_;
};

}  // namespace regnet

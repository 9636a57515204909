#pragma once
// The fixture of the audio streams' road tests: two audio streams of a call
// on the loopback network, each on a real audio channel of its own voice
// engine (engines without threads, devices of the media control's
// double), A capturing a tone from a file and B playing out into one.
// The test moves A on one frame, waits until B's transport has handed on
// every RTP packet A sent, then moves B on; the transport's timers run on
// the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "platform/media/Engine.h"
#include "platform/media/Wav.h"
#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"

namespace streamstest {

namespace ev = zmsdk::fsm::event;

// Counts one callback code (any thread).
struct counter {
    std::atomic<int> n{0};
    int code;
    explicit counter(int code) : code(code) {}
    static void callback(int code, void*, void* context) {
        auto* self = static_cast<counter*>(context);
        if (code == self->code) {
            ++self->n;
        }
    }
};

// The RTP packets a transport service handed on, told apart by sequence
// number (a path may carry a packet twice). A relay may also hand an end
// its own packets back, through its other relay channel: those of the
// SSRC `own` (once set) are not the peer's, and do not count.
struct arrivals {
    std::mutex mutex;
    std::set<int> sequences;
    std::optional<uint32_t> own;
    static void callback(int code, void* data, void* context) {
        auto* self = static_cast<arrivals*>(context);
        const auto* raw = static_cast<const tag_rm_network_raw_data*>(data);
        if (code != rm_network_cb_data || raw == nullptr || raw->length < 12) {
            return;
        }
        const auto* b = reinterpret_cast<const uint8_t*>(raw->data);
        const uint32_t ssrc =
            uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->own != ssrc) {
            self->sequences.insert(b[2] << 8 | b[3]);
        }
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return int(sequences.size());
    }
    // Forgets the packets so far; from now on those of `own_ssrc` do not count.
    void clear(std::optional<uint32_t> own_ssrc = std::nullopt) {
        std::lock_guard<std::mutex> lock(mutex);
        sequences.clear();
        own = own_ssrc;
    }
};

// Registers `at` for the packets the transport service `h` hands on, and
// returns once the registration is in. The transport enters registrations
// on its machine, after what was asked of it before and without a wait;
// the removal of a second registration goes in the same order and is
// waited for, so that once it is back no packet sent from then on passes
// `at` by.
inline tag_service_callback_handle* watch_arrivals(tag_service_handle* h, arrivals& at) {
    tag_service_callback_handle* const watch =
        rm_network_register_callback(h, &arrivals::callback, &at);
    tag_service_callback_handle* const barrier = rm_network_register_callback(
        h, [](int, void*, void*) {}, nullptr);
    EXPECT_EQ(rm_network_unregister_callback(h, barrier), 1);
    return watch;
}

// The SSRC that `stream` sends with; none while it has no channel.
inline std::optional<uint32_t> own_ssrc(zmsdk::audio_stream& stream) {
    rmc_audio_eng_info info{};
    if (!stream.channel() || !rmc_audio_get_audio_eng(stream.channel()->handle, &info) ||
        info.engine == nullptr) {
        return std::nullopt;
    }
    const std::shared_ptr<media::Channel> channel = info.engine->impl().channel(info.channel);
    return channel ? std::optional<uint32_t>(channel->localSsrc()) : std::nullopt;
}

// One end of the call: its session's queue, its stream and what the
// session would keep of the stream's reports.
struct end {
    zcl::smx::event_queue queue;
    std::unique_ptr<zmsdk::audio_stream> stream;
    int infos = 0;
    int connected = 0;
    int failures = 0;
    std::vector<int> dtmf;
    std::vector<int> channel_errors;  // the media control's reports, in order
    arrivals received;
    tag_service_callback_handle* watch = nullptr;

    void reset() {
        queue.clear();
        infos = connected = failures = 0;
        dtmf.clear();
        channel_errors.clear();
        received.clear();
        watch = nullptr;
    }

    // The session's part: stores the local infos, notes connections.
    void handle_events() {
        const streamstest::posted events(queue);
        for (const auto* e : events.all<ev::rmnet::connection_info>()) {
            stream->set_local_connection_info(e->rtcp, e->info);
            ++infos;
        }
        for (const auto* e : events.all<ev::rmnet::connection_status>()) {
            (e->status.result == 0 ? connected : failures) += 1;
        }
        for (const auto* e : events.all<ev::rmnet::comp_status>()) {
            stream->set_transport_type(e->channel);
        }
        for (const auto* e : events.all<ev::rmch::dtmf>()) {
            dtmf.push_back(e->tone);
        }
        for (const auto* e : events.all<ev::rmch::channel_error>()) {
            channel_errors.push_back(e->error);
        }
    }
};

inline constexpr const char* kToken = "relay-token-of-the-audio-stream";

class AudioRoadFixture : public rmcatest::RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        P2PCEConfig::P2PCEChutdown();
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        relay_ports(std::to_string(p2ptest::freePort()));  // no relay: direct paths
        tone = root + "/tone.wav";
        played = root + "/played.wav";
        mediatest::writeWavFile(tone, 16000, mediatest::sine(16000, 1000, 8000, 20.0));
        devices->capture = {{"null"}, {"file:" + tone}};
        devices->rendering = {{"null"}, {"file:" + played}};
    }
    void TearDown() override {
        hang_up();
        rm_network::network_config::reset();
        P2PCEConfig::P2PCEChutdown();
        EXPECT_EQ(count(kToken), 0);  // the token is never logged
        RmcAudioFixture::TearDown();
    }
    // Both streams go; the ends are new.
    void hang_up() {
        for (end* e : {&a, &b}) {
            if (e->stream && e->watch != nullptr) {
                rm_network_unregister_callback(e->stream->rtp_handle(), e->watch);
            }
            e->stream.reset();
            e->reset();
        }
    }
    static void relay_ports(const std::string& text) {
        os::UserDefaults::standard().setString("CsTurnPortStr", text);
        rm_network::network_config::reset();
    }

    void make(end& e, bool caller, std::shared_ptr<zmsdk::audio_media_info> media,
              std::shared_ptr<zmsdk::audio_channel_ahead> ahead = nullptr) {
        zmsdk::stream_allocation_info info;
        info.relay = "127.0.0.1";
        info.relay_port = 80;
        info.token = kToken;
        info.stun = "127.0.0.1";
        info.stun_port = stun_port;
        info.local_ip = "127.0.0.1";
        info.force_relay = force_relay;
        info.caller = caller;
        if (relay_later) {
            info.relay_later = true;
            info.relay.clear();
            info.relay_port = 0;
            info.token.clear();
        }
        info.media = std::move(media);
        info.session_settings = &settings;
        info.audio_ahead = std::move(ahead);
        e.stream = std::make_unique<zmsdk::audio_stream>(
            e.queue, info, 1, false, streamstest::fake_device_functions(devices));
        e.watch = watch_arrivals(e.stream->rtp_handle(), e.received);
    }

    // Moves the transport's clock on until `done` holds (each end's
    // session handles its events meanwhile).
    bool drive(const std::function<bool()>& done, int steps = 1000) {
        for (int i = 0; i < steps; ++i) {
            a.handle_events();
            b.handle_events();
            if (done()) {
                return true;
            }
            advance(std::chrono::milliseconds(20));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (a.queue.is_empty() && b.queue.is_empty() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
        }
        return false;
    }

    // A offers, B answers A's offer (each description through the SIP
    // layer's writer and reader), A plays the ring-back tone meanwhile
    // when `ring_back` is set, both connect and start.
    void call() {
        make(a, true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
        make(b, false,
             streamstest::audio_media(zmsdk_media_sendrecv, {"null"}, {"file:" + played}));
        a.stream->start_local_discovery(nullptr, 10000);
        ASSERT_TRUE(drive([&] { return a.infos == 2; }));
        auto offer = std::make_shared<zmsdk::media_connection_info>(
            through_sdp(a.stream->get_local_connection_info()));
        if (receive_ahead) {
            // The offer is out: A's inputs made, nothing sent, published or started.
            a.stream->prepare_receive();
            ASSERT_TRUE(a.stream->has_rtp_input_pin());
            ASSERT_FALSE(a.stream->has_output_pin());
            ASSERT_FALSE(a.stream->rtp_input_published());
            ASSERT_FALSE(a.stream->is_started());
            input_ahead = a.stream->rtp_input_pin();
        }
        b.stream->start_local_discovery(offer, 10000);
        ASSERT_TRUE(drive([&] { return b.infos == 2; }));
        if (ring_back) {
            a.stream->play_ringback(zmsdk::media_connection_list{}, tone);
            ASSERT_TRUE(a.stream->has_ringback_player());
            ASSERT_TRUE(a.stream->has_render_pin());
            rung_on = a.stream->channel()->handle;
            rung_render = a.stream->render_pin();
            a.stream->stop_play_ringback();
            tone_pins_kept = a.stream->has_render_pin() && a.stream->has_capture_pin();
        }
        zmsdk::media_connection_list offers;
        offers.add(*offer);
        zmsdk::media_connection_list answers;
        answers.add(through_sdp(b.stream->get_local_connection_info()));
        ASSERT_TRUE(a.stream->connect(answers));
        ASSERT_TRUE(b.stream->connect(offers));
        if (prepare) {
            // Made ahead while the calls wait: nothing started or published.
            for (end* e : {&a, &b}) {
                e->stream->prepare_media();
                ASSERT_TRUE(e->stream->has_output_pin());
                ASSERT_TRUE(e->stream->has_rtp_input_pin());
                ASSERT_FALSE(e->stream->rtp_input_published());
                ASSERT_FALSE(e->stream->is_started());
            }
            prepared_output = a.stream->output_pin();
            if (answer_mode) {
                // The answer changes A's direction after the preparation,
                // once the first answer's checks have ended (so that each
                // connection reports once for each answer, whatever the load).
                ASSERT_TRUE(drive([&] { return a.connected == 2 && b.connected == 2; }, 2000))
                    << a.failures << " " << b.failures;
                answers.entries.clear();
                zmsdk::media_connection_info answer =
                    through_sdp(b.stream->get_local_connection_info());
                answer.mode = *answer_mode;
                answers.add(answer);
                ASSERT_TRUE(a.stream->connect(answers));
            }
        }
        const int reports = answer_mode ? 4 : 2;  // each answer's connections
        ASSERT_TRUE(drive([&] { return a.connected == reports && b.connected == 2; }, 2000))
            << a.connected << " " << a.failures << " " << b.failures;
        a.stream->set_connected(true);
        b.stream->set_connected(true);
        a.stream->start_media();
        b.stream->start_media();
        ASSERT_TRUE(a.stream->has_output_pin());
        ASSERT_TRUE(b.stream->rtp_input_published());
        watch_output();
    }
    void watch_output() {
        sent.n = 0;
        b.received.clear(own_ssrc(*b.stream));
        ASSERT_NE(rmc_audio_pin_register_cb(a.stream->channel()->handle, a.stream->output_pin(),
                                            &counter::callback, &sent),
                  nullptr);
    }
    static GIPSVoiceEngine* engine(end& e) { return engine_of(e.stream->channel()->handle).engine; }
    // `frames` frames of 10 ms on both ends, each of A's packets at B
    // before B moves on.
    void talk(int frames) {
        for (int i = 0; i < frames; ++i) {
            engine(a)->impl().driveFrames(1);
            ASSERT_TRUE(zcltest::eventually([&] { return b.received.count() >= sent.n; }));
            engine(b)->impl().driveFrames(1);
        }
    }
    // The frames B's played-out file holds so far: it carries on from call
    // to call in the program's run, so that a call's own part of it begins
    // at what it held before the call.
    int played_frames() const {
        const std::optional<media::WavData> wav = media::readWav(played);
        if (!wav || wav->channels <= 0 || wav->sampleRate < 100) {
            return 0;
        }
        return int(wav->samples.size() / size_t(wav->channels) / size_t(wav->sampleRate / 100));
    }
    // The power of the tone in what B played from its frame `from` on
    // (B's channel stopped first).
    double tone_power(int from = 0, int to = 1 << 20) {
        b.stream->stop_media();
        const std::optional<media::WavData> wav = media::readWav(played);
        if (!wav || wav->samples.empty()) {
            return 0;
        }
        const std::vector<int16_t> left = mediatest::leftChannel(wav->samples);
        const auto at = [&](int frame) {
            return std::min(left.size(), size_t(frame) * size_t(wav->sampleRate) / 100);
        };
        return mediatest::goertzelPower(left.data() + at(from), at(to) - at(from), wav->sampleRate,
                                        1000);
    }

    struct voice_codec {
        const char* name;
        int pltype;
        int rate;
    };
    static constexpr voice_codec kVoice[] = {{"PCMU", 0, 8000},
                                             {"PCMA", 8, 8000},
                                             {"G729", 18, 8000},
                                             {"SPEEX", 98, 8000},
                                             {"SPEEX", 99, 16000}};
    // Both ends with `codec` as their only voice codec.
    void only(const voice_codec& codec) {
        settings = quiet_settings();
        for (const voice_codec& other : kVoice) {
            if (&other != &codec) {
                settings.disabled_audio_codecs.codecs.push_back(
                    std::make_shared<zmsdk::audio_codec>(other.name, other.pltype, other.rate));
            }
        }
    }

    // A steady tone is what a noise suppressor takes away: off here.
    static zmsdk::settings quiet_settings() {
        zmsdk::settings s;
        s.RtpNoiseSuppression = false;
        return s;
    }

    p2ptest::StundServer stun;
    uint16_t stun_port = stun.port();
    bool force_relay = false;
    // The streams made next are made before their relay is known (set_relay).
    bool relay_later = false;
    // Each stream's media prepared before the start; then A's answer with
    // this direction instead, and A's output pin as prepared.
    bool prepare = false;
    std::optional<tag_st_media_sendrecv_type> answer_mode;
    tag_pin_dummy* prepared_output = nullptr;
    // A makes its inputs once its offer is out (prepare_receive), the
    // input pin made so kept in input_ahead.
    bool receive_ahead = false;
    tag_pin_dummy* input_ahead = nullptr;
    // The ring-back tone before the start, and the channel it played on.
    bool ring_back = false;
    const tag_service_handle* rung_on = nullptr;
    // The ring-back tone's render pin, and whether its device pins stayed
    // once the tone stopped.
    const tag_pin_dummy* rung_render = nullptr;
    bool tone_pins_kept = false;
    zmsdk::settings settings = quiet_settings();
    std::string tone;
    std::string played;
    end a;
    end b;
    counter sent{rmc_pin_event_write_rtp};
};

}  // namespace streamstest

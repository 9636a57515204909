// Two session cores with real audio streams on the loopback network, each
// on a voice engine of its own (devices of the media control's double):
// the caller's offer and the callee's answer from their cores, the tone
// across, hold and resume, the speaker volume and muting on the live
// pins, DTMF, and a hang-up while a sound track plays into the channel.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "tests/sdk/zmsdk/session/SessionCoreSupport.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"

namespace {

namespace ev = zmsdk::fsm::event;
using streamstest::arrivals;
using streamstest::counter;

// One end of the call: its core, and the part of its machine that hands
// the streams' reports to it.
struct party {
    zcl::smx::event_queue queue;
    std::unique_ptr<sessiontest::session> core;
    std::unique_ptr<sessiontest::recorder> seen;
    arrivals received;
    int links = 0;  // components connected (RTP and RTCP)

    void handle() {
        const streamstest::posted events(queue);
        for (const auto* e : events.all<ev::rmnet::connection_info>()) {
            core->set_stream_connection_info(!e->rtcp, e->stream, e->info);
        }
        for (const auto* e : events.all<ev::rmnet::connection_status>()) {
            core->process_connection_status(e->stream, e->status, !e->rtcp);
            links += e->status.result == 0 ? 1 : 0;
        }
        for (const auto* e : events.all<ev::rmnet::comp_status>()) {
            core->process_comp_status(e->stream, e->channel);
        }
    }
    zmsdk::audio_stream* audio() const {
        return core->streams().empty()
                   ? nullptr
                   : dynamic_cast<zmsdk::audio_stream*>(core->streams().front().get());
    }
    bool ready() const { return !core->streams().empty() && core->is_connection_info_ready(); }
    // The stream counts as connected once either component is; media
    // flows once both are.
    bool connected() const { return audio() != nullptr && audio()->is_connected() && links == 2; }
};

class SessionAudioTest : public streamstest::AudioRoadFixture {
  protected:
    void TearDown() override {
        for (party* p : {&alice, &bob}) {
            if (p->core) {
                p->core->stop();
            }
            p->seen.reset();
            p->core.reset();
            p->queue.clear();
        }
        AudioRoadFixture::TearDown();
    }

    std::shared_ptr<sessiontest::create_info> record(tag_st_session_session_dir direction) {
        auto info = std::make_shared<sessiontest::create_info>(direction);
        info->settings = settings;
        info->settings.CsStunServer = "127.0.0.1";
        info->settings.stun_port = stun_port;
        info->settings.CsTurnServer = "127.0.0.1";
        info->settings.CsTurnServerPort = 80;
        return info;
    }
    bool drive_parties(const std::function<bool()>& done) {
        for (int i = 0; i < 2000; ++i) {
            alice.handle();
            bob.handle();
            if (done()) {
                return true;
            }
            advance(std::chrono::milliseconds(20));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (alice.queue.is_empty() && bob.queue.is_empty() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
        }
        return false;
    }
    void discover(party& p) {
        p.core->commit_media();
        if (&p == &alice && ahead) {
            // The caller's dial: its channel opened while the allocation is asked.
            p.core->open_audio_ahead();
            ASSERT_NE(p.core->audio_ahead(), nullptr);
            ASSERT_NE(p.core->audio_ahead()->channel(), nullptr);
            opened_ahead = p.core->audio_ahead()->channel()->handle;
        }
        p.core->set_allocation_info({streamstest::kToken}, "Zelvo Voice, 2.0", false);
        p.core->discover_connection_info();
        ASSERT_TRUE(drive_parties([&] { return p.ready(); }));
        p.core->verify_stream_connection_info();
        ASSERT_EQ(p.core->streams().size(), 1u);
    }

    // Alice calls Bob: offer and answer from the cores, both connected and started.
    void call() {
        alice.core = std::make_unique<sessiontest::session>(record(st_session_dir_outgoing),
                                                            alice.queue, &maker);
        alice.core->set_media(
            true, streamstest::audio_media(zmsdk_media_sendrecv, {"file:" + tone}, {"null"}));
        ASSERT_NO_FATAL_FAILURE(discover(alice));
        const zmsdk::media_connection_list offer = alice.core->get_media_connection_list();

        bob.core = std::make_unique<sessiontest::session>(record(st_session_dir_incoming),
                                                          bob.queue, offer, rmp::custom_params(),
                                                          "Zelvo Voice, 2.0", &maker);
        bob.core->set_media(
            true, streamstest::audio_media(zmsdk_media_sendrecv, {"null"}, {"file:" + played}));
        ASSERT_NO_FATAL_FAILURE(discover(bob));
        zmsdk::session_update_info answer;
        answer.media = bob.core->get_media_connection_list();
        alice.core->set_remote_description(answer);
        alice.core->connect_streams();
        bob.core->connect_streams();
        ASSERT_TRUE(drive_parties([&] { return alice.connected() && bob.connected(); }));
        alice.seen = std::make_unique<sessiontest::recorder>(*alice.core);
        bob.seen = std::make_unique<sessiontest::recorder>(*bob.core);
        alice.core->start_media(false);
        bob.core->start_media(false);
        ASSERT_TRUE(alice.audio()->has_output_pin());
        ASSERT_TRUE(bob.audio()->rtp_input_published());
        listen();
    }
    void listen() {
        sent.n = 0;
        bob.received.clear();
        ASSERT_NE(rmc_audio_pin_register_cb(alice.audio()->channel()->handle,
                                            alice.audio()->output_pin(), &counter::callback, &sent),
                  nullptr);
        ASSERT_NE(streamstest::watch_arrivals(bob.audio()->rtp_handle(), bob.received), nullptr);
    }
    static GIPSVoiceEngine* engine_of_party(party& p) {
        return engine_of(p.audio()->channel()->handle).engine;
    }
    // `frames` of 10 ms on both engines, each of Alice's packets at Bob's
    // transport before Bob moves on.
    void talk_parties(int frames) {
        for (int i = 0; i < frames; ++i) {
            engine_of_party(alice)->impl().driveFrames(1);
            ASSERT_TRUE(zcltest::eventually([&] { return bob.received.count() >= sent.n; }));
            engine_of_party(bob)->impl().driveFrames(1);
        }
    }

    sessiontest::audio_maker maker{devices};
    bool ahead = false;  // the caller's channel opened ahead of its stream
    const tag_service_handle* opened_ahead = nullptr;
    party alice;
    party bob;
};

TEST_F(SessionAudioTest, TheCoresCallCarryTheToneHoldResumeAndEnd) {
    ASSERT_TRUE(stun.ready());
    ASSERT_NO_FATAL_FAILURE(call());
    EXPECT_EQ(alice.seen->values(zmsdk::signal_session_info),
              std::vector<int>{zmsdk_call_info_audio_connected});
    ASSERT_NO_FATAL_FAILURE(talk_parties(50));
    EXPECT_GT(bob.received.count(), 20);

    alice.core->stop_media(true);
    EXPECT_TRUE(alice.audio()->is_held());
    alice.core->start_media(true);
    EXPECT_FALSE(alice.audio()->is_held());
    ASSERT_NO_FATAL_FAILURE(listen());
    ASSERT_NO_FATAL_FAILURE(talk_parties(50));
    EXPECT_GT(bob.received.count(), 20);

    // Bob hangs up first; then Alice.
    bob.core->stop();
    EXPECT_TRUE(bob.core->streams().empty());
    EXPECT_EQ(bob.seen->codes(),
              (std::vector<int>{zmsdk::signal_session_info, zmsdk::signal_call_stats,
                                zmsdk::signal_session_state}));
    alice.core->stop();
    EXPECT_EQ(alice.seen->values(zmsdk::signal_session_state),
              std::vector<int>{zmsdk_call_finished});
}

// The channel the caller opened ahead of its stream is the one its call's
// audio runs on: the stream took it, and its packets reach the callee.
TEST_F(SessionAudioTest, TheCallersChannelOpenedAheadCarriesTheCall) {
    ASSERT_TRUE(stun.ready());
    ahead = true;
    ASSERT_NO_FATAL_FAILURE(call());
    EXPECT_EQ(alice.core->audio_ahead(), nullptr);
    ASSERT_NE(opened_ahead, nullptr);
    EXPECT_EQ(alice.audio()->channel()->handle, opened_ahead);
    ASSERT_NO_FATAL_FAILURE(talk_parties(50));
    EXPECT_GT(bob.received.count(), 20);
    alice.core->stop();
    EXPECT_TRUE(alice.core->streams().empty());
}

TEST_F(SessionAudioTest, VolumeMuteAndDtmfActOnTheLivePins) {
    ASSERT_TRUE(stun.ready());
    ASSERT_NO_FATAL_FAILURE(call());
    zmsdk::audio_stream& audio = *bob.audio();
    ASSERT_NE(audio.render_pin(), nullptr);
    const tag_service_handle* const channel = audio.channel()->handle;
    const auto raw = [&] {
        int v = -1;
        return rmc_audio_pin_get_volume(const_cast<tag_service_handle*>(channel),
                                        audio.render_pin(), &v)
                   ? v
                   : -1;
    };
    const std::pair<int, int> set_rows[] = {{50, 127}, {100, 255}, {0, 0}, {150, 255}, {-5, 0}};
    for (const auto& [volume, expected] : set_rows) {
        const int level = expected;
        EXPECT_TRUE(bob.core->set_spk_vol(volume));
        EXPECT_TRUE(zcltest::eventually([&] { return raw() == level; })) << volume;
    }
    const std::pair<int, int> get_rows[] = {{255, 100}, {128, 50}, {0, 0}};
    for (const auto& [set, volume] : get_rows) {
        const int level = set;
        ASSERT_TRUE(rmc_audio_pin_set_volume(const_cast<tag_service_handle*>(channel),
                                             audio.render_pin(), level));
        ASSERT_TRUE(zcltest::eventually([&] { return raw() == level; }));
        int got = -1;
        EXPECT_TRUE(bob.core->get_spk_vol(&got));
        EXPECT_EQ(got, volume) << level;
    }

    EXPECT_TRUE(bob.core->mute_spk());
    EXPECT_TRUE(audio.render_muted());
    EXPECT_TRUE(bob.core->unmute_spk());
    EXPECT_FALSE(audio.render_muted());
    // Held, the stream has no pins: only the flag changes.
    alice.core->stop_media(true);
    ASSERT_EQ(alice.audio()->capture_pin(), nullptr);
    EXPECT_TRUE(alice.core->mute_mic());
    EXPECT_TRUE(alice.audio()->capture_muted());
    EXPECT_TRUE(alice.core->unmute_mic());
    EXPECT_FALSE(alice.audio()->capture_muted());
    alice.core->start_media(true);

    EXPECT_TRUE(alice.core->send_dtmf(zmsdk_dtmf_key{5}));
    EXPECT_FALSE(alice.core->send_dtmf(zmsdk_dtmf_key{99}));
}

TEST_F(SessionAudioTest, AHangUpDuringASoundTrackStopsThePlayerBeforeTheChannelGoes) {
    ASSERT_TRUE(stun.ready());
    ASSERT_NO_FATAL_FAILURE(call());
    alice.core->start_sound_track(tone, 1.0f, 0);
    ASSERT_TRUE(alice.core->has_sound_track());
    alice.core->send_sound_board(tone);
    ASSERT_TRUE(alice.core->has_sound_board());
    ASSERT_NO_FATAL_FAILURE(talk_parties(20));
    alice.core->stop();
    EXPECT_FALSE(alice.core->has_sound_track());
    EXPECT_FALSE(alice.core->has_sound_board());
    EXPECT_TRUE(alice.core->streams().empty());

    // Held, a call has no channel for a track.
    bob.core->stop_media(true);
    bob.core->start_sound_track(tone, 1.0f, 0);
    EXPECT_FALSE(bob.core->has_sound_track());
    EXPECT_EQ(count("unable to Start Sound Track - No Audio Channel"), 1);
}

}  // namespace

// Two audio streams of a call on the loopback network, each on a real
// audio channel of its own voice engine: A captures a tone through the
// file device, the two negotiate from each other's lists, connect over
// direct paths and start; B's played-out file holds the tone, with each
// codec both engines offer, and after a ring-back tone on the channel the
// media start on, and through transport pins prepared ahead of the start
// (made anew when the direction changed since). Then hold and resume, a direction change
// while started, DTMF, B's receipt stopping and coming again, and B
// deleted while A's packets still flow.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"

namespace streamstest {
namespace {

using AudioRoadTest = AudioRoadFixture;

// The voice codecs both engines offer, one call each, every other codec
// switched off on both ends. Each call's tone is measured in its own part
// of the played-out file: over the whole file the calls' tones, each as late
// as its codecs make it, would add up or cancel as their phases meet.
TEST_F(AudioRoadTest, TheToneCrossesWithEachCodecBothEnginesOffer) {
    ASSERT_TRUE(stun.ready());
    for (const voice_codec& row : kVoice) {
        only(row);
        const int from = played_frames();
        call();
        // The one voice codec left (comfort noise and telephone events
        // aside) is what A sends.
        bool sends = false;
        for (const auto& c : a.stream->send_codecs().codecs) {
            sends = sends || zmsdk::same_codec_name(c->get_plname(), row.name);
        }
        EXPECT_TRUE(sends) << row.name;
        talk(150);
        EXPECT_GT(sent.n, 20) << row.name;
        EXPECT_GT(tone_power(from), 0.01) << row.name << "/" << row.rate << " from " << from;
        hang_up();
    }
}

// A caller's ring-back tone stopped at the answer leaves its channel and
// its device pins, and the call's media start on them: the render pin
// the tone played through goes on, and the microphone's pin carries the
// call.
TEST_F(AudioRoadTest, TheMediaStartOnTheChannelTheRingBackTonePlayedOn) {
    ASSERT_TRUE(stun.ready());
    ring_back = true;
    call();
    ASSERT_NE(rung_on, nullptr);
    EXPECT_EQ(a.stream->channel()->handle, rung_on);
    EXPECT_FALSE(a.stream->has_ringback_player());
    EXPECT_TRUE(tone_pins_kept);
    EXPECT_EQ(a.stream->render_pin(), rung_render);
    EXPECT_TRUE(a.stream->render_pin_started());
    talk(150);
    EXPECT_GT(sent.n, 20);
    EXPECT_GT(tone_power(), 0.01);
}

// The same when the answer leaves the caller sending only: the render pin
// the tone started does not go on playing; the media make their own, not
// started, and the microphone still carries the call.
TEST_F(AudioRoadTest, ARingBackToneBeforeASendOnlyCallLeavesNoRenderPinStarted) {
    ASSERT_TRUE(stun.ready());
    ring_back = true;
    prepare = true;
    answer_mode = st_media_recvonly;
    call();
    EXPECT_TRUE(tone_pins_kept);
    EXPECT_EQ(a.stream->connection_mode(), 0);
    EXPECT_TRUE(a.stream->has_render_pin());
    EXPECT_FALSE(a.stream->render_pin_started());
    talk(150);
    EXPECT_GT(sent.n, 20);
    EXPECT_GT(tone_power(), 0.01);
}

// The transport pins made while the call waits for its client are the
// ones the start starts, and the tone crosses through them.
TEST_F(AudioRoadTest, PinsPreparedAheadAreTheOnesStarted) {
    ASSERT_TRUE(stun.ready());
    prepare = true;
    call();
    EXPECT_EQ(a.stream->output_pin(), prepared_output);
    talk(150);
    EXPECT_GT(sent.n, 20);
    EXPECT_GT(tone_power(), 0.01);
}

// A direction that changed after the preparation: the start makes the
// pins of the new one (A only sends: no input pins), and the inputs an
// offerer made once its offer was out go, none published.
TEST_F(AudioRoadTest, PinsPreparedForAnotherDirectionAreMadeAnew) {
    ASSERT_TRUE(stun.ready());
    for (const bool inputs_for_the_offer : {false, true}) {
        SCOPED_TRACE(inputs_for_the_offer);
        receive_ahead = inputs_for_the_offer;
        prepare = true;
        answer_mode = st_media_recvonly;
        const int from = played_frames();
        call();
        EXPECT_EQ(a.stream->connection_mode(), 0);
        EXPECT_FALSE(a.stream->has_rtp_input_pin());
        EXPECT_FALSE(a.stream->rtp_input_published());
        EXPECT_TRUE(a.stream->has_output_pin());
        talk(150);
        EXPECT_GT(sent.n, 20);
        EXPECT_GT(tone_power(from), 0.01);
        hang_up();
    }
}

// The inputs an offerer made once its offer was out are the ones the
// start publishes, prepared at the answer or not, and the tone crosses.
TEST_F(AudioRoadTest, InputsMadeForTheOfferAreTheOnesStarted) {
    ASSERT_TRUE(stun.ready());
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared);
        receive_ahead = true;
        prepare = prepared;
        const int from = played_frames();
        call();
        ASSERT_NE(input_ahead, nullptr);
        EXPECT_EQ(a.stream->rtp_input_pin(), input_ahead);
        EXPECT_TRUE(a.stream->rtp_input_published());
        talk(150);
        EXPECT_GT(sent.n, 20);
        EXPECT_GT(tone_power(from), 0.01);
        hang_up();
    }
}

TEST_F(AudioRoadTest, HoldResumeADirectionChangeAndDtmf) {
    ASSERT_TRUE(stun.ready());
    call();
    // Each end's RTP takes the mode of the answer as it connects; the first
    // start asks no change of a transport already in it.
    EXPECT_EQ(count("change connection mode="), 2);
    talk(50);
    const int before = sent.n;
    a.stream->hold();
    EXPECT_TRUE(a.stream->is_held());
    EXPECT_FALSE(a.stream->has_output_pin());
    EXPECT_EQ(a.stream->channel(), nullptr);
    EXPECT_EQ(count("change connection mode=3"), 2) << "A's RTP and RTCP held";
    a.stream->resume();
    EXPECT_FALSE(a.stream->is_held());
    EXPECT_EQ(count("change connection mode=2"), 4) << "and resumed";
    watch_output();
    talk(50);
    EXPECT_GT(sent.n, 10) << before;

    // B turns receive-only while started: its input pins are made anew
    // and published again, and the tone goes on arriving.
    b.stream->update_stream_media(
        streamstest::audio_media(zmsdk_media_recvonly, {"null"}, {"file:" + played}));
    EXPECT_EQ(b.stream->connection_mode(), 1);
    EXPECT_TRUE(b.stream->rtp_input_published());
    EXPECT_FALSE(b.stream->has_output_pin());
    EXPECT_FALSE(b.stream->has_capture_pin());
    b.received.clear();
    sent.n = 0;
    talk(100);

    EXPECT_TRUE(a.stream->send_dtmf(7));
    EXPECT_FALSE(a.stream->send_dtmf(12));  // no such key
    talk(40);
    ASSERT_TRUE(drive([&] { return !b.dtmf.empty(); }, 50));
    EXPECT_EQ(b.dtmf, std::vector<int>{7});
    // After the direction change (B's frames 100 to 200) the tone went on.
    EXPECT_GT(tone_power(110, 200), 0.01);
}

// B's audio stopping past the packet time-out and coming again both reach
// B's session, which follows the call's receipt by them.
TEST_F(AudioRoadTest, TheReceiptStoppingAndComingAgainReachesTheSession) {
    ASSERT_TRUE(stun.ready());
    settings.media_packet_timeout_ms = 1000;
    call();
    talk(20);
    const auto reported = [&](int error) {
        return std::count(b.channel_errors.begin(), b.channel_errors.end(), error) > 0;
    };
    a.stream->hold();  // A sends nothing: 1.5 s of B alone
    for (int i = 0; i < 150; ++i) {
        engine(b)->impl().driveFrames(1);
    }
    ASSERT_TRUE(drive([&] { return reported(8035); }, 100));
    EXPECT_FALSE(reported(8082));
    a.stream->resume();
    watch_output();
    talk(20);
    ASSERT_TRUE(drive([&] { return reported(8082); }, 100)) << "packets again";
}

TEST_F(AudioRoadTest, DeletingAStreamWhilePacketsFlow) {
    ASSERT_TRUE(stun.ready());
    call();
    talk(20);
    std::atomic<bool> running{true};
    GIPSVoiceEngine* sender = engine(a);
    std::thread a_talks([&] {
        while (running) {
            sender->impl().driveFrames(1);
        }
    });
    ASSERT_TRUE(zcltest::eventually([&] { return b.received.count() > 40; }));
    rm_network_unregister_callback(b.stream->rtp_handle(), b.watch);
    b.watch = nullptr;
    b.stream->destroy();
    b.stream.reset();
    running = false;
    a_talks.join();
}

}  // namespace
}  // namespace streamstest

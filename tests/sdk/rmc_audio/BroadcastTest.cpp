// Broadcast pins: a sound played into a conference of three channels on
// one engine reaches the three peers of the conference, each on a channel
// of its own on a second engine.

#include <gtest/gtest.h>

#include <array>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

// Joins three host channels on one engine into a conference and pairs each with a peer channel on
// a second engine. Nothing flows by itself: a test starts a broadcast pin on the first host and
// then calls run, which drives the hosts, hands over each leg's packets and drives the peers. The
// levels read at the peers then show whether the sound reached every member.
class BroadcastTest : public RmcAudioFixture {
  protected:
    // One host and peer pair with the relay between them. The address of packets is registered as
    // callback context, so a leg must stay where it is while its output pin is in use; the fixed
    // array below sees to that.
    struct leg {
        tag_service_handle* host = nullptr;
        tag_service_handle* peer = nullptr;
        tag_pin_dummy* out = nullptr;
        std::array<tag_pin_dummy*, 3> peer_pins{};
        relay packets;
    };

    void SetUp() override {
        RmcAudioFixture::SetUp();
        // Added before the handle for it is taken, so that the peers open on another rendering
        // device than the plain record of the hosts. The check at the end of the setup relies on
        // this to get two engines.
        devices->rendering.push_back({"null\t1"});  // the peers' engine
        tag_rmc_audio_create_info peer_info = record();
        peer_info.rendering_mask = 3;
        peer_info.rendering_device = devices->handle(1, 1);
        const rmc_audio_codec_list list = pcmu_list();
        for (leg& l : legs) {
            l.host = open_channel(record(), host_owner);
            l.peer = open_channel(peer_info, peer_owner);
            const rmc_audio_transport_output_pin_info out{rmc_pin_rtp_output, {}, true};
            l.out = rmc_audio_create_transport_output_pin(l.host, &out);
            ASSERT_NE(rmc_audio_pin_register_cb(l.host, l.out, &relay::callback, &l.packets),
                      nullptr);
            ASSERT_TRUE(rmc_audio_update_send_codec(l.host, l.out, &list));
            const rmc_audio_add_to_conference_info on{true, false, false};
            EXPECT_TRUE(rmc_audio_add_to_conference(l.host, &on));
            rmc_audio_pin_start(l.host, l.out);

            rmc_audio_transport_input_pin_info in{rmc_pin_rtp_input, {}, 10};
            const rmc_audio_rendering_pin_info render{0};
            l.peer_pins[0] = rmc_audio_create_transport_input_pin(l.peer, &in);
            // The same structure serves both input pins; only its type changes between the two
            // calls, so the order of these lines decides which pin is RTP and which is RTCP.
            in.type = rmc_pin_rtcp_input;
            l.peer_pins[1] = rmc_audio_create_transport_input_pin(l.peer, &in);
            l.peer_pins[2] = rmc_audio_create_rendering_pin(l.peer, &render);
            ASSERT_TRUE(rmc_audio_update_recv_codec(l.peer, l.peer_pins[0], &list));
            for (tag_pin_dummy* p : l.peer_pins) {
                rmc_audio_pin_start(l.peer, p);
            }
            l.packets.to(l.peer_pins[0], l.peer_pins[1]);
        }
        // Starts are reported as events that have to be waited for. The hosts start one output pin
        // per leg, 3 in all; the peers start RTP, RTCP and rendering pins, 3 x 3 = 9.
        ASSERT_TRUE(host_owner.wait_for(
            [&] { return host_owner.events(rmc_pin_event_started).size() == 3; }));
        ASSERT_TRUE(peer_owner.wait_for(
            [&] { return peer_owner.events(rmc_pin_event_started).size() == 9; }));
        // The first leg stands for its whole side: run drives just these two engines, so the other
        // two legs work only if their channels share them.
        host = engine_of(legs[0].host).engine;
        peers = engine_of(legs[0].peer).engine;
        ASSERT_NE(host, peers);
    }

    // Pins are stopped while their channels are still open, and the base fixture goes last, after
    // all six channels are closed. A broadcast pin is not known here, so each test releases its
    // own.
    void TearDown() override {
        for (leg& l : legs) {
            EXPECT_TRUE(rmc_audio_pin_stop(l.host, l.out));
            for (tag_pin_dummy* p : l.peer_pins) {
                EXPECT_TRUE(rmc_audio_pin_stop(l.peer, p));
            }
            close_channel(l.host);
            close_channel(l.peer);
        }
        RmcAudioFixture::TearDown();
    }

    // Moves both engines on frame by frame. Delivery sits between the two drives, so a packet the
    // hosts send in a frame is with its peer before the peers run that same frame.
    void run(int frames) {
        for (int i = 0; i < frames; ++i) {
            host->impl().driveFrames(1);
            for (leg& l : legs) {
                l.packets.deliver();
            }
            peers->impl().driveFrames(1);
        }
    }

    // Starts a play pin on the first host and returns once it has reported either a start or an
    // error, so callers must check which one came. The bytes are served before the start, since
    // the pin reads its data through the owner.
    tag_pin_dummy* broadcast(int format, const std::vector<uint8_t>& bytes, int interval) {
        const rmc_audio_input_pin_info info{format, int(bytes.size()), 0, interval, 1.0f, true};
        tag_pin_dummy* pin = rmc_audio_create_local_play_pin(legs[0].host, &info);
        EXPECT_NE(pin, nullptr);
        host_owner.serve(pin, bytes);
        rmc_audio_pin_start(legs[0].host, pin);
        EXPECT_TRUE(host_owner.wait_for([&] {
            return !host_owner.events(rmc_pin_event_started, pin).empty() ||
                   !host_owner.events(rmc_pin_event_error, pin).empty();
        }));
        return pin;
    }

    pin_owner host_owner;
    pin_owner peer_owner;
    std::array<leg, 3> legs;
    GIPSVoiceEngine* host = nullptr;
    GIPSVoiceEngine* peers = nullptr;
};

// Levels are checked three times: 0 before the broadcast, at least 5 at all three peers while it
// plays, and 0 again once the pin is stopped and 60 more frames have run.
TEST_F(BroadcastTest, AWavReachesEveryMemberOfTheConference) {
    run(20);
    for (leg& l : legs) {
        EXPECT_EQ(output_level(l.peer), 0u);  // the hosts' microphones are silent
    }
    tag_pin_dummy* pin =
        broadcast(rmc_audio_format_wav, wav_bytes(sine(16000, 700, 2.0), 16000), 0);
    ASSERT_EQ(host_owner.events(rmc_pin_event_started, pin).size(), 1u);
    // The first position at once; with an interval of 0 the next come every
    // 50 ms, not without pause.
    ASSERT_TRUE(host_owner.wait_for(
        [&] { return host_owner.events(rmc_pin_event_stream_position, pin).size() == 1; }));
    run(60);
    for (leg& l : legs) {
        EXPECT_GE(output_level(l.peer), 5u);
    }
    // The clock moves 49 + 1 = 50 ms in all, after which the second report must exist and carry
    // position 50.
    advance(std::chrono::milliseconds(49));
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(host_owner.wait_for(
        [&] { return host_owner.events(rmc_pin_event_stream_position, pin).size() == 2; }));
    EXPECT_EQ(host_owner.events(rmc_pin_event_stream_position, pin)[1].values[0], 50);

    EXPECT_TRUE(rmc_audio_pin_stop(legs[0].host, pin));
    EXPECT_TRUE(rmc_audio_release_pin(legs[0].host, pin));
    run(60);
    for (leg& l : legs) {
        EXPECT_EQ(output_level(l.peer), 0u);
    }
}

// Plays an intact message first and then a copy with a changed first byte, to see both outcomes
// reported under the pin that was created for the broadcast.
TEST_F(BroadcastTest, AVoiceMessageIsBroadcastUnderTheBroadcastPin) {
    zvm_file message;
    message.factor_a = 200;
    message.packets = {std::vector<uint8_t>(10 * 160, 0x55)};
    tag_pin_dummy* pin = broadcast(rmc_audio_format_zvm, message.bytes(), 0);
    ASSERT_EQ(host_owner.events(rmc_pin_event_started, pin).size(), 1u);
    // Its reads and reports name the broadcast pin.
    ASSERT_TRUE(host_owner.wait_for(
        [&] { return !host_owner.events(rmc_pin_event_stream_position, pin).empty(); }));
    EXPECT_GE(host_owner.reads(pin), 1);
    EXPECT_TRUE(rmc_audio_pin_stop(legs[0].host, pin));
    EXPECT_TRUE(rmc_audio_release_pin(legs[0].host, pin));

    zvm_file damaged = message;
    // Works on the serialized bytes, so only the first byte differs from the message that played
    // above.
    std::vector<uint8_t> bytes = damaged.bytes();
    bytes[0] = 'X';
    tag_pin_dummy* bad = broadcast(rmc_audio_format_zvm, bytes, 0);
    // The damage is reported once the file has been read.
    ASSERT_TRUE(
        host_owner.wait_for([&] { return !host_owner.events(rmc_pin_event_error, bad).empty(); }));
    const auto errors = host_owner.events(rmc_pin_event_error, bad);
    // Exactly one error, with the file error as its single value. This pin is released without a
    // stop call, unlike the intact one.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].values, std::vector<int>{rmc_error_file});
    EXPECT_TRUE(rmc_audio_release_pin(legs[0].host, bad));
}

}  // namespace
}  // namespace rmcatest

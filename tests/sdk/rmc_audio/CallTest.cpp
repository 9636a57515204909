// A call between two audio channels on two voice engines: A captures a
// tone from the file device and sends it through its RTP output pin; the
// packets reach B's RTP and RTCP input pins through the direct transport
// path; B plays them out through its rendering pin.

#include <gtest/gtest.h>

#include <string>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

class CallTest : public RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        tone = root + "/tone.wav";
        write_wav(tone, sine(16000, 1000, 5.0), 16000);
        devices->capture.push_back({"file:" + tone});

        tag_rmc_audio_create_info a_info = record();
        a_info.capture_mask = 3;
        a_info.capture_device = devices->handle(0, 1);
        a = open_channel(a_info, a_owner);
        b = open_channel(record(), b_owner);
        a_eng = engine_of(a).engine;
        b_eng = engine_of(b).engine;
        ASSERT_NE(a_eng, b_eng);

        const rmc_audio_codec_list list = pcmu_list();
        const rmc_audio_capture_pin_info capture_info{10};
        const rmc_audio_transport_output_pin_info out_info{rmc_pin_rtp_output, {9, 1, 0, 0}, true};
        a_capture = rmc_audio_create_capture_pin(a, &capture_info);
        a_out = rmc_audio_create_transport_output_pin(a, &out_info);
        ASSERT_NE(a_out, nullptr);
        ASSERT_NE(rmc_audio_pin_register_cb(a, a_out, &relay::callback, &packets), nullptr);
        ASSERT_TRUE(rmc_audio_update_send_codec(a, a_out, &list));

        const rmc_audio_rendering_pin_info render_info{10};
        rmc_audio_transport_input_pin_info in_info{rmc_pin_rtp_input, {9, 1, 0, 0}, 1};
        b_render = rmc_audio_create_rendering_pin(b, &render_info);
        b_rtp = rmc_audio_create_transport_input_pin(b, &in_info);
        in_info.type = rmc_pin_rtcp_input;
        b_rtcp = rmc_audio_create_transport_input_pin(b, &in_info);
        ASSERT_NE(b_rtp, nullptr);
        ASSERT_NE(b_rtcp, nullptr);
        ASSERT_TRUE(rmc_audio_update_recv_codec(b, b_rtp, &list));
        packets.to(b_rtp, b_rtcp);

        for (auto [h, pin] :
             {std::pair{a, a_capture}, {a, a_out}, {b, b_render}, {b, b_rtp}, {b, b_rtcp}}) {
            rmc_audio_pin_start(h, pin);
        }
        ASSERT_TRUE(
            a_owner.wait_for([&] { return a_owner.events(rmc_pin_event_started).size() == 2; }));
        ASSERT_TRUE(
            b_owner.wait_for([&] { return b_owner.events(rmc_pin_event_started).size() == 3; }));
    }

    void TearDown() override {
        for (auto [h, pin] :
             {std::pair{a, a_capture}, {a, a_out}, {b, b_render}, {b, b_rtp}, {b, b_rtcp}}) {
            EXPECT_TRUE(rmc_audio_pin_stop(h, pin));
            EXPECT_TRUE(rmc_audio_release_pin(h, pin));
        }
        close_channel(a);
        close_channel(b);
        RmcAudioFixture::TearDown();
    }

    // Moves both engines on, carrying A's packets to B after every frame.
    void run(int frames) {
        for (int i = 0; i < frames; ++i) {
            a_eng->impl().driveFrames(1);
            packets.deliver();
            b_eng->impl().driveFrames(1);
        }
    }

    std::string tone;
    pin_owner a_owner;
    pin_owner b_owner;
    relay packets;
    tag_service_handle* a = nullptr;
    tag_service_handle* b = nullptr;
    GIPSVoiceEngine* a_eng = nullptr;
    GIPSVoiceEngine* b_eng = nullptr;
    tag_pin_dummy* a_capture = nullptr;
    tag_pin_dummy* a_out = nullptr;
    tag_pin_dummy* b_render = nullptr;
    tag_pin_dummy* b_rtp = nullptr;
    tag_pin_dummy* b_rtcp = nullptr;
};

TEST_F(CallTest, TheToneArrivesThroughThePins) {
    EXPECT_EQ(output_level(b), 0u);
    run(100);
    EXPECT_GE(packets.rtp_packets(), 45);
    for (int pt : packets.payload_types()) {
        EXPECT_EQ(pt, 0);  // the first voice codec of the list
    }
    EXPECT_GE(output_level(b), 6u);
}

TEST_F(CallTest, RtcpReportsReachBothSides) {
    run(700);  // past the first RTCP interval
    // Each report A sent gave a local quality report on A's machine and a
    // remote report at B's RTCP input pin.
    EXPECT_TRUE(
        a_owner.wait_for([&] { return !a_owner.events(rmc_pin_event_local_rtcp).empty(); }));
    EXPECT_FALSE(b_owner.events(rmc_pin_event_remote_rtcp, b_rtcp).empty());
}

TEST_F(CallTest, DtmfThroughThePins) {
    run(10);
    const rmc_audio_dtmf_info dtmf{7, false, 0};
    EXPECT_TRUE(rmc_audio_send_dtmf(a, &dtmf));
    run(40);
    const auto events = b_owner.events(rmc_pin_event_dtmf, b_rtp);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].values, std::vector<int>{7});
}

TEST_F(CallTest, APacketTimeOutIsReported) {
    run(20);
    packets.drop(true);
    run(120);  // more than the pin's 1 s without packets
    EXPECT_TRUE(b_owner.wait_for([&] {
        for (const pin_event& e : b_owner.events(rmc_event_channel_error)) {
            if (e.values == std::vector<int>{8035}) {
                return true;
            }
        }
        return false;
    }));
    // Packets that nobody took count as failures of A's send path.
    EXPECT_GT(count("requested=["), 0);
}

TEST_F(CallTest, APacketForNoLivePinIsRefused) {
    const char bytes[12] = {char(0x80)};
    const rmc_data packet{sizeof bytes, bytes};
    int not_a_pin = 0;
    EXPECT_FALSE(rmc_audio_recieved_transport_data(reinterpret_cast<tag_pin_dummy*>(&not_a_pin),
                                                   &packet, 0));
    EXPECT_FALSE(rmc_audio_recieved_transport_data(a_out, &packet, 0));
    EXPECT_TRUE(rmc_audio_recieved_transport_data(b_rtp, &packet, 0));
}

}  // namespace
}  // namespace rmcatest

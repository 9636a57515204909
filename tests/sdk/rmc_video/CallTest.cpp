// A video call between two channels of the shared engine: the test pattern
// goes in at one end and comes out at the other end's callback renderer;
// and the preview of the camera.

#include <gtest/gtest.h>

#include "platform/os/UserDefaults.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmcvtest::frames;
using rmcvtest::link;
using rmcvtest::recorder;

class CallTest : public rmcvtest::RmcVideoFixture {
  protected:
    void SetUp() override {
        RmcVideoFixture::SetUp();
        // The application's settings of a call over Wi-Fi.
        os::UserDefaults::standard().setString("RmcVideoResolution", "QCIF");
        os::UserDefaults::standard().setString("RmcVideoBandwidth", "low");
    }
};

tag_pin_dummy* input_pin(tag_service_handle* h, rmc_pin_type type) {
    rmc_video_transport_input_pin_info info{type, {9, 1, 0, 0}};
    return rmc_video_create_transport_input_pin(h, &info);
}

TEST_F(CallTest, TheTestPatternSentByOneChannelIsShownByTheOther) {
    tag_service_handle* a = started_channel();
    recorder b_events;
    const tag_rmc_video_create_info info = record();
    tag_service_handle* b = rmc_video_create(&info);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(rmc_video_register_callback(b, &recorder::callback, &b_events), nullptr);
    rmc_video_start(b);

    // The sending end: camera and RTP out.
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* capture = rmc_video_create_capture_pin(a, &camera);
    rmc_video_transport_output_pin_info out_info{rmc_pin_rtp_output, {9, 1, 0, 0}, true};
    tag_pin_dummy* out = rmc_video_create_transport_output_pin(a, &out_info);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(out, nullptr);
    // The receiving end: RTP and RTCP in, and a callback renderer.
    tag_pin_dummy* rtp_in = input_pin(b, rmc_pin_rtp_input);
    tag_pin_dummy* rtcp_in = input_pin(b, rmc_pin_rtcp_input);
    frames shown;
    rmc_video_rendering_info render = shown.info();
    tag_pin_dummy* remote = rmc_video_create_rendering_device_pin(b, &render);
    ASSERT_NE(rtp_in, nullptr);
    ASSERT_NE(rtcp_in, nullptr);
    ASSERT_NE(remote, nullptr);

    link to_b;
    to_b.rtp_in = rtp_in;
    to_b.rtcp_in = rtcp_in;
    links.push_back(&to_b);
    ASSERT_NE(rmc_video_pin_register_cb(a, out, &link::callback, &to_b), nullptr);

    const rmc_video_codec_list codecs = list_of(a, "RURI");
    ASSERT_TRUE(rmc_video_update_send_codec(a, nullptr, &codecs));
    ASSERT_TRUE(rmc_video_update_recv_codec(b, rtp_in, &codecs));
    // An empty list is refused.
    rmc_video_codec_list empty{};
    EXPECT_FALSE(rmc_video_update_recv_codec(b, rtp_in, &empty));

    rmc_video_start_graph(a);
    for (tag_pin_dummy* p : {capture, out}) {
        rmc_video_pin_start(a, p);
    }
    for (tag_pin_dummy* p : {rtp_in, rtcp_in, remote}) {
        rmc_video_pin_start(b, p);
    }
    settle(a);
    settle(b);
    EXPECT_EQ(recorder_.count(rmc_video_event_pin_started), 2);
    EXPECT_EQ(b_events.count(rmc_video_event_pin_started), 3);

    drive(30);
    settle(b);
    {
        std::lock_guard<std::mutex> lock(shown.mutex);
        EXPECT_GE(shown.count, 20);
        EXPECT_EQ(shown.width, 176);
        EXPECT_EQ(shown.height, 144);
        EXPECT_EQ(shown.last_length, 176 * 144 * 3 / 2);
    }
    EXPECT_GT(to_b.rtp, 20);
    EXPECT_GT(to_b.rtcp, 0);
    // The receiving end heard of the incoming picture's size.
    bool codec_seen = false;
    for (const auto& e : b_events.events()) {
        codec_seen = codec_seen || (e.code == rmc_video_event_incoming_codec && e.second == 176);
    }
    EXPECT_TRUE(codec_seen);

    // Stopping and releasing every pin, then the channels.
    for (tag_pin_dummy* p : {capture, out}) {
        EXPECT_TRUE(rmc_video_pin_stop(a, p));
        EXPECT_TRUE(rmc_video_release_pin(a, p));
    }
    for (tag_pin_dummy* p : {rtp_in, rtcp_in, remote}) {
        EXPECT_TRUE(rmc_video_pin_stop(b, p));
        EXPECT_TRUE(rmc_video_release_pin(b, p));
    }
    // A released pin takes no packets.
    const rmc_data packet{4, "abcd"};
    EXPECT_FALSE(rmc_video_recieved_transport_data(rtp_in, &packet));
    EXPECT_TRUE(rmc_video_stop(a));
    EXPECT_TRUE(rmc_video_stop(b));
    EXPECT_GE(count("recvcodec  pltype=123 plname=RURI"), 1);
    EXPECT_TRUE(rmc_video_release(a));
    EXPECT_TRUE(rmc_video_release(b));
    EXPECT_EQ(engine().kit().impl().selectedCamera(), "");
}

TEST_F(CallTest, ThePreviewShowsTheCameraAtThePreferredSize) {
    tag_service_handle* h = started_channel();
    rmc_video_capture_pin_info camera{nullptr};
    tag_pin_dummy* capture = rmc_video_create_capture_pin(h, &camera);
    frames preview;
    rmc_video_rendering_info render = preview.info();
    tag_pin_dummy* local = rmc_video_create_local_rendering_pin(h, &render);
    ASSERT_NE(local, nullptr);
    // One preview at a time.
    EXPECT_EQ(rmc_video_create_local_rendering_pin(h, &render), nullptr);
    rmc_video_start_graph(h);
    rmc_video_pin_start(h, capture);
    rmc_video_pin_start(h, local);
    settle(h);
    drive(5);
    settle(h);
    {
        std::lock_guard<std::mutex> lock(preview.mutex);
        // The camera's own pictures.
        EXPECT_EQ(preview.count, 5);
        EXPECT_GT(preview.width, 0);
        EXPECT_EQ(preview.last_length, preview.width * preview.height * 3 / 2);
    }
    // The preview's size reached the client.
    bool size_seen = false;
    for (const auto& e : recorder_.events()) {
        size_seen = size_seen || (e.code == rmc_video_event_local_frame_size && e.first == 176 &&
                                  e.second == 144);
    }
    EXPECT_TRUE(size_seen);
    // Paint and display requests reach the preview; an unknown pin is refused.
    EXPECT_TRUE(rmc_video_on_paint(h, local, nullptr));
    EXPECT_FALSE(rmc_video_on_paint(h, capture, nullptr));
    EXPECT_EQ(count("rendering is not created"), 1);

    // Released while started: stopped first, nothing drawn afterwards.
    EXPECT_TRUE(rmc_video_release_pin(h, local));
    EXPECT_TRUE(rmc_video_release_pin(h, capture));
    drive(3);
    {
        std::lock_guard<std::mutex> lock(preview.mutex);
        EXPECT_EQ(preview.count, 5);
    }
    EXPECT_EQ(engine().kit().impl().selectedCamera(), "");
    EXPECT_TRUE(rmc_video_stop(h));
    EXPECT_TRUE(rmc_video_release(h));
}

}  // namespace

// One video stream on a real channel, without a peer: the channel's
// callback codes as the session's events, a borrowed channel left as it
// was, a receive-only stream without a camera, the pins each direction
// makes, and description updates while started and while held.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "sdk/zmsdk/common/shared_functions.h"

#include "tests/sdk/zmsdk/streams/VideoRoadFixture.h"

namespace streamstest {
namespace {

using rmch_error = ev::rmch::channel_error;

class VideoStreamTest : public VideoRoadFixture {
  protected:
    void make(std::shared_ptr<zmsdk::video_media_info> media,
              const zmsdk::video_device_functions& devices = zmsdk::zmdm_video_device_functions()) {
        zmsdk::stream_allocation_info info;
        info.stun = "127.0.0.1";
        info.stun_port = stun_port;
        info.local_ip = "127.0.0.1";
        info.media = std::move(media);
        info.session_settings = &settings;
        va.stream = std::make_unique<zmsdk::video_stream>(va.queue, info, 1, devices);
    }
    // A peer that offers RURI and sends and receives.
    static zmsdk::media_connection_ptr ruri_peer() {
        auto peer = std::make_shared<zmsdk::media_connection_info>(st_media_video);
        auto c = std::make_shared<zmsdk::video_codec>("RURI", 0);
        c->set_pltype(123);
        peer->codecs.codecs.push_back(c);
        return peer;
    }
    static const zmsdk::video_device_functions& no_cameras() {
        static const zmsdk::video_device_functions f{
            [] { return 0u; },
            [](const zmsdk::media_device_info&, bool) -> zmdm::video::device_ptr {
                throw std::runtime_error("No video devices found");
            }};
        return f;
    }
};

TEST_F(VideoStreamTest, TheChannelsCodesBecomeTheSessionsEvents) {
    make(video_media(zmsdk_media_recvonly, false, {}));
    va.queue.clear();
    zmsdk::video_stream* s = va.stream.get();
    auto call = [&](int code, void* data) {
        zmsdk::video_stream::static_rmc_channel_callback(code, data, s);
    };

    int32_t error = 77;
    call(rmc_video_event_error, &error);
    rmc_video_pin_error pin_error{{rmc_pin_capture, nullptr}, 5};
    call(rmc_video_event_pin_error, &pin_error);
    rmc_video_rates rates{12, 300};
    call(rmc_video_event_incoming_rate, &rates);
    rmc_video_incoming_codec codec{123, 352, 288};
    call(rmc_video_event_incoming_codec, &codec);
    uint8_t picture[4] = {1, 2, 3, 4};
    rmc_video_snapshot shot{{rmc_pin_rendering, nullptr}, {3, 2, 1, picture, 4}};
    call(rmc_video_event_snapshot, &shot);
    picture[0] = 9;  // the event kept its own copy
    rmc_video_snapshot empty{{rmc_pin_rendering, nullptr}, {3, 2, 1, picture, 0}};
    call(rmc_video_event_snapshot, &empty);
    rmc_video_pin_error failed{{rmc_pin_rendering, nullptr}, 1};
    call(rmc_video_event_snapshot_failed, &failed);
    call(rmc_video_event_key_frame_request, &error);  // not the session's
    call(rmc_video_event_incoming_rate, nullptr);

    const posted events(va.queue);
    EXPECT_EQ(events.ids(),
              (std::vector<int>{rmch_error::id, rmch_error::id, ev::media_error::id,
                                ev::rmch::incoming_frame_rate::id,
                                ev::rmch::incoming_codec_changed::id, ev::rmch::video_snapshot::id,
                                ev::rmch::video_snapshot::id, ev::rmch::video_snapshot::id}));
    const auto errors = events.all<rmch_error>();
    EXPECT_EQ(errors[0]->error, 77);
    EXPECT_EQ(errors[1]->error, 5);
    EXPECT_EQ(events.all<ev::media_error>()[0]->media_type, zmsdk_media_video);
    EXPECT_EQ(events.all<ev::rmch::incoming_frame_rate>()[0]->bit_rate, 300);
    const auto* changed = events.all<ev::rmch::incoming_codec_changed>()[0];
    EXPECT_EQ(changed->report, (std::array<int, 3>{123, 352, 288}));
    const auto snapshots = events.all<ev::rmch::video_snapshot>();
    ASSERT_EQ(snapshots[0]->size, 4);
    EXPECT_EQ(std::vector<uint8_t>(snapshots[0]->buffer.get(), snapshots[0]->buffer.get() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(snapshots[0]->pixel_format, zmsdk::map_pixel_format_from_rmc(3));
    EXPECT_EQ(snapshots[0]->first, 2);
    EXPECT_EQ(snapshots[0]->second, 1);
    EXPECT_EQ(snapshots[1]->size, 0);
    EXPECT_NE(snapshots[1]->buffer, nullptr);  // an empty array, not none
    EXPECT_EQ(snapshots[2]->size, 0);
    EXPECT_EQ(count("firing event: rmc::channel_error"), 2);
    EXPECT_EQ(count("firing event: rmc::incoming_frame_rate"), 0);  // every second: not logged
}

TEST_F(VideoStreamTest, ABorrowedChannelIsNeverStartedStoppedOrReleased) {
    const tag_rmc_video_create_info record = rmcvtest::RmcVideoFixture::record();
    // Not started by its owner: the stream does not start it either, so it
    // answers no request (and offers the stream no codec).
    tag_service_handle* idle = rmc_video_create(&record);
    ASSERT_NE(idle, nullptr);
    make(video_media(zmsdk_media_recvonly, false, {}, idle));
    EXPECT_FALSE(va.stream->channel()->owned);
    EXPECT_EQ(rmc_video_count_codecs(idle), 0);
    EXPECT_TRUE(va.stream->receive_codecs().codecs.empty());
    va.stream.reset();
    EXPECT_TRUE(rmc_video_release(idle));

    // Started by its owner: the stream makes its pins there and, when it
    // goes, leaves it running.
    tag_service_handle* running = rmc_video_create(&record);
    rmc_video_start(running);
    make(video_media(zmsdk_media_recvonly, false, {}, running));
    ASSERT_FALSE(va.stream->receive_codecs().codecs.empty());
    va.stream->start_media();
    EXPECT_TRUE(va.stream->has_rtp_input_pin());
    // A later description of the stream's own changes nothing: the channel
    // it holds is still the borrowed one.
    va.stream->update_stream_media(video_media(zmsdk_media_recvonly, false, {}));
    va.stream->destroy();
    va.stream.reset();
    EXPECT_GT(rmc_video_count_codecs(running), 0);
    EXPECT_TRUE(rmc_video_stop(running));
    EXPECT_TRUE(rmc_video_release(running));
}

TEST_F(VideoStreamTest, OnlyASendingStreamNeedsACamera) {
    make(video_media(zmsdk_media_recvonly, true, {}), no_cameras());
    va.handle_events();
    EXPECT_TRUE(va.media_errors.empty());
    va.stream.reset();
    make(video_media(zmsdk_media_sendrecv, true, {}), no_cameras());
    va.handle_events();
    EXPECT_EQ(va.media_errors, std::vector<int>{6});
    EXPECT_EQ(va.stream->capture_device_count(), 0u);
}

TEST_F(VideoStreamTest, TheDirectionDecidesThePins) {
    struct row {
        int mode;
        bool capture;
        bool output;
        bool input;
        size_t renders;
    };
    const row rows[] = {
        {zmsdk_media_sendrecv, true, true, true, 1},
        {zmsdk_media_recvonly, false, false, true, 1},
        {zmsdk_media_sendonly, true, true, false, 0},
        {zmsdk_media_inactive, false, false, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        shown target;
        make(video_media(r.mode, true, {external_target(target, -1)}));
        if (r.output) {
            va.stream->start_local_discovery(ruri_peer(), 10000);
        }
        va.stream->start_media();
        EXPECT_EQ(va.stream->has_capture_pin(), r.capture);
        EXPECT_EQ(va.stream->capture_device_count() > 0, r.capture);
        EXPECT_EQ(va.stream->has_output_pin(), r.output);
        EXPECT_EQ(va.stream->rtp_input_published(), r.input);
        EXPECT_EQ(va.stream->has_rtcp_input_pin(), r.input);
        EXPECT_EQ(va.stream->render_device_count(), r.renders);
        va.stream->stop_media();
        EXPECT_EQ(va.stream->channel(), nullptr);
        va.stream.reset();
        va.queue.clear();
    }
    make(video_media(zmsdk_media_recvonly, false, {}));
    va.stream->start_media();
    EXPECT_EQ(count("empty render list"), 1);
}

TEST_F(VideoStreamTest, DescriptionUpdatesWhileStartedAndWhileHeld) {
    make(video_media(zmsdk_media_recvonly, false, {window_target(nullptr)}));
    va.stream->start_media();
    // The same window: nothing is rebuilt; a moved one rebuilds the render pins.
    va.stream->update_stream_media(
        video_media(zmsdk_media_recvonly, false, {window_target(nullptr)}));
    EXPECT_EQ(count("render update"), 0);
    va.stream->update_stream_media(
        video_media(zmsdk_media_recvonly, false, {window_target(nullptr, 0.5f)}));
    EXPECT_EQ(count("render update"), 1);
    EXPECT_EQ(count("capture update"), 0);
    EXPECT_EQ(va.stream->render_device_count(), 1u);
    // An external target always counts as changed.
    shown target;
    auto with_external = video_media(zmsdk_media_recvonly, false, {external_target(target, -1)});
    va.stream->update_stream_media(with_external);
    va.stream->update_stream_media(with_external);
    EXPECT_EQ(count("render update"), 3);
    // Held: the description is only kept; resume builds from it.
    va.stream->hold();
    va.stream->update_stream_media(video_media(zmsdk_media_recvonly, false, {}));
    EXPECT_EQ(count("render update"), 3);
    EXPECT_EQ(va.stream->channel(), nullptr);
    va.stream->resume();
    EXPECT_NE(va.stream->channel(), nullptr);
    EXPECT_EQ(va.stream->render_device_count(), 0u);
    // Without a window target, view requests do nothing.
    va.stream->take_snapshot(2);
    va.stream->on_size();
    va.stream->on_display_mode();
    va.stream->on_paint(nullptr);
    va.queue.clear();
    va.stream->stop_media();
    EXPECT_THROW(va.stream->set_audio(nullptr), zcl::exception);
}

}  // namespace
}  // namespace streamstest

#pragma once
// The fixture of the video streams' road tests: two video streams of a
// call on the loopback network (the audio road's transport set-up), each
// on a real channel of the video media control over the shared engine
// without threads: the camera is the engine's test pattern, and pictures
// move only when the test moves the engine on. Each step moves it one
// picture, then waits until B's transport has handed on every RTP packet
// A sent. B shows what it receives on an external target of the client.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/streams/video_events.h"
#include "sdk/zmsdk/streams/video_stream.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"
#include "tests/sdk/zmsdk/streams/AudioRoadFixture.h"

namespace streamstest {

// What a client's external target received (any thread).
struct shown {
    std::mutex mutex;
    int frames = 0;
    int width = 0;
    int height = 0;
    int last_length = 0;
    static void callback(int32_t code, void* data, void* context) {
        auto* self = static_cast<shown*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == zmsdk_video_render_frame_size) {
            const auto* size = static_cast<const zmsdk::external_frame_size*>(data);
            self->width = size->width;
            self->height = size->height;
        } else if (code == zmsdk_video_render_new_frame) {
            ++self->frames;
            self->last_length = static_cast<const zmsdk::external_frame*>(data)->length;
        }
    }
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// A render entry of the description.
zmsdk::media_device_info external_target(shown& target, int pixel_format = 0);
zmsdk::media_device_info window_target(void* view, float left = 0);
// A video description: direction, the camera (index 0) when `camera`, targets.
std::shared_ptr<zmsdk::video_media_info> video_media(int mode, bool camera,
                                                     std::vector<zmsdk::media_device_info> render,
                                                     tag_service_handle* channel = nullptr);

// One end of the video call.
struct video_end {
    zcl::smx::event_queue queue;
    std::unique_ptr<zmsdk::video_stream> stream;
    int infos = 0;
    int connected = 0;
    int failures = 0;
    std::vector<int> media_errors;  // kinds
    int snapshots = 0;
    size_t snapshot_bytes = 0;
    int codec_reports = 0;
    arrivals received;
    tag_service_callback_handle* watch = nullptr;

    void handle_events();
};

class VideoRoadFixture : public AudioRoadFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    static cv::ZCoreVideo::engine_impl& engine();
    void make_video(video_end& e, bool caller, std::shared_ptr<zmsdk::video_media_info> media);
    // Moves the transport's clock on until `done` holds (both ends'
    // sessions handle their events meanwhile).
    bool drive_video(const std::function<bool()>& done, int steps = 1000);
    // A (camera, no target) offers, B (camera, `b_render`) answers, each
    // description through the SIP layer's writer and reader; both connect
    // and start.
    void video_call(std::vector<zmsdk::media_device_info> b_render);
    // Counts what A's output pin sends from now on.
    void watch_video_output();
    // `pictures` pictures of the engine, A's packets at B after each.
    void show(int pictures);
    // Both video streams go.
    void hang_up_video();
    // Both ends with `name` as their only video codec.
    void only_video(const char* name);

    std::shared_ptr<rmcvtest::fake_figures> figures = std::make_shared<rmcvtest::fake_figures>();
    video_end va;
    video_end vb;
    counter video_sent{rmc_pin_event_write_rtp};
};

}  // namespace streamstest

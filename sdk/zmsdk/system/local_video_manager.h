#pragma once
// zmsdk::local_video_manager: the SDK manager's preview of a camera
// outside calls. A video channel of its own (capture source: the camera),
// a capture pin fed by the camera and one rendering pin of the kind the
// render target names:
//
//   0 external  a local rendering pin that hands every frame to the
//               client's frame function (code 0 {width, height, third},
//               code 1 {length, bytes});
//   1 window    a local rendering pin that draws into the client's view;
//   2 file      a file rendering pin that records the camera (I420, CIF);
//   3 flash     the frame server (flash_render.h): 127.0.0.1 only, served
//               to a viewer that sends the target's cookie; no other
//               listener is opened for the camera's pictures.
//
//   zmsdk::local_video_manager preview(camera, target, &on_channel_event, system,
//                                      zmsdk::flat_local_video_functions());
//   preview.snapshot(zmsdk_video_pixel_format_i420);   // arrives as channel code 25
//   ... the preview goes with the object.
//
// Construction: the channel made, its callback registered, the channel
// started; the capture pin and the rendering pin made; the pins started
// (capture, local rendering, file rendering, then the frame server); the
// graph started. Failures are std::runtime_error ("unable to create the
// channel", the pin wrappers' texts, "bad video render type" as
// zcl::exception, "flash_render: ..." for a frame server that cannot
// serve). When a pin cannot be made or started the channel is stopped and
// its callback unregistered first; everything built so far then goes in
// reverse order.
//
// Destruction, in order: the capture pin, the local rendering pin, the
// file rendering pin (each stopped, then released), the frame server
// (stopped, then deleted), the channel stopped and its callback
// unregistered, the channel released, the target copy, the camera.
//
// Threads: built, used and destroyed on the manager's thread. The channel
// callback runs on the video media control's threads, the external frame
// functions on its render thread; the frame server reports a failure that
// comes after the start on its own thread (through `on_failure`).

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/zmdm_video_device.h"
#include "sdk/zmsdk/streams/video_pins.h"

namespace rmc {
namespace video {
class flash_render;
}  // namespace video
}  // namespace rmc

namespace zmsdk {

struct external_route;

// The calls of the video media control and of the camera service that the
// preview makes, as a table (a test's recorder in their place).
struct local_video_functions {
    rmc::video::functions channel;  // pins, callbacks, the channel's release
    tag_service_handle* (*create)(const tag_rmc_video_create_info* info) = nullptr;
    bool (*start)(tag_service_handle* h) = nullptr;
    bool (*start_graph)(tag_service_handle* h) = nullptr;
    bool (*stop)(tag_service_handle* h) = nullptr;
    bool (*get_snapshot)(tag_service_handle* h, tag_pin_dummy* pin,
                         rmc_video_pixel_format format) = nullptr;
    bool (*on_paint)(tag_service_handle* h, tag_pin_dummy* pin, void* context) = nullptr;
    bool (*on_size)(tag_service_handle* h, tag_pin_dummy* pin) = nullptr;
    bool (*on_display_mode)(tag_service_handle* h, tag_pin_dummy* pin) = nullptr;
    // The camera of a device description (device_choice.h).
    zmdm::video::device_ptr (*open_camera)(const media_device_info& description,
                                           bool flag) = nullptr;
};

// The components' own functions.
const local_video_functions& flat_local_video_functions();

class local_video_manager {
  public:
    // The channel's create record of a preview over `camera`.
    static tag_rmc_video_create_info create_record(tag_service_handle* camera);
    // The recording codec of the file kind: I420 at 352 × 288, 30 frames a
    // second, 300 kbit/s, payload type 124.
    static rmc_video_codec_info file_codec();

    // `on_failure` hears of a frame server that fails after its start.
    local_video_manager(zmdm::video::device_ptr camera, const video_render& target,
                        tag_service_callback channel_callback, void* context,
                        const local_video_functions& api, std::function<void()> on_failure = {});
    ~local_video_manager();
    local_video_manager(const local_video_manager&) = delete;
    local_video_manager& operator=(const local_video_manager&) = delete;

    // The render requests of the local rendering pin (kinds 0 and 1 only):
    // 0 paint (with `context`), 1 display mode, 2 size; false without such
    // a pin or for another request.
    bool update(int request, void* context);
    // Asks the channel for a picture of the capture pin, in `format`.
    bool snapshot(int format);

    // The frame server's port (kind 3), 0 without one.
    uint16_t flash_port() const;
    tag_service_handle* channel_handle() const { return channel_ ? channel_->handle : nullptr; }

    // The event function of the pins: every event is left alone.
    void on_event(int code, void* data);

  private:
    void build(tag_service_callback channel_callback, void* context);
    void make_render_pin();
    void start_pins();
    void start_flash();
    void flash_failed(const char* reason);
    void stop_channel();

    // Declared in the order they are made; a failed construction takes
    // them down in reverse.
    const local_video_functions& api_;
    zmdm::video::device_ptr camera_;
    video_render target_;
    std::function<void()> on_failure_;
    std::unique_ptr<rmc::video::channel> channel_;
    tag_service_callback_handle* registration_ = nullptr;
    std::unique_ptr<external_route> route_;  // outlives the pin that uses it
    std::unique_ptr<rmc::video::capture> capture_;
    std::unique_ptr<rmc::video::local_render_device> local_render_;
    std::unique_ptr<rmc::video::flash_render> flash_;
    std::unique_ptr<rmc::video::local_file_render> file_render_;
    std::atomic<bool> flash_starting_{false};
    std::atomic<bool> flash_failed_{false};  // while starting
};

}  // namespace zmsdk

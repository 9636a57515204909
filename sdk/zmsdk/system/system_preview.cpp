// The SDK manager's local video preview: its start on a camera and a
// render target, its render and snapshot requests, its stop, and the
// channel's reports turned into events on the manager's queue.

#include <cstring>
#include <exception>
#include <memory>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/system/local_video_manager.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace ev = fsm::event;

namespace {

// Code 22 kinds that start_local_video reports itself.
constexpr int32_t kCameraFailed = 0;
constexpr int32_t kPreviewFailed = 2;

}  // namespace

void system::report_local_video(int32_t kind) {
    tag_zmsdk_local_video_event record{kind, {0, 0, 0}};
    report(nullptr, zmsdk_cb_local_video, &record);
}

void system::start_local_video(const media_device_info& device, const video_render& target) {
    local_video_.reset();
    const media_device_info_list& cameras = default_devices(zmsdk_media_video, true);
    const media_device_info& chosen =
        device.selection_kind == zmsdk_device_default && !cameras.empty() ? cameras.front()
                                                                          : device;
    zmdm::video::device_ptr camera;
    try {
        camera = api_.preview.open_camera(chosen, true);
    } catch (const std::exception& failure) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "the camera cannot be opened: %s",
                   failure.what());
        report_local_video(kCameraFailed);
        return;
    }
    try {
        zcl::smx::event_queue& queue = queue_;
        local_video_ = std::make_unique<local_video_manager>(
            std::move(camera), target, &system::static_local_video_callback, this, api_.preview,
            [&queue] { queue.post(ev::rmch::channel_error(nullptr, rmc_video_error_run)); });
    } catch (const std::exception& failure) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "the preview cannot be built: %s",
                   failure.what());
        report_local_video(kPreviewFailed);
    }
}

void system::stop_local_video() {
    local_video_.reset();
    report_local_video_stopped();
}

void system::local_video_update(const ev::api::video_render& e) {
    if (local_video_) {
        (void)local_video_->update(e.operation, e.data);
    }
}

void system::take_local_video_snapshot(int pixel_format) {
    if (local_video_) {
        (void)local_video_->snapshot(pixel_format);
    }
}

void system::static_local_video_callback(int code, void* data, void* context) {
    static_cast<system*>(context)->on_local_video(code, data);
}

void system::on_local_video(int code, void* data) {
    if (data == nullptr) {
        return;
    }
    switch (code) {
        case rmc_video_event_error:
            queue_.post(ev::rmch::channel_error(nullptr, *static_cast<const int32_t*>(data)));
            break;
        case rmc_video_event_pin_error:
            queue_.post(ev::rmch::channel_error(
                nullptr, static_cast<const rmc_video_pin_error*>(data)->error));
            break;
        case rmc_video_event_local_frame_rate:
            queue_.post(ev::rmch::local_frame_rate(*static_cast<const int32_t*>(data)));
            break;
        case rmc_video_event_local_frame_size: {
            const auto* size = static_cast<const rmc_video_size*>(data);
            queue_.post(ev::rmch::local_frame_size(size->width, size->height));
            break;
        }
        case rmc_video_event_snapshot: {
            // The engine's bytes live only during this call: copied now.
            const rmc_video_picture& p = static_cast<const rmc_video_snapshot*>(data)->picture;
            const int32_t length = p.data != nullptr && p.length > 0 ? p.length : 0;
            std::shared_ptr<uint8_t[]> bytes(new uint8_t[size_t(length)]);
            if (length > 0) {
                std::memcpy(bytes.get(), p.data, size_t(length));
            }
            queue_.post(ev::rmch::video_snapshot(nullptr, map_pixel_format_from_rmc(p.format),
                                                 p.width, p.height, length, std::move(bytes)));
            break;
        }
        default:
            break;
    }
}

}  // namespace zmsdk

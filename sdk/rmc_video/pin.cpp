/*
 * Implements the base that ties a pin to its engine channel, and the camera pin built on it.
 * Starting the camera pin resolves a device name and selects it on the engine; stopping clears the
 * selection. Frames take a separate path: once the filter is enabled, the engine calls Transform,
 * which passes each byte buffer to the pin's callbacks. Selection and filter are independent, so a
 * stop leaves the filter registered until destruction.
 */
#include "sdk/rmc_video/pin.h"

#include <cstring>
#include <stdexcept>

#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/stats.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {
namespace pin {

// ---- pin_root ------------------------------------------------------------

pin_root::pin_root(const config& c, rmc_pin_type type)
    : rmc::pin_core(type, rmc::pin_texts{kModule, kContext,
                                         "::stop is already stopped or has not been started, "
                                         "type=[%d]"}),
      engine_(c.engine),
      stats_(c.stats),
      channel_(c.channel),
      flag_(c.flag) {}

pin_root::~pin_root() {
    (void)flag_;
}

// ---- capture -------------------------------------------------------------

capture::capture(const config& c, const rmc_video_capture_pin_info& info)
    : input(c, rmc_pin_capture), device_(info.capture_device) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
}

capture::~capture() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (filtering_) {
        // The engine calls no filter that is gone.
        (void)engine()->RegisterCaptureCallback(nullptr);
    }
}

int capture::start_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "ch()=%d", ch());
    return init();
}

// Gives the engine a device by name. The name comes from the caller's device handle, or, without
// one, from a device created just to be asked. Zero means selected; start() takes any other result
// as not started.
int capture::init() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    tag_zmdm_video_capt_device_info device{};
    if (device_ != nullptr) {
        (void)zmdm_video_capt_device_get_info(device_, &device);
    } else {
        const tag_zmdm_video_capt_device_create_info create{1, 1, 1, 0};
        // This device only supplies its name and is released before the engine selects anything,
        // so the pin never owns a capture device.
        tag_service_handle* temporary = zmdm_video_capt_device_create(&create);
        if (temporary == nullptr) {
            throw std::runtime_error("Unable to create the device by index");
        }
        (void)zmdm_video_capt_device_get_info(temporary, &device);
        (void)zmdm_video_capt_device_release(temporary);
    }
    const int length = int(strnlen(device.name, sizeof device.name));
    zlog_status(kModule, __PRETTY_FUNCTION__, "id=%d, display_name=%s, name=%s, namelen=%d",
                device.id, device.display_name, device.name, length);
    if (engine()->SetCaptureDevice(device.name, length) != 0) {
        const int error = engine()->GetLastError();
        zlog_error(kModule, __PRETTY_FUNCTION__, "SetCaptureDevice failed lasterr=[%d]", error);
        // start() counts 0 as success, so a refusal whose last error reads 0 must be turned into
        // rmc_error_start, or the pin would pass as started.
        return error != 0 ? error : rmc_error_start;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "SetCaptureDevice dev_name=%s, len=%d", device.name,
                length);
    return rmc_error_none;
}

bool capture::stop_me() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    (void)engine()->SetCaptureDevice(nullptr, 0);
    return true;
}

void capture::enable_filter(bool flag) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "flag=%d ", flag ? 1 : 0);
    if (engine()->RegisterCaptureCallback(this) != 0) {
        RMCV_THROW("RegisterCaptureCallback failed ch()=%d, error=%d", ch(),
                   engine()->GetLastError());
    }
    // Set only after the engine accepted the filter, so the destructor withdraws nothing that was
    // never registered.
    filtering_ = true;
    zlog_status(kModule, __PRETTY_FUNCTION__, "RegisterCaptureCallback ch()=%d", ch());
}

int capture::Transform(int size, unsigned char* frame) {
    util::log_hex(ch(), frame, size, 10, frame_log_counter_, "->>");
    // The record lives on this stack frame and points at the engine's buffer without copying it,
    // so a receiver must copy what it wants to keep.
    rmc_video_frame_data record{rmc_pin_capture, handle(), 3, frame, size};
    signal(rmc_video_pin_event_frame, &record);
    return 0;
}

// Frames that arrive as an image object are not passed to the receivers; only the byte buffer
// overload signals them.
int capture::Transform(IZCoreVideo::Yuv420Image*) {
    return 0;
}

}  // namespace pin
}  // namespace rmc_video

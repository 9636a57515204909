#pragma once
// One medium of a call as the SDK is told of it (an audio or video
// description, tag_zmsdk_device_media_info): the direction (media mode),
// the enabled flag, an existing media-control channel (none here) and the
// capture and render device lists, with the texts they point to.

#include <cstdint>

#include "app/mediakit/ZMediaDeviceInfoList.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

class ZMediaDescription {
  public:
    ZMediaDescription() = default;
    ZMediaDescription(ZMediaDeviceInfoList capture, ZMediaDeviceInfoList render)
        : capture_(std::move(capture)), render_(std::move(render)) {}

    // Sets the direction, the flag and the channel handle, as every
    // caller does before it hands the description over.
    ZMediaDescription& configure(int32_t mode, uint8_t enabled,
                                 tag_service_handle* channel = nullptr) {
        mode_ = mode;
        enabled_ = enabled;
        channel_ = channel;
        return *this;
    }
    int32_t mode() const { return mode_; }
    uint8_t enabled() const { return enabled_; }
    const ZMediaDeviceInfoList& capture() const { return capture_; }
    const ZMediaDeviceInfoList& render() const { return render_; }

    // The SDK's record; its pointers point into this description (valid
    // while it lives unchanged).
    tag_zmsdk_device_media_info record() const {
        tag_zmsdk_device_media_info r{};
        r.media_mode = mode_;
        r.enabled = enabled_;
        r.rmc_channel = channel_;
        r.capture_devices = capture_.record();
        r.render_devices = render_.record();
        return r;
    }

  private:
    int32_t mode_ = zmsdk_media_mode_none;
    uint8_t enabled_ = 0;
    tag_service_handle* channel_ = nullptr;
    ZMediaDeviceInfoList capture_;
    ZMediaDeviceInfoList render_;
};

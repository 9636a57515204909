/*
 * Builds a camera device from the capture component's record, copying its texts so that the device
 * does not depend on the record afterwards.
 */
#include "app/mediakit/ZMediaDeviceVideo.h"

#include <cstring>

#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

std::shared_ptr<ZMediaDeviceVideo> ZMediaDeviceVideo::initWithNativeHandle(
    const tag_zmdm_video_capt_device_info* info) {
    if (info == nullptr) {
        return nullptr;
    }
    return std::make_shared<ZMediaDeviceVideo>(
        std::string(info->name, strnlen(info->name, sizeof info->name)),
        std::string(info->display_name, strnlen(info->display_name, sizeof info->display_name)),
        info->is_default);
}

// Cameras pass an empty model UID, so between two of them equality rests on UID and display name.
ZMediaDeviceVideo::ZMediaDeviceVideo(std::string deviceUID, std::string displayName, bool isDefault)
    : ZMediaDevice(std::move(deviceUID), std::string(), std::move(displayName),
                   kZMediaDeviceTypeVideoCapture, isDefault) {}

ZMediaDeviceDescription ZMediaDeviceVideo::mediaDeviceInfo() const {
    // The SDK is given the unique name, not the display name.
    return {zmsdk_device_by_name, deviceUID()};
}

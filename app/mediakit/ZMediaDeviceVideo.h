#pragma once
// A camera, from the video capture device component's information record
// (sdk/include/zmdm/video_capt_device_api.h): its unique name is the
// device UID, its display name the display name; type 4.

#include <memory>
#include <string>

#include "app/mediakit/ZMediaDevice.h"

struct tag_zmdm_video_capt_device_info;

class ZMediaDeviceVideo : public ZMediaDevice {
  public:
    // Null for a null record.
    static std::shared_ptr<ZMediaDeviceVideo> initWithNativeHandle(
        const tag_zmdm_video_capt_device_info* info);

    ZMediaDeviceVideo(std::string deviceUID, std::string displayName, bool isDefault);

    // Selected by name: the UID.
    ZMediaDeviceDescription mediaDeviceInfo() const override;

  protected:
    const char* className() const override { return "ZMediaDeviceVideo"; }
};

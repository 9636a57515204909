#pragma once
// A device list for the SDK (tag_zmsdk_media_device_info_list) together
// with the texts its entries point to: at most 10 entries, each a device
// selected by name or a video render target (a view of the platform, the
// whole of it). Move-only; a move keeps every pointer of the record valid.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/mediakit/ZMediaDevice.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

namespace ui {
class VideoRenderView;
}

class ZMediaDeviceInfoList {
  public:
    ZMediaDeviceInfoList();
    ZMediaDeviceInfoList(ZMediaDeviceInfoList&&) noexcept = default;
    ZMediaDeviceInfoList& operator=(ZMediaDeviceInfoList&&) noexcept = default;
    ZMediaDeviceInfoList(const ZMediaDeviceInfoList&) = delete;
    ZMediaDeviceInfoList& operator=(const ZMediaDeviceInfoList&) = delete;

    // False, and nothing added, once the list holds 10.
    bool add(const ZMediaDeviceDescription& device);
    // A render target of kind window on `view`, all of it.
    bool addRenderTarget(ui::VideoRenderView* view);

    int32_t count() const { return storage_->record.count; }
    // The entry's name (empty for a render target).
    const std::string& nameAt(int32_t index) const { return storage_->names.at(index); }
    // Points into this list: valid while it lives and is not changed.
    const tag_zmsdk_media_device_info_list& record() const { return storage_->record; }

  private:
    struct Storage {
        tag_zmsdk_media_device_info_list record{};
        std::array<std::string, zmsdk_max_devices> names;
    };
    std::unique_ptr<Storage> storage_;
};

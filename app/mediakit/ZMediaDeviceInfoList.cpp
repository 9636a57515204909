/*
 * Fills the SDK's fixed-size device record in place, entry by entry. Record and name texts share
 * one heap block, so moving the list moves only the pointer to it and the name pointers inside the
 * record stay valid, even for short strings stored within their string object.
 */
#include "app/mediakit/ZMediaDeviceInfoList.h"

ZMediaDeviceInfoList::ZMediaDeviceInfoList() : storage_(std::make_unique<Storage>()) {}

bool ZMediaDeviceInfoList::add(const ZMediaDeviceDescription& device) {
    Storage& s = *storage_;
    if (s.record.count >= zmsdk_max_devices) {
        return false;
    }
    const int32_t index = s.record.count++;
    // The entry must point at this copy, not at the caller's string, which may go away first.
    s.names[index] = device.name;
    tag_zmsdk_media_device_info& entry = s.record.devices[index];
    entry = tag_zmsdk_media_device_info{};
    entry.device_type = device.deviceType;
    entry.name =
        tag_pod_string{static_cast<uint32_t>(s.names[index].size()), s.names[index].c_str()};
    return true;
}

bool ZMediaDeviceInfoList::addRenderTarget(ui::VideoRenderView* view) {
    Storage& s = *storage_;
    if (s.record.count >= zmsdk_max_devices) {
        return false;
    }
    const int32_t index = s.record.count++;
    s.names[index].clear();
    tag_zmsdk_media_device_info& entry = s.record.devices[index];
    entry = tag_zmsdk_media_device_info{};
    entry.device_type = zmsdk_device_render_target;
    entry.render.kind = zmsdk_video_render_window;
    entry.render.info.window.view = view;
    // Left and top stay zero from the reset above, so 1 and 1 span the whole view.
    entry.render.info.window.right = 1.0f;
    entry.render.info.window.bottom = 1.0f;
    return true;
}

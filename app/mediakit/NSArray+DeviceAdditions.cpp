/*
 * Filters devices by type bits into a list of limited size; the three named variants differ only
 * in the mask they pass.
 */
#include "app/mediakit/NSArray+DeviceAdditions.h"

ZMediaDeviceInfoList mediaDeviceListForDevicesOfType(const std::vector<ZMediaDevicePtr>& devices,
                                                     unsigned mask) {
    ZMediaDeviceInfoList list;
    for (const ZMediaDevicePtr& device : devices) {
        // The order matters: the null test guards the calls after it, and add runs only for a
        // match. Once add refuses, the loop stops and the entries already added are returned.
        if (device != nullptr && device->hasType(mask) && !list.add(device->mediaDeviceInfo())) {
            break;
        }
    }
    return list;
}

ZMediaDeviceInfoList videoCaptureInfoList(const std::vector<ZMediaDevicePtr>& devices) {
    return mediaDeviceListForDevicesOfType(devices, kZMediaDeviceTypeVideoCapture);
}

ZMediaDeviceInfoList audioInputDeviceInfoList(const std::vector<ZMediaDevicePtr>& devices) {
    return mediaDeviceListForDevicesOfType(devices, kZMediaDeviceTypeAudioInput);
}

ZMediaDeviceInfoList audioOutputDeviceInfoList(const std::vector<ZMediaDevicePtr>& devices) {
    return mediaDeviceListForDevicesOfType(devices, kZMediaDeviceTypeAudioOutput);
}

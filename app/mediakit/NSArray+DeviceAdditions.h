#pragma once
// Device lists for the SDK from the kit's devices: in order, the devices
// whose type holds every bit of the mask, at most 10 of them.

#include <vector>

#include "app/mediakit/ZMediaDevice.h"
#include "app/mediakit/ZMediaDeviceInfoList.h"

ZMediaDeviceInfoList mediaDeviceListForDevicesOfType(const std::vector<ZMediaDevicePtr>& devices,
                                                     unsigned mask);
// Cameras (mask 4), audio inputs (8), audio outputs (16).
ZMediaDeviceInfoList videoCaptureInfoList(const std::vector<ZMediaDevicePtr>& devices);
ZMediaDeviceInfoList audioInputDeviceInfoList(const std::vector<ZMediaDevicePtr>& devices);
ZMediaDeviceInfoList audioOutputDeviceInfoList(const std::vector<ZMediaDevicePtr>& devices);

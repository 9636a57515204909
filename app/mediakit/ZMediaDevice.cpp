/*
 * Compares, hashes and prints devices by value, so separate objects made for the same device can
 * match even when their default flags differ.
 */
#include "app/mediakit/ZMediaDevice.h"

#include <functional>
#include <typeinfo>

ZMediaDevice::ZMediaDevice(std::string deviceUID, std::string deviceModelUID,
                           std::string displayName, unsigned type, bool isDefault)
    : deviceUID_(std::move(deviceUID)),
      deviceModelUID_(std::move(deviceModelUID)),
      displayName_(std::move(displayName)),
      type_(type),
      isDefault_(isDefault) {}

bool ZMediaDevice::isEqual(const os::Object& other) const {
    if (this == &other) {
        return true;
    }
    // Requires the exact same class, which makes the static_cast below valid and keeps an audio
    // device from equalling a camera.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    const auto& device = static_cast<const ZMediaDevice&>(other);
    return device.deviceUID_ == deviceUID_ && device.deviceModelUID_ == deviceModelUID_ &&
           device.displayName_ == displayName_;
}

// Uses the fields isEqual compares, so equal devices hash alike; renaming a device changes its
// hash.
size_t ZMediaDevice::hash() const {
    return std::hash<std::string>()(deviceUID_ + "\t " + deviceModelUID_ + "\t " + displayName_);
}

std::string ZMediaDevice::description() const {
    return std::string("<") + className() + ": " + os::addressText(this) + " \"" + displayName_ +
           "\" isDefault:" + (isDefault_ ? "1" : "0") + ">";
}

#pragma once
// A microphone, speaker or camera of the phone as the media kit knows it:
// its UID (the name the device component gives it), model UID, display
// name, whether the system takes it by default, and its type bits. Made
// from the device component's information records by the subclasses
// (ZMediaDeviceAudio, ZMediaDeviceVideo); immutable once made but for the
// display name, which the maker sets before it hands the device out.
// Devices are compared by their UID, model UID and display name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Object.h"

// Type bits. An audio input device has 2|8, an audio output device 2|16,
// a camera 4. A mask selects the devices whose type holds all its bits.
inline constexpr unsigned kZMediaDeviceTypeAudio = 2;
inline constexpr unsigned kZMediaDeviceTypeVideoCapture = 4;
inline constexpr unsigned kZMediaDeviceTypeAudioInput = 8;
inline constexpr unsigned kZMediaDeviceTypeAudioOutput = 16;

// A device as the SDK's device entries name it: the selection kind
// (zmsdk_device_selection; 0 for none) and the name.
struct ZMediaDeviceDescription {
    int32_t deviceType = 0;
    std::string name;

    bool operator==(const ZMediaDeviceDescription&) const = default;
};

class ZMediaDevice : public os::Object {
  public:
    ZMediaDevice(std::string deviceUID, std::string deviceModelUID, std::string displayName,
                 unsigned type, bool isDefault);

    unsigned type() const { return type_; }
    // True when the type holds every bit of `mask`.
    bool hasType(unsigned mask) const { return (type_ & mask) == mask; }
    bool isDefault() const { return isDefault_; }
    const std::string& deviceUID() const { return deviceUID_; }
    const std::string& deviceModelUID() const { return deviceModelUID_; }
    const std::string& displayName() const { return displayName_; }
    void setDisplayName(std::string name) { displayName_ = std::move(name); }
    // Always null: a device keeps no handle of the device component.
    void* nativeHandle() const { return nullptr; }

    // How the SDK is told of this device; none for the base class.
    virtual ZMediaDeviceDescription mediaDeviceInfo() const { return {}; }

    // The same class, UID, model UID and display name.
    bool isEqual(const os::Object& other) const override;
    size_t hash() const override;
    // "<ZMediaDeviceAudio: 0x… "Sound server" isDefault:1>".
    std::string description() const override;

  protected:
    virtual const char* className() const { return "ZMediaDevice"; }

  private:
    std::string deviceUID_;
    std::string deviceModelUID_;
    std::string displayName_;
    unsigned type_ = 0;
    bool isDefault_ = false;
};

using ZMediaDevicePtr = std::shared_ptr<ZMediaDevice>;

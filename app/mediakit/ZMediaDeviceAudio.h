#pragma once
// A microphone or speaker, from the audio device component's information
// record (sdk/include/zmdm/audio_device_api.h): the record's UID text is
// the device UID, unless it splits at a tab into exactly two parts, the
// UID and the audio source number; the model UID is the record's model
// text, the default flag its flags' bit 0, and the type 2|8 for an input
// (direction 0), 2|16 for an output.

#include <memory>
#include <string>

#include "app/mediakit/ZMediaDevice.h"

struct zmdm_audio_device_info;

class ZMediaDeviceAudio : public ZMediaDevice {
  public:
    // Null for a null record. The display name stays empty (the component
    // gives it apart).
    static std::shared_ptr<ZMediaDeviceAudio> initWithNativeHandle(
        const zmdm_audio_device_info* info);

    ZMediaDeviceAudio(std::string deviceUID, std::string deviceModelUID, unsigned type,
                      bool isDefault, int source, bool hasSource);

    int source() const { return source_; }

    // Selected by name: the UID text as the component gave it (the UID,
    // and a tab and the source when it came with one).
    ZMediaDeviceDescription mediaDeviceInfo() const override;

  protected:
    const char* className() const override { return "ZMediaDeviceAudio"; }

  private:
    int source_ = 0;
    bool hasSource_ = false;
};

#pragma once
// The sound devices the audio media control chooses from: the few
// operations of the audio device service that it needs, behind an
// interface of its own so that the device service of the platform (or a
// test's double) can be plugged in. Handles are the device service's; the
// audio control never looks behind them.
//
// The default, engine_devices, lists the voice engine's own devices: one
// capture and one rendering device, each the default, named as the engine
// names its devices ("null", "pulse", "file:<path>", see GIPSVEHardware).
//
// Calls come from the threads that initialise audio channels; an
// implementation serialises what it shares.

#include <memory>
#include <string>

#include "sdk/include/zcl/service_handle.h"

namespace rmc_audio {

enum device_type { device_capture = 0, device_rendering = 1 };

// Flag bits of device_record::flags.
constexpr int device_flag_default = 1;
constexpr int device_flag_mapper = 2;

struct device_record {
    int id = 0;
    int type = 0;
    std::string name;  // at most 516 characters
    int flags = 0;
    std::string product_name;
    int system_id = 0;
};

class audio_devices {
  public:
    virtual ~audio_devices();
    // Devices of the type (device_type); 0 for any other type.
    virtual unsigned count_devices(int type) = 0;
    // A device service for the device at `index` of the type; null when
    // none can be made.
    virtual tag_service_handle* create(int type, int index) = 0;
    // The device's record; false for a handle this object did not make.
    virtual bool get_info(tag_service_handle* device, device_record& record) = 0;
    virtual bool display_name(tag_service_handle* device, std::string& name) = 0;
    virtual void release(tag_service_handle* device) = 0;
};

class engine_devices final : public audio_devices {
  public:
    struct settings {
        std::string capture_name = "null";
        std::string rendering_name = "null";
    };
    engine_devices();
    explicit engine_devices(settings s);

    unsigned count_devices(int type) override;
    tag_service_handle* create(int type, int index) override;
    bool get_info(tag_service_handle* device, device_record& record) override;
    bool display_name(tag_service_handle* device, std::string& name) override;
    void release(tag_service_handle* device) override;

  private:
    const settings settings_;
    int handles_[2] = {0, 0};  // the handles are the addresses of these
};

}  // namespace rmc_audio

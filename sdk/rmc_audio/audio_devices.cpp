/*
 * Offers one capture and one rendering device, named by the settings fixed at construction. A
 * handle is the address of the matching element of handles_, so it needs no allocation, identifies
 * the device by comparison alone and is valid only as long as this object.
 */
#include "sdk/rmc_audio/audio_devices.h"

#include <utility>

namespace rmc_audio {

audio_devices::~audio_devices() = default;

engine_devices::engine_devices() : engine_devices(settings{}) {}

engine_devices::engine_devices(settings s) : settings_(std::move(s)) {}

unsigned engine_devices::count_devices(int type) {
    return type == device_capture || type == device_rendering ? 1u : 0u;
}

tag_service_handle* engine_devices::create(int type, int index) {
    if (index != 0 || count_devices(type) == 0) {
        return nullptr;
    }
    // The type doubles as the array index, 0 for capture and 1 for rendering; the check above
    // keeps other values out.
    return reinterpret_cast<tag_service_handle*>(&handles_[type]);
}

bool engine_devices::get_info(tag_service_handle* device, device_record& record) {
    for (int type = device_capture; type <= device_rendering; ++type) {
        if (device == reinterpret_cast<tag_service_handle*>(&handles_[type])) {
            record = device_record{};
            record.type = type;
            record.name =
                type == device_capture ? settings_.capture_name : settings_.rendering_name;
            record.product_name = record.name;
            record.flags = device_flag_default;
            return true;
        }
    }
    // An unknown or null handle matches no element and leaves the caller's record untouched.
    return false;
}

bool engine_devices::display_name(tag_service_handle* device, std::string& name) {
    device_record record;
    if (!get_info(device, record)) {
        return false;
    }
    name = record.name;
    return true;
}

void engine_devices::release(tag_service_handle* /*device*/) {}

}  // namespace rmc_audio

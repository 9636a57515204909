/*
 * Turns the component's audio record into a device and back into the name by which the SDK selects
 * it. The factory splits a combined UID text into UID and source number, and mediaDeviceInfo joins
 * them again, with hasSource_ recording whether there was a number to join.
 */
#include "app/mediakit/ZMediaDeviceAudio.h"

#include <cstdlib>
#include <cstring>

#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

namespace {

std::string textOf(const char* field, size_t size) {
    // The bounded length keeps the read inside the array when the text fills it with no
    // terminator.
    return std::string(field, strnlen(field, size));
}

}  // namespace

std::shared_ptr<ZMediaDeviceAudio> ZMediaDeviceAudio::initWithNativeHandle(
    const zmdm_audio_device_info* info) {
    if (info == nullptr) {
        return nullptr;
    }
    std::string uid = textOf(info->name, sizeof info->name);
    int source = 0;
    bool hasSource = false;
    const size_t tab = uid.find('\t');
    // Just one tab counts: "mic\t5" gives UID "mic" and source 5, while "a\tb\tc" stays whole as
    // the UID.
    if (tab != std::string::npos && uid.find('\t', tab + 1) == std::string::npos) {
        source = std::atoi(uid.c_str() + tab + 1);
        // Cuts the text only after atoi has read the number behind the tab.
        uid.resize(tab);
        hasSource = true;
    }
    const unsigned type = kZMediaDeviceTypeAudio | (info->type == 0 ? kZMediaDeviceTypeAudioInput
                                                                    : kZMediaDeviceTypeAudioOutput);
    return std::make_shared<ZMediaDeviceAudio>(
        std::move(uid), textOf(info->pname, sizeof info->pname), type,
        (info->flag & zmdm_audio_device_flag_default) != 0, source, hasSource);
}

ZMediaDeviceAudio::ZMediaDeviceAudio(std::string deviceUID, std::string deviceModelUID,
                                     unsigned type, bool isDefault, int source, bool hasSource)
    : ZMediaDevice(std::move(deviceUID), std::move(deviceModelUID), std::string(), type, isDefault),
      source_(source),
      hasSource_(hasSource) {}

ZMediaDeviceDescription ZMediaDeviceAudio::mediaDeviceInfo() const {
    std::string name = deviceUID();
    // Tells "mic" from "mic\t0", since source_ is 0 in both.
    if (hasSource_) {
        name += "\t" + std::to_string(source_);
    }
    return {zmsdk_device_by_name, std::move(name)};
}

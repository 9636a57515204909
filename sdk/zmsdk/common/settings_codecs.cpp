// The codec and sound tables of the settings.

#include "sdk/zmsdk/common/settings_codecs.h"

#include <algorithm>
#include <array>
#include <memory>

#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/common/settings.h"

namespace zmsdk {

namespace {

struct audio_entry {
    const char* name;
    int pltype;
    int clock_rate;  // 0: any rate
};

// The audio codecs each key switches off, in the order they are appended.
struct audio_key {
    const char* key;
    std::array<audio_entry, 2> entries;
    int count;
};

constexpr audio_key kAudioKeys[] = {
    {"UseRTPCodecSpeexWB", {{{"speex", 100, 16000}}}, 1},
    {"UseRTPCodecG711u", {{{"PCMU", 0, 0}}}, 1},
    {"UseRTPCodecG711a", {{{"PCMA", 8, 0}}}, 1},
    {"UseRTPCodecSpeexNB", {{{"speex", 97, 8000}}}, 1},
    {"UseRTPCodecG729", {{{"G729", 18, 0}}}, 1},
    {"UseRTPCodecILBC", {{{"iLBC", 98, 0}}}, 1},
    {"UseRTPCodecISAC", {{{"ISAC", 103, 0}}}, 1},
    {"UseRTPCodecEG711U", {{{"EG711U", 102, 0}}}, 1},
    {"UseRTPCodecEG711A", {{{"EG711A", 104, 0}}}, 1},
    {"UseRTPCodecIPCMWB", {{{"IPCMWB", 106, 0}}}, 1},
    {"UseRTPCodecVAD", {{{"CN", 13, 8000}, {"CN", 105, 16000}}}, 2},
};

struct video_key {
    const char* key;
    const char* name;
    int codec_id;
};

constexpr video_key kVideoKeys[] = {
    {"UseRTPVideoCodecVP71", "VP71", 127},        {"UseRTPVideoCodecH263", "H263", 34},
    {"UseRTPVideoCodecH264", "H264", 126},        {"UseRTPVideoCodecI420", "I420", 130},
    {"UseRTPVideoCodecH264Svc", "H264-SVC", 128}, {"UseRTPVideoCodecRURI", "RURI", 123},
    {"UseRTPVideoCodecLSVXS", "RURI-S", 122},
};

// The SDK's audio codec ids; a clock rate of 0 matches any rate.
struct audio_id {
    const char* name;
    int clock_rate;
    int id;
};

constexpr audio_id kAudioIds[] = {
    {"SPEEX", 16000, 100}, {"SPEEX", 8000, 97},
    {"PCMU", 0, 0},        {"PCMA", 0, 8},
    {"G729", 0, 18},       {"ILBC", 0, 98},
    {"ISAC", 0, 103},      {"CN", 16000, 105},
    {"CN", 8000, 13},      {"TELEPHONE-EVENT", 0, 101},
    {"IPCMWB", 0, 106},    {"EG711U", 0, 102},
    {"EG711A", 0, 104},
};

struct video_id {
    const char* name;
    int id;
};

constexpr video_id kVideoIds[] = {
    {"RURI", 123}, {"RURI-S", 122}, {"VP71", 127},     {"H263", 34},
    {"H264", 126}, {"I420", 130},   {"H264-SVC", 128},
};

// Whether the key exists and holds 0 (or false).
bool switched_off(zcl::sys::settings& store, const char* key) {
    int value = 1;
    store.GetIntValue(key, &value, 1);
    return value == 0;
}

// Whether an entry of a switched-off list matches the asked codec.
bool matches(const media_codec& entry, const std::string& name, int pltype, int clock_rate,
             bool by_rate) {
    if (pltype <= 96 && pltype == entry.get_pltype()) {
        return true;
    }
    if (by_rate) {
        const auto* audio = dynamic_cast<const audio_codec*>(&entry);
        const int rate = audio != nullptr ? audio->description.plfreq : 0;
        if (rate != 0 && rate != clock_rate) {
            return false;
        }
    }
    return same_codec_name(entry.get_plname(), name);
}

bool enabled(const codec_list& disabled, const std::string& name, int pltype, int clock_rate,
             bool by_rate) {
    return std::none_of(disabled.codecs.begin(), disabled.codecs.end(), [&](const auto& entry) {
        return matches(*entry, name, pltype, clock_rate, by_rate);
    });
}

std::string in_folder(const std::string& folder, const std::string& file) {
    return folder + "/" + file;
}

}  // namespace

void load_disabled_audio_codecs(zcl::sys::settings& store, codec_list& list) {
    for (const audio_key& k : kAudioKeys) {
        if (!switched_off(store, k.key)) {
            continue;
        }
        for (int i = 0; i < k.count; ++i) {
            const audio_entry& e = k.entries[i];
            list.codecs.push_back(std::make_shared<audio_codec>(e.name, e.pltype, e.clock_rate));
        }
    }
}

void load_disabled_video_codecs(zcl::sys::settings& store, codec_list& list) {
    for (const video_key& k : kVideoKeys) {
        if (switched_off(store, k.key)) {
            list.codecs.push_back(std::make_shared<video_codec>(k.name, k.codec_id));
        }
    }
}

int settings::get_audio_codec_id(const std::string& name, int clock_rate) const {
    for (const audio_id& row : kAudioIds) {
        if (same_codec_name(row.name, name) &&
            (row.clock_rate == 0 || row.clock_rate == clock_rate)) {
            return row.id;
        }
    }
    return -1;
}

int settings::get_video_codec_id(const std::string& name) const {
    for (const video_id& row : kVideoIds) {
        if (same_codec_name(row.name, name)) {
            return row.id;
        }
    }
    return -1;
}

bool settings::is_audio_codec_enabled(const std::string& name, int pltype, int clock_rate) const {
    return enabled(disabled_audio_codecs, name, pltype, clock_rate, true);
}

bool settings::is_video_codec_enabled(const std::string& name, int pltype) const {
    return enabled(disabled_video_codecs, name, pltype, 0, false);
}

std::string settings::get_ringtone_file() const {
    return !sounds.custom_ringtone.empty() ? sounds.custom_ringtone
                                           : in_folder(sound_folder, sounds.default_ring);
}

std::string settings::get_ringtone_rttl_file() const {
    return in_folder(sound_folder, sounds.default_ring_rttl);
}

std::string settings::get_ringflash_file() const {
    return in_folder(sound_folder, sounds.ring_flash);
}

std::string settings::get_ringback_file() const {
    return in_folder(sound_folder, sounds.ringback);
}

std::string settings::get_disconnect_file() const {
    return in_folder(sound_folder, sounds.disconnect);
}

}  // namespace zmsdk

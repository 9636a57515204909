/*
 * Converts codec descriptions between the SDK's and the engine's records and adjusts them to user
 * settings and device figures. A send codec is converted for the engine first and then given the
 * preferences; a capability goes the other way, read from the engine, given the preferences and
 * converted for the SDK. One size table serves both the resolution preference and the step down to
 * a lower size. The RURI rule works on the SDK record and takes its device figures from the
 * caller.
 */
#include "sdk/rmc_video/util.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "sdk/core_video/codec_figures.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_video/device_figures.h"
#include "sdk/rmc_video/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

namespace rmc_video {
namespace util {

// Entries are looked up by name and by exact size, so "HD", "VGA" and "QVGA" must stay in the
// table: find_lower_resolution names them as its targets.
const resolution_info g_resolutions[16] = {
    {"SQCIF", 128, 96},       {"QQVGA", 160, 120},       {"QCIF", 176, 144},
    {"QVGA", 320, 240},       {"CIF", 352, 288},         {"VGA", 640, 480},
    {"4CIF", 704, 576},       {"Wide VGA", 800, 480},    {"SVGA", 800, 600},
    {"HD", 960, 720},         {"WIDE HD", 1280, 720},    {"XGA", 1024, 768},
    {"FULL HD", 1440, 1080},  {"W FULL HD", 1920, 1080}, {"IPHONE_LOW", 192, 144},
    {"IPHONE_MED", 480, 360},
};

// The position is the value stored in codec.quality, so "VIDEO" means 2, the value apply_ruri_rule
// sets. Reordering would change what a preference selects; the closing null ends the search loop.
const char* const g_quality_modes[5] = {"AUTO", "FRAME_RATE", "VIDEO", "TALKING_HEAD", nullptr};

namespace {

const char* const kRuri = "RURI";

std::string cased(std::string text, int (*f)(int)) {
    // The lambda takes unsigned char because tolower and toupper are undefined for negative
    // values, which a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [f](unsigned char c) { return static_cast<char>(f(c)); });
    return text;
}

// Copies text up to its first NUL, cut to `size - 1`, always terminated.
void copy_text(char* to, std::size_t size, const char* from, std::size_t from_size) {
    // strnlen keeps the read inside a source that has no NUL. The target size must be at least 1,
    // or size - 1 wraps round. With a target of 4 bytes, "RURI" becomes "RUR" and a NUL.
    const std::size_t n = std::min(strnlen(from, from_size), size - 1);
    std::memcpy(to, from, n);
    std::memset(to + n, 0, size - n);
}

void copy_parameters(uint8_t* to, std::size_t to_size, const uint8_t* from, int size) {
    // A negative size is raised to 0 before the conversion to size_t, which would otherwise turn
    // it into a huge count. The target is cleared first, so bytes past the copied ones are zero.
    const std::size_t n = std::min<std::size_t>(std::size_t(std::max(size, 0)), to_size);
    std::memset(to, 0, to_size);
    std::memcpy(to, from, n);
}

}  // namespace

bool find_lower_resolution(resolution_info& out, uint16_t width, uint16_t height) {
    const bool listed = std::any_of(
        std::begin(g_resolutions), std::end(g_resolutions),
        [&](const resolution_info& r) { return r.width == width && r.height == height; });
    if (!listed) {
        return false;
    }
    // The target goes by width alone and the bounds are exclusive: 960 wide gives "VGA", 640 wide
    // gives "QVGA" and 320 wide gives nothing. Each target is narrower than the width that chose
    // it, so repeated steps come to an end.
    const char* target = width > 960 ? "HD" : width > 640 ? "VGA" : width > 320 ? "QVGA" : nullptr;
    if (target == nullptr) {
        return false;
    }
    for (const resolution_info& r : g_resolutions) {
        if (r.name == target) {
            out = r;
            return true;
        }
    }
    return false;
}

// Each preference replaces its field only when it holds an accepted value; otherwise the codec
// keeps what it came with. The order matters for the size, where the payload type limit follows
// the resolution preference.
void apply_codec_settings(IZCoreVideo::CodecInst& codec) {
    zcl::sys::settings settings("CallService");
    std::string text;
    if (settings.GetStringValue("RmcVideoBandwidth", text, "")) {
        struct rates {
            const char* name;
            int bit_rate;
            int max_bit_rate;
        };
        static const rates table[] = {
            {"cell", 80, 250}, {"low", 160, 2000}, {"medium", 300, 2000}, {"high", 500, 2000}};
        const std::string lower = cased(text, ::tolower);
        // A match sets both rates together: "Low" is lowered to "low" and gives 160 and 2000. Text
        // that matches no row, including empty text, changes neither.
        for (const rates& r : table) {
            if (lower == r.name) {
                codec.bitRate = r.bit_rate;
                codec.maxBitRate = r.max_bit_rate;
            }
        }
    }
    text.clear();
    if (settings.GetStringValue("RmcVideoResolution", text, "") && !text.empty()) {
        const std::string upper = cased(text, ::toupper);
        for (const resolution_info& r : g_resolutions) {
            if (r.name == upper) {
                codec.width = r.width;
                codec.height = r.height;
                break;
            }
        }
    }
    // Runs after the resolution preference so that the preference cannot lift the limit. With
    // payload type 34, a preference of "VGA" gives 640x480 and is then cut to 352x288.
    if (codec.pltype == 34 && codec.width > 352) {
        codec.width = 352;
        codec.height = 288;
    }
    int value = 0;
    settings.GetIntValue("RmcVideoFrameRate", &value, 0);
    // The default of 0 lies outside 5 to 30, so an unset preference leaves the frame rate alone,
    // as does a value such as 60.
    if (value >= 5 && value <= 30) {
        codec.frameRate = static_cast<uint8_t>(value);
    }
    text.clear();
    if (settings.GetStringValue("RmcVideoQuality", text, "") && !text.empty()) {
        const std::string upper = cased(text, ::toupper);
        for (int i = 0; g_quality_modes[i] != nullptr; ++i) {
            if (upper == g_quality_modes[i]) {
                codec.quality = static_cast<int8_t>(i);
            }
        }
    }
    // The default is -1 here because 0 is an accepted value. A stored 3 is ignored.
    settings.GetIntValue("RmcVideoCodecSpecific", &value, -1);
    if (value == 0 || value == 1 || value == 2 || value == 4) {
        codec.codecSpecific = static_cast<int8_t>(value);
    }
}

void rmccodec_to_gipscodec(const rmc_video_codec_info& from, IZCoreVideo::CodecInst& to) {
    to.pltype = static_cast<uint8_t>(from.pltype);
    copy_text(to.plname, sizeof to.plname, from.name, sizeof from.name);
    cv::copy_codec_figures(from, to);
    copy_parameters(to.configParameters, sizeof to.configParameters, from.configParameters,
                    from.configParameterSize);
    // Clamped to 0..64 before narrowing, so a negative size is stored as 0 and not as a large
    // unsigned value.
    to.configParameterSize = static_cast<uint8_t>(std::clamp<int>(from.configParameterSize, 0, 64));
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "pltype=%d, name=[%s], bitRate=%d, maxBitRate=%d, frameRate=%d, height=%d, "
                "width=%d, quality=%d, codecSpecific=%d, configParameterSize=%d",
                to.pltype, to.plname, to.bitRate, to.maxBitRate, to.frameRate, to.height, to.width,
                to.quality, to.codecSpecific, to.configParameterSize);
}

void gipscodec_to_rmccodec(const IZCoreVideo::CodecInst& from, rmc_video_codec_info& to) {
    to.pltype = static_cast<int8_t>(from.pltype);
    copy_text(to.name, sizeof to.name, from.plname, sizeof from.plname);
    cv::copy_codec_figures(from, to);
    // The source size is unsigned, so only the upper bound needs a check. At most 64 also fits the
    // int8_t field it is stored in.
    const int size = std::min<int>(from.configParameterSize, 64);
    copy_parameters(to.configParameters, sizeof to.configParameters, from.configParameters, size);
    to.configParameterSize = static_cast<int8_t>(size);
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "pltype=%d, plname=[%s], bitRate=%d, maxBitRate=%d, frameRate=%d, height=%d, "
                "width=%d, quality=%d, codecSpecific=%d, configParameterSize=%d",
                to.pltype, to.name, to.bitRate, to.maxBitRate, to.frameRate, to.height, to.width,
                to.quality, to.codecSpecific, to.configParameterSize);
}

// Adds this module's name and passes the rest to the audio side's shared tracer. The counter
// belongs to the caller, so each pin keeps its own.
void log_hex(int ch, const void* data, int length, int most_shown, int& counter,
             const char* label) {
    rmc_audio::util::log_hex_in(kModule, ch, data, length, most_shown, counter, label);
}

bool device_limited(const limits& l, device_figures& figures) {
    const int cores = figures.cpu_cores();
    const int speed = figures.cpu_speed();
    const int memory = figures.memory_size();
    // One known figure below its limit is enough. With the default limits, 256 MB of memory counts
    // as limited whatever the speed; the default core limit of 0 means the core count cannot
    // decide.
    return (cores != 0 && cores < l.cpu_cores) || (speed != 0 && speed < l.cpu_speed) ||
           (memory != 0 && memory < l.memory);
}

void apply_ruri_rule(rmc_video_codec_info& codec, bool capability, const limits& l,
                     device_figures& figures) {
    // Comparing over the whole field includes the terminator, so a longer name that begins with
    // "RURI" does not match.
    if (std::strncmp(codec.name, kRuri, sizeof codec.name) != 0) {
        return;
    }
    codec.bitRate = 300;
    codec.maxBitRate = 2000;
    if (!device_limited(l, figures)) {
        if (!capability) {
            codec.width = 640;
            codec.height = 480;
            codec.frameRate = 30;
        }
    } else {
        // For a limited device a capability is only lowered: 640x480 at 30 becomes 352x288 at 15,
        // while 176x144 at 10 stays. A description that is no capability is set to 352x288 at 15
        // whatever it held.
        if (!capability || codec.width > 352) {
            codec.width = 352;
            codec.height = 288;
        }
        if (!capability || codec.frameRate > 15) {
            codec.frameRate = 15;
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "forcing to CIF, cpu=[%d], memory=[%d]",
                    figures.cpu_speed(), figures.memory_size());
    }
    codec.quality = 2;
    codec.codecSpecific = 1;
}

void gips::gipscodec_capability(int index, rmc_video_codec_capability& capability) {
    IZCoreVideo::CodecInst codec{};
    if (engine_->GetCodec(index, &codec) != 0) {
        RMCV_THROW("GetCodec error=%d", engine_->GetLastError());
    }
    // The size is set before the preferences are applied, so a resolution preference can still
    // replace 640x480.
    if (std::strncmp(codec.plname, kRuri, sizeof codec.plname) == 0) {
        codec.width = 640;
        codec.height = 480;
    }
    apply_codec_settings(codec);
    gipscodec_to_rmccodec(codec, capability.codec);
}

bool gips::set_audio_info(const rmc_audio_eng_info& info) {
    // Starts at 1 and has 1 as its default, so the link is made unless the setting turns it off.
    // Turning it off returns true, since nothing failed.
    int lip_sync = 1;
    zcl::sys::settings("CallService").GetIntValue("RmcVideoLipSync", &lip_sync, 1);
    if (lip_sync == 0) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Lipsync disable in registry");
        return true;
    }
    if (engine_->SetAudioChannel(channel_, info.channel) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "SetAudioChannel failed ch=%d, error=%d", channel_,
                   engine_->GetLastError());
        return false;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "SetAudioChannel done gips_video_ch=%d gips_audio_ch_=%d", channel_, info.channel);
    return true;
}

}  // namespace util
}  // namespace rmc_video

#pragma once
// The video media control's shared utilities: the named picture sizes and
// the step down to the next lower one, the user's video preferences applied
// to an engine codec, the codec records between the SDK and the core video
// engine, the channel object (engine and engine channel) with its codec
// capability and lip-sync link, the packet trace, and the "RURI" rule that
// caps that codec on a limited device.
//
// Everything runs on the caller's thread and keeps no state of its own
// beyond the two constant tables.

#include <cstdint>
#include <string>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/rmc_video/rmc_video.h"

namespace rmc_video {

class device_figures;

namespace util {

struct resolution_info {
    std::string name;
    uint16_t width = 0;
    uint16_t height = 0;
};

// The 16 named sizes, in their fixed order (not by size).
extern const resolution_info g_resolutions[16];
// Indexed by a codec's quality value; ended by null.
extern const char* const g_quality_modes[5];

// The next lower standard size of a listed size: by its width, above 960
// "HD", above 640 "VGA", above 320 "QVGA"; false (out untouched) for an
// unlisted size or one 320 wide or less.
[[nodiscard]] bool find_lower_resolution(resolution_info& out, uint16_t width, uint16_t height);

// Overwrites fields with the preferences "RmcVideoBandwidth",
// "RmcVideoResolution", "RmcVideoFrameRate", "RmcVideoQuality" and
// "RmcVideoCodecSpecific"; H.263 (payload type 34) stays at CIF at most.
void apply_codec_settings(IZCoreVideo::CodecInst& codec);

// Field-by-field copies; names and parameters are cut to the target's
// size, the name always terminated, the parameters copied by their size.
void rmccodec_to_gipscodec(const rmc_video_codec_info& from, IZCoreVideo::CodecInst& to);
void gipscodec_to_rmccodec(const IZCoreVideo::CodecInst& from, rmc_video_codec_info& to);

// Logs "<label>[ch=<ch>]<length>:<hex>" (see rmc_audio::util::log_hex).
void log_hex(int ch, const void* data, int length, int most_shown, int& counter, const char* label);

// The device limits the RURI rule compares with.
struct limits {
    int memory = 512;      // MB
    int cpu_speed = 1000;  // MHz
    int cpu_cores = 0;
};

// Whether the device is below a limit (a figure of 0 is no figure).
[[nodiscard]] bool device_limited(const limits& l, device_figures& figures);

// The RURI rule on a codec description: bit rates 300 and 2000; the size
// and frame rate 640x480@30 for a description of a device that is not
// limited (kept as the engine gives it for a capability), CIF@15 at most
// for a limited one; quality VIDEO and codecSpecific 1. Other codecs
// (names other than exactly "RURI") pass unchanged.
void apply_ruri_rule(rmc_video_codec_info& codec, bool capability, const limits& l,
                     device_figures& figures);

// One engine channel.
class gips {
  public:
    gips(IZCoreVideo::Engine* engine, int channel) : engine_(engine), channel_(channel) {}

    IZCoreVideo::Engine* engine() const { return engine_; }
    int ch() const { return channel_; }

    // The engine's codec `index` as offered: "RURI" at 640x480, then the
    // preferences. Throws "GetCodec error=%d" (record untouched).
    void gipscodec_capability(int index, rmc_video_codec_capability& capability);
    // Links the channel to the voice channel of `info` ("RmcVideoLipSync"
    // 0: not linked, true); false when the engine refused.
    [[nodiscard]] bool set_audio_info(const rmc_audio_eng_info& info);

  private:
    IZCoreVideo::Engine* engine_;
    int channel_;
};

}  // namespace util
}  // namespace rmc_video

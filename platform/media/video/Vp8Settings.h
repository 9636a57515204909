#pragma once
// How the VP8 coder sets libvpx up: the encoder's configuration for the
// engine's settings and the controls it takes after opening. The one
// description of it, read by the coder (Vp8Codec.cpp) and by the codec
// benchmark's bare side, so that the two always encode alike.
//
// Header only; it needs libvpx's headers, not the library.

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

// The real-time speed: faster encoding for some quality.
constexpr int kVp8CpuUsed = -6;
// Macroblocks that hardly change are skipped.
constexpr int kVp8StaticThreshold = 1;

// Fills `config` (libvpx's defaults for VP8, from vpx_codec_enc_config_default)
// for `settings`: one thread, no look-ahead, resilient to loss, constant
// bit rate with a short buffer, key frames at the settings' interval.
inline void applyVp8Settings(const VideoEncoderSettings& settings, vpx_codec_enc_cfg_t& config) {
    config.g_w = unsigned(settings.width);
    config.g_h = unsigned(settings.height);
    config.g_timebase = {1, int(kVideoClockRate)};
    config.g_threads = 1;
    config.g_lag_in_frames = 0;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.rc_end_usage = VPX_CBR;
    config.rc_target_bitrate = unsigned(settings.bitRateKbps);
    config.rc_dropframe_thresh = 0;
    config.rc_min_quantizer = 2;
    config.rc_max_quantizer = 56;
    config.rc_buf_initial_sz = 500;
    config.rc_buf_optimal_sz = 600;
    config.rc_buf_sz = 1000;
    if (settings.keyFrameInterval > 0) {
        config.kf_mode = VPX_KF_AUTO;
        config.kf_min_dist = 0;
        config.kf_max_dist = unsigned(settings.keyFrameInterval);
    } else {
        config.kf_mode = VPX_KF_DISABLED;
    }
}

}  // namespace media::video

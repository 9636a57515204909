#pragma once
// The quality figures of one video channel (rmc_video::stats::gips): the
// channel's local RTCP statistics, its send and receive codecs and its
// frame counters, refreshed from the engine when the remote rendering pin
// stops and reported (one log line each) when the channel is shut down.
// Engine refusals are logged and leave the previous figures. Every
// operation runs under the collector's lock.

#include <cstdint>
#include <mutex>
#include <string>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/rmc_video/rmc_video.h"

namespace rmc_video {
namespace stats {

struct config {
    IZCoreVideo::Engine* engine = nullptr;
    int channel = -1;
};

struct figures {
    IZCoreVideo::CallStatistics local_rtcp{};
    rmc_video_codec_info send_codec{};
    rmc_video_codec_info recv_codec{};
    int32_t sent_key_frames = 0;
    int32_t sent_delta_frames = 0;
    int32_t decoded_frames = 0;
    int32_t rendered_frames = 0;
    int32_t zero_encode_frames = 0;
    int32_t zero_decode_frames = 0;
    int32_t error_decode_frames = 0;
};

class gips {
  public:
    explicit gips(const config& c) : engine_(c.engine), channel_(c.channel) {}

    bool update_local_rtcp();
    bool update_remote_rtcp();
    bool update_send_codec();
    bool update_recv_codec();
    bool update_frame_stats();
    // The report lines, in order: frames, local RTCP, remote RTCP (empty),
    // send codec, receive codec; each is also logged.
    std::string report_stats();

    figures snapshot();

  private:
    IZCoreVideo::Engine* engine_;
    int channel_;
    std::mutex mutex_;
    figures figures_;
};

}  // namespace stats
}  // namespace rmc_video

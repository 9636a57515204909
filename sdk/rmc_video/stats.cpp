/*
 * Keeps the latest quality figures of one engine channel and turns them into log text. An update
 * that asks the engine for a group of values overwrites its part of figures_ only on success.
 * report_stats formats what was last stored and does not ask the engine, so the updates must run
 * first for current numbers. The public operations share one lock, which is not recursive, so none
 * of them may call another.
 */
#include "sdk/rmc_video/stats.h"

#include <sstream>

#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {
namespace stats {

namespace {

std::string codec_line(const char* title, const rmc_video_codec_info& c) {
    std::ostringstream s;
    s << title << "  pltype=" << int(c.pltype) << " plname=" << c.name << " bitRate=" << c.bitRate
      << " maxBitRate=" << c.maxBitRate << " frameRate=" << int(c.frameRate)
      << " height=" << c.height << " width=" << c.width << " quality=" << int(c.quality)
      << " codecSpecific=" << int(c.codecSpecific)
      << " configParameterSize=" << int(c.configParameterSize) << " configParameters="
      << rmc_audio::util::hex_text(c.configParameters, c.configParameterSize, 64) << "\n";
    return s.str();
}

}  // namespace

// The result is true even when the engine refuses, so it does not tell whether the figures are
// fresh; only the log does. The other updates answer the same way.
bool gips::update_local_rtcp() {
    std::lock_guard<std::mutex> lock(mutex_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Filled as a local first, so whatever a refused call leaves in it never reaches figures_.
    IZCoreVideo::CallStatistics s{};
    if (engine_->RTCPStat(channel_, &s) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "RTCPStat failed ch=%d, error=%d", channel_,
                   engine_->GetLastError());
        return true;
    }
    figures_.local_rtcp = s;
    return true;
}

bool gips::update_remote_rtcp() {
    std::lock_guard<std::mutex> lock(mutex_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    return true;
}

bool gips::update_send_codec() {
    std::lock_guard<std::mutex> lock(mutex_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    IZCoreVideo::CodecInst c{};
    if (engine_->GetSendCodec(channel_, &c) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GetSendCodec failed ch=%d, error=%d", channel_,
                   engine_->GetLastError());
        return true;
    }
    // The codec is stored in the interface's own form, not the engine's, which lets codec_line
    // print the send and receive codecs alike.
    util::gipscodec_to_rmccodec(c, figures_.send_codec);
    return true;
}

bool gips::update_recv_codec() {
    std::lock_guard<std::mutex> lock(mutex_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    IZCoreVideo::CodecInst c{};
    if (engine_->GetReceiveCodec(channel_, &c) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GetReceiveCodec failed ch=%d, error=%d", channel_,
                   engine_->GetLastError());
        return true;
    }
    util::gipscodec_to_rmccodec(c, figures_.recv_codec);
    return true;
}

bool gips::update_frame_stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    // Captured, encoded, key frames encoded, decoded, key frames decoded,
    // rendered, lost.
    IZCoreVideo::FrameStatistics f{};
    if (engine_->GetFrameStatistics(channel_, &f) != 0) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "GetFrameStatistics failed ch=%d, error=%d",
                   channel_, engine_->GetLastError());
        return true;
    }
    // With counters {100, 90, 4, 80, 3, 78, 2} this gives 4 key frames and 90 - 4 = 86 delta
    // frames sent, 100 - 90 = 10 captured but not encoded, 80 decoded, 78 rendered and 2 lost. The
    // decoded key frames at index 4 are not kept.
    figures_.sent_key_frames = f.counters[2];
    figures_.sent_delta_frames = f.counters[1] - f.counters[2];
    figures_.decoded_frames = f.counters[3];
    figures_.rendered_frames = f.counters[5];
    figures_.zero_encode_frames = f.counters[0] - f.counters[1];
    figures_.error_decode_frames = f.counters[6];
    return true;
}

// One lock over the whole text keeps an update from changing the figures halfway through, so the
// lines belong together.
std::string gips::report_stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    const figures& f = figures_;
    const IZCoreVideo::CallStatistics& r = f.local_rtcp;
    std::ostringstream frames;
    frames << "sentKeyFrames_=" << f.sent_key_frames << " sentDeltaFrames_=" << f.sent_delta_frames
           << "zeroEncodeFrames=" << f.zero_encode_frames
           << "zeroDecodeFrames=" << f.zero_decode_frames
           << "errorDecodeFrames=" << f.error_decode_frames << "\n";
    std::ostringstream rtcp;
    rtcp << "local rtcp  fraction_lost_=" << r.fractionLost << " cum_lost_=" << r.cumulativeLost
         << "ext_max_=" << r.extendedMax << "jitter_=" << r.jitterSamples << "RTT_=" << r.rttMs
         << "bytesSent_=" << r.bytesSent << "packetsSent_=" << r.packetsSent
         << "bytesReceived_=" << r.bytesReceived << "packetsReceived_=" << r.packetsReceived
         << "\n";
    const std::string lines[] = {frames.str(), rtcp.str(), "\n",
                                 codec_line("sendcodec", f.send_codec),
                                 codec_line("recvcodec", f.recv_codec)};
    std::string all;
    // Each line carries its own newline, so the joined text needs no separator.
    for (const std::string& line : lines) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", line.c_str());
        all += line;
    }
    return all;
}

// Returns a copy, so the caller can read it without the lock while updates go on.
figures gips::snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
}

}  // namespace stats
}  // namespace rmc_video

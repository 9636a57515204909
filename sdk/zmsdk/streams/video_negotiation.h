#pragma once
// How a video stream chooses its codecs: the priority of the SDK's video
// codec ids, the codec made from one capability of the video channel, the
// format text a receive codec announces, the match of the stream's
// candidates against the peer's list (one send codec, lowered to the
// peer's "frame_rate", "width" and "height"), and the codec a recording
// writes. The peer's list and format texts are outside input: a value is
// taken only from 1 up to what the engine's field holds, and only when it
// lowers the codec's own.
//
//   auto map = zmsdk::video_priority_map(s.VideoEngineType, end_point_type, s.connection_type);
//   ... candidates sorted with sort_by_priority(list, map, peer) ...
//   zmsdk::codec_list send = zmsdk::match_send_codec(candidates, peer.codecs);
//
// No state; any thread. The video stream calls them on its session's thread.

#include <memory>
#include <string>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/zmsdk/common/codec.h"
#include "sdk/zmsdk/common/codec_list.h"
#include "sdk/zmsdk/streams/codec_priority.h"

namespace zmsdk {

// The SDK's video codec ids.
inline constexpr int kVideoRuri = 123;
inline constexpr int kVideoRuriS = 122;
inline constexpr int kVideoVp71 = 127;
inline constexpr int kVideoH263 = 34;
inline constexpr int kVideoH264 = 126;
inline constexpr int kVideoI420 = 130;
inline constexpr int kVideoH264Svc = 128;

// The receive priorities: engine type 0 and end-point type not 0 RURI,
// H263, H264; engine type 0 and end-point type 0 RURI, VP71, H264, H263,
// I420; any other engine type H264, H263, I420. Logs "rcv codec map used =
// [%d]" (0 an end point, 2 dial-up, 4 other connections).
codec_priority_map video_priority_map(int engine_type, int end_point_type, int connection_type);

// The codec made from the channel's capability for `codec_id`: the
// capability's values, an empty format text.
std::shared_ptr<video_codec> make_video_codec(const rmc_video_codec_capability& capability,
                                              int codec_id);

// The format text of a receive codec: the engine's format parameters of
// the codec (platform/media/FormatParameters.h) with a ";" when it has
// any, then "frame_rate=<n>;width=<n>;height=<n>;"; so H.264's reads
// "packetization-mode=1;frame_rate=<n>;width=<n>;height=<n>;".
std::string receive_fmtp(const video_codec& codec);

// Lowers `codec` to the peer's format text: its "frame_rate", "width" and
// "height" items replace the codec's values when they are integers from 1
// up to the engine field's limit (255 frames, 65535 pixels) below the
// codec's own; anything else leaves the codec's value. The text is kept as
// the codec's format text.
void lower_to_peer(video_codec& codec, const std::string& peer_fmtp);

// The first codec of `list` whose name equals `name` without regard to
// case; null when none.
std::shared_ptr<media_codec> find_codec_by_name(const codec_list& list, const std::string& name);

// The send codec: the first of `candidates` (in their order) the peer's
// list holds, by payload type below 97, else by name; a new codec with the
// peer's payload type, lowered to the peer codec's format text. Empty when
// the peer offers none of them.
codec_list match_send_codec(const codec_list& candidates, const codec_list& peer);

// The codec a recording writes: "RURI" (also for any preference other
// than "RURI" and "I420") or "I420".
std::string recording_codec_name(const std::string& preference);

// The record a recording pin writes: the first of the receive codecs
// named exactly `recording_codec_name(preference)` (case counts). Throws
// zcl::exception "there no receive video codec in the list" for an empty
// list, "could not find recording codec format" when none has the name.
rmc_video_codec_info recording_codec(const codec_list& receive, const std::string& preference);

// The media control's record of `codec` (name cut to 63 characters and
// terminated; the configuration copied as text up to its first zero byte).
void fill_codec_info(const video_codec& codec, rmc_video_codec_info& out);

// Logs `title` and one line per codec.
void log_video_codecs(const char* title, const codec_list& list);

}  // namespace zmsdk

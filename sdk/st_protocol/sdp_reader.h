#pragma once
// The SDP reader: fills a session description (media_data) from the SDP of
// a received INVITE-family message, the counterpart of sdp_writer.h.
//
// The SDP is the message's body when that is "application/sdp", or the
// first "application/sdp" part of a multipart/mixed body. From it are read
//   - the session-level "c=" address (empty when none) and the first
//     session-level bandwidth, whatever its type (left as it was when none);
//   - per "m=" section, in order, one description: the type by media name
//     ("audio" 0, "video" 1, any other 5), the port, the address of its
//     first "c=" line or else the session's, the codecs of the "m=" formats
//     (rtpmap and fmtp lines, or the static payload table), the peer-to-
//     peer attributes (every "candidate", the first "sid1" and "sid2" of
//     the medium itself), the direction (sendonly, then recvonly, sendrecv,
//     inactive, looked up in the medium and then the session; sendrecv when
//     none), and "ptime" and "maxptime" of the medium itself.
//
// A message without SDP, an SDP that does not parse (malformed, or past
// the bounds of sip::SdpSession) or one without media leaves the
// description as it was; each case is logged, nothing is thrown.
// Runs on the protocol service's thread.

#include <vector>

#include "platform/sip/Message.h"
#include "platform/sip/Sdp.h"
#include "sdk/st_protocol/media_info.h"

namespace rmp {

// Reads the SDP of `message` or, when no message is given, the text
// `content` (up to its first NUL) into `data`; false when there is an SDP
// that does not parse.
bool extract_sdp_params(const sip::Message* message, st_protocol::media_data& data,
                        const char* content = nullptr);

// Appends one codec entry per codec, in order, to the codec list of the
// description's type (audio codecs with one channel). An audio or video
// codec whose format parameters the media engines cannot honour
// (platform/media/FormatParameters.h) is left out and logged.
void extract_codec_list(std::vector<sip::SdpCodec> codecs, st_protocol::media_info* info);

// Adds the medium's peer-to-peer attributes to the description's attributes.
void extract_connection_list(const sip::SdpMedium* medium, st_protocol::media_info* info);

}  // namespace rmp

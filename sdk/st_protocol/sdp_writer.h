#pragma once
// The SDP writer: the payload of every INVITE-family message that carries
// media (the INVITEs, the re-INVITE and the answers to them).
//
// add_session_params writes the custom headers of the session parameters
// and, as body, an SDP offer or answer built from the media list: alone
// ("application/sdp"), or as the last part of a multipart/mixed body after
// the custom contents. With no media it writes the custom parameters only
// (add_custom_params) and no SDP.
//
// The SDP reads
//   v=0
//   o=- <stamp> <stamp> IN IP4 <session address>   (ZCsUtility::GetSDPTimestamp)
//   s=Zelvo Voice,2.0
//   c=IN IP4 <session address>                     (none for an empty address)
//   b=AS:<kbit/s>                                  (session level, see below)
//   t=0 0
// then per medium an "m=" line (media name, port, RTP/AVP, the payload
// types in codec order), with several media its own "c=" and "b=AS:"
// lines, one "a=rtpmap:" per codec ("<name>/<clock rate>"; a video codec
// whose record leaves the rate at 0, as the SDK's own do, at 90000) and an
// "a=fmtp:" per codec with format parameters, then the direction, the
// attribute list's entries, "ptime" and "maxptime". With a single medium
// its bandwidth stands at session level, before the session's own.
//
// Media names: "audio" (type 0), "video" (1), "unknown" (5) and
// "application" for every other type, so a custom medium stays a valid
// description (the reader takes it back as type 5). A mode outside -1 to 3
// writes no direction, as -1 does.
//
// What goes onto the wire is checked: an attribute whose name is not a
// token, or whose value (or a codec's name or format parameters) holds CR,
// LF or NUL, is left out and logged, so a text cannot add lines to the
// description. Runs on the protocol service's thread.

#include "platform/sip/Message.h"
#include "sdk/st_protocol/records.h"

namespace rmp {

// The session name of every description we write.
inline constexpr const char* sdp_session_name = "Zelvo Voice,2.0";

// Fills the message's custom headers and body. False when an entry was
// left out (a custom header or content, an attribute or a codec); the rest
// is written all the same.
[[nodiscard]] bool add_session_params(sip::Message* message,
                                      const st_protocol::session_params& params);

}  // namespace rmp

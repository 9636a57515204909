#pragma once
// The text form in which a component's candidates travel to the peer: a
// "candidate" attribute entry per candidate, of nine fields separated by
// single blanks:
//
//   <tid> <component> <key> UDP 1 <address> <port> channel-type <1|2|3>
//
// (component 1 RTP, 2 RTCP; channel type 1 local UDP, 2 STUN, 3 relay).
//
// Reading is lenient about runs of blanks between fields and about the
// keyword; a field other than the last must be followed by a blank. A
// component other than 1 reads as 2. The address must be a dotted IPv4
// literal: a peer's host name is never looked up. A rejected entry logs
// the first field that failed ("component invalid" ... "channel type
// value invalid"), except a text without any blank and a channel type
// outside 1 to 3, which are dropped silently. The key is never logged.

#include <string>

#include "sdk/p2p/P2PCETypes.h"
#include "sdk/rm_network/records.h"

namespace rm_network {

// The candidate text of `c` for `component` with channel-type value `type`.
std::string candidate_text(const P2PCEConnectInfo_& c, int component, int type);
// The same with the key replaced by "***", for the log.
std::string loggable_candidate_text(const P2PCEConnectInfo_& c, int component, int type);
// Decodes one candidate text; true when all nine fields were read, the
// address is an IPv4 literal and the channel type is 1, 2 or 3.
bool decode_component(ice_comp_info& out, const std::string& text);
// Dotted-quad IPv4 text ("10.0.0.2"), nothing else.
bool is_ipv4_literal(const std::string& text);

}  // namespace rm_network

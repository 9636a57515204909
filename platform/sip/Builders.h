#pragma once
// The message builders and their defaults: Max-Forwards 70, CSeq 1, a new
// random From tag and Call-ID, and one Via over TCP with rport and a new
// random branch. Tags, branches and Call-IDs come from the kernel's
// random source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip/Message.h"
#include "platform/sip/NameAddr.h"

namespace sip {

// The sent-by of the Vias the builders write (what the one TCP transport
// says of itself until the owner sets another).
inline constexpr std::string_view kDefaultSentBy = "127.0.0.1:5061";

std::string newTag();     // 8 random hexadecimal digits
std::string newBranch();  // the magic cookie and 24 random hexadecimal digits
std::string newCallId();  // 32 random hexadecimal digits

// A request to `target`: Request-URI the target's URI, To the target (no
// tag), From `from` with a new tag, a new Call-ID, CSeq 1 `method`,
// Max-Forwards 70, one Via, and the Contact when given.
Message makeRequest(std::string_view method, const NameAddr& target, const NameAddr& from,
                    const std::optional<NameAddr>& contact = std::nullopt,
                    std::string_view sentBy = kDefaultSentBy);

// A REGISTER: as makeRequest, with a Request-URI of the To URI without its
// user part (scheme, host, port and parameters).
Message makeRegister(const NameAddr& to, const NameAddr& from,
                     const std::optional<NameAddr>& contact = std::nullopt,
                     std::string_view sentBy = kDefaultSentBy);

// A response to `request`: its Vias, From and To (as read), Call-ID and
// CSeq (and, for 101 to 299, its Record-Route as read; for 100, its
// Timestamp), the given reason or else the default phrase. Responses above
// 100 whose To has no tag (or an empty one) get a new one.
Message makeResponse(const Message& request, int statusCode, std::string_view reason = {});

// The option tags of the request's Require headers that `supported` does
// not name (none for an ACK or a CANCEL, to which Require does not apply).
std::vector<std::string> unsupportedRequirements(const Message& request,
                                                 const std::vector<std::string>& supported);

// The 420 answer to `request`, its Unsupported header naming `tags`.
Message makeUnsupportedResponse(const Message& request, const std::vector<std::string>& tags);

// The ACK of an INVITE answered by `response`: the INVITE's Request-URI,
// top Via (same branch), From, Call-ID and Route (the fields as read), the
// response's To, CSeq
// the INVITE's number with ACK. It carries no Max-Forwards.
Message makeFailureAck(const Message& request, const Message& response);

// The CANCEL of a request: its Request-URI, top Via (same branch), From,
// To, Call-ID, Route (the fields as read) and CSeq number with CANCEL, and
// Max-Forwards 70.
Message makeCancel(const Message& request);

}  // namespace sip

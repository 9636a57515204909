#pragma once
// The relay tokens of the network stand-in. The relay is configured with
// tokens (secrets it shares with the SIP servers). A SIP server hands each
// signed-in user a token bound to that user, made from one of them:
//
//   "u." hex(user) "." expiry "." hex(HMAC-SHA256(key, what precedes the MAC))
//
// the expiry in seconds since 1970 (UTC), the key the configured token.
// Such a token names its user to the relay, which bounds each user's share
// of the sessions; a configured token itself (as peers of the relay such as
// the telephone gateway hold it) names no user. Tokens travel in clear text
// and XML as they are: letters, digits and ".", at most kRelayTokenLimit
// bytes (the longest text of a relay request's RELAY-TOKEN). Any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Clock.h"

namespace network {

inline constexpr size_t kRelayTokenLimit = 512;

// The token of `user` made with `key`, valid until `expiry`; none when it
// would be longer than kRelayTokenLimit (a user ID too long) or `key` or
// `user` is empty.
std::optional<std::string> userRelayToken(std::string_view key, std::string_view user,
                                          os::WallTime expiry);

// Whose a token presented to the relay is: the configured token it is or
// was made with, and its user ("" for a configured token itself). None for
// a token that is neither, whose MAC is wrong, or whose expiry is `now` or
// earlier. Secrets are compared in constant time.
struct RelayTokenHolder {
    std::string key;
    std::string user;
};
std::optional<RelayTokenHolder> relayTokenHolder(const std::vector<std::string>& keys,
                                                 std::string_view token, os::WallTime now);

}  // namespace network

#pragma once
// What the media relay reads of a datagram: whether it is one of the relay
// client's requests (Allocate, OpenSession, Associate, SendRequest and its
// re-connect form, ReleaseSession) and, if so, its attributes. Anything else is media.
// Reads only within the bytes it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace network {

struct RelayRequest {
    uint16_t type = 0;
    std::string token;      // RELAY-TOKEN, up to its first zero byte
    std::string sessionId;  // SESSION-ID, up to its first zero byte
    bool hasDestination = false;
    uint32_t destinationAddress = 0;  // host order
    uint16_t destinationPort = 0;
    uint32_t relayPort = 0;
    uint32_t contentType = 0;
};

// The request in `bytes`, or none when they are not exactly one well-formed
// set-up request.
std::optional<RelayRequest> readRelayRequest(std::string_view bytes);

}  // namespace network

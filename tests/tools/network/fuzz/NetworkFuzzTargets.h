#pragma once
// The fuzz targets of the network stand-in; each takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace networkfuzz {

// The media relay's request reader: any datagram is read within its own
// bytes; a request it accepts names only what it carried.
int fuzzRelayRequest(const uint8_t* data, size_t size);

// The SIP servers' handling of a client's byte stream: two clients, alice
// and bob, are registered first (with the challenge the server gives them);
// then the input goes to alice's connection, and what follows a line
// "--bob--" to bob's, in pieces of varied length. Whatever arrives, the
// server answers or drops it and keeps its own state sound.
int fuzzSipServer(const uint8_t* data, size_t size);

}  // namespace networkfuzz

#pragma once
// The fuzz target of the network stand-in; it takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace networkfuzz {

// The media relay's request reader: any datagram is read within its own
// bytes; a request it accepts names only what it carried.
int fuzzRelayRequest(const uint8_t* data, size_t size);

}  // namespace networkfuzz

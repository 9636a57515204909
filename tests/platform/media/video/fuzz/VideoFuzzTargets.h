#pragma once
// The fuzz target of the video depacketisers, the parsers of the video
// payloads that come from the network. Any bytes: no crash, no leak. The
// libFuzzer entry points and the corpus replay test both call it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace videofuzz {

// The input is a run of packets, each two bytes of length (network order),
// a byte of flags (1 marker, 2 a sequence number skipped, 4 a new
// timestamp, 8 a repeated sequence number) and the payload. The codec's
// depacketiser takes them; the frames it hands out go to its decoder.
// Returns 0, or -1 when a frame or picture handed out breaks the contract.
int fuzzDepacketizer(std::string_view codecName, const uint8_t* data, size_t size);

}  // namespace videofuzz

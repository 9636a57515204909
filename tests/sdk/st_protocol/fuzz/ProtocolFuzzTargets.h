#pragma once
// The fuzz targets of the protocol service: take any bytes and must
// neither crash nor leak; the libFuzzer entry point and the corpus replay
// of the normal build both call it.

#include <cstddef>
#include <cstdint>

namespace protofuzz {

// Feeds the bytes, in chunks the first byte decides, to a running run
// loop as its connection would (framing, the SIP stack, routing to the
// registration, subscription and dialog utilities, every incoming call
// accepted), then pumps and stops it.
int fuzzIncoming(const uint8_t* data, size_t size);

// Parses the bytes as one message and reads its custom parameters, then
// writes them into a new message and reads them back.
int fuzzCustomParams(const uint8_t* data, size_t size);

}  // namespace protofuzz

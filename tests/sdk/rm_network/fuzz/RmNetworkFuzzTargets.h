#pragma once
// The fuzz target of the media network transport's candidate codec; it takes any bytes and must
// neither crash nor leak. The libFuzzer entry point and the corpus replay test of the normal build
// both call it.

#include <cstddef>
#include <cstdint>

namespace rmnetworkfuzz {

// The candidate attribute codec: any text decodes or is
// refused without reading past it; what decodes has a component of 1 or 2,
// a channel type of 1 to 3 and a literal IPv4 address, and its candidate
// written again decodes to the same fields.
int fuzzCandidate(const uint8_t* data, size_t size);

}  // namespace rmnetworkfuzz

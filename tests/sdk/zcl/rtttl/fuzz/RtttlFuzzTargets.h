#pragma once
// The fuzz target of ring-tone text (RTTTL, as a tone file or a setting
// gives it); it takes any bytes and must neither crash nor leak. The
// libFuzzer entry point and the corpus replay test of the normal build
// both call it.

#include <cstddef>
#include <cstdint>

namespace rtttlfuzz {

// The bytes as a tone: the header is read as the player reads it, then
// every note, each of a letter the player knows, its duration and octave
// unset or within their ranges, and timed within the tempo's bounds. Bad
// text ends in zcl::exception only.
int fuzzRingTone(const uint8_t* data, size_t size);

}  // namespace rtttlfuzz

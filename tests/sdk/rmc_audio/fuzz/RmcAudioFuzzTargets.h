#pragma once
// The fuzz target of audio media control; it takes any bytes and must neither crash
// nor leak. The libFuzzer entry point and the corpus replay test of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace rmcaudiofuzz {

// The voice-message reader: any file is read within its own bytes, whatever
// its header, packet headers and lengths say, and through an owner that
// claims more bytes than it was asked for; the reading time only grows, and
// every frame has the size that was set.
int fuzzZvmReader(const uint8_t* data, size_t size);

}  // namespace rmcaudiofuzz

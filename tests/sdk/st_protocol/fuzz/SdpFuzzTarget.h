#pragma once
// The fuzz target of the SDP reader: takes any bytes and must neither
// crash nor leak; the libFuzzer entry point and the corpus replay of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace protofuzz {

// Reads the bytes as an SDP (the first byte picks the road: the text path,
// the body of a message, or a part of a multipart/mixed body), then writes
// what was read into a new message and reads that back.
int fuzzSdp(const uint8_t* data, size_t size);

}  // namespace protofuzz

#pragma once
// The fuzz target of the registration's keep-alive headers; it takes any bytes and must neither
// crash nor leak. The libFuzzer entry point and the corpus replay test of the normal build both
// call it.

#include <cstddef>
#include <cstdint>

namespace regfuzz {

// The keep-alive headers of a REGISTER's answer 200: the
// input is split at newlines into "name: value" header entries, and any
// bytes are read into the four intervals without fault or leak, each
// within its bounds.
int fuzzKeepalive(const uint8_t* data, size_t size);

}  // namespace regfuzz

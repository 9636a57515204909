#pragma once
// The fuzz target of the media connection model: takes any bytes as the
// SDP of a peer's offer or answer and must neither crash, leak nor read
// past a record; the libFuzzer entry point and the corpus replay of the
// normal build both call it.

#include <cstddef>
#include <cstdint>

namespace zmsdkfuzz {

// Reads the bytes through the SDP reader into the SIP layer's records,
// sets a connection list from them, and reads everything the list gives
// back (its SIP records, the client's media list, the media controls'
// codec lists), checking the bounds each promises. Aborts when one is
// broken.
int fuzzConnectionModel(const uint8_t* data, size_t size);

}  // namespace zmsdkfuzz

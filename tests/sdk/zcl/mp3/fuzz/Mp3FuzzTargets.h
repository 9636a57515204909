#pragma once
// The fuzz target of MP3 ring tones (a sound file of the user's or one
// fetched); it takes any bytes and must neither crash nor leak. The
// libFuzzer entry point and the corpus replay test of the normal build
// both call it.

#include <cstddef>
#include <cstdint>

namespace mp3fuzz {

// The bytes as a tune, converted to WAV from the start and from part-way
// in: the converter gives exactly its header and the data size it
// announces, in small reads and large.
int fuzzMp3Tune(const uint8_t* data, size_t size);

}  // namespace mp3fuzz

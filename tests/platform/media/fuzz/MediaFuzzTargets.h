#pragma once
// The fuzz targets of the voice engine's parsers of outside input. Each
// takes any bytes and must neither crash nor leak; the libFuzzer entry
// points and the corpus replay test of the normal build both call them.

#include <cstddef>
#include <cstdint>

namespace mediafuzz {

// The first byte chooses the file format (WAV, compressed, raw PCM) and
// the start and stop points; the rest is a sound file, read to its end.
int fuzzSoundFile(const uint8_t* data, size_t size);
// Parses the bytes as an RTP packet and as an RTCP compound packet.
int fuzzPacket(const uint8_t* data, size_t size);
// Packets with their arrival times through a channel's receive buffer,
// decoders and playout.
int fuzzReceive(const uint8_t* data, size_t size);

}  // namespace mediafuzz

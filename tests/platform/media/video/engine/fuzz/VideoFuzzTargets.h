#pragma once
// The fuzz targets of the video engine's readers of outside input: video
// files, RTCP compounds, and RTP packets through a channel's receive path.
// Each takes any bytes and must neither crash nor leak.

#include <cstddef>
#include <cstdint>

namespace videofuzz {

// Reads the bytes as a YUV4MPEG2 stream and every picture of it.
int fuzzVideoFile(const uint8_t* data, size_t size);
// Parses the bytes as an RTCP compound; the first byte splits the rest into
// packets handed to a channel (RTP or RTCP by its low bit).
int fuzzVideoPackets(const uint8_t* data, size_t size);

}  // namespace videofuzz

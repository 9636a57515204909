#pragma once
// Unsigned integers in network byte order (big-endian), read from and
// written to byte buffers of the wire formats (RTP/RTCP, STUN, relays),
// and in little-endian order, as the headers of sound files (WAV) hold
// them. The caller checks that the bytes are there.

#include <cstdint>
#include <vector>

namespace os {

inline uint16_t loadBE16(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>((uint32_t(p[0]) << 8) | p[1]);
}

inline uint32_t loadBE32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Appends the low 16 bits of `v`.
inline void appendBE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
    appendBE16(out, v >> 16);
    appendBE16(out, v & 0xFFFF);
}

inline uint16_t loadLE16(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return static_cast<uint16_t>(p[0] | (uint32_t(p[1]) << 8));
}

inline uint32_t loadLE32(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLE16(void* at, uint16_t v) {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void storeLE32(void* at, uint32_t v) {
    auto* p = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace os

#pragma once
// A float sample of the media path (a gain, a mix, a scale) back to 16
// bits: clamped to the range and truncated toward zero.

#include <algorithm>
#include <cstdint>

namespace media {

// std::max and std::min rather than std::clamp (the same for every number):
// in a loop the compiler makes them one vector instruction each.
inline int16_t clampToSample(float v) {
    return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

}  // namespace media

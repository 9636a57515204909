#pragma once
// A float sample of the media path (a gain, a mix, a scale) back to 16
// bits: clamped to the range and truncated toward zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace media {

// std::max and std::min rather than std::clamp (the same for every number):
// in a loop the compiler makes them one vector instruction each.
inline int16_t clampToSample(float v) {
    return static_cast<int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

// out[i] = in[i] * scale, clamped, for `count` samples (in vector lanes); at
// unit scale the samples themselves. `in` and `out` may be the same.
inline void scaleSamples(const int16_t* in, size_t count, float scale, int16_t* out) {
    if (scale == 1.0f) {
        if (in != out) {
            std::copy(in, in + count, out);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        out[i] = clampToSample(float(in[i]) * scale);
    }
}

}  // namespace media

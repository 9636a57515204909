#include "platform/media/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace media {

namespace {
constexpr double kFloorDb = -45.0;
constexpr double kStepDb = 5.0;
}  // namespace

unsigned speechLevelOfPeak(int peak) {
    if (peak <= 0) {
        return 0;
    }
    const double db = 20.0 * std::log10(double(peak) / 32768.0);
    if (db < kFloorDb) {
        return 0;
    }
    return std::min(kMaxSpeechLevel, 1u + unsigned((db - kFloorDb) / kStepDb));
}

void LevelMeter::add(const int16_t* pcm, size_t count) {
    // The peak as the greatest and the least sample, in 16-bit vector
    // lanes (the least may be -32768, whose magnitude only an int holds).
    int16_t high = 0;
    int16_t low = 0;
    for (size_t i = 0; i < count; ++i) {
        high = std::max(high, pcm[i]);
        low = std::min(low, pcm[i]);
    }
    windowPeak_ = std::max({windowPeak_, int(high), -int(low)});
    if (++frames_ < kLevelWindowFrames) {
        return;
    }
    const unsigned level = speechLevelOfPeak(windowPeak_);
    level_ = level;
    if (level > max_) {
        max_ = level;
    }
    windowPeak_ = 0;
    frames_ = 0;
}

}  // namespace media

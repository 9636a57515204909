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
    // The peak in a local, so that the loop runs in vector lanes.
    int peak = windowPeak_;
    for (size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(int(pcm[i])));
    }
    windowPeak_ = peak;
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

/*
 * Splits a length in seconds into clock fields, dropping fractions at each step.
 */
#include "app/mediakit/NSDate+ZMediaKitAdditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string stringForDuration(double seconds) {
    // Capped far beyond any call so that the hours fit their integer.
    constexpr double kMostSeconds = 1e15;
    // NaN, infinities and negative values become 0 here, before the integer casts that could not
    // represent them.
    const double total =
        std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kMostSeconds) : 0;
    const auto h = static_cast<long long>(total / 3600);
    // For 3725.9, h is 1 and rest 125.9, so m is 2, s is 5 and the text is "1:02:05".
    const double rest = total - static_cast<double>(h) * 3600;
    const auto m = static_cast<int>(rest / 60);
    const auto s = static_cast<int>(rest - m * 60.0);
    char text[64];
    char secondsText[16];
    std::snprintf(secondsText, sizeof secondsText, "%02d", s > 0 ? s : 0);
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02d:%s", h, m > 0 ? m : 0, secondsText);
    } else {
        std::snprintf(text, sizeof text, "%02d:%s", m > 0 ? m : 0, secondsText);
    }
    return text;
}

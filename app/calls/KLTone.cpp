/*
 * Builds a one-period sine table for a frequency and steps through it cyclically, one sample per
 * call.
 */
#include "app/calls/KLTone.h"

#include <cmath>
#include <numbers>

void KLTone::setFrequency(float frequency) {
    frequency_ = frequency;
    samples_.clear();
    current_ = 0;
    // A frequency that is not a positive number leaves no samples.
    if (!(frequency > 0)) {
        return;
    }
    const float period = kSampleRate / frequency;
    // Above 44,100 Hz the period is under one sample, so the table stays empty and the tone is
    // silent.
    const int count = period >= 1 ? static_cast<int>(period) : 0;
    samples_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        samples_.push_back(static_cast<float>(std::sin(
            2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(period))));
    }
}

float KLTone::nextSample() {
    if (samples_.empty()) {
        return 0;
    }
    // Steps before reading, so sample 0 comes after the last one: with 63 samples, index 62 is
    // followed by 0.
    current_ = current_ + 1 < numberOfSamples() ? current_ + 1 : 0;
    return samples_[static_cast<size_t>(current_)];
}

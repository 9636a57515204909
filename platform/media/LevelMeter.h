#pragma once
// The speech level of a signal, as the volume interface reports it: 0..9,
// from the peak sample of each window of kLevelWindowFrames frames (100 ms).
// A peak below -45 dBFS (silence included) is 0; from there each 5 dB is a
// step, so -45 dBFS is 1 and -5 dBFS or louder is 9.
//
// One thread feeds the meter (the media thread that owns the signal); any
// thread reads the figures.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace media {

constexpr int kLevelWindowFrames = 10;
constexpr unsigned kMaxSpeechLevel = 9;

// The level of a peak sample magnitude (0..32768).
unsigned speechLevelOfPeak(int peak);

class LevelMeter {
  public:
    // Adds one frame of the signal; a window full of frames sets the level.
    void add(const int16_t* pcm, size_t count);
    // The level of the last full window.
    unsigned level() const { return level_; }
    // The highest level of any full window so far.
    unsigned maxLevel() const { return max_; }

  private:
    int windowPeak_ = 0;
    int frames_ = 0;
    std::atomic<unsigned> level_{0};
    std::atomic<unsigned> max_{0};
};

}  // namespace media

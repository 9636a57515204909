#pragma once
// Sample-rate conversion of mono 16-bit audio. Doubling and halving (the
// engine's 16 kHz against 8 kHz codecs, and the like) go through a
// half-band filter of our own, the step every channel takes on every frame;
// other ratios through speexdsp's resampler. Either way the filter's delay
// is not added: the first samples out are those of the first samples in,
// so that the first call gives fewer (holdBack() fewer than its share, what
// the filter reaches ahead to; a caller that needs as many out as in from
// the first call on puts that many silent samples before the first).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace media {

class Resampler {
  public:
    Resampler(int inRate, int outRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends the converted samples of `in` to `out`; with equal rates a copy.
    void process(const int16_t* in, size_t count, std::vector<int16_t>& out);
    // The samples at the output rate a fresh converter's output runs behind
    // its input, for good.
    size_t holdBack() const;
    int inRate() const { return inRate_; }
    int outRate() const { return outRate_; }

  private:
    class HalfBand;
    int inRate_;
    int outRate_;
    std::unique_ptr<HalfBand> halfBand_;
    SpeexResamplerState_* state_ = nullptr;
};

}  // namespace media

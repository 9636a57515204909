#include "platform/media/Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace media {

namespace {

constexpr int kQuality = 4;  // speexdsp's 0..10; 4 is its VoIP default

// The half-band filter: h[0] = 1/2, h[n] = 0 for the other even n, and
// h[±(2j + 1)] = taps[j], a Kaiser-windowed sinc (79 taps at the higher
// rate: flat within 0.001 dB to 0.43 of the lower rate, 84 dB down from
// 0.57 of it on).
constexpr int kSide = 20;
constexpr double kKaiserBeta = 8.5;

double besselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

std::array<float, kSide> halfBandTaps() {
    std::array<float, kSide> taps{};
    const double half = 2.0 * kSide;  // the window's half length
    for (int j = 0; j < kSide; ++j) {
        const double n = 2.0 * j + 1;
        const double sinc = std::sin(M_PI * n / 2) / (M_PI * n);
        const double r = n / half;
        const double window = besselI0(kKaiserBeta * std::sqrt(1 - r * r)) / besselI0(kKaiserBeta);
        taps[size_t(j)] = float(sinc * window);
    }
    // Unit gain at DC: the odd taps of both sides add up to a half.
    float sum = 0;
    for (float t : taps) {
        sum += 2 * t;
    }
    for (float& t : taps) {
        t *= 0.5f / sum;
    }
    return taps;
}

int16_t toSample(float v) {
    // Clamped and rounded half away from zero, without branches.
    v = std::min(std::max(v, -32768.0f), 32767.0f);
    return static_cast<int16_t>(v + std::copysign(0.5f, v));
}

// Four floats in one vector register (the compiler's vector extension, on
// any target it builds for).
typedef float Lanes __attribute__((vector_size(16)));

Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

typedef int IntLanes __attribute__((vector_size(16)));

// toSample in four lanes at once: the same clamp and rounding, lane by lane,
// so that a sample comes out the same wherever it falls.
IntLanes toSamples(Lanes v) {
    const Lanes lo = Lanes{} - 32768.0f;
    const Lanes hi = Lanes{} + 32767.0f;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    const Lanes half = v < Lanes{} ? Lanes{} - 0.5f : Lanes{} + 0.5f;
    return __builtin_convertvector(v + half, IntLanes);
}

typedef int16_t SampleLanes __attribute__((vector_size(8)));

SampleLanes toSampleLanes(Lanes v) {
    return __builtin_convertvector(toSamples(v), SampleLanes);
}

// out[j] = toSample(in[j]) for `count` samples.
void roundSamples(const float* in, size_t count, int16_t* out) {
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const SampleLanes r = toSampleLanes(loadLanes(in + j));
        std::memcpy(out + j, &r, sizeof r);
    }
    for (; j < count; ++j) {
        out[j] = toSample(in[j]);
    }
}

// Doubling's output: out[2j] = even[j] (a sample as it went in),
// out[2j + 1] = toSample(odd[j]), for `count` pairs.
void interleaveRounded(const float* even, const float* odd, size_t count, int16_t* out) {
    typedef int16_t PairLanes __attribute__((vector_size(16)));
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const SampleLanes e = toSampleLanes(loadLanes(even + j));
        const SampleLanes o = toSampleLanes(loadLanes(odd + j));
        const PairLanes both = __builtin_shufflevector(e, o, 0, 4, 1, 5, 2, 6, 3, 7);
        std::memcpy(out + 2 * j, &both, sizeof both);
    }
    for (; j < count; ++j) {
        out[2 * j] = toSample(even[j]);
        out[2 * j + 1] = toSample(odd[j]);
    }
}

// The kernel is symmetric: y[j] = sum over k < m of half[k] (x[j + k] +
// x[j + 2m - 1 - k]), the two samples of a tap added before the product,
// so that each tap costs one product for the two sides. 4 * `groups`
// outputs at once: the outputs side by side in vector lanes, each summed
// over the taps in order, so that an output comes out the same whichever
// group it is in.
template <size_t groups>
void convolveGroup(const float* half, size_t m, const float* x, float* y) {
    std::array<Lanes, groups> acc{};
    const float* far = x + 2 * m - 1;
    for (size_t k = 0; k < m; ++k) {
        const Lanes c = Lanes{} + half[k];
        for (size_t g = 0; g < groups; ++g) {
            acc[g] += c * (loadLanes(x + k + 4 * g) + loadLanes(far - k + 4 * g));
        }
    }
    std::memcpy(y, acc.data(), sizeof acc);
}

// One output alone, summed in the same order as in a group.
float convolveOne(const float* half, size_t m, const float* x) {
    float acc = 0;
    const float* far = x + 2 * m - 1;
    for (size_t k = 0; k < m; ++k) {
        acc += half[k] * (x[k] + far[-long(k)]);
    }
    return acc;
}

#if defined(__x86_64__) || defined(__i386__)
#define ZELVO_WIDE_LANES 1
// Eight lanes (AVX) where the processor has them: the same sums and
// products, lane by lane and in the same order, as four lanes give (no
// fused multiply-add), so that the outputs are the same to the bit either way.
typedef float WideLanes __attribute__((vector_size(32)));

__attribute__((target("avx"))) WideLanes loadWide(const float* p) {
    WideLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Runs of 8 * `runs` outputs at a time from the j-th on, while whole ones
// fit: the runs' accumulators side by side (so that each sum waits on its
// own products only) and in registers; each run of eight handed to `store`
// (at its first output's index) as it is done. The index past the last.
template <size_t runs, class Store>
__attribute__((target("avx"))) size_t convolveRuns(const float* half, size_t m, const float* x,
                                                   size_t j, size_t count, const Store& store) {
    for (; j + 8 * runs <= count; j += 8 * runs) {
        WideLanes acc[runs] = {};
        const float* at = x + j;
        const float* far = x + j + 2 * m - 1;
        for (size_t k = 0; k < m; ++k, ++at, --far) {
            const float h = half[k];
            const WideLanes c = {h, h, h, h, h, h, h, h};
            for (size_t r = 0; r < runs; ++r) {
                acc[r] += c * (loadWide(at + 8 * r) + loadWide(far + 8 * r));
            }
        }
        for (size_t r = 0; r < runs; ++r) {
            store(j + 8 * r, acc[r]);
        }
    }
    return j;
}

// 32 outputs at a time, then 16, then 8; the index past the last.
template <class Store>
__attribute__((target("avx"))) size_t convolveWide(const float* half, size_t m, const float* x,
                                                   size_t count, const Store& store) {
    size_t j = convolveRuns<4>(half, m, x, 0, count, store);
    j = convolveRuns<2>(half, m, x, j, count, store);
    return convolveRuns<1>(half, m, x, j, count, store);
}

// The kernel's outputs as they are.
struct StoreFloats {
    float* y;
    __attribute__((target("avx"))) void operator()(size_t j, WideLanes v) const {
        std::memcpy(y + j, &v, sizeof v);
    }
};

typedef int WideInts __attribute__((vector_size(32)));
typedef int16_t WideSamples __attribute__((vector_size(16)));

// toSamples in eight lanes, lane by lane the same clamp and rounding.
__attribute__((target("avx"))) WideSamples toWideSamples(WideLanes v) {
    const WideLanes lo = WideLanes{} - 32768.0f;
    const WideLanes hi = WideLanes{} + 32767.0f;
    v = v < lo ? lo : v;
    v = v > hi ? hi : v;
    const WideLanes half = v < WideLanes{} ? WideLanes{} - 0.5f : WideLanes{} + 0.5f;
    return __builtin_convertvector(__builtin_convertvector(v + half, WideInts), WideSamples);
}

// Doubling's output straight from the kernel's registers (interleaveRounded
// eight pairs at a time): out[2j] = even[j], whole numbers within range that
// go to 16 bits as they are, and out[2j + 1] the kernel's output rounded.
struct StorePairs {
    const float* even;
    int16_t* out;
    __attribute__((target("avx"))) void operator()(size_t j, WideLanes v) const {
        typedef int16_t WidePairs __attribute__((vector_size(32)));
        const WideSamples e = __builtin_convertvector(
            __builtin_convertvector(loadWide(even + j), WideInts), WideSamples);
        const WideSamples o = toWideSamples(v);
        const WidePairs both =
            __builtin_shufflevector(e, o, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out + 2 * j, &both, sizeof both);
    }
};

bool haveWideLanes() {
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}
#endif

// y[0..count) as above over the history x.
void convolve(const float* half, size_t m, const float* x, size_t count, float* y) {
    constexpr size_t kGroups = 4;
    size_t j = 0;
#ifdef ZELVO_WIDE_LANES
    if (haveWideLanes()) {
        j = convolveWide(half, m, x, count, StoreFloats{y});
    }
#endif
    for (; j + 4 * kGroups <= count; j += 4 * kGroups) {
        convolveGroup<kGroups>(half, m, x + j, y + j);
    }
    for (; j < count; ++j) {
        y[j] = convolveOne(half, m, x + j);
    }
}

}  // namespace

// The filter's odd taps as one kernel over consecutive samples of one
// phase, the even ones being 0 but the middle one. Doubling: each input
// x[m] gives x[m] and then the kernel over x[m - kSide + 1 .. m + kSide]
// (the point between x[m] and x[m + 1]). Halving: the inputs split into
// the even x[2m] and the odd x[2m + 1]; each even one gives x[2m] / 2 and
// the kernel over the odd ones from x[2m - 2 kSide + 1] to x[2m + 2 kSide - 1].
class Resampler::HalfBand {
  public:
    explicit HalfBand(bool doubling) : doubling_(doubling) {
        const auto taps = halfBandTaps();
        const float scale = doubling_ ? 2.0f : 1.0f;
        // The kernel's first half (the farthest tap first); the other half
        // mirrors it.
        kernel_.resize(kSide);
        for (int j = 0; j < kSide; ++j) {
            kernel_[size_t(kSide - 1 - j)] = scale * taps[size_t(j)];
        }
        // Zeros before the first sample, as many as the kernel reaches back
        // from it; an output waits for the samples it reaches ahead to.
        odd_.assign(size_t(doubling_ ? kSide - 1 : kSide), 0.0f);
    }

    void process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
        const size_t m = kernel_.size();
        const size_t n = 2 * m;  // the samples one output reaches over
        if (doubling_) {
            const size_t held = odd_.size();
            odd_.resize(held + count);
            float* to = odd_.data() + held;
            for (size_t i = 0; i < count; ++i) {
                to[i] = float(in[i]);  // in vector lanes
            }
            const size_t made = odd_.size() >= n ? odd_.size() - n + 1 : 0;
            // The filter's outputs rounded (in vector lanes) and dealt
            // between the inputs, which come out as they went in (whole
            // numbers within range, which rounding keeps): in the widest
            // lanes straight from the sums, the rest through filtered_.
            const size_t start = out.size();
            out.resize(start + 2 * made);
            int16_t* pairs = out.data() + start;
            const float* even = odd_.data() + kSide - 1;
            size_t done = 0;
#ifdef ZELVO_WIDE_LANES
            if (haveWideLanes()) {
                done = convolveWide(kernel_.data(), m, odd_.data(), made, StorePairs{even, pairs});
            }
#endif
            filtered_.resize(made - done);
            convolve(kernel_.data(), m, odd_.data() + done, made - done, filtered_.data());
            interleaveRounded(even + done, filtered_.data(), made - done, pairs + 2 * done);
            odd_.erase(odd_.begin(), odd_.begin() + long(made));
            return;
        }
        split(in, count);
        const size_t reach = odd_.size() >= n ? odd_.size() - n + 1 : 0;
        const size_t made = std::min(even_.size(), reach);
        filtered_.resize(made);
        convolve(kernel_.data(), m, odd_.data(), made, filtered_.data());
        for (size_t j = 0; j < made; ++j) {
            filtered_[j] += 0.5f * even_[j];
        }
        const size_t start = out.size();
        out.resize(start + made);
        roundSamples(filtered_.data(), made, out.data() + start);
        even_.erase(even_.begin(), even_.begin() + long(made));
        odd_.erase(odd_.begin(), odd_.begin() + long(made));
    }

    // Doubling: an input's outputs wait for the kSide inputs after it, two
    // outputs each. Halving: an output waits for the odd input 2 kSide - 1
    // after it, kSide - 1 outputs on.
    size_t holdBack() const {
        return size_t(doubling_ ? 2 * kSide : kSide - 1);
    }

  private:
    // Halving: the inputs dealt to their phases, alternating.
    void split(const int16_t* in, size_t count) {
        const size_t first = oddNext_ ? 1 : 0;  // where the even phase starts in `in`
        const size_t evens = count > first ? (count - first + 1) / 2 : 0;
        const size_t odds = count - evens;
        const size_t e0 = even_.size();
        const size_t o0 = odd_.size();
        even_.resize(e0 + evens);
        odd_.resize(o0 + odds);
        for (size_t k = 0; k < evens; ++k) {
            even_[e0 + k] = in[first + 2 * k];
        }
        for (size_t k = 0; k < odds; ++k) {
            odd_[o0 + k] = in[(1 - first) + 2 * k];
        }
        if (count % 2 == 1) {
            oddNext_ = !oddNext_;
        }
    }

    bool doubling_;
    std::vector<float> kernel_;
    std::vector<float> odd_;       // doubling: every input
    std::vector<float> even_;      // halving only
    std::vector<float> filtered_;  // the kernel's outputs of one call
    bool oddNext_ = false;         // halving: the next input's phase
};

Resampler::Resampler(int inRate, int outRate) : inRate_(inRate), outRate_(outRate) {
    if (inRate == outRate) {
        return;
    }
    if (outRate == 2 * inRate || inRate == 2 * outRate) {
        halfBand_ = std::make_unique<HalfBand>(outRate > inRate);
        return;
    }
    int error = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                  static_cast<spx_uint32_t>(outRate), kQuality, &error);
    if (state_ == nullptr) {
        throw std::runtime_error("resampler");
    }
    speex_resampler_skip_zeros(state_);
}

Resampler::~Resampler() {
    if (state_ != nullptr) {
        speex_resampler_destroy(state_);
    }
}

size_t Resampler::holdBack() const {
    if (halfBand_) {
        return halfBand_->holdBack();
    }
    return state_ != nullptr ? size_t(speex_resampler_get_output_latency(state_)) : 0;
}

void Resampler::process(const int16_t* in, size_t count, std::vector<int16_t>& out) {
    if (halfBand_) {
        halfBand_->process(in, count, out);
        return;
    }
    if (state_ == nullptr) {
        out.insert(out.end(), in, in + count);
        return;
    }
    const size_t start = out.size();
    spx_uint32_t outLength = static_cast<spx_uint32_t>(count * outRate_ / inRate_ + 16);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(count);
    out.resize(start + outLength);
    speex_resampler_process_int(state_, 0, in, &inLength, out.data() + start, &outLength);
    out.resize(start + outLength);
}

}  // namespace media

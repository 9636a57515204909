// Rate conversion: tones of the band keep their level and their time,
// what lies above the lower rate's band does not come through, and audio
// fed in pieces comes out as when fed whole. The half-band filter between
// 8 and 16 kHz keeps its figures: flat within 0.01 dB up to 0.43 of the
// lower rate, and 80 dB down from 0.57 of it on, images and aliases alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "platform/media/Resampler.h"
#include "tests/platform/media/AudioAnalysis.h"

namespace {

using media::Resampler;

std::vector<int16_t> toneAt(int rate, double frequency, double seconds) {
    std::vector<int16_t> out(size_t(rate * seconds));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * frequency * double(i) / rate));
    }
    return out;
}

// The level (dB against the input) of the second half of what `in` gives,
// fed 10 ms at a time.
double levelThrough(int inRate, int outRate, const std::vector<int16_t>& in) {
    Resampler r(inRate, outRate);
    std::vector<int16_t> out;
    const size_t piece = size_t(inRate / 100);
    for (size_t at = 0; at + piece <= in.size(); at += piece) {
        r.process(in.data() + at, piece, out);
    }
    const size_t half = out.size() / 2;
    return 20 * std::log10(mediatest::rms(out.data() + half, out.size() - half) /
                           (10000 / std::sqrt(2.0)));
}

struct Conversion {
    int inRate;
    int outRate;
    double frequency;
    double mostDb;   // the level at most...
    double leastDb;  // ...and at least
};

const Conversion conversions[] = {
    {8000, 16000, 300, 0.1, -0.1},         {8000, 16000, 1000, 0.1, -0.1},
    {8000, 16000, 3400, 0.1, -0.1},        {16000, 8000, 1000, 0.1, -0.1},
    {16000, 8000, 3400, 0.1, -0.1},        {16000, 8000, 4600, -70, -HUGE_VAL},
    {16000, 8000, 6000, -70, -HUGE_VAL},   {16000, 32000, 6800, 0.1, -0.1},
    {32000, 16000, 12000, -70, -HUGE_VAL}, {8000, 11025, 1000, 0.5, -0.5},
};

TEST(Resampler, TonesOfTheBandKeepTheirLevelAndOthersDoNotComeThrough) {
    for (const auto& c : conversions) {
        const double db = levelThrough(c.inRate, c.outRate, toneAt(c.inRate, c.frequency, 1.0));
        EXPECT_LE(db, c.mostDb) << c.inRate << " to " << c.outRate << " at " << c.frequency;
        EXPECT_GE(db, c.leastDb) << c.inRate << " to " << c.outRate << " at " << c.frequency;
    }
}

TEST(Resampler, AnImpulseKeepsItsTimeAndPiecesGiveWhatTheWholeGives) {
    for (const auto& [inRate, outRate] : {std::pair{8000, 16000}, std::pair{16000, 8000}}) {
        std::vector<int16_t> in(size_t(inRate / 10), 0);
        in[size_t(inRate / 100)] = 16000;  // at 10 ms
        Resampler whole(inRate, outRate);
        std::vector<int16_t> once;
        whole.process(in.data(), in.size(), once);
        ASSERT_GT(once.size(), size_t(outRate / 50));
        size_t peak = 0;
        for (size_t i = 0; i < once.size(); ++i) {
            peak = std::abs(once[i]) > std::abs(once[peak]) ? i : peak;
        }
        EXPECT_EQ(peak, size_t(outRate / 100)) << inRate << " to " << outRate;
        Resampler pieces(inRate, outRate);
        std::vector<int16_t> inPieces;
        for (size_t at = 0; at < in.size(); at += 7) {
            pieces.process(in.data() + at, std::min<size_t>(7, in.size() - at), inPieces);
        }
        EXPECT_EQ(inPieces, once) << inRate << " to " << outRate;
    }
}

// The amplitude of the tone of `frequency` in the middle second half of
// `x` (at `rate`): the Hann-windowed transform at that very frequency, so
// that a tone between the bins is measured whole.
double amplitudeAt(const std::vector<int16_t>& x, int rate, double frequency) {
    const size_t from = x.size() / 4;
    const size_t n = x.size() / 2;
    std::complex<double> sum = 0;
    double weights = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        const double phase = -2 * M_PI * frequency * double(from + i) / rate;
        sum += w * double(x[from + i]) * std::polar(1.0, phase);
        weights += w;
    }
    return 2 * std::abs(sum) / weights;
}

std::vector<int16_t> through(int inRate, int outRate, const std::vector<int16_t>& in) {
    Resampler r(inRate, outRate);
    std::vector<int16_t> out;
    const size_t piece = size_t(inRate / 100);
    for (size_t at = 0; at + piece <= in.size(); at += piece) {
        r.process(in.data() + at, piece, out);
    }
    return out;
}

TEST(Resampler, TheHalfBandFilterIsFlatInItsBandAndEightyDecibelsDownBeyondIt) {
    constexpr double kInput = 10000;  // toneAt's amplitude
    constexpr double kFlatDb = 0.01;
    constexpr double kDownDb = -80;
    struct Case {
        int inRate;
        int outRate;
        double frequency;  // of the tone in
        double heardAt;    // where it comes out
        bool passes;       // in the band: kept; else down by kDownDb at least
    };
    const Case cases[] = {
        // Doubling: the tone kept, its image above 4 kHz not there.
        {8000, 16000, 203, 203, true},
        {8000, 16000, 997, 997, true},
        {8000, 16000, 2011, 2011, true},
        {8000, 16000, 3001, 3001, true},
        {8000, 16000, 3440, 3440, true},
        {8000, 16000, 997, 8000 - 997, false},
        {8000, 16000, 2011, 8000 - 2011, false},
        {8000, 16000, 3440, 8000 - 3440, false},
        // Halving: the band kept, what lies above it not folded into it.
        {16000, 8000, 997, 997, true},
        {16000, 8000, 3440, 3440, true},
        {16000, 8000, 4560, 8000 - 4560, false},
        {16000, 8000, 5003, 8000 - 5003, false},
        {16000, 8000, 6007, 8000 - 6007, false},
        {16000, 8000, 7499, 8000 - 7499, false},
    };
    for (const auto& c : cases) {
        const auto out = through(c.inRate, c.outRate, toneAt(c.inRate, c.frequency, 1.0));
        const double db = 20 * std::log10(amplitudeAt(out, c.outRate, c.heardAt) / kInput);
        if (c.passes) {
            EXPECT_NEAR(db, 0.0, kFlatDb)
                << c.inRate << " to " << c.outRate << " at " << c.frequency;
        } else {
            EXPECT_LE(db, kDownDb) << c.inRate << " to " << c.outRate << ": " << c.frequency
                                   << " heard at " << c.heardAt;
        }
    }
}

// What a fresh converter holds back is what it says it holds back, from its
// first 10 ms on: the output of every call so far is the input's share less
// holdBack().
TEST(Resampler, TheOutputRunsBehindTheInputByWhatItHoldsBack) {
    const struct {
        int inRate;
        int outRate;
        int holdBack;  // -1: only as it reports it (speexdsp's filter)
    } cases[] = {
        {16000, 8000, 19},  {8000, 16000, 40}, {16000, 32000, 40},
        {32000, 16000, 19}, {16000, 16000, 0}, {16000, 48000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate);
        Resampler r(c.inRate, c.outRate);
        if (c.holdBack >= 0) {
            EXPECT_EQ(r.holdBack(), size_t(c.holdBack));
        }
        const auto in = toneAt(c.inRate, 440, 0.1);
        const size_t piece = size_t(c.inRate / 100);
        std::vector<int16_t> out;
        for (size_t frames = 1; frames * piece <= in.size(); ++frames) {
            r.process(in.data() + (frames - 1) * piece, piece, out);
            EXPECT_EQ(out.size() + r.holdBack(), frames * size_t(c.outRate / 100)) << frames;
        }
    }
}

// The bits of what the half-band filter gives, as a fingerprint (FNV-1a
// over the samples): the filter is worked out in float, in vector lanes of
// whatever width the processor has, and any way of working it must give
// every sample as the plain order of its sums does. The fingerprints are
// those of that plain order (outputs of the filter as first written, on
// x86-64, where no product is fused into its sum).
uint64_t fingerprint(const std::vector<int16_t>& x) {
    uint64_t h = 1469598103934665603ull;
    for (int16_t s : x) {
        h = (h ^ uint16_t(s)) * 1099511628211ull;
    }
    return h;
}

TEST(Resampler, TheHalfBandFilterGivesTheSamplesOfItsPlainOrderToTheBit) {
    // Full-scale noise (outputs beyond the range clamped), a tone and a
    // single click, fed in pieces of several lengths so that every width
    // of lanes and the sample-by-sample rest all take their share.
    std::vector<int16_t> noise(4000);
    uint32_t seed = 12345;
    for (auto& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(seed >> 16);
    }
    std::vector<int16_t> tone = toneAt(8000, 1234.5, 0.5);
    std::vector<int16_t> click(1000, 0);
    click[500] = -32768;
    const struct {
        const std::vector<int16_t>* in;
        size_t piece;
        bool doubling;
        uint64_t expected;
    } cases[] = {
        {&noise, 80, true, 0x93b4c83f7ed60596},  {&noise, 7, true, 0x93b4c83f7ed60596},
        {&noise, 333, true, 0x93b4c83f7ed60596}, {&tone, 80, true, 0x66c6d5417f6900b4},
        {&click, 160, true, 0x1c6918878d9c3d4b}, {&noise, 160, false, 0x8e8573d4c8801118},
        {&noise, 13, false, 0x8e8573d4c8801118}, {&tone, 320, false, 0x34d4dd49b04b9de4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "piece " << c.piece << (c.doubling ? " up" : " down"));
        Resampler r(c.doubling ? 8000 : 16000, c.doubling ? 16000 : 8000);
        std::vector<int16_t> out;
        for (size_t at = 0; at < c.in->size(); at += c.piece) {
            r.process(c.in->data() + at, std::min(c.piece, c.in->size() - at), out);
        }
#if defined(__x86_64__)
        EXPECT_EQ(fingerprint(out), c.expected) << std::hex << "0x" << fingerprint(out);
#endif
    }
}

}  // namespace

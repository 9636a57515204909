// Rate conversion: tones of the band keep their level and their time,
// what lies above the lower rate's band does not come through, and audio
// fed in pieces comes out as when fed whole.

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace

// What a decoder plays around a lost packet: the concealment in its place
// and the packets after it stay near the level of the sound before, for
// every voice codec. Speex's dip after a loss is the library's own (it
// rebuilds its gain memories over some 100 ms); G.729 and AMR conceal on
// our side, as their libraries' erasures leave some 60 ms near silent: a
// voiced sound with 5 % of its packets lost keeps its level in nearly
// every 100 ms window. A concealment that played silence or a frame read
// as bad bits would fall 30 dB or more.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <random>

#include "platform/media/Codecs.h"
#include "tests/platform/media/AudioAnalysis.h"

namespace {

using namespace media;

const CodecDescription& codecOf(const char* name, int rate) {
    for (const auto& d : codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0 && d.inst.plfreq == rate) {
            return d;
        }
    }
    ADD_FAILURE() << name;
    return codecList().front();
}

struct ConcealCase {
    const char* name;
    int rate;
    // The deepest the 10 ms windows of the 60 ms from a loss may fall below
    // the level before it.
    double deepestDb;
};

class ConcealmentTest : public ::testing::TestWithParam<ConcealCase> {};

double levelDb(const std::vector<int16_t>& pcm, size_t from, size_t count) {
    return 20 * std::log10(std::max(1.0, mediatest::rms(pcm.data() + from, count)));
}

TEST_P(ConcealmentTest, TheLevelHoldsAcrossALostPacket) {
    const auto c = GetParam();
    const CodecDescription& d = codecOf(c.name, c.rate);
    const size_t packet = size_t(c.rate) / 50;  // 20 ms
    const size_t window = packet / 2;
    const auto tone = mediatest::sine(c.rate, 1000, 8000, 2.0);
    auto encoder = makeEncoder(d, d.inst.rate);
    auto decoder = makeDecoder(d);
    constexpr int kLost[] = {40, 65};
    std::vector<int16_t> played;
    for (size_t k = 0; (k + 1) * packet <= tone.size(); ++k) {
        std::vector<uint8_t> payload;
        encoder->encode(tone.data() + k * packet, packet, payload);
        if (std::find(std::begin(kLost), std::end(kLost), int(k)) != std::end(kLost)) {
            decoder->conceal(packet, played);
        } else {
            ASSERT_TRUE(decoder->decode(payload.data(), payload.size(), played));
        }
    }
    for (int lost : kLost) {
        const size_t start = size_t(lost) * packet;
        const double steady = levelDb(played, start - 5 * packet, 5 * packet);
        double deepest = 0;
        for (size_t w = 1; w < 8; ++w) {  // from 10 ms into the lost packet
            deepest = std::max(deepest, steady - levelDb(played, start + w * window, window));
        }
        EXPECT_LT(deepest, c.deepestDb) << "after packet " << lost;
        // 200 ms on, the level is back.
        EXPECT_NEAR(levelDb(played, start + 10 * packet, 2 * packet), steady, 4.0);
    }
}

// A pitch gliding about 150 Hz with its harmonics, in syllables.
std::vector<int16_t> voiced(int rate, double seconds) {
    std::vector<int16_t> out(size_t(rate * seconds));
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (150 + 20 * std::sin(2 * M_PI * 2 * t)) / rate;
        const double envelope = 0.3 + 0.7 * std::fabs(std::sin(2 * M_PI * 1.5 * t));
        double v = 0;
        for (int h = 1; h <= 10; ++h) {
            v += 1500.0 / h * std::sin(h * phase + h);
        }
        out[i] = static_cast<int16_t>(v * envelope);
    }
    return out;
}

// Of 30 s with 5 % of the packets lost (a fixed draw), the 100 ms windows
// 10 dB or more under the sound sent.
TEST(ConcealmentShareTest, FewWindowsGoQuietAtFivePercentLoss) {
    for (const char* name : {"G729", "AMR"}) {
        const CodecDescription& d = codecOf(name, 8000);
        const size_t packet = 160;
        const auto sound = voiced(8000, 30.0);
        std::mt19937 draw(3);
        auto encoder = makeEncoder(d, d.inst.rate);
        auto decoder = makeDecoder(d);
        std::vector<int16_t> played;
        for (size_t k = 0; (k + 1) * packet <= sound.size(); ++k) {
            std::vector<uint8_t> payload;
            encoder->encode(sound.data() + k * packet, packet, payload);
            if (draw() % 100 < 5) {
                decoder->conceal(packet, played);
            } else {
                ASSERT_TRUE(decoder->decode(payload.data(), payload.size(), played)) << name;
            }
        }
        size_t windows = 0;
        size_t quiet = 0;
        for (size_t w = 8000; w + 800 <= played.size(); w += 800, ++windows) {
            quiet += levelDb(played, w, 800) <= levelDb(sound, w, 800) - 10 ? 1 : 0;
        }
        EXPECT_LT(double(quiet) / double(windows), 0.01)
            << name << ": " << quiet << " of " << windows << " windows quiet";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ConcealmentTest,
                         ::testing::Values(ConcealCase{"PCMU", 8000, 7},
                                           ConcealCase{"G729", 8000, 22},
                                           ConcealCase{"AMR", 8000, 15},
                                           ConcealCase{"SPEEX", 8000, 20},
                                           ConcealCase{"SPEEX", 16000, 20}),
                         [](const auto& info) {
                             return std::string(info.param.name) + std::to_string(info.param.rate);
                         });

}  // namespace

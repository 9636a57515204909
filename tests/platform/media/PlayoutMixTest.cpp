// The playout mix: the channels without a pan are summed once for both
// sides and the panned ones on their own sides, and what the device gets
// is what it got when every channel added itself to each side in turn:
// each side the sum, in the channels' order, of every channel's sound times
// its pan, times the speaker's gain, clamped. Where that order cannot be
// kept (panned and even channels both more than one) a sample may round the
// other way: within one step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Channel.h"
#include "platform/media/FileSource.h"
#include "platform/media/Sample.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace media;

class PlayoutMixTest : public testsupport::OsFixture {};

struct Source {
    double frequency;
    float left;
    float right;
};

TEST_F(PlayoutMixTest, EachSideIsTheSumOfTheChannelsTimesTheirPansAsAddedInTurn) {
    constexpr int kFrames = 6;
    const struct {
        const char* what;
        std::vector<Source> sources;
        float gain;
        int tolerance;  // in steps of the output
    } cases[] = {
        {"one channel", {{440, 1, 1}}, 1.0f, 0},
        {"two even channels, louder than the range together",
         {{440, 1, 1}, {700, 0.5f, 0.5f}},
         0.5f,
         0},
        {"an even channel and a panned one", {{440, 1, 1}, {1300, 0.25f, 0.75f}}, 1.0f, 0},
        {"even and panned channels, more than one of each",
         {{440, 1, 1}, {700, 0, 1}, {1300, 0.3f, 0.9f}, {2100, 0.7f, 0.7f}},
         0.8f,
         1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<int16_t>> sounds;
        std::vector<std::unique_ptr<mediatest::BytesStream>> streams;
        std::vector<std::unique_ptr<Channel>> channels;
        for (const Source& s : c.sources) {
            sounds.push_back(mediatest::sine(kEngineRate, s.frequency, 20000, 0.1));
            const std::string path = root + "/sound" + std::to_string(n++) + ".wav";
            mediatest::writeWavFile(path, kEngineRate, sounds.back());
            streams.push_back(std::make_unique<mediatest::BytesStream>(mediatest::fileBytes(path)));
            channels.push_back(std::make_unique<Channel>(int(channels.size()), ChannelSettings{}));
            Channel& ch = *channels.back();
            ch.setPlaying(true);
            ch.setPan(s.left, s.right);
            ASSERT_EQ(ch.startFileLocally(streams.back().get(), kFileFormatWav, 1.0f, 0, 0), 0);
        }
        for (size_t f = 0; f < size_t(kFrames); ++f) {
            PlayoutMix mix;
            for (auto& ch : channels) {
                ch->playout(int64_t(f) * kFrameMs, mix);
            }
            int16_t out[2 * kFrameSamples];
            mix.write(c.gain, out);
            for (size_t i = 0; i < kFrameSamples; ++i) {
                float left = 0;
                float right = 0;
                for (size_t k = 0; k < c.sources.size(); ++k) {
                    const float v = float(sounds[k][f * kFrameSamples + i]);
                    left += v * c.sources[k].left;
                    right += v * c.sources[k].right;
                }
                ASSERT_LE(std::abs(out[2 * i] - clampToSample(left * c.gain)), c.tolerance)
                    << "frame " << f << " sample " << i;
                ASSERT_LE(std::abs(out[2 * i + 1] - clampToSample(right * c.gain)), c.tolerance)
                    << "frame " << f << " sample " << i;
            }
        }
    }
}

}  // namespace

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
#include "platform/media/G711.h"
#include "platform/media/Rtp.h"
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

// A received frame (no file) is mixed from its samples as the channel
// plays them (lastPlayout): what the device gets is their sum times the
// pans, in the channels' order, to the bit.
TEST_F(PlayoutMixTest, ReceivedFramesAreMixedAsTheyPlay) {
    const Source sources[] = {{440, 0.6f, 0.6f}, {1300, 0.2f, 0.9f}};
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::vector<int16_t>> tones;
    for (const Source& s : sources) {
        channels.push_back(std::make_unique<Channel>(int(channels.size()), ChannelSettings{}));
        channels.back()->setListening(true, 0);
        channels.back()->setPlaying(true);
        channels.back()->setPan(s.left, s.right);
        tones.push_back(mediatest::sine(8000, s.frequency, 30000, 1.0));
    }
    constexpr size_t kPacket = 160;  // 20 ms at 8 kHz
    size_t frames = 0;
    for (int64_t now = 0; now < 600; now += kFrameMs) {
        if (now % 20 == 0) {
            for (size_t c = 0; c < channels.size(); ++c) {
                const size_t n = size_t(now / 20);
                RtpHeader h;
                h.payloadType = 0;  // PCMU
                h.sequence = uint16_t(n);
                h.timestamp = uint32_t(n * kPacket);
                h.ssrc = 0x1000 + uint32_t(c);
                std::vector<uint8_t> payload(kPacket);
                for (size_t i = 0; i < kPacket; ++i) {
                    payload[i] = g711::linearToUlaw(tones[c][n * kPacket + i]);
                }
                std::vector<uint8_t> packet;
                writeRtp(h, payload.data(), payload.size(), packet);
                ASSERT_EQ(channels[c]->receivedRtp(packet.data(), packet.size(), now), 0);
            }
        }
        PlayoutMix mix;
        float left[kFrameSamples] = {};
        float right[kFrameSamples] = {};
        bool heard = false;
        for (size_t c = 0; c < channels.size(); ++c) {
            channels[c]->playout(now, mix);
            int16_t mono[kFrameSamples];
            channels[c]->lastPlayout(mono);
            for (size_t i = 0; i < kFrameSamples; ++i) {
                left[i] += float(mono[i]) * sources[c].left;
                right[i] += float(mono[i]) * sources[c].right;
                heard = heard || mono[i] != 0;
            }
        }
        int16_t out[2 * kFrameSamples];
        mix.write(0.9f, out);
        for (size_t i = 0; i < kFrameSamples; ++i) {
            ASSERT_EQ(out[2 * i], clampToSample(left[i] * 0.9f)) << "at " << now << " ms, " << i;
            ASSERT_EQ(out[2 * i + 1], clampToSample(right[i] * 0.9f))
                << "at " << now << " ms, " << i;
        }
        frames += heard ? 1 : 0;
    }
    EXPECT_GT(frames, size_t(40));  // the tones played, not only silence
}

}  // namespace

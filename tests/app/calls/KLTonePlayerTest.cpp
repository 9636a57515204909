// The keypad's tones: one period of samples, the mix of a key's two tones
// at a quarter of full scale on both channels, silence with nothing to
// play, and the player's start and stop over the null sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/calls/KLKeypadViewController.h"
#include "app/calls/KLTonePlayer.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

class KLTonePlayerTest : public CallsFixture {
  protected:
    static KLTonePlayer::ToneList keyTones(int32_t key) {
        return {KLTone::toneWithFrequency(KLKeypadViewController::rowToneOfKey(key)),
                KLTone::toneWithFrequency(KLKeypadViewController::columnToneOfKey(key))};
    }
    static media::SoundStream::Buffer buffer() {
        media::SoundStream::Buffer b;
        // Every sample starts at 1234, so a buffer that fillBuffer left untouched can't pass for
        // silence. There are two samples per frame, one for each channel, and byteSize is left for
        // fillBuffer to set.
        b.samples.assign(KLTonePlayer::kFramesPerBuffer * 2, 1234);
        return b;
    }
};

TEST_F(KLTonePlayerTest, AToneKeepsOnePeriodTruncatedAndStartsWithItsSecondSample) {
    KLTone tone(697);
    // 44100 / 697 is 63.27 samples a period, and the fraction is cut off to give 63.
    ASSERT_EQ(tone.numberOfSamples(), 63);
    const double period = 44100.0 / 697.0;
    // The sine is spaced by the untruncated 63.27, not by 63. Index 62 tells them apart: about
    // -0.126 with 63.27 against -0.100 with 63, far beyond the tolerance.
    for (int i : {0, 1, 15, 62}) {
        EXPECT_NEAR(tone.samples()[static_cast<size_t>(i)],
                    std::sin(2 * std::numbers::pi * i / period), 1e-5)
            << i;
    }
    EXPECT_FLOAT_EQ(tone.nextSample(), tone.samples()[1]);
    // One call above and 61 here bring the tone to index 62, the last sample, so the next call has
    // to wrap round to index 0.
    for (int i = 2; i < 63; ++i) {
        tone.nextSample();
    }
    EXPECT_FLOAT_EQ(tone.nextSample(), tone.samples()[0]);
    EXPECT_TRUE(tone == KLTone(697));
    tone.setFrequency(0);
    EXPECT_EQ(tone.numberOfSamples(), 0);
    // With no samples left, nextSample has to answer 0 instead of reading from an empty list.
    EXPECT_EQ(tone.nextSample(), 0);
    EXPECT_EQ(KLTone(-5).numberOfSamples(), 0);
}

TEST_F(KLTonePlayerTest, AKeysMixPeaksNearAQuarterOfFullScaleOnBothChannels) {
    for (int32_t key : {1, 5, 11, 12}) {
        const KLTonePlayer::ToneList tones = keyTones(key);
        auto b = buffer();
        KLTonePlayer::fillBuffer(&tones, 0.25f, b);
        EXPECT_EQ(b.byteSize, KLTonePlayer::kBytesPerBuffer);
        int peak = 0;
        bool same = true;
        for (size_t frame = 0; frame < KLTonePlayer::kFramesPerBuffer; ++frame) {
            same = same && b.samples[frame * 2] == b.samples[frame * 2 + 1];
            peak = std::max(peak, std::abs(static_cast<int>(b.samples[frame * 2])));
        }
        EXPECT_TRUE(same) << key;
        // 0.25 * 32767 is 8191.75, cut to 8191. Two tones added without being scaled down together
        // would go well past this, and a peak under about 7372 would mean the mix is too quiet.
        EXPECT_LE(peak, 8191) << key;
        EXPECT_GE(peak, 8191 * 0.9) << key;
    }
}

TEST_F(KLTonePlayerTest, NothingAudibleToPlayWritesSilence) {
    const KLTonePlayer::ToneList silent = {KLTone::toneWithFrequency(0)};
    // The cast gives both entries one type, which the braced list needs. A null list and a list
    // whose only tone has no samples must both end in silence.
    for (const KLTonePlayer::ToneList* tones :
         {static_cast<const KLTonePlayer::ToneList*>(nullptr), &silent}) {
        auto b = buffer();
        KLTonePlayer::fillBuffer(tones, 0.25f, b);
        EXPECT_EQ(b.byteSize, KLTonePlayer::kBytesPerBuffer);
        EXPECT_TRUE(
            std::all_of(b.samples.begin(), b.samples.end(), [](int16_t s) { return s == 0; }));
    }
}

TEST_F(KLTonePlayerTest, PlayingAKeyStreamsItUntilItsOwnStop) {
    KLTonePlayer player;
    ASSERT_EQ(streams.size(), 1u);
    media::NullSoundStream& stream = *streams.front();
    player.addTones(keyTones(5), "5");
    player.addTones(keyTones(9), "9");
    // A key registered with an empty list counts as having nothing to play, so playForKey leaves
    // the stream stopped.
    player.addTones({}, "1");
    player.playForKey("1");
    EXPECT_FALSE(player.isPlaying());

    player.playForKey("5");
    EXPECT_TRUE(stream.isRunning());
    EXPECT_EQ(stream.queuedBuffers(), 2u);
    // Three buffers finish within 300 ms of the manual clock, and the queue still holds two
    // because each finished buffer is filled and queued again.
    advance(std::chrono::milliseconds(300));
    EXPECT_EQ(stream.buffersPlayed(), 3u);
    EXPECT_EQ(stream.queuedBuffers(), 2u);
    // Stopping a key that isn't the one playing must leave the stream running.
    player.stop("9");
    EXPECT_TRUE(stream.isRunning());
    player.stop("5");
    EXPECT_FALSE(stream.isRunning());
    EXPECT_FALSE(player.isPlaying());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(stream.buffersPlayed(), 3u);
    // What was played is the mix, never silence.
    EXPECT_EQ(stream.played().size(), 3 * KLTonePlayer::kFramesPerBuffer * 2);
    EXPECT_NE(*std::max_element(stream.played().begin(), stream.played().end()), 0);

    // Another key replaces the one playing; removing it stops it.
    player.playForKey("5");
    player.playForKey("9");
    // The three starts are "5" twice and then "9": changing key starts the stream anew, and the
    // empty key "1" added none.
    EXPECT_EQ(stream.starts(), 3u);
    player.removeTonesForKey("9");
    EXPECT_FALSE(stream.isRunning());
    player.playForKey("9");
    EXPECT_FALSE(player.isPlaying());
}

}  // namespace

/*
 * Checks how loudness is reported on a scale of 0 to 9, first on the meter alone, then through a
 * whole engine. The first tests feed peaks and frames of samples straight in. The engine tests
 * write microphone files, run two engines joined in a loopback call frame by frame, and then query
 * levels through the volume interface. What one side's microphone holds is expected as input level
 * there and as output level on the other side, so each tone is checked at both ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/media/LevelMeter.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace mediatest;

TEST(LevelMeterTest, PeaksMapToTheSpeechScale) {
    struct Case {
        int peak;
        // The scale is not linear: a peak of 104 still gives 0 and 200 gives 1, while 17400
        // already gives 8. The last case, 32768, is the magnitude of the lowest 16-bit sample, one
        // more than int16_t can hold as a positive value, hence the int.
        unsigned level;
    };
    // -inf, -50, -44.3, -22.5, -19.5, -5.5, -0.8 and 0 dBFS.
    for (const Case c : {Case{0, 0}, Case{104, 0}, Case{200, 1}, Case{2459, 5}, Case{3474, 6},
                         Case{17400, 8}, Case{30000, 9}, Case{32768, 9}}) {
        EXPECT_EQ(media::speechLevelOfPeak(c.peak), c.level) << "peak " << c.peak;
    }
}

TEST(LevelMeterTest, AWindowSetsTheLevelAndTheHighestStays) {
    media::LevelMeter meter;
    // Negative samples, so the meter must take the magnitude: 30000 is level 9 in the table above.
    const std::vector<int16_t> loud(160, -30000);
    const std::vector<int16_t> quiet(160, 0);
    for (int i = 0; i < media::kLevelWindowFrames - 1; ++i) {
        meter.add(loud.data(), loud.size());
    }
    EXPECT_EQ(meter.level(), 0u);  // the window is not full yet
    // The quiet frame completes the window, yet the level is 9: a window reports its highest peak,
    // not its last frame. The next window is all quiet and brings the level to 0, while the
    // maximum stays.
    meter.add(quiet.data(), quiet.size());
    EXPECT_EQ(meter.level(), 9u);
    for (int i = 0; i < media::kLevelWindowFrames; ++i) {
        meter.add(quiet.data(), quiet.size());
    }
    EXPECT_EQ(meter.level(), 0u);
    EXPECT_EQ(meter.maxLevel(), 9u);
}

class EngineLevelTest : public testsupport::OsFixture {};

TEST_F(EngineLevelTest, TheEngineMetersTheMicrophoneAndThePlayout) {
    // A: a loud tone for one second, then silence; B: a tone at -22.5 dBFS.
    std::vector<int16_t> loud = sine(8000, 1000, 30000, 1.0);
    // One second of tone is 8000 samples; the resize pads it with zeros to four seconds.
    loud.resize(4 * 8000, 0);
    const std::string micA = root + "/mic-a.wav";
    const std::string micB = root + "/mic-b.wav";
    writeWavFile(micA, 8000, loud);
    writeWavFile(micB, 8000, sine(8000, 600, 2459, 4.0));
    LoopbackCall call(root, micA, micB);
    call.start(codecNamed("PCMU", 8000));
    call.run(300);

    struct Levels {
        unsigned input = 0, output = 0, maxInput = 0, maxOutput = 0;
    };
    auto levels = [](CallSide& side) {
        Levels l;
        EXPECT_EQ(side.volume->GIPSVE_GetSpeechInputLevel(l.input), 0);
        EXPECT_EQ(side.volume->GIPSVE_GetSpeechOutputLevel(side.channel, l.output), 0);
        EXPECT_EQ(side.volume->GIPSVE_GetMaxSpeechLevels(side.channel, l.maxInput, l.maxOutput), 0);
        return l;
    };
    const Levels a = levels(call.a);
    const Levels b = levels(call.b);
    // A has gone quiet, but its tone stays the highest of the call.
    EXPECT_EQ(a.input, 0u);
    EXPECT_EQ(a.maxInput, 9u);
    EXPECT_EQ(b.output, 0u);
    EXPECT_GE(b.maxOutput, 8u);
    // B's tone, heard by A after the codec.
    EXPECT_EQ(b.input, 5u);
    EXPECT_EQ(b.maxInput, 5u);
    EXPECT_NEAR(a.output, 5u, 1u);
    EXPECT_NEAR(a.maxOutput, 5u, 1u);

    unsigned level = 0;
    // The call made one channel on this engine, so an id 7 above it names none and both queries
    // must return -1.
    EXPECT_EQ(call.a.volume->GIPSVE_GetSpeechOutputLevel(call.a.channel + 7, level), -1);
    unsigned input = 0;
    EXPECT_EQ(call.a.volume->GIPSVE_GetMaxSpeechLevels(call.a.channel + 7, input, level), -1);
    call.finish();
}

TEST_F(EngineLevelTest, ASilentMicrophoneIsLevelZero) {
    const std::string mic = root + "/mic.wav";
    writeWavFile(mic, 8000, std::vector<int16_t>(2 * 8000, 0));
    LoopbackCall call(root, mic, mic);
    call.start(codecNamed("PCMU", 8000));
    call.run(100);
    for (CallSide* side : {&call.a, &call.b}) {
        // Starting at 9 makes the zeros below prove that the calls wrote their results.
        unsigned input = 9;
        unsigned output = 9;
        ASSERT_EQ(side->volume->GIPSVE_GetMaxSpeechLevels(side->channel, input, output), 0);
        EXPECT_EQ(input, 0u);
        EXPECT_EQ(output, 0u);
        ASSERT_EQ(side->volume->GIPSVE_GetSpeechInputLevel(input), 0);
        EXPECT_EQ(input, 0u);
    }
    call.finish();
}

}  // namespace

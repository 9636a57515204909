// The short-sound output: the bundle's sound files read, the null sink's
// record of what it was asked to play, its volume listeners, and the choice
// of the null sink where no sound server runs.

#include "platform/media/SoundOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/os/Bundle.h"
#include "platform/os/Files.h"

namespace {

using media::NullSoundOutput;

TEST(SoundOutputTest, TheBundlesSoundsAreShortMonoSounds) {
    for (const char* name : {"login", "logout", "send_message", "receive_message", "jolt"}) {
        const std::string path = os::Bundle::main().pathForResource(name, "aif");
        ASSERT_FALSE(path.empty()) << name;
        const auto sound = media::readSoundFile(path);
        ASSERT_TRUE(sound) << name;
        EXPECT_EQ(sound->channels, 1) << name;
        EXPECT_EQ(sound->rate, 22050) << name;
        EXPECT_GT(sound->seconds(), 0.05) << name;
        EXPECT_LT(sound->seconds(), 1.0) << name;
        int peak = 0;
        for (int16_t s : sound->samples) {
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        EXPECT_GT(peak, 3000) << name;   // not silence
        EXPECT_LT(peak, 32767) << name;  // not clipped
    }
}

TEST(SoundOutputTest, TheNullSinkRecordsWhatItPlaysAndCallsBackEveryTime) {
    const std::string folder = os::makeTemporaryDirectory("zelvo-sounds");
    const std::string damaged = os::joinPath(folder, "damaged.aif");
    ASSERT_TRUE(os::writeFileAtomically(damaged, "FORM....AIFFnot really"));
    const std::string jolt = os::Bundle::main().pathForResource("jolt", "aif");

    NullSoundOutput sink;
    int done = 0;
    EXPECT_TRUE(sink.play(jolt, [&] { ++done; }));
    sink.vibrate();
    EXPECT_FALSE(sink.play(damaged, [&] { ++done; }));
    EXPECT_FALSE(sink.play(os::joinPath(folder, "missing.aif"), [&] { ++done; }));
    EXPECT_EQ(done, 3);
    const auto played = sink.played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].path, jolt);
    EXPECT_FALSE(played[0].vibration);
    EXPECT_NEAR(played[0].seconds, 0.31, 0.01);
    EXPECT_TRUE(played[1].vibration);
    sink.clear();
    EXPECT_TRUE(sink.played().empty());
    os::removeTree(folder);
}

TEST(SoundOutputTest, VolumeListenersHearEveryChangeUntilRemoved) {
    NullSoundOutput sink;
    EXPECT_FLOAT_EQ(sink.outputVolume(), 1.0f);
    std::vector<float> heard;
    const int id = sink.addVolumeListener([&](float v) { heard.push_back(v); });
    sink.setOutputVolume(0.25f);
    sink.setOutputVolume(3.0f);  // kept within 0 to 1
    sink.removeVolumeListener(id);
    sink.setOutputVolume(0.5f);
    EXPECT_EQ(heard, (std::vector<float>{0.25f, 1.0f}));
    EXPECT_FLOAT_EQ(sink.outputVolume(), 0.5f);
}

TEST(SoundOutputTest, WithoutASoundServerTheNullSinkIsChosen) {
    const char* before = std::getenv("PULSE_SERVER");
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    const std::string folder = os::makeTemporaryDirectory("zelvo-no-server");
    ::setenv("PULSE_SERVER", ("unix:" + os::joinPath(folder, "none")).c_str(), 1);
    EXPECT_EQ(media::makePulseSoundOutput(), nullptr);
    const auto output = media::makeSoundOutput();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->name(), "null");
    saved ? ::setenv("PULSE_SERVER", saved->c_str(), 1) : ::unsetenv("PULSE_SERVER");
    os::removeTree(folder);
}

}  // namespace

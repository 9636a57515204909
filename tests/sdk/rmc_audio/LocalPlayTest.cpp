// Local play pins: a WAV and an MP3 played to the speaker from data the
// owner serves, with their position and end reports on the main loop.

#include <gtest/gtest.h>

#include "platform/media/Engine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/local_play.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

// Each test gets a channel opened on the fixture's record, with `owner` registered for its
// reports. `owner` is a member because the channel keeps its address until TearDown closes it.
class LocalPlayTest : public RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        h = open_channel(record(), owner);
    }
    void TearDown() override {
        close_channel(h);
        RmcAudioFixture::TearDown();
    }
    // The order of calls matters. The pin must exist before its bytes can be served, since `owner`
    // files them under the pin, and the bytes must be there before the start, because reads for an
    // unserved pin are left unanswered. An error report also ends the wait, so a pin that fails to
    // start is returned for the test to examine.
    tag_pin_dummy* play(int format, const std::vector<uint8_t>& bytes, int interval) {
        const rmc_audio_input_pin_info info{format, int(bytes.size()), 0, interval, 1.0f, false};
        tag_pin_dummy* pin = rmc_audio_create_local_play_pin(h, &info);
        EXPECT_NE(pin, nullptr);
        owner.serve(pin, bytes);
        rmc_audio_pin_start(h, pin);
        EXPECT_TRUE(owner.wait_for([&] {
            return !owner.events(rmc_pin_event_started, pin).empty() ||
                   !owner.events(rmc_pin_event_error, pin).empty();
        }));
        return pin;
    }
    // The level of what the engine channel plays after `frames` frames.
    unsigned level(int channel, int frames) {
        GIPSVoiceEngine* e = engine_of(h).engine;
        // No sound moves unless frames are driven here, so some callers use this only to play data
        // out and ignore the level returned.
        e->impl().driveFrames(frames);
        GIPSVEVolumeControl* vol = GIPSVEVolumeControl::GetInterface(e);
        unsigned l = 0;
        EXPECT_EQ(vol->GIPSVE_GetSpeechOutputLevel(channel, l), 0);
        vol->Release();
        return l;
    }
    std::vector<std::vector<int>> positions(tag_pin_dummy* pin) {
        std::vector<std::vector<int>> out;
        for (const pin_event& e : owner.events(rmc_pin_event_stream_position, pin)) {
            out.push_back(e.values);
        }
        return out;
    }
    std::size_t ends(tag_pin_dummy* pin) {
        return owner.events(rmc_pin_event_end_of_stream, pin).size();
    }

    pin_owner owner;
    tag_service_handle* h = nullptr;
};

TEST_F(LocalPlayTest, AWavPlaysWithPositionsAndItsEnd) {
    tag_pin_dummy* pin = play(rmc_audio_format_wav, wav_bytes(sine(16000, 800, 1.0), 16000), 1000);
    // The pin plays on an engine channel of its own, so the level is read there and not on the
    // service's channel. The cast is unchecked and has to match the format given to play().
    const int ch =
        static_cast<rmc_audio::pin::local_play_wav*>(rmc_audio::pin::pin_root::from_handle(pin))
            ->own_channel();
    // The first position is one interval ahead, at once.
    EXPECT_EQ(positions(pin), (std::vector<std::vector<int>>{{1000, 0}}));
    EXPECT_GE(level(ch, 50), 6u);
    EXPECT_EQ(ends(pin), 0u);

    level(ch, 60);  // the data is played out
    // After these 50 ms another 950 ms make up the full interval of 1000, which is when the second
    // position, 2000, falls due.
    advance(std::chrono::milliseconds(50));
    EXPECT_EQ(ends(pin), 1u);
    advance(std::chrono::milliseconds(950));
    EXPECT_EQ(positions(pin), (std::vector<std::vector<int>>{{1000, 0}, {2000, 0}}));
    EXPECT_GT(ends(pin), 1u);  // repeated until the owner stops the pin

    EXPECT_TRUE(rmc_audio_pin_stop(h, pin));
    // Reports already on their way are let in before the count is taken, so a larger count later
    // can only mean a report made after the stop.
    pump();
    const std::size_t reported = owner.events().size();
    advance(std::chrono::seconds(2));
    EXPECT_EQ(owner.events().size(), reported);
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
}

TEST_F(LocalPlayTest, AnOwnerMayStopThePinFromItsEndReport) {
    tag_pin_dummy* pin = play(rmc_audio_format_pcm, std::vector<uint8_t>(3200, 0), 0);
    struct stopper {
        tag_service_handle* h;
        tag_pin_dummy* pin;
        bool stopped = false;
        // Stops the pin from inside its own report. `stopped` takes the result of the stop, so a
        // refused stop is tried again at the next end report and a successful one is not repeated.
        static void callback(int code, void* data, void* context) {
            auto* self = static_cast<stopper*>(context);
            const auto* head = static_cast<const rmc_ed_write_data*>(data);
            if (code == rmc_pin_event_end_of_stream && head->pin == self->pin && !self->stopped) {
                self->stopped = rmc_audio_pin_stop(self->h, self->pin);
            }
        }
    } s{h, pin};
    ASSERT_NE(rmc_audio_register_callback(h, &stopper::callback, &s), nullptr);
    engine_of(h).engine->impl().driveFrames(40);
    advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(s.stopped);
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
}

TEST_F(LocalPlayTest, FormatsAWavPinCannotPlay) {
    // Not a WAV: the engine refuses the file.
    tag_pin_dummy* pin = play(rmc_audio_format_wav, std::vector<uint8_t>(100, 7), 0);
    // play() came back on the error report, its other way out of the wait.
    const auto errors = owner.events(rmc_pin_event_error, pin);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].values, std::vector<int>{rmc_error_file});
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
    // An offset is refused when the pin is made.
    const rmc_audio_input_pin_info offset{rmc_audio_format_wav, 0, 500, 0, 1.0f, false};
    EXPECT_EQ(rmc_audio_create_local_play_pin(h, &offset), nullptr);
}

TEST_F(LocalPlayTest, AnMp3PlaysThroughItsInnerWavPin) {
    const std::vector<uint8_t> mp3 = mp3_bytes(root, sine(16000, 600, 1.0), 16000);
    ASSERT_FALSE(mp3.empty());
    tag_pin_dummy* pin = play(rmc_audio_format_mp3, mp3, 500);
    const int ch =
        static_cast<rmc_audio::pin::local_play_mp3*>(rmc_audio::pin::pin_root::from_handle(pin))
            ->own_channel();
    // Reports come from the MP3 pin, with the decoded length.
    const auto first = positions(pin);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][0], 500);
    // MP3 holds whole frames, 576 samples or 36 ms at 16000 Hz, and the encoder pads the tone, so
    // the decoded length is only near 1000.
    EXPECT_NEAR(first[0][1], 1000, 100);
    EXPECT_GE(level(ch, 50), 6u);
    level(ch, 80);
    advance(std::chrono::milliseconds(50));
    EXPECT_GE(ends(pin), 1u);
    EXPECT_TRUE(rmc_audio_pin_stop(h, pin));
    EXPECT_TRUE(rmc_audio_release_pin(h, pin));
    for (const pin_event& e : owner.events()) {
        // Events without a pin pass, as do those of `pin`. Any other pin value fails.
        EXPECT_NE(e.pin != nullptr && e.pin != pin, true) << "a report of the inner pin";
    }
}

}  // namespace
}  // namespace rmcatest

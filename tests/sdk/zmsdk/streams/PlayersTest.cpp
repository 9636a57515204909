// The SDK's players on a real channel of the audio media control: the
// local-play player's reads, a looping file restarted at its end and
// ended by an error, destruction while a restart is due, the sound
// player's settings by file kind, the choice of file player, and the
// opening of an audio device by description.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/media/Engine.h"
#include "sdk/zcl/exception.h"
#include "sdk/zmsdk/streams/local_play.h"
#include "sdk/zmsdk/streams/players.h"
#include "tests/sdk/rmc_audio/PinTestSupport.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/streams/StreamsTestSupport.h"

namespace {

// What a player's owner received: codes and the pins they named.
struct events {
    std::mutex mutex;
    std::vector<std::pair<int, tag_pin_dummy*>> seen;
    rmc::audio::callback callback() {
        return [this](int code, void* data) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(code, data ? static_cast<rmc::pin_event_head*>(data)->pin : nullptr);
        };
    }
    size_t count(int code) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (auto& e : seen) {
            n += e.first == code ? 1 : 0;
        }
        return n;
    }
};

// A stream whose reads fail other than at its end.
struct failing_buffer : std::streambuf {
    int_type underflow() override { throw std::runtime_error("disk gone"); }
};

class PlayersTest : public rmcatest::RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        h = rmcatest::open_channel(record(), owner);
        ch = std::make_unique<rmc::audio::channel>(h, record(), false);
        wav = root + "/tone.wav";
        rmcatest::write_wav(wav, rmcatest::sine(16000, 800, 0.2), 16000);
    }
    void TearDown() override {
        ch.reset();
        rmcatest::close_channel(h);
        RmcAudioFixture::TearDown();
    }
    // Plays on: the engine takes the data, the main loop reports.
    void play(int frames) {
        engine_of(h).engine->impl().driveFrames(frames);
        advance(std::chrono::milliseconds(50));
    }
    // A read request of `player` for `size` bytes.
    static int read(rmc::audio::player& player, int size) {
        std::vector<char> buffer(size_t(size > 0 ? size : 1));
        rmc::audio::read_request_event r{
            {rmc_pin_local_play, player.pin()}, size, buffer.data(), -1};
        rmc::pin_wrapper::static_on_event(rmc_pin_event_read_data, &r, &player);
        return r.delivered;
    }

    rmcatest::pin_owner owner;
    tag_service_handle* h = nullptr;
    std::unique_ptr<rmc::audio::channel> ch;
    std::string wav;
    const rmc::audio::local_play_info wav_info{rmc_audio_format_wav, 0, 0, 250, 1.0f, false};
};

TEST_F(PlayersTest, ReadRequestsDeliverWhatTheStreamHas) {
    std::istringstream hundred(std::string(100, 'x'));
    hundred.exceptions(std::ios::failbit | std::ios::badbit);
    events seen;
    rmc::audio::wav_player player(*ch, hundred, wav_info, seen.callback());
    EXPECT_EQ(read(player, 0), 0);
    EXPECT_EQ(hundred.tellg(), 0);       // untouched
    EXPECT_EQ(read(player, 4096), 100);  // the end, although failures raise
    EXPECT_EQ(read(player, 4096), 0);
    // Another pin's request reaches neither the stream nor the owner.
    rmc::audio::read_request_event other{{rmc_pin_local_play, nullptr}, 10, nullptr, -1};
    rmc::pin_wrapper::static_on_event(rmc_pin_event_read_data, &other, &player);
    EXPECT_EQ(other.delivered, -1);

    // A read that fails otherwise ends in an error report, not in the
    // media control's thread.
    failing_buffer broken;
    std::istream failing(&broken);
    failing.exceptions(std::ios::failbit | std::ios::badbit);
    rmc::audio::wav_player failing_player(*ch, failing, wav_info, seen.callback());
    EXPECT_EQ(read(failing_player, 512), 0);
    EXPECT_EQ(seen.count(rmc_pin_event_error), 1u);
}

TEST_F(PlayersTest, ALoopingFileRestartsAtItsEndUntilAnError) {
    events seen;
    auto player = zmsdk::create_file_player(*ch, wav, true, seen.callback());
    auto* looping = dynamic_cast<zmsdk::file_player<rmc::audio::wav_player>*>(player.get());
    ASSERT_NE(looping, nullptr);
    ASSERT_TRUE(owner.wait_for([&] { return seen.count(rmc_pin_event_started) == 1; }));
    for (size_t pass = 2; pass <= 3; ++pass) {
        // Each end of the file: a new pin plays it from its beginning (one
        // start each; a new pin may take the freed one's address).
        ASSERT_TRUE(zcltest::eventually([&] {
            play(5);
            return seen.count(rmc_pin_event_started) >= pass;
        })) << "pass "
            << pass << " ends " << seen.count(rmc_pin_event_end_of_stream) << " errors "
            << seen.count(rmc_pin_event_error) << " positions "
            << seen.count(rmc_pin_event_stream_position);
    }
    EXPECT_GE(seen.count(rmc_pin_event_end_of_stream), 2u);
    EXPECT_TRUE(looping->looping());
    rmc::audio::player_error_event error{{rmc_pin_local_play, nullptr}, rmc_error_file};
    looping->on_event(rmc_pin_event_error, &error);
    EXPECT_FALSE(looping->looping());
    // A restart already under way may still finish; none follows it.
    const size_t pins = seen.count(rmc_pin_event_started);
    for (int i = 0; i < 5; ++i) {
        looping->on_event(rmc_pin_event_end_of_stream, nullptr);
        play(5);
    }
    player.reset();  // joins the loop thread
    EXPECT_LE(seen.count(rmc_pin_event_started), pins + 1);
}

TEST_F(PlayersTest, APlayerGoesWhileARestartIsDue) {
    for (int i = 0; i < 20; ++i) {
        auto player = zmsdk::create_file_player(*ch, wav, true, nullptr);
        static_cast<zmsdk::file_player<rmc::audio::wav_player>*>(player.get())
            ->on_event(rmc_pin_event_end_of_stream, nullptr);
        player.reset();
    }
    // A one-shot player has no loop.
    auto once = zmsdk::create_file_player(*ch, wav, false, nullptr);
    EXPECT_FALSE(static_cast<zmsdk::file_player<rmc::audio::wav_player>*>(once.get())->looping());
}

TEST_F(PlayersTest, FilesAreChosenByExtensionAndMissingOnesRefused) {
    const std::pair<const char*, const char*> extensions[] = {
        {"Ring.MP3", ".mp3"}, {"ring.mp3.wav", ".wav"}, {".mp3", ""},
        {"ringtone", ""},     {"/a.b/ring", ".b/ring"},
    };
    for (auto [path, ext] : extensions) {
        EXPECT_EQ(zmsdk::lowered_extension(path), ext) << path;
    }
    const std::string missing = root + "/missing.mp3";
    try {
        zmsdk::create_file_player(*ch, missing, false, nullptr);
        FAIL() << "no failure";
    } catch (const zcl::exception& e) {
        EXPECT_EQ(std::string(e.what()), "unable to open the wav file: [" + missing + "]");
    }
}

TEST_F(PlayersTest, TheSoundPlayersStartOffsetIsOnlyForMp3) {
    const std::string upper = root + "/Track.WAV";
    rmcatest::write_wav(upper, rmcatest::sine(16000, 800, 0.1), 16000);
    zmsdk::sound_player wav_track(*ch, upper, nullptr, false, 0.5f, 5000);
    ASSERT_NE(wav_track.player(), nullptr);
    EXPECT_EQ(wav_track.player()->settings().format, rmc_audio_format_wav);
    EXPECT_EQ(wav_track.player()->settings().offset, 0);
    EXPECT_TRUE(wav_track.player()->settings().broadcast);

    const std::string mp3 = root + "/track.mp3";
    const std::vector<uint8_t> bytes =
        rmcatest::mp3_bytes(root, rmcatest::sine(16000, 800, 0.3), 16000);
    {
        std::ofstream out(mp3, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    zmsdk::sound_player mp3_track(*ch, mp3, nullptr, false, 0.5f, 5000);
    ASSERT_NE(mp3_track.player(), nullptr);
    EXPECT_EQ(mp3_track.player()->settings().format, rmc_audio_format_mp3);
    EXPECT_EQ(mp3_track.player()->settings().offset, 5000);
    EXPECT_EQ(mp3_track.player()->settings().size, int32_t(bytes.size()));

    zmsdk::sound_player nothing(*ch, root + "/none.wav", nullptr, false, 1.0f, 0);
    EXPECT_EQ(nothing.player(), nullptr);
    nothing.start();
    nothing.set_volume(0.2f);
    nothing.stop();
}

TEST_F(PlayersTest, AudioDevicesByDescription) {
    devices->rendering = {{"null", 0}, {"speaker", rmc_audio::device_flag_default}};
    const zmsdk::audio_device_functions& api = streamstest::fake_device_functions(devices);
    zmsdk::media_device_info by_name;
    by_name.selection_kind = zmsdk_device_by_name;
    by_name.name = "speaker";
    EXPECT_EQ(zmsdk::create_zmdm_audio_device(by_name, false, api)->handle(),
              devices->handle(1, 1));
    zmsdk::media_device_info by_default;
    by_default.selection_kind = zmsdk_device_default;
    EXPECT_EQ(zmsdk::create_zmdm_audio_device(by_default, false, api)->handle(),
              devices->handle(1, 1));
    by_name.name = "headset";
    try {
        zmsdk::create_zmdm_audio_device(by_name, false, api);
        FAIL() << "no failure";
    } catch (const zcl::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to create the device by type and name");
    }
    EXPECT_EQ(devices->created.load(), devices->released.load());
    zmsdk::rtttl_player silent(root + "/none.rtttl", true);
    EXPECT_FALSE(silent.playing());
}

}  // namespace

/*
 * Exercises how voice engines are shared, taken over and terminated, through the channel functions
 * and through a gips_eng_list driven directly. The typical test fills the fixture's fake device
 * lists, asks for an engine with a create record, then reads the manager's fields, the counts of
 * log lines or the devices the engine has open. A successful get_engine has to be paired with a
 * release_engine, and the session's deactivation flags setting decides whether the last release
 * drops the engine or keeps it free. The later tests cover playout, receive codecs, error
 * callbacks, route changes and the trace file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "platform/os/UserDefaults.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/audio_session.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

using EngineSharingTest = RmcAudioFixture;

// A record that names the listed devices of the double (masks 3).
tag_rmc_audio_create_info with_devices(fake_devices& d, int rendering, int capture) {
    // The two numbers are positions in d.rendering and d.capture, so the tests fill those lists
    // first; 0 and 1 pick the first rendering device and the second capture device.
    tag_rmc_audio_create_info info = RmcAudioFixture::record();
    info.rendering_mask = 3;
    info.rendering_device = d.handle(rmc_audio::device_rendering, rendering);
    info.capture_mask = 3;
    info.capture_device = d.handle(rmc_audio::device_capture, capture);
    return info;
}

TEST_F(EngineSharingTest, TwoChannelsOnTheSameDevicesShareOneEngine) {
    tag_service_handle* first = started_channel(record());
    tag_service_handle* second = started_channel(record());
    const rmc_audio_eng_info a = engine_of(first);
    const rmc_audio_eng_info b = engine_of(second);
    EXPECT_EQ(a.engine, b.engine);
    EXPECT_NE(a.channel, b.channel);
    // The logged count is the one the first channel left, before the second use is added: 1, not
    // 2.
    EXPECT_EQ(count("instance being reused ref_cnt_=1"), 1);
    EXPECT_EQ(rmc_audio::audio_session::current_status().category,
              rmc_audio::audio_session::category_play_and_record);

    ASSERT_TRUE(rmc_audio_stop(first));
    ASSERT_TRUE(rmc_audio_release(first));
    EXPECT_GT(rmc_audio_count_codecs(second), 0);  // the engine still runs
    EXPECT_EQ(count("GIPSVE_Terminate done"), 0);

    // Deactivations are compared as a difference, so whatever the counter holds before the last
    // stop does not matter.
    const int deactivations = rmc_audio::audio_session::current_status().deactivations;
    ASSERT_TRUE(rmc_audio_stop(second));
    ASSERT_TRUE(rmc_audio_release(second));
    // The count has reached 0 while free_ is still 0: this engine goes on to be terminated and is
    // not kept for a later channel.
    EXPECT_EQ(count("enter free_=0, ref_cnt_=0"), 1);
    EXPECT_EQ(count("GIPSVE_Terminate done"), 1);
    const auto session = rmc_audio::audio_session::current_status();
    EXPECT_EQ(session.deactivations, deactivations + 1);
    EXPECT_EQ(session.last_flags, rmc_audio::audio_session::flag_notify_others_on_deactivation);
}

TEST_F(EngineSharingTest, DevicesResolveToNamesAndSources) {
    devices->capture = {{"null\t2"}, {"null"}, {"null\t"}};
    devices->rendering = {{"null"}};
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& two = list.get_engine(with_devices(*devices, 0, 0));
    // The name keeps its whole text, tab and number included; only capture_source_ holds the
    // number after the tab, 2 here and 0 when there is none.
    EXPECT_EQ(two.capture_device_, "null\t2");
    EXPECT_EQ(two.capture_source_, 2);
    rmc_audio::gips_engine_manager& plain = list.get_engine(with_devices(*devices, 0, 1));
    EXPECT_EQ(plain.capture_source_, 0);
    EXPECT_NE(&two, &plain);  // same engine device, another source
    rmc_audio::gips_engine_manager& empty = list.get_engine(with_devices(*devices, 0, 2));
    EXPECT_EQ(empty.capture_source_, 0);  // a tab without a number
    // plain and empty both have source 0 and still count as two engines, so an equal source number
    // alone does not make two records share one.
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(&list.get_engine(with_devices(*devices, 0, 0)), &two);
    // two is released twice because the get_engine inside the expectation above added a second use
    // to it; one release fewer would leave the list at size 1.
    list.release_engine(two);
    list.release_engine(two);
    list.release_engine(plain);
    list.release_engine(empty);
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(EngineSharingTest, TheDefaultDeviceIsSearched) {
    devices->rendering = {{"first", 0}, {"null", rmc_audio::device_flag_default}};
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(record());
    // The record names no device, so the rendering list is searched in order: "first" has flag 0
    // and is passed over, and "null" carries the default flag and is taken.
    EXPECT_EQ(m.rendering_device_, "null");
    EXPECT_EQ(devices->created.load(), 3);  // two rendering, one capture
    // The engine is still in use here, so the devices made for the search, the chosen one
    // included, are let go once the search is over and not held for the engine's life.
    EXPECT_EQ(devices->released.load(), 3);
    list.release_engine(m);

    // The first two rows leave the search without a default, once with an empty list and once with
    // a single entry whose flag is 0. The third refuses the creation itself and gets a different
    // message.
    struct row {
        std::vector<fake_devices::device> rendering;
        bool refuse_create;
        const char* failure;
    } rows[] = {
        {{}, false, "Unable to create the device by type"},
        {{{"x", 0}}, false, "Unable to create the device by type"},
        {{{"null"}}, true, "Unable to create the audio device service"},
    };
    for (const row& r : rows) {
        devices->rendering = r.rendering;
        devices->refuse_create = r.refuse_create;
        try {
            list.get_engine(record());
            ADD_FAILURE() << r.failure;
        } catch (const zcl::exception& e) {
            EXPECT_STREQ(e.what(), r.failure);
        }
    }
    // m was given back before the rows ran, so 0 means that the three calls that threw left no
    // half-made entry in the list.
    EXPECT_EQ(list.size(), 0u);
}

TEST_F(EngineSharingTest, ADeviceServiceTheDevicesDoNotListStandsForTheirDefault) {
    // The platform's device service beside the engine's own devices: its
    // handles are none of the list's.
    devices->capture = {{"null", 0}, {"null\t1", rmc_audio::device_flag_default}};
    // The default stands second in both lists, so a fallback to the first entry would give "x" and
    // "null" and fail the expectations below.
    devices->rendering = {{"x", 0}, {"null", rmc_audio::device_flag_default}};
    // Only the addresses of these two ints matter: they differ from the handles of the list and
    // can be compared, but there is no device behind them to call.
    int other[2] = {};
    tag_rmc_audio_create_info info = record();
    info.rendering_mask = 3;
    info.rendering_device = reinterpret_cast<tag_service_handle*>(&other[0]);
    info.capture_mask = 3;
    info.capture_device = reinterpret_cast<tag_service_handle*>(&other[1]);
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(info);
    EXPECT_EQ(m.rendering_device_, "null");
    EXPECT_EQ(m.capture_device_, "null\t1");
    list.release_engine(m);
}

TEST_F(EngineSharingTest, WithoutDeactivationFlagsTheLastEngineStaysFree) {
    // With this off, the last release keeps the manager in the list with free_ set, where the
    // default setting would drop it and bring the size to 0.
    rmc_audio::audio_session::set_has_set_active_with_flags(false);
    devices->capture = {{"null"}, {"null\t1"}};
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(with_devices(*devices, 0, 0));
    list.release_engine(m);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(m.free_);
    // The next channel takes it over, whatever its devices.
    rmc_audio::gips_engine_manager& again = list.get_engine(with_devices(*devices, 0, 1));
    EXPECT_EQ(&again, &m);
    EXPECT_FALSE(again.free_);
    // The source went from 0 to 1: the manager taken over is set up for the new record's "null\t1"
    // and does not keep its old device.
    EXPECT_EQ(again.capture_source_, 1);
    // This is 1 and not 2, since the earlier use was given back before the manager was taken over.
    EXPECT_EQ(again.ref_cnt_, 1);
    list.release_engine(again);

    // m is still a live object, because its own list keeps it free, so the reference passed to the
    // second list is valid and the throw comes from that list having no engine.
    rmc_audio::gips_eng_list other;
    EXPECT_THROW(other.release_engine(m), zcl::exception);  // "list is empty"
}

// A new engine opens the devices it serves at its Init, once, not its own
// first and then those. Devices that cannot be opened leave it running on
// its own ones, the failure logged, as a later choice of them would.
TEST_F(EngineSharingTest, ANewEngineOpensTheDevicesItServesOnce) {
    const std::string in = root + "/in.wav";
    const std::string out = root + "/out.wav";
    // A hundredth of a second of silence is enough: the file only has to exist as a readable WAV
    // for the capture side to open it.
    ASSERT_NO_FATAL_FAILURE(mediatest::writeWavFile(
        in, media::kEngineRate, std::vector<int16_t>(media::kEngineRate / 100)));
    struct row {
        std::string capture;
        std::string rendering;
        std::string opened_capture;  // what the engine has open after it
        std::string opened_rendering;
        uint64_t openings;
        int failures_logged;
    } rows[] = {
        {"file:" + in, "file:" + out, "file:" + in, "file:" + out, 1, 0},
        {"null", "null", "null", "null", 1, 0},
        // Its own at Init, and again once the choice of the others failed.
        {"file:" + root + "/absent.wav", "file:" + out, "null", "null", 2, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.capture + " " + r.rendering);
        devices->capture = {{r.capture}};
        devices->rendering = {{r.rendering}};
        // The log runs on over the rows, so each row compares the count of failures with the one
        // it started from.
        const int failures = count("GIPSVE_SetSoundDevices failed");
        rmc_audio::gips_eng_list list;
        rmc_audio::gips_engine_manager& m = list.get_engine(with_devices(*devices, 0, 0));
        // This holds for the row with the absent file too: a refused choice of devices does not
        // make the manager a failed one.
        ASSERT_FALSE(m.failed());
        media::Engine& engine = m.engine()->impl();
        EXPECT_TRUE(engine.initialised());
        EXPECT_EQ(engine.deviceOpenings(), r.openings);
        std::string capture;
        std::string rendering;
        engine.soundDevices(capture, rendering);
        EXPECT_EQ(capture, r.opened_capture);
        EXPECT_EQ(rendering, r.opened_rendering);
        EXPECT_EQ(count("GIPSVE_SetSoundDevices failed") - failures, r.failures_logged);
        list.release_engine(m);
    }
}

// A channel that gets an engine on the devices it has open already leaves
// them open as they are, whether the engine is shared or taken over after
// the last channel let it go (a route change is what opens them again);
// other devices are opened at once. Each playout file is removed before
// the second channel comes: it is there again only if it was opened again.
TEST_F(EngineSharingTest, AnEngineOnTheDevicesItHasOpenKeepsThemOpen) {
    // The rows that release first need the manager to survive that release. With the flags on it
    // would be terminated, leaving nothing to take over and first referring to a dropped engine.
    rmc_audio::audio_session::set_has_set_active_with_flags(false);
    const std::string out = root + "/out.wav";
    const std::string other = root + "/other.wav";
    struct row {
        bool first_released;
        const std::string* second_playout;
        bool reopened;
    } rows[] = {
        {false, &out, false},  // shared while in use
        {true, &out, false},   // taken over, same devices
        {true, &other, true},  // taken over, another playout
    };
    for (const row& r : rows) {
        devices->capture = {{"null"}};
        // In the first two rows both entries name the same file, so the second request comes with
        // another device handle but an equal name, and the devices still count as the same ones.
        devices->rendering = {{"file:" + out}, {"file:" + *r.second_playout}};
        rmc_audio::gips_eng_list list;
        rmc_audio::gips_engine_manager& first = list.get_engine(with_devices(*devices, 0, 0));
        ASSERT_TRUE(std::filesystem::exists(out));
        if (r.first_released) {
            list.release_engine(first);
        }
        // On a POSIX system a file can be removed while it is open, and writing to it does not
        // bring the path back. Only a new opening does, which makes the file's existence a sign of
        // reopening.
        std::filesystem::remove(out);
        std::filesystem::remove(other);
        rmc_audio::gips_engine_manager& second = list.get_engine(with_devices(*devices, 1, 0));
        EXPECT_EQ(&second, &first);
        EXPECT_EQ(std::filesystem::exists(*r.second_playout), r.reopened)
            << r.first_released << " " << *r.second_playout;
        list.release_engine(second);
        // first and second are one manager. In the shared row it has two uses and needs two
        // releases; in the other rows first was given back before the takeover.
        if (!r.first_released) {
            list.release_engine(first);
        }
    }
}

TEST_F(EngineSharingTest, PlayoutBookkeepingAndReceiveCodecs) {
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(record());
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(m.engine());
    const int ch = base->GIPSVE_CreateChannel();
    ASSERT_GE(ch, 0);
    EXPECT_THROW(m.stop_playout(ch), zcl::exception);  // "not started=[ch]"
    EXPECT_TRUE(m.start_playout(ch));
    // A repeated start succeeds without a second start of the channel being needed; it shows only
    // in the "already started" line.
    EXPECT_TRUE(m.start_playout(ch));
    EXPECT_EQ(count("already started=[" + std::to_string(ch) + "]"), 1);
    EXPECT_TRUE(m.play_out_started(ch));

    rmc_audio_codec_list codecs{};
    std::snprintf(codecs.codecs[0].plname, sizeof codecs.codecs[0].plname, "%s", "PCMU");
    codecs.codecs[0].plfreq = 8000;
    codecs.codecs[0].channels = 1;
    codecs.codecs[0].pltype = 0;
    std::snprintf(codecs.codecs[1].plname, sizeof codecs.codecs[1].plname, "%s", "none");
    codecs.codecs[1].plfreq = 8000;
    codecs.codecs[1].channels = 1;
    codecs.codecs[1].pltype = 120;
    // Slot 0 already holds a valid PCMU record, so for 0 and -1 it is the count that is refused
    // and not the codec.
    for (const int n : {0, 33, -1}) {
        codecs.numCodecs = n;
        EXPECT_FALSE(m.update_recv_codec(ch, &codecs)) << n;
    }
    codecs.numCodecs = 1;
    EXPECT_TRUE(m.update_recv_codec(ch, &codecs));
    codecs.numCodecs = 2;  // the second is no codec of the engine
    EXPECT_FALSE(m.update_recv_codec(ch, &codecs));
    EXPECT_TRUE(m.play_out_started(ch));  // started again around the change
    // One line in total also covers the refused counts above: had 33 been worked through, slot 1
    // would have failed there as well and been logged a second time.
    EXPECT_EQ(count("GIPSVE_SetRecPayloadType failed ch=" + std::to_string(ch) + ", idx=1"), 1);

    EXPECT_TRUE(m.stop_playout(ch));
    EXPECT_FALSE(m.play_out_started(ch));
    // The channel is deleted while the interface and the engine are still held, because giving
    // back the only use of m can end the engine.
    base->GIPSVE_DeleteChannel(ch);
    base->GIPSVE_Release();
    list.release_engine(m);
}

struct error_seen {
    std::vector<std::string> calls;
    // The context is a pair of the common record and a label, so two registrations of this one
    // function can be told apart: error 8012 on channel -1 with label a is kept as "a:8012/-1".
    static void callback(int error, int channel, void* context) {
        auto* self = static_cast<std::pair<error_seen*, const char*>*>(context);
        self->first->calls.push_back(std::string(self->second) + ":" + std::to_string(error) + "/" +
                                     std::to_string(channel));
    }
};

TEST_F(EngineSharingTest, EngineErrorsReachEveryCallbackInOrder) {
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(record());
    error_seen seen;
    // Registration gets the address of the pair, so a and b have to live as long as the manager
    // may call back.
    std::pair<error_seen*, const char*> a{&seen, "a"};
    std::pair<error_seen*, const char*> b{&seen, "b"};
    m.add_error_callback(&error_seen::callback, &a);
    tag_service_callback_handle* hb = m.add_error_callback(&error_seen::callback, &b);
    m.CallbackOnError(8012, -1);
    // Only b is removed by its handle; a stays registered, which is why the next error is seen
    // once, with label a.
    m.remove_error_callback(hb);
    m.CallbackOnError(8035, 3);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"a:8012/-1", "b:8012/-1", "a:8035/3"}));
    list.release_engine(m);
}

TEST_F(EngineSharingTest, ARouteChangeResetsTheSoundDevices) {
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(record());
    // The expected result goes from 1 to 0 across the release, so the engine's listener is counted
    // here and has to be gone before the second call.
    EXPECT_EQ(rmc_audio::audio_session::fire(rmc_audio::audio_session::property_audio_route_change),
              1);
    EXPECT_EQ(count("route change detected"), 1);
    list.release_engine(m);
    // A terminated engine listens no more.
    EXPECT_EQ(rmc_audio::audio_session::fire(rmc_audio::audio_session::property_audio_route_change),
              0);
}

TEST_F(EngineSharingTest, TraceFilePaths) {
    std::tm when{};
    // The fields of tm count years from 1900 and months from 0, so month 11 is December and the
    // stamp below reads 20261216_050403.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 5;
    when.tm_min = 4;
    when.tm_sec = 3;
    // A value of -1 lets mktime work out daylight saving itself, so the local time comes back as
    // 05:04:03 in the zone the test runs in.
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);
    const std::string logs = "/data/Logs/voice.log";
    const std::string bare = "voice.log";
    // A logs path wins over home and gives its folder; without a folder in it the bare file name
    // is left. With no logs path the trace goes to Library/Logs under home, and a null or empty
    // home again leaves the bare name.
    struct row {
        const std::string* logs_path;
        const char* home;
        bool stamp;
        const char* path;
    } rows[] = {
        {&logs, "/home/u", false, "/data/Logs/gips_voice.log"},
        {&bare, "/home/u", false, "gips_voice.log"},
        {nullptr, "/home/u", true, "/home/u/Library/Logs/gips_voice_20261216_050403.log"},
        {nullptr, "", false, "gips_voice.log"},
        {nullptr, nullptr, false, "gips_voice.log"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rmc_audio::gips_trace_path(r.logs_path, r.home, r.stamp, now), r.path);
    }
}

TEST_F(EngineSharingTest, DetailedLogsWriteTheEngineTrace) {
    zcl::sys::settings prefs("CallService");
    // Both preferences are written before get_engine, since the trace has to be set up while the
    // engine is being made.
    prefs.SetIntValue("EnableDetailedGIPSLogs", 1);
    // Logs_Path is a text preference: its folder takes the trace.
    os::UserDefaults::standard().setString("Logs_Path", root + "/voice.log");
    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager& m = list.get_engine(record());
    list.release_engine(m);
    // A size of 0 passes: the test asks for the trace file in the folder of Logs_Path, not for
    // content in it.
    EXPECT_GE(zcltest::fileSize(root + "/gips_voice.log"), 0);
}

}  // namespace
}  // namespace rmcatest

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/Codecs.h"
#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/zcl/sys/event.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

using InterfaceTest = RmcAudioFixture;

// The fields of two capability records (their padding aside) are equal.
bool same_capability(const rmc_audio_codec_capability& x, const rmc_audio_codec_capability& y) {
    const auto same_values = [](const rmc_audio_codec_value* a, const rmc_audio_codec_value* b,
                                int n) {
        for (int i = 0; i < n; ++i) {
            if (a[i].is_range != b[i].is_range || a[i].value != b[i].value ||
                a[i].max != b[i].max) {
                return false;
            }
        }
        return true;
    };
    return x.head_a == y.head_a && x.head_b == y.head_b && x.pacsize_count == y.pacsize_count &&
           same_values(x.pacsizes, y.pacsizes, x.pacsize_count) && x.rate_count == y.rate_count &&
           same_values(x.rates, y.rates, x.rate_count) && x.codec.pltype == y.codec.pltype &&
           std::strcmp(x.codec.plname, y.codec.plname) == 0 && x.codec.plfreq == y.codec.plfreq &&
           x.codec.pacsize == y.codec.pacsize && x.codec.channels == y.codec.channels &&
           x.codec.rate == y.codec.rate && x.codec_group == y.codec_group &&
           x.tail_value == y.tail_value;
}

// What the engine holds after the settings echo {0, 1}, voice activity
// {1, 2, off} and noise suppression {1, 2}: echo control on in mode 4,
// noise suppression on in mode 2, voice activity detection on in mode 2.
void expect_engine_settings(const rmc_audio_eng_info& eng) {
    GIPSVEVQE* vqe = GIPSVEVQE::GetInterface(eng.engine);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(eng.engine);
    bool enabled = false;
    int mode = 0;
    bool dtx = true;
    EXPECT_EQ(vqe->GIPSVE_GetECStatus(enabled, mode), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(vqe->GIPSVE_GetNSStatus(enabled, mode), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(codec->GIPSVE_GetVADStatus(eng.channel, enabled, mode, dtx), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 2);
    vqe->Release();
    codec->Release();
}

// Every codec's capability in one request: the records asked one by one,
// in the engine's order; a short room gets its share and the whole count;
// no room, and a stopped channel, nothing.
TEST_F(InterfaceTest, TheCodecCapabilitiesInOneRequestAreThoseAskedOneByOne) {
    tag_service_handle* h = started_channel(record());
    const int count = rmc_audio_count_codecs(h);
    ASSERT_GT(count, 2);
    std::vector<rmc_audio_codec_capability> all(std::size_t(count) + 1);
    ASSERT_EQ(rmc_audio_get_codec_capabilities(h, all.data(), int(all.size())), count);
    for (int i = 0; i < count; ++i) {
        rmc_audio_codec_capability one{};
        ASSERT_TRUE(rmc_audio_get_codec_capability(h, i, &one));
        EXPECT_TRUE(same_capability(one, all[std::size_t(i)])) << i;
    }
    std::vector<rmc_audio_codec_capability> two(3);
    two[2].codec.pltype = 77;
    EXPECT_EQ(rmc_audio_get_codec_capabilities(h, two.data(), 2), count);
    EXPECT_TRUE(same_capability(two[0], all[0]));
    EXPECT_TRUE(same_capability(two[1], all[1]));
    EXPECT_EQ(two[2].codec.pltype, 77);
    EXPECT_EQ(rmc_audio_get_codec_capabilities(h, two.data(), 0), 0);
    EXPECT_EQ(rmc_audio_get_codec_capabilities(h, nullptr, 2), 0);
    EXPECT_TRUE(rmc_audio_stop(h));
    EXPECT_EQ(rmc_audio_get_codec_capabilities(h, all.data(), int(all.size())), 0);
    EXPECT_TRUE(rmc_audio_release(h));
}

TEST_F(InterfaceTest, ChannelLifeOverTheRealEngine) {
    rmc_audio_init();
    rmc_audio_version version{};
    ASSERT_TRUE(rmc_audio_get_version(&version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);

    tag_service_handle* h = started_channel(record());
    const int count = rmc_audio_count_codecs(h);
    ASSERT_EQ(count, int(media::codecList().size()));
    for (int i = 0; i < count; ++i) {
        rmc_audio_codec_info info{};
        ASSERT_TRUE(rmc_audio_get_codec_info(h, i, &info)) << i;
        const GIPS_CodecInst& expected = media::codecList()[std::size_t(i)].inst;
        EXPECT_EQ(info.pltype, expected.pltype);
        EXPECT_STREQ(info.plname, expected.plname);
        EXPECT_EQ(info.plfreq, expected.plfreq);
        EXPECT_EQ(info.pacsize, expected.pacsize);
        EXPECT_EQ(info.rate, expected.rate);
    }
    // An index the engine has no codec at: the request fails and says so,
    // the record is left as it was, and the client hears of the failure.
    rmc_audio_codec_info untouched{};
    untouched.pltype = 77;
    EXPECT_FALSE(rmc_audio_get_codec_info(h, count, &untouched));
    EXPECT_EQ(untouched.pltype, 77);

    rmc_audio_codec_capability capability{};
    EXPECT_TRUE(rmc_audio_get_codec_capability(h, 0, &capability));
    EXPECT_EQ(capability.codec.pltype, 0);
    EXPECT_EQ(capability.pacsize_count, 4);

    // Settings reach the engine of the channel.
    const rmc_audio_echo_info echo{0, 1};
    const rmc_audio_vad_info vad{1, 2, false};
    const rmc_audio_noise_suppression_info ns{1, 2};
    EXPECT_TRUE(rmc_audio_set_echo_info(h, &echo));
    EXPECT_TRUE(rmc_audio_set_vad_info(h, &vad));
    EXPECT_TRUE(rmc_audio_set_noise_suppression_info(h, &ns));
    const rmc_audio_eng_info eng = engine_of(h);
    ASSERT_NE(eng.engine, nullptr);
    EXPECT_GE(eng.channel, 0);
    EXPECT_EQ(eng.rendering_mask, 1);
    expect_engine_settings(eng);
    const rmc_audio_add_to_conference_info conference{true, false, false};
    EXPECT_TRUE(rmc_audio_add_to_conference(h, &conference));

    EXPECT_TRUE(rmc_audio_stop(h));
    EXPECT_TRUE(rmc_audio_stop(h));  // a second stop returns at once
    EXPECT_EQ(rmc_audio_count_codecs(h), 0);
    EXPECT_TRUE(rmc_audio_release(h));
    // A released handle names nothing any more.
    EXPECT_EQ(rmc_audio_count_codecs(h), 0);
    EXPECT_FALSE(rmc_audio_stop(h));
    EXPECT_EQ(recorder_.events(), (std::vector<std::pair<int, int>>{{rmc_event_channel_error, 0}}));
    rmc_audio_free();
}

TEST_F(InterfaceTest, WaitedRequestsOutsideIdleAnswerAtOnce) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "after stop" : "before start");
        const tag_rmc_audio_create_info info = record();
        tag_service_handle* h = rmc_audio_create(&info);
        ASSERT_NE(h, nullptr);
        if (stopped) {
            rmc_audio_start(h);
            rmc_audio_stop(h);
        }
        zcltest::run_with_watchdog([&] {
            const rmc_audio_capture_pin_info capture{0};
            EXPECT_EQ(rmc_audio_create_capture_pin(h, &capture), nullptr);
            EXPECT_EQ(rmc_audio_count_codecs(h), 0);
            EXPECT_FALSE(rmc_audio_pin_stop(h, nullptr));
            int volume = 9;
            EXPECT_FALSE(rmc_audio_pin_get_volume(h, nullptr, &volume));
            EXPECT_EQ(volume, 0);
            rmc_audio_codec_info info{};
            EXPECT_FALSE(rmc_audio_get_codec_info(h, 0, &info));
            rmc_audio_codec_list list{};
            list.numCodecs = 1;
            EXPECT_FALSE(rmc_audio_update_send_codec(h, nullptr, &list));
            // Callback registration works in every state.
            recorder r;
            tag_service_callback_handle* cb =
                rmc_audio_register_callback(h, &recorder::callback, &r);
            EXPECT_NE(cb, nullptr);
            EXPECT_TRUE(rmc_audio_unregister_callback(h, cb));
        });
        EXPECT_TRUE(rmc_audio_release(h));
    }
}

TEST_F(InterfaceTest, CreateRecordsAreChecked) {
    struct row {
        int major;
        int minor;
        const char* engine;
        bool accepted;
    } rows[] = {
        {1, 7, nullptr, true}, {0, 0, "GIPS", true},   {2, 0, nullptr, false},
        {1, 0, "gips", false}, {1, 0, "GIPS2", false},
    };
    for (const row& r : rows) {
        tag_rmc_audio_create_info info = record();
        info.version_major = r.major;
        info.version_minor = r.minor;
        info.engine = r.engine;
        tag_service_handle* h = rmc_audio_create(&info);
        EXPECT_EQ(h != nullptr, r.accepted) << r.major << " " << (r.engine ? r.engine : "null");
        EXPECT_TRUE(rmc_audio_release(h));
    }
    EXPECT_EQ(rmc_audio_create(nullptr), nullptr);
    EXPECT_GE(count("the required service version is not supported"), 1);
    EXPECT_GE(count("currently only GIPS is supported"), 2);
    EXPECT_EQ(count("service create failed"), 4);
    EXPECT_TRUE(rmc_audio_release(nullptr));
}

TEST_F(InterfaceTest, StopRightAfterCreateReachesFinal) {
    const tag_rmc_audio_create_info info = record();
    tag_service_handle* h = rmc_audio_create(&info);
    zcltest::run_with_watchdog([&] { EXPECT_TRUE(rmc_audio_stop(h)); });
    rmc_audio_start(h);  // swallowed in final
    EXPECT_EQ(rmc_audio_count_codecs(h), 0);
    EXPECT_TRUE(rmc_audio_release(h));
    EXPECT_EQ(count(">> transition [event::stop] -> [state::final]"), 1);
    EXPECT_EQ(count("[state::idle]"), 0);
}

TEST_F(InterfaceTest, ReleaseWithoutStopGivesTheEngineBack) {
    tag_service_handle* h = started_channel(record());
    ASSERT_GT(rmc_audio_count_codecs(h), 0);
    EXPECT_TRUE(rmc_audio_release(h));
    EXPECT_EQ(count("GIPSVE_DeleteChannel ch="), 1);
    EXPECT_EQ(count("GIPSVE_Terminate done"), 1);
}

// A client that asks its own channel from inside a callback, on the
// channel's thread.
struct nested_caller {
    tag_service_handle* channel = nullptr;
    std::atomic<int> answer{-1};
    static void callback(int code, void*, void* context) {
        auto* self = static_cast<nested_caller*>(context);
        if (code == rmc_event_channel_error) {
            self->answer = rmc_audio_count_codecs(self->channel);
        }
    }
};

TEST_F(InterfaceTest, AWaitedCallFromTheChannelsOwnThreadIsRefused) {
    tag_service_handle* h = started_channel(record());
    nested_caller nested{h};
    ASSERT_NE(rmc_audio_register_callback(h, &nested_caller::callback, &nested), nullptr);
    zcltest::run_with_watchdog([&] {
        rmc_audio_codec_info info{};
        EXPECT_FALSE(rmc_audio_get_codec_info(h, 1000, &info));  // rmc_event_channel_error
        // The report follows the release of the failed request.
        EXPECT_TRUE(zcltest::eventually([&] { return nested.answer != -1; }));
    });
    EXPECT_EQ(nested.answer, 0);
    EXPECT_EQ(count("a waited request on the channel's own thread"), 1);
    rmc_audio_stop(h);
    rmc_audio_release(h);
}

// A client whose callback holds the channel's thread until it is let go.
struct holding_caller {
    zcl::sys::event entered{true, "entered"};
    zcl::sys::event let_go{true, "let go"};
    static void callback(int code, void*, void* context) {
        auto* self = static_cast<holding_caller*>(context);
        if (code == rmc_event_channel_error && !self->entered.wait(0)) {
            self->entered.set();
            self->let_go.wait(-1);
        }
    }
};

// A registration does not wait for the channel's machine: made while the
// machine is held inside a callback, it returns with its handle, and the
// machine enters it before the next request, whose report it then gets.
TEST_F(InterfaceTest, ARegistrationReturnsWhileTheMachineIsBusyAndGetsWhatComesAfterIt) {
    tag_service_handle* h = started_channel(record());
    holding_caller holder;
    ASSERT_NE(rmc_audio_register_callback(h, &holding_caller::callback, &holder), nullptr);
    recorder late;
    zcltest::run_with_watchdog([&] {
        rmc_audio_codec_info info{};
        EXPECT_FALSE(rmc_audio_get_codec_info(h, 1000, &info));  // rmc_event_channel_error
        ASSERT_TRUE(holder.entered.wait(10000));
        // The machine is held: a waited registration could not return.
        tag_service_callback_handle* cb =
            rmc_audio_register_callback(h, &recorder::callback, &late);
        EXPECT_NE(cb, nullptr);
        holder.let_go.set();
        EXPECT_FALSE(rmc_audio_get_codec_info(h, 1000, &info));
        EXPECT_TRUE(zcltest::eventually([&] {
            for (const auto& e : late.events()) {
                if (e.first == rmc_event_channel_error) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_TRUE(rmc_audio_unregister_callback(h, cb));
    });
    rmc_audio_stop(h);
    rmc_audio_release(h);
}

// The engine settings do not wait for the channel's machine either: made
// while it is held inside a callback, each returns, and the engine takes
// the records as they were given, though the caller changed them since.
TEST_F(InterfaceTest, SettingsReturnWhileTheMachineIsBusyAndTheEngineTakesTheirRecordsAsGiven) {
    tag_service_handle* h = started_channel(record());
    holding_caller holder;
    ASSERT_NE(rmc_audio_register_callback(h, &holding_caller::callback, &holder), nullptr);
    zcltest::run_with_watchdog([&] {
        rmc_audio_codec_info info{};
        EXPECT_FALSE(rmc_audio_get_codec_info(h, 1000, &info));  // rmc_event_channel_error
        ASSERT_TRUE(holder.entered.wait(10000));
        rmc_audio_echo_info echo{0, 1};
        rmc_audio_vad_info vad{1, 2, false};
        rmc_audio_noise_suppression_info ns{1, 2};
        EXPECT_TRUE(rmc_audio_set_echo_info(h, &echo));
        EXPECT_TRUE(rmc_audio_set_vad_info(h, &vad));
        EXPECT_TRUE(rmc_audio_set_noise_suppression_info(h, &ns));
        echo = {0, 0};
        vad = {0, 0, true};
        ns = {0, 0};
        holder.let_go.set();
        const rmc_audio_eng_info eng = engine_of(h);
        ASSERT_NE(eng.engine, nullptr);
        expect_engine_settings(eng);
    });
    rmc_audio_stop(h);
    rmc_audio_release(h);
}

}  // namespace
}  // namespace rmcatest

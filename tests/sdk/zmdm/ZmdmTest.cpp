// The media device services: the voice engine's audio devices and the
// cameras of the shared core video engine.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

class ZmdmTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 1, 1 << 20);
        // Installed before a test first asks for the shared engine, so that engine is built by
        // this factory. Without V4L2 the camera list does not depend on the machine: just the
        // synthetic camera remains.
        cv::ZCoreVideo::set_kit_factory([] {
            media::video::EngineSettings settings;
            settings.ownThreads = false;
            settings.useV4l2 = false;
            return new GIPSVideoEngine(settings);
        });
    }
};

// Creates a device handle that the caller must release. The defaults ask for version 1.1.
tag_service_handle* audio(int type, int index, int major = 1, int minor = 1) {
    const tag_zmdm_audio_device_create_info info{1, major, minor, type, index};
    return zmdm_audio_device_create(&info);
}

TEST_F(ZmdmTest, TheAudioServiceListsTheVoiceEnginesThreeDevicesEachWay) {
    EXPECT_EQ(zmdm_audio_device_count_devices(0), 3u);
    EXPECT_EQ(zmdm_audio_device_count_devices(1), 3u);
    // An unknown type has no devices to count, whereas creating a device with an unknown type
    // falls back to type 1, as the next test shows.
    EXPECT_EQ(zmdm_audio_device_count_devices(2), 0u);
    struct Expected {
        const char* name;
        const char* display;
        int flag;
    };
    const Expected expected[] = {
        {"pulse", "Sound server", 1}, {"null", "No sound", 0}, {"file", "Sound file", 0}};
    for (int type : {0, 1}) {
        for (int index = 0; index < 3; ++index) {
            tag_service_handle* h = audio(type, index);
            ASSERT_NE(h, nullptr);
            zmdm_audio_device_info info{};
            ASSERT_EQ(zmdm_audio_device_get_info(h, &info), 1);
            EXPECT_EQ(info.id, index);
            EXPECT_EQ(info.type, type);
            EXPECT_STREQ(info.name, expected[index].name);
            EXPECT_STREQ(info.pname, expected[index].name);
            EXPECT_EQ(info.flag, expected[index].flag);
            EXPECT_EQ(info.sysid, index);
            char display[255];
            ASSERT_EQ(zmdm_audio_device_display_name(h, display, sizeof display), 1);
            EXPECT_STREQ(display, expected[index].display);
            EXPECT_EQ(zmdm_audio_device_release(h), 1);
        }
    }
    // The log gathers over the whole test: two types with three devices each make at least six
    // lines.
    EXPECT_GE(count("Ignoring stats 552"), 6);
    EXPECT_GE(count("id_=0type_=0name_=pulsepname_=pulsesysid_=0flag=1"), 1);
}

// A wrong major version is refused and a higher minor one accepted. Type and index are corrected
// instead of refused: type 7 becomes 1 and index 5 becomes 0, the "pulse" device.
TEST_F(ZmdmTest, AudioCreationFollowsItsVersionTypeAndIndexRules) {
    EXPECT_EQ(audio(0, 0, 2, 0), nullptr);
    EXPECT_EQ(count("service create failed"), 1);
    tag_service_handle* minor9 = audio(0, 0, 1, 9);
    ASSERT_NE(minor9, nullptr);
    tag_service_handle* type7 = audio(7, 0);
    tag_service_handle* index5 = audio(0, 5);
    zmdm_audio_device_info info{};
    ASSERT_EQ(zmdm_audio_device_get_info(type7, &info), 1);
    EXPECT_EQ(info.type, 1);
    ASSERT_EQ(zmdm_audio_device_get_info(index5, &info), 1);
    EXPECT_EQ(info.id, 0);
    EXPECT_STREQ(info.name, "pulse");

    char buffer[8] = "xxxxxxx";
    // Four bytes hold "Sou" and the terminator. The buffer was filled with x beforehand, so the
    // terminator must have been written by the call.
    ASSERT_EQ(zmdm_audio_device_display_name(index5, buffer, 4), 1);
    EXPECT_STREQ(buffer, "Sou");
    std::strcpy(buffer, "keep");
    // With size 0 there is no room even for a terminator, so the buffer stays as it was, yet the
    // call reports success.
    ASSERT_EQ(zmdm_audio_device_display_name(index5, buffer, 0), 1);
    EXPECT_STREQ(buffer, "keep");

    // Starts as true so that the false read back must come from the call. Muting reports 0 and
    // leaves the device unmuted.
    bool muted = true;
    EXPECT_EQ(zmdm_audio_device_mute(index5, true), 0);
    EXPECT_EQ(zmdm_audio_device_is_muted(index5, &muted), 1);
    EXPECT_FALSE(muted);
    EXPECT_EQ(zmdm_audio_device_start(index5), 1);
    EXPECT_EQ(zmdm_audio_device_stop(index5), 1);
    for (tag_service_handle* h : {minor9, type7, index5}) {
        EXPECT_EQ(zmdm_audio_device_release(h), 1);
    }
    EXPECT_EQ(zmdm_audio_device_release(nullptr), 1);
    // A released handle is refused.
    EXPECT_EQ(zmdm_audio_device_get_info(index5, &info), 0);
    tag_zmdm_version version{};
    EXPECT_EQ(zmdm_audio_device_get_version(&version), 1);
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 0);
}

tag_service_handle* camera(int index, int major = 1) {
    const tag_zmdm_video_capt_device_create_info info{1, major, 1, index};
    return zmdm_video_capt_device_create(&info);
}

TEST_F(ZmdmTest, TheCaptureServiceListsAndDescribesTheSyntheticCamera) {
    EXPECT_EQ(zmdm_video_capt_device_count(), 1u);
    tag_service_handle* h = camera(0);
    ASSERT_NE(h, nullptr);
    tag_zmdm_video_capt_device_info info{};
    ASSERT_EQ(zmdm_video_capt_device_get_info(h, &info), 1);
    EXPECT_EQ(info.id, 0);
    EXPECT_STREQ(info.name, "pattern");
    EXPECT_STREQ(info.display_name, "Test pattern");
    EXPECT_TRUE(info.is_default);
    EXPECT_EQ(count("index=0name=pattern"), 1);
    EXPECT_EQ(zmdm_video_capt_device_release(h), 1);
    EXPECT_EQ(zmdm_video_capt_device_get_info(h, &info), 0);

    // Unlike an audio device, a camera index past the end is refused and not turned into 0. The
    // next line is refused for its major version, which makes two failures in the log.
    EXPECT_EQ(camera(1), nullptr);
    EXPECT_EQ(camera(0, 2), nullptr);
    EXPECT_EQ(count("service create failed"), 2);
    EXPECT_EQ(zmdm_video_capt_device_release(nullptr), 1);
    // After the release no handle may still hold the shared engine.
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 0);
}

TEST_F(ZmdmTest, TheHintsRunStopAndTurnTheSharedEngine) {
    IZCoreVideo::Engine* shared = GetZCoreVideoEngine();
    // The cast to a reference throws std::bad_cast if the shared engine is of another type, so
    // `kit` is never null.
    auto& kit = dynamic_cast<cv::ZCoreVideo::engine_impl&>(*shared).kit().impl();
    zmdm_set_device_foreground();
    EXPECT_TRUE(kit.running());
    zmdm_set_device_background();
    // Background is sent twice and foreground once afterwards. The engine must run again, so the
    // hints set a state and are not counted against each other.
    zmdm_set_device_background();
    EXPECT_FALSE(kit.running());
    zmdm_set_device_foreground();
    EXPECT_TRUE(kit.running());
    zmdm_set_video_rotation(3);
    zmdm_set_video_rotation(9);
    EXPECT_EQ(count("error: 0"), 2);
    // The one reference is the test's own; the hints must not leave any behind.
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 1);
    // Gives back what GetZCoreVideoEngine took. Without it the count would stay above the zero
    // that the camera test expects.
    DeleteZCoreVideoEngine(shared);
}

}  // namespace

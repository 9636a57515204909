// The named sizes and the step down, the user's video preferences, the
// codec records and the lip-sync link.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/rmc_video/util.h"
#include "tests/sdk/rmc_video/RmcVideoTestSupport.h"

namespace {

using rmc_video::util::resolution_info;

class UtilTest : public rmcvtest::RmcVideoFixture {};

// The width alone picks the entry: 800x600 and 800x480 both step down to VGA. From 320x240 and
// 176x144 there is no step, and 700x500 is not a listed size.
TEST_F(UtilTest, TheNextLowerSizeFollowsTheWidthOfAListedSize) {
    struct Case {
        uint16_t width, height;
        bool lower;
        const char* name;
    };
    const Case cases[] = {
        {1280, 720, true, "HD"},  {800, 600, true, "VGA"},  {800, 480, true, "VGA"},
        {640, 480, true, "QVGA"}, {352, 288, true, "QVGA"}, {320, 240, false, ""},
        {176, 144, false, ""},    {700, 500, false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a failed lookup can be seen to leave the result as it was.
        resolution_info out{"untouched", 1, 1};
        EXPECT_EQ(rmc_video::util::find_lower_resolution(out, c.width, c.height), c.lower)
            << c.width << "x" << c.height;
        EXPECT_EQ(out.name, c.lower ? c.name : "untouched") << c.width << "x" << c.height;
    }
}

TEST_F(UtilTest, PreferencesOverwriteTheCodecWithinTheirAcceptedValues) {
    struct Case {
        const char* key;
        // Selects how the preference is stored: true writes `value` as a string, false writes
        // `number` as an integer.
        bool text;
        const char* value;
        int number;
        // Matters for the resolution: asking for VGA gives 640x480 with 123 but 352x288 with 34.
        uint8_t pltype;
        // Expected fields.
        int bit_rate, max_bit_rate, width, height, frame_rate, quality, specific;
    };
    // The codec before: 100/200 kbit/s, 640x480 at 20, quality 0, specific 0.
    const Case cases[] = {
        {"RmcVideoBandwidth", true, "CELL", 0, 123, 80, 250, 640, 480, 20, 0, 0},
        {"RmcVideoBandwidth", true, "medium", 0, 123, 300, 2000, 640, 480, 20, 0, 0},
        {"RmcVideoBandwidth", true, "huge", 0, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoResolution", true, "vga", 0, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoResolution", true, "qcif", 0, 123, 100, 200, 176, 144, 20, 0, 0},
        {"RmcVideoResolution", true, "Wide VGA", 0, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoResolution", true, "VGA", 0, 34, 100, 200, 352, 288, 20, 0, 0},
        {"RmcVideoFrameRate", false, nullptr, 4, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoFrameRate", false, nullptr, 5, 123, 100, 200, 640, 480, 5, 0, 0},
        {"RmcVideoFrameRate", false, nullptr, 31, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoQuality", true, "talking_head", 0, 123, 100, 200, 640, 480, 20, 3, 0},
        {"RmcVideoCodecSpecific", false, nullptr, 3, 123, 100, 200, 640, 480, 20, 0, 0},
        {"RmcVideoCodecSpecific", false, nullptr, 4, 123, 100, 200, 640, 480, 20, 0, 4},
    };
    // Each row sets one preference, applies it to a fresh codec and compares all seven fields, so
    // a change to a field the key should not touch fails too. Values outside the accepted set keep
    // the old field: a frame rate of 4 or 31 leaves 20, while 5 is taken.
    for (const Case& c : cases) {
        os::UserDefaults& prefs = os::UserDefaults::standard();
        if (c.text) {
            prefs.setString(c.key, c.value);
        } else {
            prefs.setInteger(c.key, c.number);
        }
        // Zeroed first, so quality and codecSpecific start at 0 and the rows can expect 0 where
        // nothing is applied.
        IZCoreVideo::CodecInst codec{};
        codec.pltype = c.pltype;
        codec.bitRate = 100;
        codec.maxBitRate = 200;
        codec.width = 640;
        codec.height = 480;
        codec.frameRate = 20;
        rmc_video::util::apply_codec_settings(codec);
        // `value` is null in the integer rows and must not become a string there, so it is read
        // only when `text` is set.
        const std::string what =
            std::string(c.key) + " " + (c.text ? c.value : std::to_string(c.number));
        EXPECT_EQ(codec.bitRate, c.bit_rate) << what;
        EXPECT_EQ(codec.maxBitRate, c.max_bit_rate) << what;
        EXPECT_EQ(codec.width, c.width) << what;
        EXPECT_EQ(codec.height, c.height) << what;
        EXPECT_EQ(codec.frameRate, c.frame_rate) << what;
        EXPECT_EQ(codec.quality, c.quality) << what;
        EXPECT_EQ(codec.codecSpecific, c.specific) << what;
        // Several rows share a key and the preferences outlive the loop, so a value left behind
        // would affect later rows.
        prefs.removeObjectForKey(c.key);
    }
}

TEST_F(UtilTest, CodecRecordsConvertBothWaysCutToTheTargetsFields) {
    rmc_video_codec_info sdk{};
    sdk.pltype = 123;
    // The record was zeroed, so the zero after the 40th character ends the name. Converting keeps
    // 31 of them plus the terminator.
    std::memset(sdk.name, 'N', 40);  // longer than the engine's 31 characters
    sdk.bitRate = 300;
    sdk.maxBitRate = 2000;
    sdk.frameRate = 15;
    sdk.width = 352;
    sdk.height = 288;
    sdk.quality = 2;
    sdk.codecSpecific = 1;
    // Byte 1 is left at 0 between two set bytes, so a copy that stopped at a zero byte would lose
    // 0xCD.
    sdk.configParameterSize = 3;
    sdk.configParameters[0] = 0xAB;
    sdk.configParameters[2] = 0xCD;
    IZCoreVideo::CodecInst engine{};
    rmc_video::util::rmccodec_to_gipscodec(sdk, engine);
    EXPECT_EQ(std::strlen(engine.plname), 31u);
    EXPECT_EQ(engine.width, 352);
    EXPECT_EQ(engine.configParameterSize, 3);
    EXPECT_EQ(engine.configParameters[2], 0xCD);
    rmc_video_codec_info back{};
    rmc_video::util::gipscodec_to_rmccodec(engine, back);
    // The way back cannot restore what was cut: the name stays at 31 characters.
    EXPECT_EQ(std::string(back.name), std::string(31, 'N'));
    EXPECT_EQ(back.frameRate, 15);
    EXPECT_EQ(back.quality, 2);
    EXPECT_EQ(back.configParameters[0], 0xAB);
}

TEST_F(UtilTest, LipSyncLinksTheChannelsUnlessSwitchedOff) {
    IZCoreVideo::Engine& e = engine();
    const int ch = e.CreateChannel(-1);
    // Wraps a channel made directly on the engine; the test deletes that channel itself at the
    // end.
    rmc_video::util::gips channel(&e, ch);
    rmc_audio_eng_info audio{};
    audio.channel = 5;
    EXPECT_TRUE(channel.set_audio_info(audio));
    EXPECT_EQ(
        count("SetAudioChannel done gips_video_ch=" + std::to_string(ch) + " gips_audio_ch_=5"), 1);
    os::UserDefaults::standard().setInteger("RmcVideoLipSync", 0);
    // Switched off still counts as success; only the log tells that no link was made. Without the
    // preference, as in the first call, linking is on.
    EXPECT_TRUE(channel.set_audio_info(audio));
    EXPECT_EQ(count("Lipsync disable in registry"), 1);
    EXPECT_EQ(e.DeleteChannel(ch), 0);
}

TEST_F(UtilTest, PacketTracesAreCutAndGoBelowStatusAfterFiveHundred) {
    std::vector<unsigned char> packet(1200, 0x5A);
    int counter = 0;
    // The last of the 501 calls is the one that matters. The counter belongs to the caller and
    // stops at 500, after which the trace drops below the status level the fixture logs at,
    // leaving 500 lines to count.
    for (int i = 0; i < 501; ++i) {
        rmc_video::util::log_hex(2, packet.data(), 1200, 20, counter, "<<-");
    }
    EXPECT_EQ(counter, 500);
    std::string digits;
    // 20 of the 1200 bytes are printed, two digits each, so 40 digits follow the full length in
    // the line.
    for (int i = 0; i < 20; ++i) {
        digits += "5A";
    }
    EXPECT_EQ(count("<<-[ch=2]1200:" + digits), 500);
}

}  // namespace

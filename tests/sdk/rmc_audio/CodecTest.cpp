/*
 * Checks the codec helpers of the audio SDK and its settings wrapper against the voice engine. The
 * first tests call plain functions: conversion between the two codec structures, the codec chosen
 * for a pin data format, and the hex trace. The settings tests open a real engine channel, change
 * values through the wrapper and mostly read them back through the engine's own interfaces, so
 * that a wrong mapping cannot hide behind a matching getter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/media/Codecs.h"
#include "platform/media/VoiceEngine.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/zcl/exception.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

using CodecTest = RmcAudioFixture;
using rmc_audio::util::get_codec_inst;

// The 40 characters are cut to 31 on the way to the engine's structure, and converting back cannot
// restore them, so the name stays at 31 while the numeric fields checked come through unchanged.
TEST_F(CodecTest, ConversionsCutNamesToTheTarget) {
    rmc_audio_codec_info rmc{};
    rmc.pltype = 99;
    std::memset(rmc.plname, 'x', 40);  // longer than the engine's 31 characters
    rmc.plfreq = 16000;
    rmc.pacsize = 320;
    rmc.channels = 1;
    rmc.rate = 22000;
    GIPS_CodecInst gips{};
    rmc_audio::rmccodec_to_gipscodec(rmc, gips);
    EXPECT_EQ(std::string(gips.plname), std::string(31, 'x'));
    EXPECT_EQ(gips.pltype, 99);
    EXPECT_EQ(gips.rate, 22000);
    rmc_audio_codec_info back{};
    rmc_audio::gipscodec_to_rmccodec(gips, back);
    EXPECT_EQ(std::string(back.plname), std::string(31, 'x'));
    EXPECT_EQ(back.pacsize, 320);
}

// Each known format fills in a name, frequency and packet size. PCM is known too but needs no
// codec: it returns false and leaves these fields empty, whereas a format without a mapping
// throws.
TEST_F(CodecTest, CodecForAPinDataFormat) {
    struct row {
        int format;
        bool result;
        const char* name;
        int freq;
        int pacsize;
    } rows[] = {
        {rmc_audio_format_pcm, false, "", 0, 0},
        {rmc_audio_format_amr, true, "amr", 8000, 160},
        {rmc_audio_format_ilbc, true, "ilbc", 8000, 240},
        {rmc_audio_format_wav, true, "L16", 16000, 0},
    };
    for (const row& r : rows) {
        GIPS_CodecInst c{};
        // A payload type other than 0 goes in so that the check for 0 below proves the call resets
        // it, for PCM as well.
        c.pltype = 5;
        EXPECT_EQ(get_codec_inst(c, r.format), r.result) << r.format;
        EXPECT_STREQ(c.plname, r.name);
        EXPECT_EQ(c.plfreq, r.freq);
        EXPECT_EQ(c.pacsize, r.pacsize);
        EXPECT_EQ(c.pltype, 0);
    }
    // MP3 and ZVM are named formats but have no codec here, so they throw just like the numbers 6
    // and -1.
    for (const int bad : {int(rmc_audio_format_mp3), int(rmc_audio_format_zvm), 6, -1}) {
        GIPS_CodecInst c{};
        EXPECT_THROW((void)get_codec_inst(c, bad), zcl::exception) << bad;
    }
}

// The limit of 10 cuts the 20 byte packet to its first 10 bytes, A0 to A9, giving 20 hex digits.
// The log line still states the full size of 20.
TEST_F(CodecTest, HexTrace) {
    std::vector<unsigned char> packet(20);
    for (std::size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<unsigned char>(0xA0 + i);
    }
    EXPECT_EQ(rmc_audio::util::hex_text(packet.data(), 20, 10), "A0A1A2A3A4A5A6A7A8A9");
    int counter = 0;
    for (int i = 0; i < 501; ++i) {
        rmc_audio::util::log_hex(3, packet.data(), 20, 10, counter, "rtp");
    }
    // 501 calls leave the counter at 500: it stops at the limit instead of counting on.
    EXPECT_EQ(counter, 500);
    // The first 500 at status level; the 501st below it, so not in this log.
    EXPECT_EQ(count("rtp[ch=3]20:A0A1A2A3A4A5A6A7A8A9"), 500);
}

// Holds one engine from the engine list, one channel on it and the settings wrapper bound to both.
class SettingsTest : public RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        manager = &list.get_engine(record());
        base = GIPSVEBase::GIPSVE_GetInterface(manager->engine());
        vqe = GIPSVEVQE::GetInterface(manager->engine());
        ch = base->GIPSVE_CreateChannel();
        settings = std::make_unique<rmc_audio::util::gips>(manager, ch);
    }
    void TearDown() override {
        // Taken down in reverse: the wrapper goes first because it was built on the manager and
        // channel, the channel is deleted while base is still held, and the engine returns to the
        // list only after both interfaces are released.
        settings.reset();
        base->GIPSVE_DeleteChannel(ch);
        vqe->Release();
        base->GIPSVE_Release();
        list.release_engine(*manager);
        RmcAudioFixture::TearDown();
    }

    rmc_audio::gips_eng_list list;
    rmc_audio::gips_engine_manager* manager = nullptr;
    GIPSVEBase* base = nullptr;
    GIPSVEVQE* vqe = nullptr;
    int ch = -1;
    std::unique_ptr<rmc_audio::util::gips> settings;
};

TEST_F(SettingsTest, EchoGainAndNoiseMapToTheEngine) {
    // The first number is the mode and the second the suppression. Either one above 0 turns echo
    // control on, and the second alone picks the engine mode: 0 gives 3, while 1 and 7 give 4. So
    // {0, 1} is on in mode 4 although its first number is 0.
    struct echo_row {
        rmc_audio_echo_info info;
        bool enabled;
        int mode;
    } echoes[] = {{{0, 0}, false, 3}, {{0, 1}, true, 4}, {{1, 0}, true, 3}, {{2, 7}, true, 4}};
    for (const echo_row& r : echoes) {
        ASSERT_TRUE(settings->set_echo_info(&r.info));
        // Starts from the opposite of the expected value, so a getter that wrote nothing would
        // fail the check.
        bool enabled = !r.enabled;
        int mode = -1;
        ASSERT_EQ(vqe->GIPSVE_GetECStatus(enabled, mode), 0);
        EXPECT_EQ(enabled, r.enabled) << r.info.mode_ << "/" << r.info.suppression_;
        EXPECT_EQ(mode, r.mode);
    }
    const rmc_audio_agc_info agc{5};
    ASSERT_TRUE(settings->set_agc_info(&agc));
    bool enabled = false;
    int mode = -1;
    ASSERT_EQ(vqe->GIPSVE_GetAGCStatus(enabled, mode), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(mode, 0);
    // The leading 0 switches noise suppression off whatever the 2 beside it asks for.
    const rmc_audio_noise_suppression_info off{0, 2};
    ASSERT_TRUE(settings->set_noise_suppression_info(&off));
    ASSERT_EQ(vqe->GIPSVE_GetNSStatus(enabled, mode), 0);
    EXPECT_FALSE(enabled);
}

// Covers the values that can be set and read back, and the two ways to fail: an argument out of
// range and a channel the engine lacks. Both throw instead of returning false.
TEST_F(SettingsTest, VolumesMuteAndPan) {
    ASSERT_TRUE(settings->set_mic_volume(100));
    int volume = 0;
    ASSERT_TRUE(settings->get_mic_volume(&volume));
    EXPECT_EQ(volume, 100);
    ASSERT_TRUE(settings->set_speaker_volume(40));
    ASSERT_TRUE(settings->get_speaker_volume(&volume));
    EXPECT_EQ(volume, 40);
    EXPECT_THROW(settings->set_speaker_volume(-1), zcl::exception);
    ASSERT_TRUE(settings->mute(true));
    // The mute state is read from the engine itself, through an interface that has to be released
    // again after use.
    GIPSVEVolumeControl* vol = GIPSVEVolumeControl::GetInterface(manager->engine());
    bool muted = false;
    ASSERT_EQ(vol->GIPSVE_GetInputMute(ch, muted), 0);
    EXPECT_TRUE(muted);
    vol->Release();
    ASSERT_TRUE(settings->set_output_volume_pan(0.25f, 0.75f));
    float left = 0;
    float right = 0;
    ASSERT_TRUE(settings->get_output_volume_pan(&left, &right));
    EXPECT_FLOAT_EQ(left, 0.25f);
    EXPECT_FLOAT_EQ(right, 0.75f);
    // Setting the pan to 0.25 and 0.75 must leave the separate volume scale at 1.
    float scale = 0;
    ASSERT_TRUE(settings->get_output_volume_scale(&scale));
    EXPECT_FLOAT_EQ(scale, 1.0f);
    EXPECT_TRUE(settings->set_dtmf_payload(101));
    // RTP payload types have 7 bits, so 300 cannot be one, while 101 fits.
    EXPECT_THROW(settings->set_dtmf_payload(300), zcl::exception);
    // A channel the engine does not have: the failure carries its error.
    rmc_audio::util::gips stale(manager, ch + 50);
    EXPECT_THROW(stale.mute(true), zcl::exception);
    EXPECT_EQ(count("GIPSVE_MuteMic failed ch=" + std::to_string(ch + 50) + " flag=1, code=8002"),
              1);
}

// Walks the engine's codec list and compares each capability with the row of the same payload
// type. The list decides what is tested, so a row without a codec in it goes unnoticed.
TEST_F(SettingsTest, CapabilitiesOfTheEngineCodecs) {
    struct row {
        int pltype;
        std::vector<int> pacsizes;
        std::vector<rmc_audio_codec_value> rates;
        int group;
    };
    const std::vector<row> rows = {
        {0, {80, 160, 240, 320}, {{false, 64000, 0}}, 1},
        {8, {80, 160, 240, 320}, {{false, 64000, 0}}, 1},
        {18, {80, 160, 240, 320, 400, 480}, {{false, 8000, 0}}, 3},
        {98, {160, 320, 480}, {{false, 11000, 0}}, 2},
        {99, {160, 320, 480}, {{false, 22000, 0}}, 2},
        {13, {1}, {{false, 0, 0}}, 1},
        {106, {1600}, {{false, 0, 0}}, 1},
        {96, {}, {}, 1},  // not in the table: the common fields only
        {105, {}, {}, 1},
    };
    const auto& engine_codecs = media::codecList();
    for (std::size_t i = 0; i < engine_codecs.size(); ++i) {
        rmc_audio_codec_capability c{};
        // The argument is the position in the engine's list, not the payload type; the next check
        // ties the two together.
        settings->gipscodec_capability(int(i), c);
        const int pt = engine_codecs[i].inst.pltype;
        SCOPED_TRACE(pt);
        EXPECT_EQ(c.codec.pltype, pt);
        // These three values are expected for every codec, including 96 and 105, which have no
        // sizes or rates.
        EXPECT_EQ(c.head_a, 1);
        EXPECT_EQ(c.head_b, 1);
        EXPECT_EQ(c.tail_value, 13);
        const row* expected = nullptr;
        for (const row& r : rows) {
            expected = r.pltype == pt ? &r : expected;
        }
        // A codec added to the engine without a row here stops the test at this point.
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(c.codec_group, expected->group);
        // The counts are asserted before the loops, because these index the expected vectors up to
        // the reported count.
        ASSERT_EQ(c.pacsize_count, int(expected->pacsizes.size()));
        for (int k = 0; k < c.pacsize_count; ++k) {
            EXPECT_EQ(c.pacsizes[k].value, expected->pacsizes[std::size_t(k)]);
        }
        ASSERT_EQ(c.rate_count, int(expected->rates.size()));
        for (int k = 0; k < c.rate_count; ++k) {
            EXPECT_EQ(c.rates[k].value, expected->rates[std::size_t(k)].value);
        }
    }
    // The list size is the first index past the end and must throw.
    rmc_audio_codec_capability none{};
    EXPECT_THROW(settings->gipscodec_capability(int(engine_codecs.size()), none), zcl::exception);
}

}  // namespace
}  // namespace rmcatest

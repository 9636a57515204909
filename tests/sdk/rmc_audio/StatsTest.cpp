/*
 * Checks how a channel's statistics object gathers figures from its engine and writes them as
 * texts into a call-stat record. Each test opens a channel tied to the fixture's record, obtains
 * the statistics object through the channel's service, triggers an update and compares the stored
 * texts by key. The cases are a channel that has carried nothing, a driven call between two
 * engines, and a receive codec that cannot be read. Stop and release the channels before TearDown
 * destroys the record they were given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/media/VoiceEngine.h"
#include "platform/media/Wav.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "sdk/rmc_audio/stats.h"
#include "tests/sdk/rmc_audio/RmcAudioTestSupport.h"

namespace rmcatest {
namespace {

class StatsTest : public RmcAudioFixture {
  protected:
    void SetUp() override {
        RmcAudioFixture::SetUp();
        record_ = callstat_create();
    }
    void TearDown() override {
        callstat_destroy(record_);
        RmcAudioFixture::TearDown();
    }
    // An absent key leaves the text empty, so a comparison with a non-empty text fails instead of
    // passing by accident.
    std::string stored(int key) {
        std::string text;
        callstat_getstats_by_name(record_, key, text);
        return text;
    }
    // Names the capture device by handle and uses capture mask 3 for it, where the base record has
    // mask 1 for the default device. The handle is an address inside devices->capture, so set that
    // list before calling this.
    tag_rmc_audio_create_info with_stats(int capture) {
        tag_rmc_audio_create_info info = record();
        info.call_stats = record_;
        info.capture_mask = 3;
        info.capture_device = devices->handle(rmc_audio::device_capture, capture);
        return info;
    }
    static rmc_audio::stats::gips& stats_of(tag_service_handle* h) {
        return *service_of(h).get_system().statistics();
    }

    tag_service_handle* record_ = nullptr;
};

TEST_F(StatsTest, AFreshChannelReportsZeros) {
    tag_service_handle* h = started_channel(with_stats(0));
    const rmc_audio_echo_info echo{0, 1};  // echo control on, mode 4
    ASSERT_TRUE(rmc_audio_set_echo_info(h, &echo));
    // The setting is posted, not waited for: a waited request queued after
    // it returns once the channel has taken it.
    ASSERT_NE(engine_of(h).engine, nullptr);
    rmc_audio::stats::gips& stats = stats_of(h);
    rmc_audio_stats copy{};
    // A value that is not zero going in shows that get_stats() overwrites the caller's copy, even
    // for a channel without traffic.
    copy.local.quality_ = 9;
    stats.get_stats(copy, false);
    EXPECT_EQ(copy.local.quality_, 0);
    EXPECT_EQ(copy.send_codec.pltype, 0);

    ASSERT_TRUE(stats.report_stats());
    // Line ends are stored as blanks.
    EXPECT_EQ(stored(556),
              "local rtcp  fraction_lost_=0, cum_lost_=0, ext_max_=0, jitter_=0, RTT_=0, "
              "bytesSent_=0, packetsSent_=0, bytesReceived_=0, packetsReceived_=0, qualtiy=0 ");
    EXPECT_EQ(stored(557), "remote rtcp  jitter_=0, fraction_lost_=0, cum_lost_=0, quality=0 ");
    EXPECT_EQ(stored(558), "input_=0output_=0 ");
    EXPECT_EQ(stored(559), "AEC=1 VAD=0AECType=4");
    // The devices of the channel, from the device service.
    EXPECT_EQ(stored(553), "wavein id_=0type_=0name_=nulldispname_=shown nullsysid_=7flag=1 ");
    rmc_audio_stop(h);
    rmc_audio_release(h);
}

TEST_F(StatsTest, ACallBetweenTwoEnginesFillsTheTexts) {
    // Two capture devices that differ by source: two engines, one call. A's
    // microphone is a loud tone, B's is silent.
    const std::string tone = root + "/tone.wav";
    {
        media::WavWriter wav;
        ASSERT_TRUE(wav.open(tone, 8000, 1));
        // Eight seconds at 8 kHz, as long as the 800 frames of 10 ms driven below, so the tone
        // lasts for the whole call.
        std::vector<int16_t> samples(8 * 8000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = int16_t(30000 * std::sin(2 * M_PI * 1000 * double(i) / 8000));
        }
        ASSERT_TRUE(wav.write(samples.data(), samples.size()));
    }
    // The new list must be in place before with_stats() takes handles, since replacing it changes
    // the entries those handles point at.
    devices->capture = {{"file:" + tone + "\t1"}, {"null\t2"}};
    tag_service_handle* a = started_channel(with_stats(0));
    tag_service_handle* b = started_channel(with_stats(1));
    const rmc_audio_eng_info ea = engine_of(a);
    const rmc_audio_eng_info eb = engine_of(b);
    ASSERT_NE(ea.engine, eb.engine);

    link to_b;
    link to_a;
    to_b.connect(eb.engine, eb.channel);
    to_a.connect(ea.engine, ea.channel);
    links = {&to_b, &to_a};
    GIPS_CodecInst pcmu{};
    // Each engine sends through the link that leads to the other: A through to_b and B through
    // to_a. The interfaces are counted, so each is given back at the end of the pass; one still
    // held would keep its engine from being deleted.
    for (auto [eng, transport] : {std::pair{ea, &to_b}, std::pair{eb, &to_a}}) {
        GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(eng.engine);
        GIPSVECodec* codec = GIPSVECodec::GetInterface(eng.engine);
        GIPSVENetwork* net = GIPSVENetwork::GetInterface(eng.engine);
        ASSERT_EQ(codec->GIPSVE_GetCodec(0, pcmu), 0);
        ASSERT_EQ(net->GIPSVE_SetExternalTransport(eng.channel, true, transport), 0);
        ASSERT_EQ(codec->GIPSVE_SetSendCodec(eng.channel, pcmu), 0);
        ASSERT_EQ(base->GIPSVE_StartListen(eng.channel), 0);
        ASSERT_EQ(base->GIPSVE_StartPlayout(eng.channel), 0);
        ASSERT_EQ(base->GIPSVE_StartSend(eng.channel), 0);
        net->Release();
        codec->Release();
        base->GIPSVE_Release();
    }
    drive({ea.engine, eb.engine}, 800);  // 8 s: RTCP both ways

    rmc_audio_stats s{};
    stats_of(a).get_stats(s, true);
    // 8 s in packets of 20 ms is about 400 each way, so 300 leaves room for the start of the call.
    // PCMU carries 160 bytes per packet, which fixes the byte count checked below exactly.
    EXPECT_GT(s.local.packetsSent_, 300);
    EXPECT_GT(s.local.packetsReceived_, 300);
    EXPECT_GE(s.local.RTT_, 0);
    EXPECT_EQ(s.local.bytesSent_, s.local.packetsSent_ * 160);
    // The highest levels of the call: A's tone went out, silence came back.
    EXPECT_EQ(s.input_, 9);
    EXPECT_EQ(s.output_, 0);
    // A's texts are read straight after get_stats(s, true), with no report call between. For B the
    // levels are reported first and then fetched with false.
    EXPECT_EQ(stored(558), "input_=9output_=0 ");
    // B heard the tone.
    ASSERT_TRUE(stats_of(b).report_max_audio_level());
    rmc_audio_stats sb{};
    stats_of(b).get_stats(sb, false);
    EXPECT_EQ(sb.input_, 0);
    // B's level has passed through coding and playout, so only a lower bound is set here, and the
    // text is then compared with the value actually read.
    EXPECT_GE(sb.output_, 8);
    EXPECT_EQ(stored(558), "input_=0output_=" + std::to_string(sb.output_) + " ");

    // Asks the engine directly for the same figures. No frame has been driven since A's statistics
    // were taken, so the counters cannot have moved and the texts must match to the digit.
    GIPSVERTP_RTCP* rtcp = GIPSVERTP_RTCP::GetInterface(ea.engine);
    GIPS_CallStatistics e{};
    ASSERT_EQ(rtcp->GIPSVE_GetRTCPStatistics(ea.channel, e), 0);
    rtcp->Release();
    const std::string local =
        "local rtcp  fraction_lost_=" + std::to_string(e.fractionLost) +
        ", cum_lost_=" + std::to_string(e.cumulativeLost) +
        ", ext_max_=" + std::to_string(e.extendedMax) +
        ", jitter_=" + std::to_string(e.jitterSamples) + ", RTT_=" + std::to_string(e.rttMs) +
        ", bytesSent_=" + std::to_string(e.bytesSent) +
        ", packetsSent_=" + std::to_string(e.packetsSent) +
        ", bytesReceived_=" + std::to_string(e.bytesReceived) +
        ", packetsReceived_=" + std::to_string(e.packetsReceived) + ", qualtiy=0 ";
    EXPECT_EQ(stored(556), local);
    EXPECT_EQ(stored(557), "remote rtcp  jitter_=" + std::to_string(e.remoteJitterSamples) +
                               ", fraction_lost_=" + std::to_string(e.remoteFractionLost) +
                               ", cum_lost_=" + std::to_string(e.remoteCumulativeLost) +
                               ", quality=0 ");
    EXPECT_EQ(stored(554),
              "sendcodec  pltype=0 plname=PCMU plfreq=8000 pacsize=160 channels=1 "
              "rate=64000 ");
    EXPECT_EQ(stored(555),
              "recvcodec  pltype=0 plname=PCMU plfreq=8000 pacsize=160 channels=1 "
              "rate=64000 ");

    std::string header;
    callstat_get_zcallstats(record_, header);
    EXPECT_NE(header.find("ENCODING: [sendcodec  pltype=0 plname=PCMU"), std::string::npos);

    // The fixture's list points at local links, so it is emptied first. The links then let go of
    // the peer engines, which could not be deleted otherwise, but the objects themselves outlive
    // the channels because the engines still have them as transports.
    links.clear();
    to_b.disconnect();
    to_a.disconnect();
    for (tag_service_handle* h : {a, b}) {
        rmc_audio_stop(h);
        rmc_audio_release(h);
    }
}

TEST_F(StatsTest, AMissingReceiveCodecKeepsTheLastOne) {
    tag_service_handle* h = started_channel(with_stats(0));
    rmc_audio::stats::gips& stats = stats_of(h);
    // The update counts as successful although the engine has no codec to give; the codec kept
    // from before, here an empty one, stays in place.
    EXPECT_TRUE(stats.update_recv_codec());  // nothing received yet
    rmc_audio_stats s{};
    stats.get_stats(s, false);
    EXPECT_EQ(std::string(s.recv_codec.plname), "");
    // The count covers both calls above: the update logs one failure, and get_stats() with false
    // adds none.
    EXPECT_EQ(count("GIPSVE_GetRecCodec failed ch="), 1);
    rmc_audio_stop(h);
    rmc_audio_release(h);
}

}  // namespace
}  // namespace rmcatest

// Telephone events, comfort noise, RTCP figures and speech across a call
// between two engines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <tuple>

#include "platform/media/AudioDevice.h"
#include "platform/media/Resampler.h"
#include "platform/media/Rtp.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/media/Wav.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/support/OsFixture.h"
#include "tests/support/TextPattern.h"

namespace {

using namespace mediatest;
using media::kEngineRate;

class RecordingDtmf final : public GIPSVEDTMFCallback {
  public:
    void OnDTMFEvent(short channel, short event, bool outOfBand) override {
        events.push_back({channel, event, outOfBand});
    }
    struct Event {
        short channel;
        short event;
        bool outOfBand;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
};

class CallFeatureTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        silence = root + "/silence.wav";
        writeWavFile(silence, 8000, std::vector<int16_t>(8000 * 20, 0));
        tone = root + "/tone.wav";
        writeWavFile(tone, 8000, sine(8000, 1000, 8000, 20.0));
    }
    std::string silence;
    std::string tone;
};

TEST_F(CallFeatureTest, TelephoneEventsReachTheOtherSideBothWaysOnce) {
    LoopbackCall call(root, silence, silence);
    call.start(codecNamed("PCMU", 8000));
    RecordingDtmf atA;
    RecordingDtmf atB;
    ASSERT_EQ(call.a.dtmf->GIPSVE_SetDTMFDetection(call.a.channel, true, &atA), 0);
    ASSERT_EQ(call.b.dtmf->GIPSVE_SetDTMFDetection(call.b.channel, true, &atB), 0);
    call.run(10);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 5, true, 160, 10), 0);
    call.run(30);
    ASSERT_EQ(call.b.dtmf->GIPSVE_SendDTMF(call.b.channel, 11, true, 160, 10), 0);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 0, true, 100, 10), 0);
    call.run(40);
    const std::vector<RecordingDtmf::Event> expectedAtB = {{short(call.b.channel), 5, true},
                                                           {short(call.b.channel), 0, true}};
    EXPECT_EQ(atB.events, expectedAtB);
    ASSERT_EQ(atA.events.size(), 1u);
    EXPECT_EQ(atA.events[0].event, 11);
    // The events went out with payload type 106, the last three with the end bit.
    int ends = 0;
    for (const auto& bytes : call.a.transport->rtp) {
        const auto p = media::parseRtp(bytes.data(), bytes.size());
        ASSERT_TRUE(p);
        if (p->header.payloadType == 106 && (p->payload[1] & 0x80)) {
            ++ends;
        }
    }
    EXPECT_EQ(ends, 6);
    EXPECT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 16, true, 160, 10), -1);
}

TEST_F(CallFeatureTest, TelephoneEventPayloadTypeIsTheOneSet) {
    LoopbackCall call(root, silence, silence);
    call.start(codecNamed("PCMU", 8000));
    RecordingDtmf atB;
    ASSERT_EQ(call.b.dtmf->GIPSVE_SetDTMFDetection(call.b.channel, true, &atB), 0);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SetSendDTMFPayloadType(call.a.channel, 101), 0);
    call.run(5);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 3, true, 160, 10), 0);
    call.run(30);
    // B still expects 106: the event is not taken for one.
    EXPECT_TRUE(atB.events.empty());
    GIPS_CodecInst te = codecNamed("telephone-event", 8000);
    te.pltype = 101;
    ASSERT_EQ(call.b.codec->GIPSVE_SetRecPayloadType(call.b.channel, te), 0);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 4, true, 160, 10), 0);
    call.run(30);
    ASSERT_EQ(atB.events.size(), 1u);
    EXPECT_EQ(atB.events[0].event, 4);
}

TEST_F(CallFeatureTest, InBandToneIsHeardAtTheOtherEnd) {
    LoopbackCall call(root, silence, silence);
    call.start(codecNamed("PCMU", 8000));
    call.run(10);
    ASSERT_EQ(call.a.dtmf->GIPSVE_SendDTMF(call.a.channel, 1, false, 500, 10), 0);
    call.run(60);
    call.finish();
    // Event 1 is 697 Hz with 1209 Hz.
    const int16_t* during = call.playedByB.data() + size_t(0.3 * kEngineRate);
    const size_t n = size_t(0.2 * kEngineRate);
    EXPECT_GT(goertzelPower(during, n, kEngineRate, 697), 1e-3);
    EXPECT_GT(goertzelPower(during, n, kEngineRate, 1209), 1e-3);
    EXPECT_LT(goertzelPower(during, n, kEngineRate, 941), 1e-5);
}

TEST_F(CallFeatureTest, PlayedToneGoesToTheSpeakerOnly) {
    LoopbackCall call(root, silence, silence);
    call.start(codecNamed("PCMU", 8000));
    ASSERT_EQ(call.a.dtmf->GIPSVE_PlayDTMFTone(12, 200, 10), 0);
    call.run(40);
    call.finish();
    const size_t n = size_t(0.15 * kEngineRate);
    // Event A is 697 Hz with 1633 Hz.
    EXPECT_GT(goertzelPower(call.playedByA.data(), n, kEngineRate, 1633), 1e-3);
    EXPECT_LT(rms(call.playedByB.data(), call.playedByB.size()), 10.0);
}

TEST_F(CallFeatureTest, SilenceGoesAsComfortNoiseAndPlaysAsLowNoise) {
    const std::string speechThenQuiet = root + "/tone-then-quiet.wav";
    auto mic = sine(8000, 1000, 8000, 1.0);
    // Quiet noise at about -60 dBov after the tone.
    for (int i = 0; i < 8000 * 2; ++i) {
        mic.push_back(static_cast<int16_t>((i * 7919) % 65 - 32));
    }
    writeWavFile(speechThenQuiet, 8000, mic);
    LoopbackCall call(root, speechThenQuiet, silence);
    ASSERT_EQ(call.a.codec->GIPSVE_SetVADStatus(call.a.channel, true, 1, false), 0);
    ASSERT_EQ(call.a.codec->GIPSVE_SetSendCNPayloadType(call.a.channel, 13, 8000), 0);
    call.start(codecNamed("PCMU", 8000));
    call.run(300);
    call.finish();
    size_t voice = 0;
    size_t noise = 0;
    for (const auto& bytes : call.a.transport->rtp) {
        const auto p = media::parseRtp(bytes.data(), bytes.size());
        ASSERT_TRUE(p);
        (p->header.payloadType == 13 ? noise : voice) += 1;
    }
    EXPECT_NEAR(double(voice), 50, 3);
    EXPECT_GT(noise, 5u);
    EXPECT_LT(noise, 30u);  // far fewer than the 100 voice packets it saved
    // B plays low noise, not silence and not the tone, during the quiet part.
    const int16_t* quiet = call.playedByB.data() + size_t(1.5 * kEngineRate);
    const double level = rms(quiet, kEngineRate);
    EXPECT_GT(level, 3.0);
    EXPECT_LT(level, 100.0);
    // The tone before played in full.
    EXPECT_GT(rms(call.playedByB.data() + kEngineRate / 4, kEngineRate / 2), 4000);
}

TEST_F(CallFeatureTest, RtcpFiguresMatchTheLinksLossAndDelay) {
    LinkSettings lossy;
    lossy.loss = 0.05;
    lossy.delayFrames = 5;  // 50 ms each way
    lossy.seed = 3;
    media::EngineSettings settings;
    settings.channel.jitter.minDelayMs = 40;
    LoopbackCall call(root, tone, tone, lossy, lossy, settings);
    call.start(codecNamed("PCMU", 8000));
    call.run(1600);  // 16 s: three report intervals
    GIPS_CallStatistics atB{};
    ASSERT_EQ(call.b.rtp->GIPSVE_GetRTCPStatistics(call.b.channel, atB), 0);
    const double sent = double(call.a.transport->rtpSent);
    const double dropped = double(call.a.transport->rtpDropped);
    ASSERT_GT(dropped, 20);
    // Packets still on the way are not lost yet.
    EXPECT_NEAR(double(atB.cumulativeLost), dropped, 3);
    EXPECT_NEAR(double(atB.packetsReceived), sent - dropped, 4);
    GIPS_CallStatistics atA{};
    ASSERT_EQ(call.a.rtp->GIPSVE_GetRTCPStatistics(call.a.channel, atA), 0);
    // The loss A reads from B's reports, and the round trip of 100 ms.
    EXPECT_GT(atA.remoteCumulativeLost, 0u);
    EXPECT_NEAR(double(atA.remoteCumulativeLost), dropped, dropped * 0.4);
    EXPECT_GT(atA.remoteFractionLost, 0);
    EXPECT_LT(atA.remoteFractionLost, 40);  // about 5 % of 256
    EXPECT_NEAR(atA.rttMs, 100, 12);
    EXPECT_NEAR(atB.rttMs, 100, 12);
    EXPECT_EQ(atA.packetsSent, unsigned(sent));
}

TEST_F(CallFeatureTest, ReportsNameTheSourceByARandomCnameOnly) {
    LoopbackCall call(root, tone, tone);
    call.start(codecNamed("PCMU", 8000));
    call.run(700);
    ASSERT_FALSE(call.a.transport->rtcp.empty());
    const auto report =
        media::parseRtcp(call.a.transport->rtcp[0].data(), call.a.transport->rtcp[0].size());
    ASSERT_TRUE(report);
    EXPECT_TRUE(testsupport::matchesPattern(report->cname, "[0-9a-f]{16}")) << report->cname;
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(report->cname.find(host), std::string::npos);
    if (const char* user = std::getenv("USER")) {
        EXPECT_EQ(report->cname.find(user), std::string::npos);
    }
    // The two channels have different names.
    const auto other =
        media::parseRtcp(call.b.transport->rtcp[0].data(), call.b.transport->rtcp[0].size());
    ASSERT_TRUE(other);
    EXPECT_NE(other->cname, report->cname);
}

// A phrase from the speech synthesiser across each codec: the loudness
// over time of what plays follows what was said.
class SpeechTest : public testsupport::OsFixture,
                   public ::testing::WithParamInterface<std::pair<const char*, int>> {};

std::vector<double> envelope(const std::vector<int16_t>& s, int rate, size_t from, size_t count) {
    std::vector<double> out;
    const size_t window = size_t(rate) / 50;
    for (size_t i = from; i + window <= from + count && i + window <= s.size(); i += window) {
        out.push_back(rms(s.data() + i, window));
    }
    return out;
}

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = std::min(x.size(), y.size());
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(n);
    my /= double(n);
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

TEST_P(SpeechTest, SpokenPhraseArrivesRecognisably) {
    const std::string phrase = root + "/phrase.wav";
    const std::string command =
        "espeak-ng -w '" + phrase + "' 'the quick brown fox jumps over the lazy dog' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }
    const std::string quiet = root + "/quiet.wav";
    writeWavFile(quiet, 8000, std::vector<int16_t>(8000 * 5, 0));
    LoopbackCall call(root, phrase, quiet);
    call.start(codecNamed(GetParam().first, GetParam().second));
    call.run(350);
    call.finish();
    auto sent = media::readWav(phrase);
    ASSERT_TRUE(sent);
    // The phrase as the engine read it: at the engine's rate.
    std::vector<int16_t> reference;
    {
        media::Resampler r(sent->sampleRate, kEngineRate);
        r.process(sent->samples.data(), sent->samples.size(), reference);
    }
    const long delay = onset(call.playedByB, kEngineRate, 300) - onset(reference, kEngineRate, 300);
    ASSERT_GE(delay, 0);
    const size_t length = std::min(reference.size(), size_t(2.5 * kEngineRate));
    const auto x = envelope(reference, kEngineRate, 0, length);
    const auto y = envelope(call.playedByB, kEngineRate, size_t(delay), length);
    EXPECT_GT(correlation(x, y), 0.85);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SpeechTest,
    ::testing::Values(std::make_pair("PCMU", 8000), std::make_pair("PCMA", 8000),
                      std::make_pair("G729", 8000), std::make_pair("SPEEX", 8000),
                      std::make_pair("SPEEX", 16000), std::make_pair("AMR", 8000)),
    [](const auto& info) {
        return std::string(info.param.first) + std::to_string(info.param.second);
    });

}  // namespace

namespace {

double levelDb(const std::vector<int16_t>& s, double from, double seconds) {
    return 20 *
           std::log10(rms(s.data() + size_t(from * kEngineRate), size_t(seconds * kEngineRate)) /
                      5657.0);
}

TEST_F(CallFeatureTest, MuteVolumeAndScalingChangeWhatIsHeard) {
    struct Case {
        const char* what;
        std::function<void(LoopbackCall&)> apply;
        double expectedDb;  // of B's playout against the sent tone; -99 for silence
    };
    const Case cases[] = {
        {"nothing", [](LoopbackCall&) {}, 0.0},
        {"A muted",
         [](LoopbackCall& c) { ASSERT_EQ(c.a.volume->GIPSVE_SetInputMute(c.a.channel, true), 0); },
         -99},
        {"A's microphone at half",
         [](LoopbackCall& c) { ASSERT_EQ(c.a.volume->GIPSVE_SetMicVolume(128), 0); }, -6.0},
        {"B's channel scaled by a half",
         [](LoopbackCall& c) {
             ASSERT_EQ(c.b.volume->GIPSVE_SetChannelOutputVolumeScaling(c.b.channel, 0.5f), 0);
         },
         -6.0},
        {"B's speaker at half",
         [](LoopbackCall& c) { ASSERT_EQ(c.b.volume->GIPSVE_SetSpeakerVolume(128), 0); }, -6.0},
        {"B's left pan at zero",
         [](LoopbackCall& c) {
             ASSERT_EQ(c.b.volume->GIPSVE_SetChannelOutputVolumePan(c.b.channel, 0.0f, 1.0f), 0);
         },
         -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackCall call(root, tone, silence);
        c.apply(call);
        call.start(codecNamed("PCMU", 8000));
        call.run(200);
        call.finish();
        const double db = levelDb(call.playedByB, 1.0, 0.9);
        if (c.expectedDb < -90) {
            EXPECT_LT(db, -50.0);
        } else {
            EXPECT_NEAR(db, c.expectedDb, 1.0);
        }
    }
}

TEST_F(CallFeatureTest, VolumeArgumentsOutOfRangeAreRefused) {
    LoopbackCall call(root, tone, silence);
    EXPECT_EQ(call.a.volume->GIPSVE_SetMicVolume(256), -1);
    EXPECT_EQ(call.a.volume->GIPSVE_SetChannelOutputVolumePan(call.a.channel, 1.5f, 0.0f), -1);
    EXPECT_EQ(call.a.volume->GIPSVE_SetChannelOutputVolumeScaling(call.a.channel, -1.0f), -1);
    float left = 0;
    float right = 0;
    ASSERT_EQ(call.a.volume->GIPSVE_GetChannelOutputVolumePan(call.a.channel, left, right), 0);
    EXPECT_EQ(left, 1.0f);
    EXPECT_EQ(right, 1.0f);
}

TEST_F(CallFeatureTest, FileAsMicrophoneIsSentInPlaceOfTheMicrophone) {
    const std::string file = root + "/file-tone.wav";
    writeWavFile(file, 16000, sine(16000, 440, 8000, 3.0));
    BytesStream stream(fileBytes(file));
    LoopbackCall call(root, tone, silence);
    GIPSVEFile* files = GIPSVEFile::GetInterface(call.a.engine);
    call.start(codecNamed("PCMU", 8000));
    ASSERT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(call.a.channel, &stream, false, 1, 1.0f),
              0);
    EXPECT_EQ(files->GIPSVE_IsPlayingFileAsMicrophone(call.a.channel), 1);
    call.run(200);
    call.finish();
    const int16_t* tail = call.playedByB.data() + kEngineRate;
    const size_t n = size_t(0.9 * kEngineRate);
    EXPECT_GT(goertzelPower(tail, n, kEngineRate, 440),
              100 * goertzelPower(tail, n, kEngineRate, 1000));
    BytesStream notWav(std::vector<uint8_t>(100, 7));
    EXPECT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(call.b.channel, &notWav, false, 1, 1.0f),
              -1);
    EXPECT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(call.b.channel, &notWav, false, 2, 1.0f),
              -1);
    files->Release();
}

}  // namespace

namespace {

TEST_F(CallFeatureTest, ReceivedPacketsConvertToPcmAndToAnAmrFile) {
    // Packets of a G.729 call, recorded on the way.
    LoopbackCall call(root, tone, silence);
    call.start(codecNamed("G729", 8000));
    call.run(100);
    const auto packets = call.a.transport->rtp;
    ASSERT_GE(packets.size(), 49u);

    GIPSVEFile* files = GIPSVEFile::GetInterface(call.b.engine);
    const int ch = call.b.base->GIPSVE_CreateChannel();
    EXPECT_EQ(files->GIPSVE_StartRTPToFileConversion(ch), -1);  // nothing prepared
    CollectingStream pcm;
    ASSERT_EQ(files->GIPSVE_InitRTPToFileConversion(&pcm, 0, nullptr), 0);
    ASSERT_EQ(call.b.base->GIPSVE_StartRTPToFileConversion(ch), 0);
    for (const auto& p : packets) {
        std::vector<char> copy(p.begin(), p.end());
        ASSERT_EQ(files->GIPSVE_ConvertRTPToFile(ch, copy.data(), unsigned(copy.size()), 0), 0);
    }
    ASSERT_EQ(files->GIPSVE_ConvertRTPToFile(ch, nullptr, 0, 0), 0);
    ASSERT_EQ(files->GIPSVE_StopRTPToFileConversion(ch), 0);
    // 16-bit samples at 8 kHz: 160 per packet, the 1 kHz tone.
    EXPECT_EQ(pcm.bytes.size(), packets.size() * 160 * 2);
    std::vector<int16_t> samples(pcm.bytes.size() / 2);
    std::memcpy(samples.data(), pcm.bytes.data(), samples.size() * 2);
    const size_t tail = samples.size() / 2;
    EXPECT_GT(goertzelPower(samples.data() + tail, tail, 8000, 1000),
              100 * goertzelPower(samples.data() + tail, tail, 8000, 600));

    CollectingStream amr;
    GIPS_CodecInst amrCodec{};
    std::strncpy(amrCodec.plname, "amr", sizeof(amrCodec.plname) - 1);
    amrCodec.plfreq = 8000;
    amrCodec.pacsize = 160;
    ASSERT_EQ(files->GIPSVE_InitRTPToFileConversion(&amr, 0, &amrCodec), 0);
    ASSERT_EQ(files->GIPSVE_StartRTPToFileConversion(ch), 0);
    for (const auto& p : packets) {
        std::vector<char> copy(p.begin(), p.end());
        ASSERT_EQ(files->GIPSVE_ConvertRTPToFile(ch, copy.data(), unsigned(copy.size()), 0), 0);
    }
    ASSERT_EQ(files->GIPSVE_StopRTPToFileConversion(ch), 0);
    ASSERT_GT(amr.bytes.size(), 6u);
    EXPECT_EQ(std::string(amr.bytes.begin(), amr.bytes.begin() + 6), "#!AMR\n");
    // 12.2 kbit/s frames: a header byte of mode 7 and 31 bytes each.
    EXPECT_EQ((amr.bytes.size() - 6) % 32, 0u);
    EXPECT_EQ((amr.bytes.size() - 6) / 32, packets.size());
    EXPECT_EQ(amr.bytes[6], 0x3C);

    GIPS_CodecInst ilbc{};
    std::strncpy(ilbc.plname, "ilbc", sizeof(ilbc.plname) - 1);
    ilbc.plfreq = 8000;
    EXPECT_EQ(files->GIPSVE_InitRTPToFileConversion(&amr, 0, &ilbc), -1);
    EXPECT_EQ(call.b.base->GIPSVE_LastError(), media::kVeCodecNotValid);
    files->Release();
}

}  // namespace

namespace {

TEST_F(CallFeatureTest, GainControlRaisesAQuietMicrophone) {
    const std::string quietTone = root + "/quiet-tone.wav";
    // A quiet talker, about -42 dBFS.
    writeWavFile(quietTone, 8000, voicedSyllables(8000, 300, 6.0));
    auto levelWith = [&](bool agc) {
        LoopbackCall call(root, quietTone, silence);
        GIPSVEVQE* vqe = GIPSVEVQE::GetInterface(call.a.engine);
        EXPECT_EQ(vqe->GIPSVE_SetAGCStatus(agc, 0), 0);
        bool enabled = !agc;
        int mode = -1;
        EXPECT_EQ(vqe->GIPSVE_GetAGCStatus(enabled, mode), 0);
        EXPECT_EQ(enabled, agc);
        call.start(codecNamed("PCMU", 8000));
        call.run(500);
        call.finish();
        vqe->Release();
        return rms(call.playedByB.data() + 4 * kEngineRate, kEngineRate);
    };
    const double plain = levelWith(false);
    const double raised = levelWith(true);
    EXPECT_NEAR(plain, 177, 30);
    EXPECT_GT(raised, 1.3 * plain);
}

// Three engines: M talks with X on one channel and with Y on another; with
// both channels in conference, what X says reaches Y through M.
TEST_F(CallFeatureTest, ConferenceChannelsHearEachOther) {
    struct End {
        GIPSVoiceEngine* engine;
        GIPSVEBase* base;
        GIPSVECodec* codec;
        GIPSVENetwork* network;
    };
    auto make = [&](const std::string& mic, const std::string& out) {
        media::EngineSettings s;
        s.ownThreads = false;
        s.captureDevice = "file:" + mic;
        s.playoutDevice = "file:" + out;
        End e{};
        e.engine = GIPSVoiceEngine::Create(s);
        e.base = GIPSVEBase::GIPSVE_GetInterface(e.engine);
        e.codec = GIPSVECodec::GetInterface(e.engine);
        e.network = GIPSVENetwork::GetInterface(e.engine);
        EXPECT_EQ(e.base->GIPSVE_Init(), 0);
        return e;
    };
    End m = make(silence, root + "/m.wav");
    End x = make(tone, root + "/x.wav");
    End y = make(silence, root + "/y.wav");
    const GIPS_CodecInst pcmu = codecNamed("PCMU", 8000);
    LossyTransport mToX({}), mToY({}), xToM({}), yToM({});
    const int mx = m.base->GIPSVE_CreateChannel();
    const int my = m.base->GIPSVE_CreateChannel();
    const int xm = x.base->GIPSVE_CreateChannel();
    const int ym = y.base->GIPSVE_CreateChannel();
    mToX.connect(x.network, xm);
    mToY.connect(y.network, ym);
    xToM.connect(m.network, mx);
    yToM.connect(m.network, my);
    const std::vector<std::tuple<End*, int, LossyTransport*>> legs = {
        {&m, mx, &mToX}, {&m, my, &mToY}, {&x, xm, &xToM}, {&y, ym, &yToM}};
    for (const auto& [end, ch, transport] : legs) {
        ASSERT_EQ(end->network->GIPSVE_SetExternalTransport(ch, true, transport), 0);
        ASSERT_EQ(end->codec->GIPSVE_SetSendCodec(ch, pcmu), 0);
        ASSERT_EQ(end->base->GIPSVE_StartListen(ch), 0);
        ASSERT_EQ(end->base->GIPSVE_StartPlayout(ch), 0);
        ASSERT_EQ(end->base->GIPSVE_StartSend(ch), 0);
    }
    ASSERT_EQ(m.base->GIPSVE_SetConferenceStatus(mx, true), 0);
    ASSERT_EQ(m.base->GIPSVE_SetConferenceStatus(my, true), 0);
    for (int i = 0; i < 200; ++i) {
        for (End* e : {&m, &x, &y}) {
            e->engine->impl().driveFrames(1);
        }
        for (LossyTransport* t : {&mToX, &mToY, &xToM, &yToM}) {
            t->tick();
        }
    }
    for (End* e : {&m, &x, &y}) {
        e->base->GIPSVE_Terminate();
        e->network->Release();
        e->codec->Release();
        e->base->GIPSVE_Release();
        EXPECT_TRUE(GIPSVoiceEngine::Delete(e->engine, false));
    }
    const auto atY = media::readWav(root + "/y.wav");
    ASSERT_TRUE(atY);
    const auto heard = leftChannel(atY->samples);
    EXPECT_GT(rms(heard.data() + kEngineRate, kEngineRate / 2), 3000);
    // X does not hear itself back.
    const auto atX = media::readWav(root + "/x.wav");
    ASSERT_TRUE(atX);
    const auto echo = leftChannel(atX->samples);
    EXPECT_LT(rms(echo.data() + kEngineRate, kEngineRate / 2), 50);
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/AudioDevice.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace mediatest;
using media::kEngineRate;

struct CodecCase {
    const char* name;
    int frequency;
    // The received tone's level against the sent, in dB, may differ by this.
    double levelToleranceDb;
};

std::ostream& operator<<(std::ostream& os, const CodecCase& c) {
    return os << c.name << "/" << c.frequency;
}

class LoopbackTest : public testsupport::OsFixture,
                     public ::testing::WithParamInterface<CodecCase> {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        micA = root + "/mic-a.wav";
        micB = root + "/mic-b.wav";
        // A sends 1 kHz, B 600 Hz; both at -12 dBFS, 8 kHz files (the
        // device converts them to the engine's rate).
        writeWavFile(micA, 8000, sine(8000, 1000, 8000, 4.0));
        writeWavFile(micB, 8000, sine(8000, 600, 8000, 4.0));
    }
    std::string micA;
    std::string micB;
};

// The dominant tone of the last two seconds of what a side played.
void expectTone(const std::vector<int16_t>& played, double frequency, double other,
                double toleranceDb) {
    ASSERT_GE(played.size(), size_t(3 * kEngineRate));
    const int16_t* tail = played.data() + kEngineRate;
    const size_t n = size_t(2 * kEngineRate);
    const double wanted = goertzelPower(tail, n, kEngineRate, frequency);
    const double unwanted = goertzelPower(tail, n, kEngineRate, other);
    EXPECT_GT(wanted, 100 * unwanted) << "the tone sent is not what plays";
    // A sine of amplitude 8000 has an RMS of 5657.
    const double levelDb = 20 * std::log10(rms(tail, n) / 5657.0);
    EXPECT_LT(std::abs(levelDb), toleranceDb) << "level " << levelDb << " dB";
}

TEST_P(LoopbackTest, ToneCrossesTheCallBothWays) {
    const CodecCase c = GetParam();
    LoopbackCall call(root, micA, micB);
    call.start(codecNamed(c.name, c.frequency));
    call.run(300);
    call.finish();
    expectTone(call.playedByB, 1000, 600, c.levelToleranceDb);
    expectTone(call.playedByA, 600, 1000, c.levelToleranceDb);
}

TEST_P(LoopbackTest, LossAndReorderingAreConcealedWithoutGaps) {
    const CodecCase c = GetParam();
    LinkSettings lossy;
    lossy.loss = 0.05;
    lossy.reorder = 0.05;
    lossy.delayFrames = 1;
    media::EngineSettings settings;
    settings.channel.jitter.minDelayMs = 40;
    LoopbackCall call(root, micA, micB, lossy, lossy, settings);
    call.start(codecNamed(c.name, c.frequency));
    call.run(300);
    call.finish();
    EXPECT_GT(call.a.transport->rtpDropped, 0u);
    // From half a second in to the end of the tone: a lost packet is
    // concealed, never played as silence (-40 dB of the tone) even for 5 ms.
    const double quiet =
        longestQuietMs(call.playedByB, kEngineRate, 57, kEngineRate / 2, size_t(2.9 * kEngineRate));
    EXPECT_LT(quiet, 5.0) << "a gap of " << quiet << " ms";
    expectTone(call.playedByB, 1000, 600, c.levelToleranceDb + 3);
}

// A relay that gives each end two ways in hands every packet over twice
// and each end's own packets back to it: the peer's tone still plays,
// without a gap.
TEST_P(LoopbackTest, RepeatedPacketsAndAnEndsOwnComingBackStillPlayThePeersTone) {
    const CodecCase c = GetParam();
    LinkSettings relayed;
    relayed.repeat = true;
    relayed.loopBack = true;
    LoopbackCall call(root, micA, micB, relayed, relayed);
    call.start(codecNamed(c.name, c.frequency));
    call.run(300);
    call.finish();
    for (const auto* played : {&call.playedByA, &call.playedByB}) {
        const double quiet =
            longestQuietMs(*played, kEngineRate, 57, kEngineRate / 2, size_t(2.9 * kEngineRate));
        EXPECT_LT(quiet, 5.0) << "a gap of " << quiet << " ms";
    }
    expectTone(call.playedByB, 1000, 600, c.levelToleranceDb);
    expectTone(call.playedByA, 600, 1000, c.levelToleranceDb);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LoopbackTest,
    ::testing::Values(CodecCase{"PCMU", 8000, 1.0}, CodecCase{"PCMA", 8000, 1.0},
                      CodecCase{"G729", 8000, 3.0}, CodecCase{"SPEEX", 8000, 3.0},
                      CodecCase{"SPEEX", 16000, 3.0}, CodecCase{"AMR", 8000, 3.0}),
    [](const auto& info) {
        return std::string(info.param.name) + std::to_string(info.param.frequency);
    });

class LatencyTest : public testsupport::OsFixture {};

// Microphone to speaker with 20 ms packets and the jitter buffer at its
// minimum: the onset of a tone after silence.
TEST_F(LatencyTest, MicrophoneToSpeakerUnderEightyMilliseconds) {
    const std::string mic = root + "/burst.wav";
    std::vector<int16_t> burst(8000 / 2, 0);  // 500 ms of silence
    const auto tone = sine(8000, 1000, 8000, 1.0);
    burst.insert(burst.end(), tone.begin(), tone.end());
    writeWavFile(mic, 8000, burst);
    const std::string quiet = root + "/quiet.wav";
    writeWavFile(quiet, 8000, std::vector<int16_t>(8000 * 2, 0));
    media::EngineSettings settings;
    settings.channel.jitter.minDelayMs = 20;
    LoopbackCall call(root, mic, quiet, {}, {}, settings);
    call.start(codecNamed("PCMU", 8000));
    call.run(120);
    call.finish();
    const long sentAt = onset(call.playedByB.empty() ? burst : burst, 8000, 1000) * 2;
    const long playedAt = onset(call.playedByB, kEngineRate, 1000);
    ASSERT_GE(playedAt, 0);
    const double latencyMs = double(playedAt - sentAt) * 1000.0 / kEngineRate;
    RecordProperty("latency_ms", std::to_string(latencyMs));
    std::printf("loopback latency: %.1f ms\n", latencyMs);
    EXPECT_GT(latencyMs, 0.0);
    EXPECT_LT(latencyMs, 80.0);
}

}  // namespace

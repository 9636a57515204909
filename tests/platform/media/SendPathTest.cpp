// A file played as the microphone at the codec's own rate reaches the
// codec as the file has it, and the sound runs on unbroken when frames with
// something added at the engine's rate (an in-band tone, a conference's
// mix) or another codec's rate come between, whenever the file started.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/media/Engine.h"
#include "platform/media/FileSource.h"
#include "platform/media/G711.h"
#include "platform/media/Rtp.h"
#include "platform/media/SendSamples.h"
#include "platform/media/VoiceEngine.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace media;
using mediatest::BytesStream;

constexpr size_t kPacket = 160;  // 20 ms at 8 kHz

struct KeptPacket {
    uint8_t payloadType = 0;
    uint32_t timestamp = 0;
    std::vector<uint8_t> payload;
};

class PacketKeeper final : public GIPS_transport {
  public:
    int SendPacket(int, const void* data, int length) override {
        const auto packet = parseRtp(static_cast<const uint8_t*>(data), size_t(length));
        if (packet) {
            sent.push_back(
                {packet->header.payloadType, packet->header.timestamp,
                 std::vector<uint8_t>(packet->payload, packet->payload + packet->payloadLength)});
        }
        return length;
    }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
    std::vector<KeptPacket> sent;
};

// Three seconds of a tone with a rough edge (every sample its own), at 8 kHz.
std::vector<int16_t> roughFileTone() {
    std::vector<int16_t> s(8000 * 3);
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double v =
            6000 * std::sin(2 * M_PI * 1000.0 * double(i) / 8000) + double(int(noise >> 20) - 2048);
        s[i] = static_cast<int16_t>(v);
    }
    return s;
}

// True when the payload is the file's samples from `at` on (at `scale`,
// clamped), in µ-law.
bool carriesFileAt(const KeptPacket& p, const std::vector<int16_t>& file, size_t at,
                   float scale = 1.0f) {
    if (p.payload.size() != kPacket || at + kPacket > file.size()) {
        return false;
    }
    for (size_t i = 0; i < kPacket; ++i) {
        const float v = std::clamp(file[at + i] * scale, -32768.0f, 32767.0f);
        if (p.payload[i] != g711::linearToUlaw(static_cast<int16_t>(v))) {
            return false;
        }
    }
    return true;
}

class SendPathTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        EngineSettings settings;
        settings.ownThreads = false;
        engine = GIPSVoiceEngine::Create(settings);
        base = GIPSVEBase::GIPSVE_GetInterface(engine);
        codec = GIPSVECodec::GetInterface(engine);
        network = GIPSVENetwork::GetInterface(engine);
        files = GIPSVEFile::GetInterface(engine);
        dtmf = GIPSVEDTMF::GetInterface(engine);
        ASSERT_EQ(base->GIPSVE_Init(), 0);
        channel = base->GIPSVE_CreateChannel();
        ASSERT_GE(channel, 0);
        ASSERT_EQ(codec->GIPSVE_SetSendCodec(channel, codecNamed("PCMU", 8000)), 0);
        ASSERT_EQ(network->GIPSVE_SetExternalTransport(channel, true, &transport), 0);
        ASSERT_EQ(base->GIPSVE_StartSend(channel), 0);
        std::vector<uint8_t> bytes(file.size() * 2);
        std::memcpy(bytes.data(), file.data(), bytes.size());
        stream.emplace(std::move(bytes));
        ASSERT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(channel, &*stream, false,
                                                             kFileFormatPcm8k, 1.0f),
                  0);
    }
    void TearDown() override {
        base->GIPSVE_Terminate();
        dtmf->Release();
        files->Release();
        network->Release();
        codec->Release();
        base->GIPSVE_Release();
        EXPECT_TRUE(GIPSVoiceEngine::Delete(engine, false));
        OsFixture::TearDown();
    }
    GIPS_CodecInst codecNamed(const char* name, int rate) {
        for (int i = 0; i < codec->GIPSVE_NumOfCodecs(); ++i) {
            GIPS_CodecInst c{};
            codec->GIPSVE_GetCodec(i, c);
            if (std::strcmp(c.plname, name) == 0 && c.plfreq == rate) {
                c.pacsize = rate / 50;
                return c;
            }
        }
        ADD_FAILURE() << name;
        return {};
    }
    void drive(int frames) { engine->impl().driveFrames(frames); }
    // The file again from its start, with nothing of the last sending waiting.
    void restartFile() {
        ASSERT_EQ(base->GIPSVE_StopSend(channel), 0);
        ASSERT_EQ(base->GIPSVE_StartSend(channel), 0);
        transport.sent.clear();
        ASSERT_EQ(files->GIPSVE_StopPlayingFileAsMicrophone(channel), 0);
        std::vector<uint8_t> bytes(file.size() * 2);
        std::memcpy(bytes.data(), file.data(), bytes.size());
        stream.emplace(std::move(bytes));
        ASSERT_EQ(files->GIPSVE_StartPlayingFileAsMicrophone(channel, &*stream, false,
                                                             kFileFormatPcm8k, 1.0f),
                  0);
    }
    // The µ-law packets from `fromMs` of the stream on that do not carry the
    // file's samples of their own time.
    std::vector<uint32_t> strayPackets(uint32_t fromMs, float scale = 1.0f) const {
        std::vector<uint32_t> stray;
        const uint32_t first = transport.sent.front().timestamp;
        for (const auto& p : transport.sent) {
            const uint32_t at = p.timestamp - first;
            if (p.payloadType == 0 && at >= fromMs * 8 && !carriesFileAt(p, file, at, scale)) {
                stray.push_back(at / 8);
            }
        }
        return stray;
    }

    const std::vector<int16_t> file = roughFileTone();
    std::optional<BytesStream> stream;
    PacketKeeper transport;
    GIPSVoiceEngine* engine = nullptr;
    GIPSVEBase* base = nullptr;
    GIPSVECodec* codec = nullptr;
    GIPSVENetwork* network = nullptr;
    GIPSVEFile* files = nullptr;
    GIPSVEDTMF* dtmf = nullptr;
    int channel = -1;
};

TEST_F(SendPathTest, AFileAtTheCodecsRateReachesTheCodecAsItIs) {
    drive(100);
    ASSERT_EQ(transport.sent.size(), 50u);
    EXPECT_EQ(strayPackets(0), std::vector<uint32_t>{});
    // Scaled, and scaled past the range.
    for (const float scale : {0.5f, 3.0f}) {
        SCOPED_TRACE(scale);
        restartFile();
        ASSERT_EQ(files->GIPSVE_ScaleFileAsMicrophonePlayout(channel, scale), 0);
        drive(100);
        ASSERT_EQ(transport.sent.size(), 50u);
        EXPECT_EQ(strayPackets(0, scale), std::vector<uint32_t>{});
    }
}

TEST_F(SendPathTest, AfterFramesMixedAtTheEngineRateTheFileRunsOnUnbroken) {
    struct Case {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;  // may be empty: what began ends by itself
    };
    const Case cases[] = {
        {"a conference for 300 ms",
         [&] { ASSERT_EQ(base->GIPSVE_SetConferenceStatus(channel, true), 0); },
         [&] { ASSERT_EQ(base->GIPSVE_SetConferenceStatus(channel, false), 0); }},
        {"an in-band tone of 100 ms",
         [&] { ASSERT_EQ(dtmf->GIPSVE_SendDTMF(channel, 5, false, 100, 10), 0); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartFile();
        drive(50);  // 500 ms as the file has it
        c.begin();
        drive(30);
        if (c.end) {
            c.end();
        }
        drive(70);
        ASSERT_EQ(transport.sent.size(), 75u);
        const auto stray = strayPackets(0);
        ASSERT_FALSE(stray.empty()) << "nothing was added to the file";
        // What was added is in the packets of its time and the first after.
        EXPECT_GE(stray.front(), 480u);
        EXPECT_LE(stray.back(), 860u);
        EXPECT_EQ(strayPackets(900), std::vector<uint32_t>{});
    }
}

TEST_F(SendPathTest, ACodecOfAnotherRateBetweenTakesTheEnginesPathAndTheFileGoesStraightAfter) {
    drive(20);
    ASSERT_EQ(codec->GIPSVE_SetSendCodec(channel, codecNamed("SPEEX", 16000)), 0);
    drive(20);
    ASSERT_EQ(codec->GIPSVE_SetSendCodec(channel, codecNamed("PCMU", 8000)), 0);
    const size_t before = transport.sent.size();
    drive(40);
    ASSERT_EQ(transport.sent.size(), before + 20);
    // The file's samples, one for one, from wherever the first packet after
    // the change took them up.
    const KeptPacket& first = transport.sent[before];
    std::optional<size_t> at;
    for (size_t i = 0; i + kPacket <= file.size() && !at; ++i) {
        if (carriesFileAt(first, file, i)) {
            at = i;
        }
    }
    ASSERT_TRUE(at.has_value());
    for (size_t k = before; k < transport.sent.size(); ++k) {
        const auto& p = transport.sent[k];
        EXPECT_TRUE(carriesFileAt(p, file, *at + (p.timestamp - first.timestamp))) << k;
    }
}

// SendSamples alone, as the channel drives it: frames with something added
// at the engine's rate take the engine's path, the others go straight. A
// smooth tone comes through the engine's path (up to the engine's rate and
// down again) within a few steps of itself, so that a sample lost or
// repeated on the way shows as the rest of the sound out of its place.
class SendSamplesTest : public ::testing::Test {
  protected:
    static constexpr size_t kFileSamples = 8000 * 2;
    static constexpr int kMostOff = 8;  // steps of the converters' rounding

    struct Step {
        enum Kind { File, CodecRate, Engine, Direct } kind;
        int frames = 0;  // Engine and Direct: how many 10 ms frames
    };

    static std::vector<int16_t> smoothTone() {
        std::vector<int16_t> s(kFileSamples);
        for (size_t i = 0; i < s.size(); ++i) {
            s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 250.0 * double(i) / 8000));
        }
        return s;
    }
    // One frame as the channel takes it: the microphone silent.
    void frame(bool engine) {
        if (!engine && samples.takeDirect(out)) {
            return;
        }
        int16_t mic[kFrameSamples] = {};
        samples.fileIntoFrame(mic);
        samples.convert(mic, out);
    }
    // The steps, then frames that go straight until the file ends; where
    // the file started in `out`.
    size_t run(const std::vector<Step>& steps) {
        size_t origin = 0;
        for (const Step& step : steps) {
            switch (step.kind) {
                case Step::File: {
                    int error = 0;
                    auto source = FileSource::open(&*stream, kFileFormatPcm8k, 1.0f, 0, 0, error);
                    EXPECT_NE(source, nullptr) << error;
                    origin = out.size();
                    samples.setFile(std::move(source), false);
                    break;
                }
                case Step::CodecRate:
                    samples.setCodecRate(8000);
                    break;
                case Step::Engine:
                case Step::Direct:
                    for (int i = 0; i < step.frames; ++i) {
                        frame(step.kind == Step::Engine);
                    }
                    break;
            }
        }
        for (size_t i = 0; i < kFileSamples / 80 + 10 && samples.file() != nullptr; ++i) {
            frame(false);
        }
        return origin;
    }

    const std::vector<int16_t> file = smoothTone();
    std::optional<BytesStream> stream = BytesStream([this] {
        std::vector<uint8_t> bytes(file.size() * 2);
        std::memcpy(bytes.data(), file.data(), bytes.size());
        return bytes;
    }());
    SendSamples samples{8000};
    std::vector<int16_t> out;
};

TEST_F(SendSamplesTest, TheFileRunsOnWithoutASampleLostWhereverItStartedOrTheCodecWasSet) {
    using S = Step;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the file started on the engine's path", {{S::File}, {S::Engine, 30}}},
        {"the file started after the microphone went the engine's path",
         {{S::Engine, 7}, {S::File}, {S::Engine, 30}}},
        {"a codec of the same rate set on the engine's path",
         {{S::File}, {S::Engine, 20}, {S::CodecRate}, {S::Engine, 21}}},
        {"the file went straight, then the engine's path",
         {{S::File}, {S::Direct, 20}, {S::Engine, 31}}},
        {"the file straight, the engine's path, straight, the engine's path",
         {{S::File}, {S::Direct, 5}, {S::Engine, 12}, {S::Direct, 9}, {S::Engine, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream.emplace([this] {
            std::vector<uint8_t> bytes(file.size() * 2);
            std::memcpy(bytes.data(), file.data(), bytes.size());
            return bytes;
        }());
        samples.setFile(nullptr, false);
        out.clear();
        const size_t origin = run(c.steps);
        EXPECT_EQ(samples.file(), nullptr) << "the file did not end";
        if (out.size() < origin + kFileSamples) {
            ADD_FAILURE() << "samples lost: " << origin + kFileSamples - out.size();
            continue;
        }
        size_t wrong = 0;
        size_t firstWrong = 0;
        for (size_t i = 0; i < kFileSamples; ++i) {
            if (std::abs(int(out[origin + i]) - int(file[i])) > kMostOff && wrong++ == 0) {
                firstWrong = i;
            }
        }
        // Converters started afresh on the way from straight to the
        // engine's path ring for a few samples; a sample lost or repeated
        // puts all the rest out of place.
        EXPECT_LE(wrong, 32u) << "first at sample " << firstWrong;
        // The samples that went straight last are the file's own, in their place.
        const auto lastStraight = out.begin() + long(origin + kFileSamples) - 800;
        EXPECT_TRUE(std::equal(file.end() - 800, file.end(), lastStraight));
    }
}

}  // namespace

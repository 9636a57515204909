// The libraries that only calls use are not linked: a run maps each one
// at the first coder or voice-quality chain that needs it, and what it
// makes then works as a linked library's would.

#include <gtest/gtest.h>
#include <strings.h>

#include <functional>

#include "platform/media/AudioDevice.h"
#include "platform/media/Codecs.h"
#include "platform/media/VoiceProcessing.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/support/LoadedLibraries.h"

namespace {

using namespace media;

const CodecDescription* descriptionNamed(const char* name) {
    for (const auto& d : codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// 20 ms of a tone through the codec's coders: the decoder gives back a
// packet's samples, not silence.
void codeATone(const char* name) {
    const CodecDescription* d = descriptionNamed(name);
    ASSERT_NE(d, nullptr) << name;
    const size_t packet = size_t(d->inst.plfreq) / 50;
    const auto tone = mediatest::sine(d->inst.plfreq, 1000, 8000, 0.2);
    auto encoder = makeEncoder(*d, d->inst.rate);
    auto decoder = makeDecoder(*d);
    std::vector<int16_t> played;
    for (size_t k = 0; (k + 1) * packet <= tone.size(); ++k) {
        std::vector<uint8_t> payload;
        encoder->encode(tone.data() + k * packet, packet, payload);
        ASSERT_FALSE(payload.empty()) << name;
        ASSERT_TRUE(decoder->decode(payload.data(), payload.size(), played)) << name;
    }
    ASSERT_EQ(played.size(), tone.size() / packet * packet) << name;
    EXPECT_GT(mediatest::rms(played.data() + played.size() / 2, played.size() / 2), 1000.0) << name;
}

void cleanAFrame() {
    VoiceProcessing chain;
    ProcessingSettings settings;
    settings.ns = true;
    chain.configure(settings);
    EXPECT_TRUE(chain.active());
    std::vector<int16_t> frame(kFrameSamples, 1000);
    unsigned volume = 128;
    chain.processCapture(frame.data(), 0, volume);
}

struct CallLibrary {
    const char* soname;  // its prefix
    std::function<void()> use;
};

class CallLibrariesTest : public ::testing::TestWithParam<CallLibrary> {};

TEST_P(CallLibrariesTest, IsMappedAtItsFirstUseOnly) {
    const CallLibrary& c = GetParam();
    EXPECT_FALSE(testsupport::hasLibrary(testsupport::librariesAtStart(), c.soname));
    c.use();
    EXPECT_TRUE(testsupport::hasLibrary(testsupport::loadedLibraries(), c.soname));
    c.use();  // opened once, used again
}

INSTANTIATE_TEST_SUITE_P(
    Media, CallLibrariesTest,
    ::testing::Values(CallLibrary{"libbcg729.so", [] { codeATone("G729"); }},
                      CallLibrary{"libopencore-amrnb.so", [] { codeATone("AMR"); }},
                      CallLibrary{"libspeex.so", [] { codeATone("SPEEX"); }},
                      CallLibrary{"libwebrtc_audio_processing.so", cleanAFrame}),
    [](const auto& info) {
        std::string name = info.param.soname;
        name = name.substr(3, name.find('.') - 3);
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

}  // namespace

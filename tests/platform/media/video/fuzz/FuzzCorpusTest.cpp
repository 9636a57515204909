// Replays the corpus of each depacketiser's fuzz target in the normal build,
// whole and cut short, under the sanitizers of the test build.

#include <gtest/gtest.h>

#include <string>

#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/fuzz/VideoFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"

namespace {

TEST(VideoFuzzCorpusTest, EachDepacketizerRunsItsCorpusAndItsTruncations) {
    for (const auto& codec : media::video::videoCodecs()) {
        const std::string name(codec.name);
        const auto corpus =
            testsupport::readCorpus(std::string(VIDEO_FUZZ_CORPUS_DIR) + "/" + name);
        EXPECT_FALSE(corpus.empty()) << name;
        for (const auto& input : corpus) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
            EXPECT_EQ(videofuzz::fuzzDepacketizer(name, bytes, input.size()), 0) << name;
            for (size_t n = 0; n < input.size(); n += 1 + input.size() / 8) {
                EXPECT_EQ(videofuzz::fuzzDepacketizer(name, bytes, n), 0) << name;
            }
        }
    }
}

}  // namespace

// Replays the video fuzz corpus through the fuzz targets in the normal
// build, with every input cut short at several lengths.

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/media/video/engine/fuzz/VideoFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"

namespace {

TEST(VideoFuzzCorpusTest, TargetsRunTheCorpusAndItsTruncations) {
    const auto corpus = testsupport::readCorpus(VIDEO_FUZZ_CORPUS_DIR);
    ASSERT_GE(corpus.size(), 4u);
    for (const std::string& text : corpus) {
        const std::vector<uint8_t> input(text.begin(), text.end());
        EXPECT_EQ(videofuzz::fuzzVideoFile(input.data(), input.size()), 0);
        EXPECT_EQ(videofuzz::fuzzVideoPackets(input.data(), input.size()), 0);
        for (size_t n = 0; n < std::min<size_t>(input.size(), 200); n += 7) {
            videofuzz::fuzzVideoFile(input.data(), n);
            videofuzz::fuzzVideoPackets(input.data(), n);
        }
    }
}

}  // namespace

// Replays the fuzz corpus through the fuzz targets in the normal build, so
// that the targets compile and their inputs run under the sanitizers of
// the test build.

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/media/fuzz/MediaFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"

namespace {

std::vector<std::vector<uint8_t>> corpus() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& bytes : testsupport::readCorpus(MEDIA_FUZZ_CORPUS_DIR)) {
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

TEST(MediaFuzzCorpusTest, TargetsRunTheCorpusAndItsTruncations) {
    const auto all = corpus();
    ASSERT_GE(all.size(), 6u);
    for (const auto& input : all) {
        EXPECT_EQ(mediafuzz::fuzzSoundFile(input.data(), input.size()), 0);
        EXPECT_EQ(mediafuzz::fuzzPacket(input.data() + 1, input.size() - 1), 0);
        EXPECT_EQ(mediafuzz::fuzzReceive(input.data(), input.size()), 0);
        for (size_t n = 0; n < std::min<size_t>(input.size(), 120); n += 5) {
            mediafuzz::fuzzSoundFile(input.data(), n);
            mediafuzz::fuzzPacket(input.data(), n);
            mediafuzz::fuzzReceive(input.data(), n);
        }
    }
}

}  // namespace

// Replays the rich-text fuzz corpus through its target in the normal build,
// so the target compiles and its inputs run under the sanitizers of the
// test build: each file whole and cut short at many lengths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/loomkit/fuzz/RichTextFuzzTarget.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class RichTextFuzzCorpusTest : public uitest::UiFixture {};

std::vector<std::string> corpus() {
    return testsupport::readCorpus(RICHTEXT_FUZZ_CORPUS_DIR);
}

TEST_F(RichTextFuzzCorpusTest, TheTargetRunsEveryInputAndItsTruncations) {
    const auto inputs = corpus();
    ASSERT_GE(inputs.size(), 6u);
    for (const auto& input : inputs) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        EXPECT_EQ(richtextfuzz::fuzzLayout(bytes, input.size()), 0);
        for (size_t n = 0; n < input.size(); n += n < 24 ? 2 : 11) {
            EXPECT_EQ(richtextfuzz::fuzzLayout(bytes, n), 0);
        }
    }
}

TEST_F(RichTextFuzzCorpusTest, TheImageTargetRunsEveryInputAndItsTruncations) {
    const auto inputs = testsupport::readCorpus(RICHTEXT_IMAGE_FUZZ_CORPUS_DIR);
    ASSERT_GE(inputs.size(), 6u);
    for (const auto& input : inputs) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        for (size_t n = 0; n <= input.size(); ++n) {
            EXPECT_EQ(richtextfuzz::fuzzImage(bytes, n), 0);
        }
    }
}

}  // namespace

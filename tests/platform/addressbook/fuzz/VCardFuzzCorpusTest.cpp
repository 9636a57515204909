// Replays the vCard fuzz corpus through its target in the normal build:
// each file whole and cut short at many lengths.

#include <gtest/gtest.h>

#include "tests/platform/addressbook/fuzz/VCardFuzzTarget.h"
#include "tests/support/FuzzCorpus.h"

namespace {

TEST(VCardFuzzCorpusTest, TheTargetRunsEveryInputAndItsTruncations) {
    const auto inputs = testsupport::readCorpus(VCARD_FUZZ_CORPUS_DIR);
    ASSERT_GE(inputs.size(), 4u);
    for (const auto& input : inputs) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        EXPECT_EQ(vcardfuzz::fuzzVCards(bytes, input.size()), 0);
        for (size_t n = 0; n < input.size(); n += n < 24 ? 3 : 13) {
            EXPECT_EQ(vcardfuzz::fuzzVCards(bytes, n), 0);
        }
    }
}

}  // namespace

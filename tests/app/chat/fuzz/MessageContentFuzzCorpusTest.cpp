// Replays the message-content fuzz corpus through its target in the normal
// build: each input whole and cut short at many lengths.

#include <gtest/gtest.h>

#include "tests/app/chat/fuzz/MessageContentFuzzTarget.h"
#include "tests/platform/ui/UiFixture.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class MessageContentFuzzCorpusTest : public uitest::UiFixture {};

TEST_F(MessageContentFuzzCorpusTest, TheTargetRunsEveryInputAndItsTruncations) {
    const auto inputs = testsupport::readCorpus(CHAT_FUZZ_CORPUS_DIR);
    ASSERT_GE(inputs.size(), 5u);
    for (const auto& input : inputs) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
        EXPECT_EQ(chatfuzz::fuzzMessageContent(bytes, input.size()), 0);
        for (size_t n = 0; n < input.size(); n += n < 24 ? 3 : 13) {
            EXPECT_EQ(chatfuzz::fuzzMessageContent(bytes, n), 0);
        }
    }
}

}  // namespace

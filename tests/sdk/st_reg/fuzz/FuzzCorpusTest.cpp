// Replays the fuzz corpus of the registration's keep-alive headers through its fuzz target in the
// normal build, every file and every prefix of it, so that the target
// compiles and its inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/sdk/st_reg/fuzz/RegFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class RegFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(RegFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(
        testsupport::replayFuzzCorpus(REG_FUZZ_DIR "/keepalive_corpus", &regfuzz::fuzzKeepalive),
        10u);
}

}  // namespace

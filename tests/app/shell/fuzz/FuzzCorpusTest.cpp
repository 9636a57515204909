// Replays the fuzz corpus of the shell through its fuzz target in the
// normal build, every file and every prefix of it, so that the target
// compiles and its inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/app/shell/fuzz/ShellFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class ShellFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(ShellFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(testsupport::replayFuzzCorpus(SHELL_FUZZ_DIR "/partner_answer_corpus",
                                            &shellfuzz::fuzzPartnerAnswer),
              10u);
}

}  // namespace

// Replays the fuzz corpora of the shell through their fuzz targets in the
// normal build, every file and every prefix of it, so that the targets
// compile and their inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/app/shell/fuzz/ShellFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class ShellFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(ShellFuzzCorpusTest, TheTargetsRunTheirCorpora) {
    EXPECT_GT(testsupport::replayFuzzCorpus(SHELL_FUZZ_DIR "/partner_answer_corpus",
                                            &shellfuzz::fuzzPartnerAnswer),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(SHELL_FUZZ_DIR "/url_router_corpus",
                                            &shellfuzz::fuzzURLRouter),
              10u);
}

}  // namespace

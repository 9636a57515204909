// Replays the fuzz corpus of ring-tone text through its target in the
// normal build, every file and every prefix of it.

#include <gtest/gtest.h>

#include "tests/sdk/zcl/rtttl/fuzz/RtttlFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class RtttlFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(RtttlFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(
        testsupport::replayFuzzCorpus(RTTTL_FUZZ_DIR "/rtttl_corpus", &rtttlfuzz::fuzzRingTone),
        10u);
}

}  // namespace

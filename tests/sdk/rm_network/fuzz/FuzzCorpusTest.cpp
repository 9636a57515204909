// Replays the fuzz corpus of the media network transport's candidate codec through its fuzz target
// in the normal build, every file and every prefix of it, so that the target compiles and its
// inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/sdk/rm_network/fuzz/RmNetworkFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class RmNetworkFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(RmNetworkFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(testsupport::replayFuzzCorpus(RM_NETWORK_FUZZ_DIR "/candidate_corpus",
                                            &rmnetworkfuzz::fuzzCandidate),
              10u);
}

}  // namespace

// Replays the connection model's fuzz corpus through its fuzz target in
// the normal build, every file and every prefix of it.

#include <gtest/gtest.h>

#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/sdk/zmsdk/common/fuzz/ConnectionModelFuzzTarget.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class ConnectionModelFuzzCorpusTest : public zcltest::ZclFixture {};

TEST_F(ConnectionModelFuzzCorpusTest, TargetRunsTheCorpus) {
    const size_t runs = testsupport::replayFuzzCorpus(CONNECTION_MODEL_FUZZ_CORPUS_DIR,
                                                      &zmsdkfuzz::fuzzConnectionModel);
    EXPECT_GT(runs, 0u);
}

}  // namespace

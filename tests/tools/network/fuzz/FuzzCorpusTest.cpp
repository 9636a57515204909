// Replays the fuzz corpora of the network stand-in through their fuzz targets in the
// normal build, every file and every prefix of it, so that the targets
// compile and their inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"
#include "tests/tools/network/fuzz/NetworkFuzzTargets.h"

namespace {

class NetworkFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(NetworkFuzzCorpusTest, TheTargetsRunTheirCorpora) {
    EXPECT_GT(testsupport::replayFuzzCorpus(NETWORK_FUZZ_DIR "/sip_server_corpus",
                                            &networkfuzz::fuzzSipServer),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(NETWORK_FUZZ_DIR "/relay_request_corpus",
                                            &networkfuzz::fuzzRelayRequest),
              10u);
}

}  // namespace

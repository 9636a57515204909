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
    EXPECT_GT(testsupport::replayFuzzCorpus(NETWORK_FUZZ_DIR "/relay_token_corpus",
                                            &networkfuzz::fuzzRelayToken),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(NETWORK_FUZZ_DIR "/web_request_head_corpus",
                                            &networkfuzz::fuzzWebRequestHead),
              10u);
}

TEST_F(NetworkFuzzCorpusTest, TheWebRoutesTakeTheirCorpusWhole) {
    // Whole files only: every prefix of every block would cost a commit each.
    size_t runs = 0;
    for (const auto& input : testsupport::readCorpus(NETWORK_FUZZ_DIR "/web_routes_corpus")) {
        networkfuzz::fuzzWebRoutes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++runs;
    }
    EXPECT_GE(runs, 4u);
}

// Whole files only, as each run opens connections (or makes a call's
// media) and waits for them to close.
TEST_F(NetworkFuzzCorpusTest, TheConnectionAndGatewayTargetsTakeTheirCorporaWhole) {
    const std::pair<const char*, int (*)(const uint8_t*, size_t)> targets[] = {
        {NETWORK_FUZZ_DIR "/sip_connections_corpus", &networkfuzz::fuzzSipConnections},
        {NETWORK_FUZZ_DIR "/gateway_calls_corpus", &networkfuzz::fuzzGatewayCalls},
        {NETWORK_FUZZ_DIR "/gateway_calls_established_corpus",
         &networkfuzz::fuzzGatewayEstablishedCall},
    };
    for (const auto& [folder, target] : targets) {
        size_t runs = 0;
        for (const auto& input : testsupport::readCorpus(folder)) {
            target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
            ++runs;
        }
        EXPECT_GE(runs, 4u) << folder;
    }
}

TEST_F(NetworkFuzzCorpusTest, TheVoiceRoutesTakeTheirCorpusWhole) {
    size_t runs = 0;
    for (const auto& input : testsupport::readCorpus(NETWORK_FUZZ_DIR "/voice_routes_corpus")) {
        networkfuzz::fuzzVoiceRoutes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ++runs;
    }
    EXPECT_GE(runs, 6u);
}

}  // namespace

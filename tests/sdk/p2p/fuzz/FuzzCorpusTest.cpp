// Replays the fuzz corpora of the peer-to-peer library through the fuzz
// targets in the normal build, every file and every prefix of it, so that
// the targets compile and their inputs run under the test build's
// sanitizers.

#include <gtest/gtest.h>

#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/fuzz/P2PFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class P2PFuzzCorpusTest : public p2ptest::P2PFixture {};

TEST_F(P2PFuzzCorpusTest, TheTargetsRunTheirCorpora) {
    struct Target {
        const char* corpus;
        int (*run)(const uint8_t*, size_t);
    };
    for (const Target& t :
         {Target{P2P_FUZZ_DIR "/stun_corpus", &p2pfuzz::fuzzStunDecoder},
          Target{P2P_FUZZ_DIR "/zturn_corpus", &p2pfuzz::fuzzZTurnDecoder},
          Target{P2P_FUZZ_DIR "/proxy_stream_corpus", &p2pfuzz::fuzzProxyStream}}) {
        SCOPED_TRACE(t.corpus);
        EXPECT_GT(testsupport::replayFuzzCorpus(t.corpus, t.run), 10u);
    }
}

}  // namespace

// Replays the fuzz corpus of the protocol service, and the SIP layer's,
// through the fuzz target in the normal build, so that the target compiles
// and its inputs run under the sanitizers of the test build.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/st_protocol/fuzz/ProtocolFuzzTargets.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class FuzzCorpusTest : public zcltest::ZclFixture {};

TEST_F(FuzzCorpusTest, TargetsRunTheCorpus) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* dir : {PROTOCOL_FUZZ_CORPUS_DIR, SIP_FUZZ_CORPUS_DIR}) {
        for (auto& file : testsupport::readFuzzCorpus(dir)) {
            files.push_back(std::move(file));
        }
    }
    ASSERT_GT(files.size(), 10u);
    for (const auto& [path, input] : files) {
        for (char lead : {'\x00', '\x06', '\x3f'}) {
            const std::string bytes = std::string(1, lead) + input;
            EXPECT_EQ(protofuzz::fuzzIncoming(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size()),
                      0)
                << path;
        }
        EXPECT_EQ(protofuzz::fuzzCustomParams(reinterpret_cast<const uint8_t*>(input.data()),
                                              input.size()),
                  0)
            << path;
    }
}

}  // namespace

// Replays the SDP reader's fuzz corpus through its fuzz target in the
// normal build, on each of the target's three roads.

#include <gtest/gtest.h>

#include <string>

#include "tests/sdk/st_protocol/fuzz/SdpFuzzTarget.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/FuzzCorpus.h"

namespace {

class SdpFuzzCorpusTest : public zcltest::ZclFixture {};

TEST_F(SdpFuzzCorpusTest, TargetRunsTheCorpus) {
    const auto files = testsupport::readFuzzCorpus(SDP_FUZZ_CORPUS_DIR);
    ASSERT_GE(files.size(), 5u);
    for (const auto& [path, input] : files) {
        for (char road : {'\x00', '\x01', '\x02'}) {
            const std::string bytes = std::string(1, road) + input;
            EXPECT_EQ(
                protofuzz::fuzzSdp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
                << path;
        }
    }
}

}  // namespace

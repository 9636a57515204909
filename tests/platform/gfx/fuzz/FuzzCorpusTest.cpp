// Replays the fuzz corpus of image bytes through its target in the normal
// build, every file and every prefix of it.

#include <gtest/gtest.h>

#include "tests/platform/gfx/fuzz/GfxFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class GfxFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(GfxFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(
        testsupport::replayFuzzCorpus(GFX_FUZZ_DIR "/image_data_corpus", &gfxfuzz::fuzzImageData),
        10u);
}

}  // namespace

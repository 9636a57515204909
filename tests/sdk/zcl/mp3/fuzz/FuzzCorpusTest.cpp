// Replays the fuzz corpus of MP3 tunes through its target in the normal
// build, every file and every prefix of it.

#include <gtest/gtest.h>

#include "tests/sdk/zcl/mp3/fuzz/Mp3FuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class Mp3FuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(Mp3FuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(testsupport::replayFuzzCorpus(MP3_FUZZ_DIR "/mp3_corpus", &mp3fuzz::fuzzMp3Tune),
              10u);
}

}  // namespace

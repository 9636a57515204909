// Replays the fuzz corpus of audio media control through its fuzz target in the
// normal build, every file and every prefix of it, so that the target
// compiles and its inputs run under the test build's sanitizers.

#include <gtest/gtest.h>

#include "tests/sdk/rmc_audio/fuzz/RmcAudioFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class RmcAudioFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(RmcAudioFuzzCorpusTest, TheTargetRunsItsCorpus) {
    EXPECT_GT(testsupport::replayFuzzCorpus(RMC_AUDIO_FUZZ_DIR "/zvm_corpus",
                                            &rmcaudiofuzz::fuzzZvmReader),
              10u);
}

}  // namespace

// Replays the media kit's fuzz corpora through their targets in the normal
// build, every file and every prefix of it.

#include <gtest/gtest.h>

#include "tests/app/mediakit/fuzz/MediaKitFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class MediaKitFuzzCorpusTest : public testsupport::OsFixture {};

// A target that finds one of its rules broken calls abort, which ends the whole test process
// instead of failing a single expectation. What is checked here is the count each replay returns:
// it must be above 10, so that a corpus folder that is missing or nearly empty fails the test
// instead of passing with next to nothing run. A new target needs its own corpus folder and a
// block like these.
TEST_F(MediaKitFuzzCorpusTest, TheTargetsRunTheirCorpora) {
    EXPECT_GT(testsupport::replayFuzzCorpus(MEDIAKIT_FUZZ_DIR "/account_info_corpus",
                                            &mediakitfuzz::fuzzAccountInformation),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(MEDIAKIT_FUZZ_DIR "/call_record_corpus",
                                            &mediakitfuzz::fuzzCallRecords),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(MEDIAKIT_FUZZ_DIR "/features_feed_corpus",
                                            &mediakitfuzz::fuzzFeaturesFeed),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(MEDIAKIT_FUZZ_DIR "/call_record_reply_corpus",
                                            &mediakitfuzz::fuzzCallRecordReply),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(MEDIAKIT_FUZZ_DIR "/voice_settings_reply_corpus",
                                            &mediakitfuzz::fuzzVoiceSettingsReply),
              10u);
}

}  // namespace

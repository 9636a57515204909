// Replays the fuzz corpora of the keychain item and the preferences file
// through their targets in the normal build, every file and every prefix
// of it.

#include <gtest/gtest.h>

#include "tests/platform/os/fuzz/OsFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class OsFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(OsFuzzCorpusTest, TheTargetsRunTheirCorpora) {
    EXPECT_GT(testsupport::replayFuzzCorpus(OS_FUZZ_DIR "/keychain_item_corpus",
                                            &osfuzz::fuzzKeychainItem),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(OS_FUZZ_DIR "/preferences_file_corpus",
                                            &osfuzz::fuzzPreferencesFile),
              10u);
}

}  // namespace

// Replays the fuzz corpora of the notification poll, the session log, the
// contact, group and error replies and the token login through their fuzz
// targets in the normal build, every file and every prefix of it, so that
// the targets compile and their inputs run under the test build's
// sanitizers.

#include <gtest/gtest.h>

#include <memory>

#include "app/webservices/ZMService.h"
#include "tests/app/webservices/fuzz/WebServicesFuzzTargets.h"
#include "tests/support/FuzzCorpus.h"
#include "tests/support/OsFixture.h"

namespace {

class WebServicesFuzzCorpusTest : public testsupport::OsFixture {};

TEST_F(WebServicesFuzzCorpusTest, TheTargetRunsItsCorpus) {
    auto service = std::make_shared<ZMService>(os::Dictionary{});
    const size_t runs = testsupport::replayFuzzCorpus(
        WEBSERVICES_FUZZ_DIR "/notification_corpus", [&](const uint8_t* data, size_t size) {
            return webservicesfuzz::fuzzNotificationReply(*service, data, size);
        });
    EXPECT_GT(runs, 10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(WEBSERVICES_FUZZ_DIR "/session_log_corpus",
                                            &webservicesfuzz::fuzzSessionLog),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(WEBSERVICES_FUZZ_DIR "/service_reply_corpus",
                                            &webservicesfuzz::fuzzServiceReply),
              10u);
    EXPECT_GT(testsupport::replayFuzzCorpus(WEBSERVICES_FUZZ_DIR "/token_auth_reply_corpus",
                                            &webservicesfuzz::fuzzTokenAuthReply),
              10u);
}

}  // namespace

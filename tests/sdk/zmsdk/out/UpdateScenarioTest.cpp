// The media updates of an established outgoing call: the scenarios every
// call machine runs (tests/support/UpdateScenarios.h), here over the
// outgoing machine's own states, and what leaving the established call
// ends.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/out/OutCallSupport.h"
#include "tests/support/MediaTimeoutScenarios.h"
#include "tests/support/UpdateScenarios.h"

namespace {

using namespace outtest;
using Ints = std::vector<int>;

using OutUpdateFixture = calltest::CallUpdateFixture<OutCallFixture>;

using Scenario = testsupport::UpdateScenario<OutUpdateFixture>;

class OutUpdateScenarioTest : public OutUpdateFixture,
                              public ::testing::WithParamInterface<Scenario> {};

TEST_P(OutUpdateScenarioTest, RunsToItsEnd) {
    calltest::runScenario<OutUpdateFixture>(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, OutUpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::updateScenarios<OutUpdateFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same fixture for the packet time-out's scenarios.
INSTANTIATE_TEST_SUITE_P(
    MediaTimeout, OutUpdateScenarioTest,
    ::testing::ValuesIn(testsupport::mediaTimeoutScenarios<OutUpdateFixture>()),
    [](const auto& info) { return std::string(info.param.name); });

using ConnectedTest = OutUpdateFixture;

TEST_F(ConnectedTest, NoVoiceAfterTheAcknowledgementIsReportedOnce) {
    establish();
    advance_ms(zmsdk::settings().vad_timeout_ms);
    run();
    EXPECT_EQ(infos(), Ints{zmsdk_call_info_no_voice_detected});
}

TEST_F(ConnectedTest, LeavingTheCallStopsItsSoundTrackAndReportsIt) {
    establish();
    // Without a playing track nothing is reported on the way out.
    run(api::hangup(nullptr));
    EXPECT_EQ(seen.values(zmsdk::signal_sound_track_status), Ints{});
    EXPECT_EQ(count("stop_sound_board done"), 1);
    EXPECT_EQ(state(), "hangup");
}

}  // namespace

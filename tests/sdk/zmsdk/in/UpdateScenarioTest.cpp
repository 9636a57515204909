// The media updates of an established incoming call: the scenarios every
// call machine runs (tests/support/UpdateScenarios.h), here over the
// incoming machine's own states.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"
#include "tests/support/UpdateScenarios.h"

namespace {

using namespace intest;

using InUpdateFixture = calltest::CallUpdateFixture<InCallFixture>;

using Scenario = testsupport::UpdateScenario<InUpdateFixture>;

class InUpdateScenarioTest : public InUpdateFixture,
                             public ::testing::WithParamInterface<Scenario> {};

TEST_P(InUpdateScenarioTest, RunsToItsEnd) {
    const Scenario& s = GetParam();
    ASSERT_NO_FATAL_FAILURE(establish());
    s.drive(*this);
    EXPECT_EQ(state(), s.state);
    EXPECT_EQ(infos(), s.infos);
    EXPECT_EQ(values(zmsdk::signal_session_state), s.states);
    EXPECT_EQ(scenario_sip(), s.sip);
    EXPECT_EQ(sys().local_hold, s.local_hold);
    EXPECT_EQ(sys().remote_hold, s.remote_hold);
    EXPECT_EQ(sys().current_update(), nullptr) << "the update was not ended";
    EXPECT_TRUE(sys().media_committed());
}

INSTANTIATE_TEST_SUITE_P(Rows, InUpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::updateScenarios<InUpdateFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The media updates of an established incoming call: the scenarios every
// call machine runs (tests/support/UpdateScenarios.h), here over the
// incoming machine's own states.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"
#include "tests/support/MediaTimeoutScenarios.h"
#include "tests/support/UpdateScenarios.h"

namespace {

using namespace intest;

using InUpdateFixture = calltest::CallUpdateFixture<InCallFixture>;

using Scenario = testsupport::UpdateScenario<InUpdateFixture>;

class InUpdateScenarioTest : public InUpdateFixture,
                             public ::testing::WithParamInterface<Scenario> {};

TEST_P(InUpdateScenarioTest, RunsToItsEnd) {
    calltest::runScenario<InUpdateFixture>(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, InUpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::updateScenarios<InUpdateFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same fixture for the packet time-out's scenarios.
INSTANTIATE_TEST_SUITE_P(MediaTimeout, InUpdateScenarioTest,
                         ::testing::ValuesIn(testsupport::mediaTimeoutScenarios<InUpdateFixture>()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#pragma once
// The base of tests that use the platform layer: each test gets a fresh data
// root, a manual clock installed as the process clock, fresh preferences and
// an empty main loop. Time moves only with advance(); pump() performs what
// the main loop has due. At the end it waits for the workers of the URL
// loads still under way (a test fails when one does not end in time).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/os/Clock.h"
#include "platform/os/RunLoop.h"

namespace testsupport {

class OsFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Moves the manual clock on and performs what the main loop has due.
    void advance(os::Duration d);
    // Performs what the main loop has due now.
    size_t pump();
    // Runs the main loop until `predicate` holds (or fails the test after
    // `limit` of real time).
    bool pumpUntil(const std::function<bool()>& predicate,
                   os::Duration limit = std::chrono::seconds(10));

    std::shared_ptr<os::ManualClock> clock;
    std::string root;
};

}  // namespace testsupport

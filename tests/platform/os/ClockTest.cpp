#include "platform/os/Clock.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(ClockTest, BlockingWaitOfTheSystemClockIsTheWantedTime) {
    os::SystemClock clock;
    EXPECT_EQ(clock.blockingWait(milliseconds(1500)), milliseconds(1500));
    EXPECT_EQ(clock.blockingWait(milliseconds(0)), os::Duration::zero());
    EXPECT_EQ(clock.blockingWait(milliseconds(-3)), os::Duration::zero());
}

TEST(ClockTest, BlockingWaitOfAManualClockIsAShortSlice) {
    os::ManualClock clock;
    const os::Duration slice = clock.blockingWait(hours(1));
    EXPECT_GT(slice, os::Duration::zero());
    EXPECT_LE(slice, milliseconds(10));
    // Shorter waits than the slice are kept; none is negative.
    EXPECT_EQ(clock.blockingWait(std::chrono::microseconds(100)), std::chrono::microseconds(100));
    EXPECT_EQ(clock.blockingWait(milliseconds(-1)), os::Duration::zero());
}

// A queue's worker that read the shared clock just before a test case's
// end replaced it may still be calling it.
TEST(ClockTest, AReplacedClockStaysUsableByAThreadThatReadItBefore) {
    auto manual = std::make_shared<os::ManualClock>();
    const std::weak_ptr<os::Clock> watched = manual;
    os::Clock::setShared(std::move(manual));
    const os::Clock& taken = os::Clock::shared();
    const os::MonoTime before = taken.now();
    os::Clock::resetShared();
    ASSERT_FALSE(watched.expired());
    EXPECT_EQ(taken.now(), before) << "still the manual clock, which nothing moved";
    EXPECT_NE(&os::Clock::shared(), &taken);
}

}  // namespace

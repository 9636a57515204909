#include "platform/os/Clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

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

// A clock whose wait holds until `released` is set (under the waiter's
// lock), and tells when it has begun.
class HeldWaitClock final : public os::Clock {
  public:
    explicit HeldWaitClock(const bool& released) : released_(released) {}
    os::MonoTime now() const override { return clock_.now(); }
    os::WallTime wallNow() const override { return clock_.wallNow(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   os::MonoTime) const override {
        begun_.set_value();
        cv.wait(lock, [this] { return released_; });
    }
    std::future<void> begun() const { return begun_.get_future(); }

  private:
    const bool& released_;
    os::ManualClock clock_;
    mutable std::promise<void> begun_;
};

// A waiter on the shared clock, with the state that wakes it.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};

// Each case ends with the system clock installed, as the fixtures leave it.
class SharedClockTest : public ::testing::Test {
  protected:
    void TearDown() override { os::Clock::resetShared(); }
};

// A reference taken before a replacement reads the clock installed since.
TEST_F(SharedClockTest, AReferenceTakenBeforeAReplacementReadsTheClockInstalledNow) {
    const os::Clock& taken = os::Clock::shared();
    auto manual = std::make_shared<os::ManualClock>();
    os::Clock::setShared(manual);
    EXPECT_EQ(&os::Clock::shared(), &taken);
    EXPECT_EQ(os::Clock::sharedPtr(), manual);
    const os::MonoTime before = taken.now();
    manual->advance(std::chrono::seconds(5));
    EXPECT_EQ(taken.now(), before + std::chrono::seconds(5));
    EXPECT_EQ(taken.wallNow(), manual->wallNow());
    EXPECT_EQ(taken.blockingWait(hours(1)), manual->blockingWait(hours(1)));
    os::Clock::resetShared();
    const auto system = std::chrono::steady_clock::now();
    EXPECT_GE(taken.now(), system) << "the system clock again";
    EXPECT_EQ(taken.blockingWait(hours(1)), hours(1));
}

// The system clock's pointer owns its clock like any other: every one
// handed out shares one count, which never falls to zero, so a weak
// pointer taken from it stays good.
TEST_F(SharedClockTest, TheSystemClocksPointerIsHeldLikeAnyOther) {
    os::Clock::setShared(std::make_shared<os::ManualClock>());
    os::Clock::resetShared();
    const std::shared_ptr<os::Clock> first = os::Clock::sharedPtr();
    ASSERT_NE(dynamic_cast<os::SystemClock*>(first.get()), nullptr);
    EXPECT_GT(first.use_count(), 1) << "held by the process as well";
    const std::weak_ptr<os::Clock> watched = first;
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(watched.lock(), first);
    // Installed again, it is still the one clock under one count.
    os::Clock::setShared(first);
    os::Clock::resetShared();
    const std::shared_ptr<os::Clock> second = os::Clock::sharedPtr();
    EXPECT_EQ(second, first);
    EXPECT_FALSE(second.owner_before(watched) || watched.owner_before(second));
}

TEST_F(SharedClockTest, AReplacedClockIsDestroyedOnceNoOneUsesIt) {
    for (const bool toSystem : {true, false}) {
        auto manual = std::make_shared<os::ManualClock>();
        const std::weak_ptr<os::Clock> watched = manual;
        os::Clock::setShared(std::move(manual));
        (void)os::Clock::shared().now();
        if (toSystem) {
            os::Clock::resetShared();
        } else {
            os::Clock::setShared(std::make_shared<os::ManualClock>());
        }
        EXPECT_TRUE(watched.expired()) << (toSystem ? "reset" : "replaced by another");
    }
}

// A queue's worker may be waiting on the shared clock while a test case's
// end replaces it: the clock lives until the wait returns, then goes.
TEST_F(SharedClockTest, AWaitInProgressKeepsTheReplacedClockUntilItReturns) {
    Waiter waiter;
    auto held = std::make_shared<HeldWaitClock>(waiter.woken);
    std::future<void> begun = held->begun();
    const std::weak_ptr<os::Clock> watched = held;
    os::Clock::setShared(std::move(held));
    std::thread thread([&] {
        std::unique_lock<std::mutex> lock(waiter.mutex);
        os::Clock::shared().waitUntil(lock, waiter.cv, os::MonoTime::max());
    });
    ASSERT_EQ(begun.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    os::Clock::resetShared();
    EXPECT_FALSE(watched.expired()) << "the wait still runs on it";
    {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        waiter.woken = true;
    }
    waiter.cv.notify_all();
    thread.join();
    EXPECT_TRUE(watched.expired());
}

// A waiter on a manual clock that is replaced, and that nobody moves any
// more, still sees the time of the clock installed after it.
TEST_F(SharedClockTest, AWaitOnAReplacedManualClockEnds) {
    auto first = std::make_shared<os::ManualClock>();
    const std::weak_ptr<os::Clock> watched = first;
    const os::MonoTime deadline = first->now() + hours(1);
    os::Clock::setShared(std::move(first));
    Waiter waiter;
    std::promise<void> begun;
    std::thread thread([&] {
        std::unique_lock<std::mutex> lock(waiter.mutex);
        begun.set_value();
        while (os::Clock::shared().now() < deadline) {
            os::Clock::shared().waitUntil(lock, waiter.cv, deadline);
        }
    });
    ASSERT_EQ(begun.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto second = std::make_shared<os::ManualClock>();
    os::Clock::setShared(second);
    second->advance(hours(2));
    thread.join();
    EXPECT_TRUE(watched.expired());
}

// A clock that says when it is destroyed, and reads the time then.
class TellingClock final : public os::Clock {
  public:
    ~TellingClock() override {
        const bool another = os::Clock::sharedPtr().get() != this;
        (void)os::Clock::shared().now();
        std::fprintf(stderr, "destroyed, %s installed\n", another ? "another" : "still");
    }
    os::MonoTime now() const override { return clock_.now(); }
    os::WallTime wallNow() const override { return clock_.wallNow(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   os::MonoTime deadline) const override {
        clock_.waitUntil(lock, cv, deadline);
    }

  private:
    os::ManualClock clock_;
};

TEST_F(SharedClockTest, TheInstalledClockIsDestroyedAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            os::Clock::setShared(std::make_shared<TellingClock>());
            (void)os::Clock::shared().now();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "destroyed, another installed");
}

}  // namespace

#include "platform/os/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/OsFixture.h"

using namespace std::chrono_literals;

namespace {

class RunLoopTest : public testsupport::OsFixture {
  protected:
    os::RunLoop& loop = os::RunLoop::main();
};

// A count that another thread can wait on (10 s of real time at most).
class Counter {
  public:
    void bump() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++n_;
        }
        changed_.notify_all();
    }
    int value() {
        std::lock_guard<std::mutex> lock(mutex_);
        return n_;
    }
    bool waitAbove(int seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return n_ > seen; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int n_ = 0;
};

TEST_F(RunLoopTest, TimersFireInOrderOfFireTimeThenOfArming) {
    std::vector<int> order;
    const auto t0 = clock->now();
    auto a = loop.addTimer(t0 + 30ms, 0ms, [&] { order.push_back(3); });
    auto b = loop.addTimer(t0 + 10ms, 0ms, [&] { order.push_back(1); });
    auto c = loop.addTimer(t0 + 10ms, 0ms, [&] { order.push_back(2); });
    auto d = loop.addTimer(t0 + 40ms, 0ms, [&] { order.push_back(4); });

    pump();
    EXPECT_TRUE(order.empty());
    advance(10ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    advance(25ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(b->isValid());  // spent
    EXPECT_TRUE(d->isValid());
    advance(5ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, RepeatingTimerReArmsAndSkipsMissedFirings) {
    int fired = 0;
    auto t = loop.addTimerAfter(100ms, 100ms, [&] { ++fired; });
    advance(99ms);
    EXPECT_EQ(fired, 0);
    advance(1ms);
    EXPECT_EQ(fired, 1);
    advance(100ms);
    EXPECT_EQ(fired, 2);
    // Far behind: one firing, then back on the interval grid.
    advance(1050ms);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(t->fireTime() - clock->now(), 50ms);
    advance(50ms);
    EXPECT_EQ(fired, 4);
    t->invalidate();
    advance(1000ms);
    EXPECT_EQ(fired, 4);
}

TEST_F(RunLoopTest, OneShotTimerCanBeReArmedAndMoved) {
    int fired = 0;
    auto t = loop.addTimerAfter(10ms, 0ms, [&] { ++fired; });
    t->setFireTime(clock->now() + 50ms);  // moved later
    advance(10ms);
    EXPECT_EQ(fired, 0);
    advance(40ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isValid());
    t->setFireTime(clock->now());  // a spent timer stays spent
    advance(1ms);
    EXPECT_EQ(fired, 1);

    // Re-armed from its own callback it stays valid and fires again.
    int count = 0;
    std::shared_ptr<os::Timer> self;
    self = loop.addTimerAfter(5ms, 0ms, [&] {
        if (++count < 3) {
            self->setFireTime(clock->now() + 5ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        advance(5ms);
    }
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(self->isValid());
}

TEST_F(RunLoopTest, ZeroDelayTimerArmedByCallbackWaitsForNextPass) {
    // A repeating timer with a short interval must not starve the loop.
    int fired = 0;
    auto t = loop.addTimerAfter(0ms, 1ms, [&] { ++fired; });
    EXPECT_EQ(pump(), 1u);
    EXPECT_EQ(fired, 1);
    t->invalidate();
}

TEST_F(RunLoopTest, PerformSoonRunsInOrderAndPerformAfterCanBeCancelled) {
    std::vector<int> order;
    loop.performSoon([&] { order.push_back(1); });
    loop.performSoon([&] { order.push_back(2); });
    auto later = loop.performAfter(20ms, [&] { order.push_back(9); });
    auto kept = loop.performAfter(20ms, [&] { order.push_back(3); });
    pump();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    later->invalidate();
    advance(20ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunLoopTest, TimersFireDuringNestedRunFor) {
    int outer = 0;
    Counter inner;
    auto innerTimer = loop.addTimerAfter(5ms, 5ms, [&] { inner.bump(); });
    loop.performSoon([&] {
        ++outer;
        // The clock moves on each time the timer has fired, while a nested
        // run in this callback (a modal wait) waits for two firings.
        std::thread mover([&] {
            for (int seen = 0; seen < 2; seen = inner.value()) {
                clock->advance(5ms);
                if (!inner.waitAbove(seen)) {
                    return;
                }
            }
        });
        loop.runUntil([&] { return inner.value() >= 2; }, 10s);
        mover.join();
    });
    pump();
    EXPECT_EQ(outer, 1);
    EXPECT_GE(inner.value(), 2);
    innerTimer->invalidate();
}

TEST_F(RunLoopTest, IdleCallsRunOnlyWhenNothingElseIsDue) {
    std::vector<std::string> order;
    loop.performWhenIdle([&] { order.push_back("idle"); });
    loop.performSoon([&] {
        order.push_back("soon");
        loop.performSoon([&] { order.push_back("soon2"); });
    });
    pump();
    EXPECT_EQ(order, (std::vector<std::string>{"soon", "soon2", "idle"}));
}

TEST_F(RunLoopTest, SourcesSignalledFromManyThreadsAreEachPerformed) {
    constexpr int kSources = 16;
    std::vector<std::atomic<int>> performed(kSources);
    std::vector<std::shared_ptr<os::RunLoopSource>> sources;
    for (int i = 0; i < kSources; ++i) {
        sources.push_back(loop.addSource([&performed, i] { ++performed[i]; }));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kSources; ++i) {
        threads.emplace_back([&, i] { sources[i]->signalAndWake(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    pump();
    for (int i = 0; i < kSources; ++i) {
        EXPECT_EQ(performed[i].load(), 1) << "source " << i;
    }
    // Signals before the next perform coalesce; after it they count again.
    sources[0]->signal();
    sources[0]->signal();
    pump();
    EXPECT_EQ(performed[0].load(), 2);
    sources[0]->invalidate();
    sources[0]->signalAndWake();
    pump();
    EXPECT_EQ(performed[0].load(), 2);
}

TEST_F(RunLoopTest, SourceSignalledWhileWaitingWakesTheLoop) {
    std::atomic<int> performed{0};
    auto source = loop.addSource([&] {
        ++performed;
        loop.stop();
    });
    // Signalled from another thread once the loop has run out of work and
    // is about to wait.
    std::thread signaller;
    loop.performWhenIdle([&] { signaller = std::thread([&] { source->signalAndWake(); }); });
    loop.run();  // returns once the source has stopped it
    signaller.join();
    EXPECT_EQ(performed.load(), 1);
}

TEST_F(RunLoopTest, InvalidateFromAnotherThreadWaitsForARunningCallback) {
    std::atomic<bool> inCallback{false};
    std::atomic<bool> invalidating{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    auto t = loop.addTimerAfter(1ms, 1ms, [&] {
        ++calls;
        inCallback = true;
        // Ends once the canceller is on its way into invalidate().
        while (!invalidating) {
            std::this_thread::yield();
        }
        finished = true;
    });
    std::atomic<bool> invalidated{false};
    std::thread canceller([&] {
        while (!inCallback) {
            std::this_thread::yield();
        }
        invalidating = true;
        t->invalidate();
        // The callback had returned before invalidate() did.
        EXPECT_TRUE(finished.load());
        invalidated = true;
    });
    clock->advance(1ms);
    pump();
    canceller.join();
    EXPECT_TRUE(invalidated.load());
    clock->advance(10ms);
    pump();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(RunLoopTest, TimerInvalidatingItselfDoesNotDeadlock) {
    int calls = 0;
    std::shared_ptr<os::Timer> t;
    t = loop.addTimerAfter(1ms, 1ms, [&] {
        ++calls;
        t->invalidate();
    });
    advance(1ms);
    advance(1ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, StopEndsRunFromAnotherThreadAndAnEarlyStopIsKept) {
    loop.stop();
    loop.run();  // returns at once: the stop came first
    // Stopped from another thread while it runs.
    std::thread stopper;
    loop.performSoon([&] { stopper = std::thread([&] { loop.stop(); }); });
    loop.run();
    stopper.join();
    EXPECT_FALSE(loop.isRunning());
}

TEST_F(RunLoopTest, AStopThatEndsANestedRunUntilEndsTheRunAroundItToo) {
    bool nestedEnded = false;
    loop.performSoon([&] {
        loop.performSoon([&] { loop.stop(); });
        EXPECT_FALSE(loop.runUntil([] { return false; }, 60s));
        // A wait after it, still inside the run, waits for its condition.
        bool later = false;
        loop.performSoon([&] { later = true; });
        EXPECT_TRUE(loop.runUntil([&] { return later; }, 60s));
        nestedEnded = true;
    });
    // A watchdog only: were the stop lost, run() would never return.
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool lost = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, 30s, [&] { return returned; })) {
            lost = true;
            loop.stop();
        }
    });
    loop.run();
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_TRUE(nestedEnded);
    EXPECT_FALSE(lost);
    // Outermost, a stop ends the wait alone: the next run goes on.
    loop.performSoon([&] { loop.stop(); });
    EXPECT_FALSE(loop.runUntil([] { return false; }, 60s));
    bool ran = false;
    loop.performSoon([&] { ran = true; });
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, 60s));
}

TEST_F(RunLoopTest, EachThreadHasItsOwnLoop) {
    std::atomic<os::RunLoop*> workerLoop{nullptr};
    std::atomic<int> fired{0};
    std::thread worker([&] {
        auto& mine = os::RunLoop::current();
        EXPECT_NE(&mine, &os::RunLoop::main());
        EXPECT_FALSE(os::RunLoop::isMainThread());
        auto t = mine.addTimerAfter(10ms, 0ms, [&] {
            ++fired;
            mine.stop();
        });
        workerLoop = &mine;
        mine.run();
    });
    while (!workerLoop) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(os::RunLoop::isMainThread());
    EXPECT_EQ(&os::RunLoop::current(), &os::RunLoop::main());
    clock->advance(10ms);
    worker.join();
    EXPECT_EQ(fired.load(), 1);
}

// The system's time; every wait a loop begins on it is counted.
class WaitCountingClock final : public os::Clock {
  public:
    os::MonoTime now() const override { return system_.now(); }
    os::WallTime wallNow() const override { return system_.wallNow(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   os::MonoTime deadline) const override {
        {
            std::lock_guard<std::mutex> counted(mutex);
            ++waits;
        }
        began.notify_all();
        system_.waitUntil(lock, cv, deadline);
    }
    int count() const {
        std::lock_guard<std::mutex> counted(mutex);
        return waits;
    }
    bool waitFor(int n) const {
        std::unique_lock<std::mutex> counted(mutex);
        return began.wait_for(counted, 10s, [&] { return waits >= n; });
    }

  private:
    os::SystemClock system_;
    mutable std::mutex mutex;
    mutable std::condition_variable began;
    mutable int waits = 0;
};

// Every SDK timer is a timer of the main loop, added from the SDK's
// threads: one that comes due after the loop's wait ends leaves the loop
// asleep; one due sooner wakes it and fires.
TEST_F(RunLoopTest, ATimerFromAnotherThreadWakesAWaitingLoopOnlyWhenDueBeforeItsWaitEnds) {
    auto clock = std::make_shared<WaitCountingClock>();
    os::Clock::setShared(clock);
    std::promise<os::RunLoop*> made;
    std::promise<void> ran;
    std::promise<void> done;  // the loop (the thread's) lives until then
    std::atomic<int> seen{-1};
    std::thread owner([&] {
        os::RunLoop& own = os::RunLoop::current();
        os::TimerHandle far = own.makeTimerAfter(1h, 0s, [] {});
        made.set_value(&own);
        own.run();
        ran.set_value();
        done.get_future().wait();
    });
    os::RunLoop* other = made.get_future().get();
    EXPECT_TRUE(clock->waitFor(1));
    const int asleep = clock->count();
    os::TimerHandle later = other->makeTimerAfter(2h, 0s, [] {});
    os::TimerHandle due = other->makeTimerAfter(0s, 0s, [&] {
        seen = clock->count();
        os::RunLoop::current().stop();
    });
    ran.get_future().wait();
    later = os::TimerHandle();
    due = os::TimerHandle();
    done.set_value();
    owner.join();
    // The later timer woke nothing: the due one fired from the first wait.
    EXPECT_EQ(seen.load(), asleep);
}

TEST_F(RunLoopTest, RunForFiresATimerDueBeforeItsEndWhenTheClockJumpsPastBoth) {
    int fired = 0;
    auto jump = loop.addTimerAfter(0ms, 0ms, [&] { clock->advance(100ms); });
    auto t = loop.addTimerAfter(30ms, 0ms, [&] { ++fired; });
    loop.runFor(50ms);
    EXPECT_EQ(fired, 1);
    t->invalidate();
    jump->invalidate();
}

TEST_F(RunLoopTest, RunForReturnsAfterTheDurationOnTheSharedClock) {
    int fired = 0;
    auto t = loop.addTimerAfter(30ms, 0ms, [&] { ++fired; });
    // The clock moves from another thread once runFor is under way.
    std::thread mover;
    loop.performSoon([&] {
        mover = std::thread([&] {
            for (int i = 0; i < 10; ++i) {
                clock->advance(10ms);
            }
        });
    });
    loop.runFor(50ms);
    mover.join();
    EXPECT_EQ(fired, 1);
}

}  // namespace

#include "platform/os/PooledThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/RunLoop.h"
#include "platform/os/TimeSlices.h"
#include "tests/support/TimeSliceProbe.h"

using namespace std::chrono_literals;

namespace {

// A gate the bodies wait at until the test opens it (10 s of real time at
// most, so that a fault fails instead of hanging).
class BodyGate {
  public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return open_; });
    }
    // Counts an arrival and waits until `expected` have arrived.
    bool arriveAndWait(int expected) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= expected; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrived_ = 0;
};

std::thread::id runOneBody() {
    std::thread::id ran;
    os::PooledThread t;
    EXPECT_TRUE(t.start([&] { ran = std::this_thread::get_id(); }));
    t.join();
    return ran;
}

TEST(PooledThreadTest, ABodyStartedAfterAnotherHasReturnedRunsOnTheWorkerItLeft) {
    const std::thread::id first = runOneBody();
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_GE(os::PooledThread::parkedCount(), 1u);
    EXPECT_EQ(runOneBody(), first);
}

// Every body runs with the short time slices of a call's road, on a worker
// made for it as on one that waited parked.
TEST(PooledThreadTest, EveryBodyRunsWithTheShortTimeSlice) {
    if (!testsupport::kernelKeepsTimeSlices()) {
        GTEST_SKIP() << "this kernel keeps no slice of each thread's own";
    }
    BodyGate gate;
    std::chrono::nanoseconds held{}, beside{}, after{};
    os::PooledThread first;
    ASSERT_TRUE(first.start([&] {
        held = os::currentTimeSlice();
        EXPECT_TRUE(gate.waitOpen());
    }));
    {
        // Started while the first holds its worker.
        os::PooledThread second;
        ASSERT_TRUE(second.start([&] { beside = os::currentTimeSlice(); }));
        second.join();
    }
    gate.open();
    first.join();
    os::PooledThread third;
    ASSERT_TRUE(third.start([&] { after = os::currentTimeSlice(); }));
    third.join();
    EXPECT_EQ(held, os::kShortTimeSlice);
    EXPECT_EQ(beside, os::kShortTimeSlice);
    EXPECT_EQ(after, os::kShortTimeSlice);
}

TEST(PooledThreadTest, JoinWaitsForTheBodyAndWhatItHeldIsGoneByThen) {
    BodyGate gate;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    os::PooledThread t;
    ASSERT_TRUE(t.start([&gate, held = std::move(held)] { EXPECT_TRUE(gate.waitOpen()); }));
    EXPECT_FALSE(t.tryJoin());
    EXPECT_FALSE(watch.expired());
    gate.open();
    t.join();
    EXPECT_TRUE(t.tryJoin());
    EXPECT_TRUE(watch.expired());
}

TEST(PooledThreadTest, TheBodysRunLoopEndsWithItAndTheNextBodyGetsItsOwn) {
    std::weak_ptr<os::detail::RunLoopImpl> firstLoop;
    bool fired = false;
    std::shared_ptr<os::Timer> timer;
    {
        os::PooledThread t;
        ASSERT_TRUE(t.start([&] {
            firstLoop = os::RunLoop::current().impl();
            timer = os::RunLoop::current().addTimerAfter(1h, os::Duration::zero(),
                                                         [&] { fired = true; });
        }));
        t.join();
    }
    EXPECT_TRUE(firstLoop.expired());
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(os::RunLoop::performSoon(firstLoop, [] {}));

    std::shared_ptr<os::detail::RunLoopImpl> second;
    size_t timersThere = 1;
    os::PooledThread t;
    ASSERT_TRUE(t.start([&] {
        second = os::RunLoop::current().impl();
        timersThere = os::RunLoop::current().timerCount();
    }));
    t.join();
    EXPECT_EQ(timersThere, 0u);
    EXPECT_FALSE(fired);
}

TEST(PooledThreadTest, IsCurrentOnlyInsideItsOwnBodyEvenOnTheSameWorker) {
    os::PooledThread first;
    ASSERT_TRUE(first.start([&] { EXPECT_TRUE(first.isCurrent()); }));
    first.join();
    EXPECT_FALSE(first.isCurrent());

    bool firstSeenCurrent = true;
    bool secondSeenCurrent = false;
    os::PooledThread second;
    ASSERT_TRUE(second.start([&] {
        firstSeenCurrent = first.isCurrent();
        secondSeenCurrent = second.isCurrent();
    }));
    second.join();
    EXPECT_FALSE(firstSeenCurrent);
    EXPECT_TRUE(secondSeenCurrent);
}

// Bodies that wait for each other all run at once: a busy worker is never
// handed another body, and the pool keeps no more than its bound parked.
TEST(PooledThreadTest, BodiesRunAtOnceEachOnAWorkerAndNoMoreThanTheBoundStayParked) {
    constexpr int kBodies = static_cast<int>(os::PooledThread::kMaxParked) + 16;
    BodyGate gate;
    std::vector<std::unique_ptr<os::PooledThread>> threads;
    std::vector<char> met(kBodies, 0);
    for (int i = 0; i < kBodies; ++i) {
        threads.push_back(std::make_unique<os::PooledThread>());
        ASSERT_TRUE(threads.back()->start([&, i] { met[i] = gate.arriveAndWait(kBodies); }));
    }
    for (auto& t : threads) {
        t->join();
    }
    for (int i = 0; i < kBodies; ++i) {
        EXPECT_TRUE(met[i]) << "body " << i << " did not meet the others";
    }
    EXPECT_LE(os::PooledThread::parkedCount(), os::PooledThread::kMaxParked);
    // The workers that ended are joined by the next start, which still runs.
    EXPECT_NE(runOneBody(), std::thread::id());
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/RunLoop.h"
#include "platform/os/TimeSlices.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/cpu_usage_monitor.h"
#include "sdk/zcl/sys/event.h"
#include "sdk/zcl/sys/mutex.h"
#include "sdk/zcl/sys/scoped_guard.h"
#include "sdk/zcl/sys/system_info.h"
#include "sdk/zcl/sys/thread.h"
#include "sdk/zcl/sys/thread_functor.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/TimeSliceProbe.h"

using namespace std::chrono_literals;

namespace {

using zcl::sys::event;
using zcl::sys::mutex;
using zcl::sys::thread_functor;

class ThreadTest : public zcltest::ZclFixture {
  protected:
    // Runs `f` on a helper thread; fails instead of hanging when it does
    // not finish within 10 s of real time.
    template <class F>
    auto within(F&& f) {
        auto future = std::async(std::launch::async, std::forward<F>(f));
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "did not finish";
        return future.get();
    }
};

TEST_F(ThreadTest, AutoResetAndManualResetEvents) {
    event autoReset(false, "auto");
    EXPECT_FALSE(autoReset.wait(0));
    autoReset.set();
    EXPECT_TRUE(autoReset.wait(1000));  // at once, the signal is consumed
    EXPECT_FALSE(autoReset.wait(0));

    event manual(true, "manual");
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(-1));
    EXPECT_TRUE(manual.wait(5000, true));
}

TEST_F(ThreadTest, TimedWaitRunsOnTheMonotonicClock) {
    event e(false, "timed");
    const os::MonoTime start = clock->now();
    auto waiter = std::async(std::launch::async, [&] {
        const bool signalled = e.wait(500);
        return std::make_pair(signalled, clock->now() - start);
    });
    // Move the clock on until the wait gives up (the waiter may start late).
    for (int i = 0; i < 1000 && waiter.wait_for(2ms) != std::future_status::ready; ++i) {
        clock->advance(50ms);
    }
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const auto [signalled, waited] = waiter.get();
    EXPECT_FALSE(signalled);
    EXPECT_GE(waited, 500ms);  // not a moment before the deadline on the clock

    // Signalled while waiting with a limit.
    auto second = std::async(std::launch::async, [&] { return e.wait(500); });
    e.set();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

TEST_F(ThreadTest, SetWakesOneAutoResetWaiterOrAllManualWaiters) {
    event manual(true, "manual");
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return manual.wait(-1); }));
    }
    manual.set();
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(w.get());
    }

    event autoReset(false, "auto");
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (autoReset.wait(-1)) {
                ++woken;
            }
        });
    }
    autoReset.set();
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (woken < 1 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    EXPECT_EQ(woken, 1);  // one set, one waiter
    autoReset.set();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(autoReset.wait(0));
}

// set() and release() wake the next thread after letting go of their own
// lock; what they still touch then must outlive the object, which the
// woken thread may destroy at once (a stack event of a waited request, a
// lock of an object being torn down). Many rounds, the waiter polling so
// that it often sees the signal and destroys the event before set() has
// returned; the thread checker sees a late touch (the notification on a
// freed condition variable).
TEST_F(ThreadTest, TheWokenThreadMayDestroyTheEventOrLockAtOnce) {
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        auto* e = new event(round % 2 == 0, "destroyed by its waiter");
        std::atomic<bool> polling{false};
        std::thread waiter([e, &polling] {
            polling = true;
            while (!e->wait(0)) {
            }
            delete e;
        });
        while (!polling) {
            std::this_thread::yield();
        }
        e->set();
        waiter.join();

        auto* m = new mutex("destroyed by its next holder");
        ASSERT_TRUE(m->acquire(-1));
        std::thread next([m] {
            EXPECT_TRUE(m->acquire(-1));
            m->release();
            delete m;
        });
        std::this_thread::yield();
        m->release();
        next.join();
    }
}

TEST_F(ThreadTest, RecursiveMutexIsFreeOnlyAfterTheLastRelease) {
    mutex m("queue");
    std::vector<int> order;
    std::mutex orderLock;
    auto note = [&](int step) {
        std::lock_guard<std::mutex> g(orderLock);
        order.push_back(step);
    };

    EXPECT_TRUE(m.acquire(-1));
    EXPECT_TRUE(m.acquire(-1));
    event started(true, "started");
    std::thread other([&] {
        started.set();
        EXPECT_TRUE(m.acquire(0));  // the time-out has no effect: it waits
        note(3);
        m.release();
    });
    ASSERT_TRUE(started.wait(10000));
    m.release();
    std::this_thread::yield();
    note(1);
    {
        zcl::sys::scoped_guard again(m);  // the owner enters once more
        note(2);
    }
    m.release();
    other.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(ThreadTest, ReleaseByAThreadThatDoesNotHoldTheMutexIsDetected) {
    configureLog(0);
    mutex m("guarded");
    m.acquire(-1);
    std::thread([&] { m.release(); }).join();  // not the owner: logged and ignored
    m.release();                               // the owner's one release frees it
    EXPECT_TRUE(within([&] {
        zcl::sys::scoped_guard g(m);
        return true;
    }));
    m.release();  // a release of a free mutex changes nothing either
    EXPECT_TRUE(within([&] {
        zcl::sys::scoped_guard g(m);
        return true;
    }));

    int detected = 0;
    for (const auto& line : logLines()) {
        if (line.find(" [E] [ZCL -  - mutex::release] ") != std::string::npos &&
            line.find("released by a thread that does not hold it") != std::string::npos) {
            ++detected;
        }
    }
    EXPECT_EQ(detected, 2);
}

TEST_F(ThreadTest, ThreadFunctorRunsTheBodyAndJoinsInTheDestructor) {
    for (tag_pod_thread_priority priority : {0, 1}) {
        SCOPED_TRACE(priority);
        uint32_t ran = 0;
        bool pipeIgnored = false;
        {
            thread_functor f(
                [&] {
                    ran = zcl::sys::current_thread_id();
                    struct sigaction action;
                    sigaction(SIGPIPE, nullptr, &action);
                    pipeIgnored = action.sa_handler == SIG_IGN;
                },
                priority);
        }
        EXPECT_NE(ran, 0u);
        EXPECT_NE(ran, zcl::sys::current_thread_id());
        EXPECT_TRUE(pipeIgnored);
    }
}

// An SDK thread is a step of a call's road: its body runs with the short
// time slices a woken thread takes a busy core with.
TEST_F(ThreadTest, AnSdkThreadsBodyRunsWithTheShortTimeSlice) {
    if (!testsupport::kernelKeepsTimeSlices()) {
        GTEST_SKIP() << "this kernel keeps no slice of each thread's own";
    }
    std::chrono::nanoseconds slice{};
    {
        thread_functor f([&] { slice = os::currentTimeSlice(); }, 1);
    }
    EXPECT_EQ(slice, os::kShortTimeSlice);
}

// The system threads of the process now (/proc/self/task).
std::set<uint32_t> systemThreads() {
    std::set<uint32_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(static_cast<uint32_t>(std::stoul(entry.path().filename().string())));
    }
    return ids;
}

// An SDK thread started after another has been joined runs on a system
// thread that was there before (the one the first left parked), and counts
// as started only until it is joined; its run loop is its own.
TEST_F(ThreadTest, AThreadStartedAfterAnotherWasJoinedRunsOnAParkedWorker) {
    const int live = zcl::sys::thread::live_count();
    std::weak_ptr<os::detail::RunLoopImpl> firstLoop;
    {
        thread_functor f([&] { firstLoop = os::RunLoop::current().impl(); }, 1);
        EXPECT_EQ(zcl::sys::thread::live_count(), live + 1);
    }
    EXPECT_EQ(zcl::sys::thread::live_count(), live);
    EXPECT_TRUE(firstLoop.expired()) << "the body's run loop ends with it";
    const std::set<uint32_t> before = systemThreads();
    uint32_t second = 0;
    bool sameLoop = true;
    {
        thread_functor f(
            [&] {
                second = zcl::sys::current_thread_id();
                const auto loop = os::RunLoop::current().impl();
                sameLoop = !firstLoop.owner_before(loop) && !loop.owner_before(firstLoop);
            },
            1);
    }
    EXPECT_NE(second, zcl::sys::current_thread_id());
    EXPECT_EQ(before.count(second), 1u) << "no system thread was made for it";
    EXPECT_FALSE(sameLoop);
    EXPECT_EQ(zcl::sys::thread::live_count(), live);
}

TEST_F(ThreadTest, DestroyingAFunctorWaitsForItsRunningBody) {
    event gate(true, "gate");
    std::atomic<bool> bodyDone{false};
    auto f = std::make_unique<thread_functor>(
        [&] {
            gate.wait(-1);
            bodyDone = true;
        },
        1);
    auto destroyer = std::async(std::launch::async, [&] {
        f.reset();
        return bodyDone.load();
    });
    gate.set();
    ASSERT_EQ(destroyer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(destroyer.get());
}

TEST_F(ThreadTest, AnExceptionFromTheBodyIsLoggedAndEndsOnlyThatThread) {
    configureLog(0);
    {
        thread_functor f([] { throw std::runtime_error("body failed"); }, 1);
    }
    EXPECT_NE(logText().find("thread ended by an exception: body failed"), std::string::npos);
}

TEST_F(ThreadTest, ThreadsCarryTheirCreatorsLogContext) {
    configureLog(0);
    zlog_enable_thread_mapping(true);

    // An unnamed creator: the first thread shows its own id, and every later
    // thread mapped to that creator shows the same id.
    uint32_t first = 0;
    {
        thread_functor f(
            [&] {
                first = zcl::sys::current_thread_id();
                zlog_status("ZCL", "one", "a");
            },
            1);
    }
    {
        thread_functor f([&] { zlog_status("ZCL", "two", "b"); }, 1);
    }
    const std::string id = std::to_string(first);
    const std::string text = logText();
    EXPECT_NE(text.find("[ZCL - " + id + " - one] a"), std::string::npos) << text;
    EXPECT_NE(text.find("[ZCL - " + id + " - two] b"), std::string::npos) << text;

    // A thread that names itself shows its name, and so do its children.
    {
        thread_functor parent(
            [&] {
                zlog_set_thread_context("SYSTEM");
                zlog_status("ZCL", "parent", "p");
                thread_functor child([] { zlog_status("ZCL", "child", "c"); }, 1);
            },
            1);
    }
    const std::string after = logText();
    EXPECT_NE(after.find("[ZCL - SYSTEM - parent] p"), std::string::npos) << after;
    EXPECT_NE(after.find("[ZCL - SYSTEM - child] c"), std::string::npos) << after;
    // The main thread itself is mapped to nothing.
    zlog_status("ZCL", "main", "m");
    EXPECT_NE(logText().find("[ZCL -  - main] m"), std::string::npos);
}

// ---- Threads their owner lets go of on the thread itself ----------------

// A functor destroyed by its own body, or handed over before, is neither
// waited for nor detached: the reaper holds the thread, still running, and
// joins it when drained; the destroyer's body runs on to its end.
TEST_F(ThreadTest, AFunctorLetGoOfOnItsOwnThreadIsJoinedByTheReaper) {
    enum class release_by { destroying, handing_over_first };
    for (release_by how : {release_by::destroying, release_by::handing_over_first}) {
        SCOPED_TRACE(static_cast<int>(how));
        zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
        const int before = zcltest::live_threads_after_reaping();
        std::unique_ptr<thread_functor> f;
        event created(true, "created");
        event released(true, "released");
        event leave(true, "leave");
        std::atomic<bool> bodyDone{false};
        f = std::make_unique<thread_functor>(
            [&] {
                created.wait(-1);
                if (how == release_by::handing_over_first) {
                    f->hand_to_reaper();
                }
                f.reset();  // returns at once: the thread cannot wait for itself
                released.set();
                leave.wait(-1);
                bodyDone = true;
            },
            1);
        created.set();
        ASSERT_TRUE(within([&] { return released.wait(-1); }));
        EXPECT_EQ(reaper.held(), 1u);
        EXPECT_EQ(zcl::sys::thread::live_count(), before + 1);
        leave.set();
        EXPECT_EQ(within([&] { return reaper.join_all(-1); }), 1u);
        EXPECT_TRUE(bodyDone);
        EXPECT_EQ(reaper.held(), 0u);
        EXPECT_EQ(zcl::sys::thread::live_count(), before);
    }
}

// A functor handed over on its thread but destroyed on another still
// waits for its thread, as a machine deleted elsewhere after disposing of
// itself must (its thread may still be returning from the disposal).
TEST_F(ThreadTest, AFunctorHandedOverButDestroyedElsewhereStillWaitsForItsThread) {
    zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
    const int before = zcltest::live_threads_after_reaping();
    std::unique_ptr<thread_functor> f;
    event created(true, "created");
    event handed(true, "handed");
    event leave(true, "leave");
    std::atomic<bool> bodyDone{false};
    f = std::make_unique<thread_functor>(
        [&] {
            created.wait(-1);
            f->hand_to_reaper();
            handed.set();
            leave.wait(-1);
            bodyDone = true;
        },
        1);
    created.set();
    ASSERT_TRUE(within([&] { return handed.wait(-1); }));
    EXPECT_EQ(reaper.held(), 1u);
    auto destroyer = std::async(std::launch::async, [&] {
        f.reset();
        return bodyDone.load();
    });
    EXPECT_NE(destroyer.wait_for(0s), std::future_status::ready);  // the body still runs
    leave.set();
    ASSERT_EQ(destroyer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(destroyer.get());
    EXPECT_EQ(zcl::sys::thread::live_count(), before);  // joined by the destroyer
    EXPECT_EQ(within([&] { return reaper.join_all(-1); }), 1u);
    EXPECT_EQ(reaper.held(), 0u);
}

// A drain that runs on a thread the reaper holds joins the others and
// keeps that thread, which a later drain elsewhere joins.
TEST_F(ThreadTest, AReaperDrainedOnOneOfItsThreadsKeepsThatOne) {
    zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
    const int before = zcltest::live_threads_after_reaping();
    event other(true, "other");
    reaper.spawn([&] { other.wait(-1); });
    std::promise<std::size_t> joinedThere;
    event drain(true, "drain");
    reaper.spawn([&] {
        drain.wait(-1);
        joinedThere.set_value(reaper.join_all(-1));
    });
    EXPECT_EQ(reaper.held(), 2u);
    other.set();
    drain.set();
    auto joined = joinedThere.get_future();
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(joined.get(), 1u);  // the other one, not itself
    EXPECT_EQ(within([&] { return reaper.join_all(-1); }), 1u);
    EXPECT_EQ(zcl::sys::thread::live_count(), before);
}

// A drain with a limit (on the clock) leaves a thread that does not end in
// time held, and says so; the next drain joins it once it has ended.
TEST_F(ThreadTest, AThreadThatDoesNotEndInTimeStaysWithTheReaper) {
    configureLog(0);
    zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
    const int before = zcltest::live_threads_after_reaping();
    event leave(true, "leave");
    reaper.spawn([&] { leave.wait(-1); });
    auto drained = std::async(std::launch::async, [&] { return reaper.join_all(500); });
    // Move the clock on until the drain gives up (it may start late).
    for (int i = 0; i < 1000 && drained.wait_for(2ms) != std::future_status::ready; ++i) {
        clock->advance(50ms);
    }
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(drained.get(), 0u);
    EXPECT_EQ(reaper.held(), 1u);
    EXPECT_EQ(count("a thread did not end within 500 ms"), 1);
    leave.set();
    EXPECT_EQ(within([&] { return reaper.join_all(-1); }), 1u);
    EXPECT_EQ(zcl::sys::thread::live_count(), before);
}

// The limit of a drain is one deadline for every thread it holds: two
// threads that do not end are both given up once the clock has moved by
// the limit, not by the limit once for each.
TEST_F(ThreadTest, ADrainGivesUpEveryThreadAtOneSharedDeadline) {
    configureLog(0);
    zcl::sys::thread_reaper& reaper = zcl::sys::thread_reaper::shared();
    const int before = zcltest::live_threads_after_reaping();
    event leave(true, "leave");
    reaper.spawn([&] { leave.wait(-1); });
    reaper.spawn([&] { leave.wait(-1); });
    ASSERT_EQ(reaper.held(), 2u);
    auto drained = std::async(std::launch::async, [&] { return reaper.join_all(500); });
    // The drain takes the threads out once it has started (and set its
    // deadline); then the clock moves by the limit, once.
    ASSERT_TRUE(testsupport::eventually(10s, [&] { return reaper.held() == 0; }));
    clock->advance(500ms);
    EXPECT_EQ(drained.wait_for(10s), std::future_status::ready)
        << "the second thread was given a deadline of its own";
    leave.set();  // lets a drain that still waits end
    EXPECT_EQ(drained.get(), 0u);
    EXPECT_EQ(count("a thread did not end within 500 ms"), 2);
    EXPECT_EQ(within([&] { return reaper.join_all(-1); }), 2u);
    EXPECT_EQ(reaper.held(), 0u);
    EXPECT_EQ(zcl::sys::thread::live_count(), before);
}

TEST_F(ThreadTest, CpuUsageIsNotMeasured) {
    zcl::sys::cpu_usage_monitor monitor;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(monitor.get_usage(), 0);
    }
}

}  // namespace

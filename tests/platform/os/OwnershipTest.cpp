// The small ownership shapes of the platform layer: shared instances, timer
// handles, guarded values and checked assertions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/os/Assert.h"
#include "platform/os/Guarded.h"
#include "platform/os/RunLoop.h"
#include "platform/os/SharedInstance.h"
#include "tests/support/OsFixture.h"

using namespace std::chrono_literals;

namespace {

struct Counted {
    static inline std::atomic<int> made{0};
    Counted() { ++made; }
    int closes = 0;
};

TEST(SharedInstanceTest, ThreadsAskingAtOnceShareOneInstance) {
    Counted::made = 0;
    os::SharedInstance<Counted> holder;
    std::vector<std::shared_ptr<Counted>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&holder, &slot] { slot = holder.get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Counted::made, 1);
    for (const auto& s : seen) {
        EXPECT_EQ(s, seen.front());
    }
}

TEST(SharedInstanceTest, DisposeRunsTheHookAndTheNextUseMakesAFreshOne) {
    std::vector<Counted*> closed;
    os::SharedInstance<Counted> holder({}, [&](Counted& c) {
        ++c.closes;
        closed.push_back(&c);
    });
    holder.dispose();  // nothing to drop yet
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(holder.peek(), nullptr);

    auto first = holder.get();
    holder.dispose();
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(closed, std::vector<Counted*>{first.get()});
    EXPECT_EQ(holder.peek(), nullptr);
    auto second = holder.get();
    EXPECT_NE(second, first);
}

TEST(SharedInstanceTest, AHookMayUseTheHolderAgain) {
    os::SharedInstance<Counted>* self = nullptr;
    std::shared_ptr<Counted> remade;
    os::SharedInstance<Counted> holder({}, [&](Counted&) { remade = self->get(); });
    self = &holder;
    auto first = holder.get();
    holder.dispose();
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade, first);
    EXPECT_EQ(holder.peek(), remade);
}

TEST(SharedInstanceTest, AFactoryThatGivesNothingLeavesNothing) {
    int calls = 0;
    os::SharedInstance<Counted> holder([&]() -> std::shared_ptr<Counted> {
        ++calls;
        return nullptr;
    });
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(calls, 2);  // tried again on each use
}

class TimerHandleTest : public testsupport::OsFixture {
  protected:
    os::RunLoop& loop = os::RunLoop::main();
};

TEST_F(TimerHandleTest, DestroyingTheHandleCancelsTheTimer) {
    int fired = 0;
    {
        auto handle = loop.makeTimerAfter(10ms, 10ms, [&] { ++fired; });
        advance(10ms);
        EXPECT_EQ(fired, 1);
    }
    advance(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(TimerHandleTest, MovingKeepsTheTimerAndAssigningCancelsTheOldOne) {
    int a = 0;
    int b = 0;
    os::TimerHandle owner = loop.makeTimerAfter(10ms, 0ms, [&] { ++a; });
    os::TimerHandle moved = std::move(owner);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(moved.isValid());
    moved = loop.makeTimerAfter(20ms, 0ms, [&] { ++b; });
    advance(30ms);
    EXPECT_EQ(a, 0);  // cancelled by the assignment
    EXPECT_EQ(b, 1);
    EXPECT_FALSE(moved.isValid());  // spent one-shot
}

TEST_F(TimerHandleTest, ResetFromTheTimersOwnCallbackIsSafe) {
    int fired = 0;
    os::TimerHandle handle;
    handle = loop.makeTimerAfter(10ms, 10ms, [&] {
        ++fired;
        handle.reset();
    });
    advance(50ms);
    EXPECT_EQ(fired, 1);
}

TEST(GuardedTest, EveryChangeMadeUnderTheLockIsKept) {
    struct Pair {
        int a = 0;
        int b = 0;
    };
    os::Guarded<Pair> pair;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                pair.withLocked([](Pair& p) {
                    ++p.a;
                    p.b = p.a * 2;
                });
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const Pair final = pair.copy();
    EXPECT_EQ(final.a, 40000);
    EXPECT_EQ(final.b, 80000);
    EXPECT_EQ(pair.withLocked([](const Pair& p) { return p.a + p.b; }), 120000);
}

TEST(GuardedTest, ExchangeHandsEachPublishedValueToExactlyOneTaker) {
    // Two publishers swap in their own numbers while two readers copy the
    // current one out: every number comes back from exactly one exchange
    // (or from the last), none twice, none lost.
    constexpr int kEach = 2000;
    os::Guarded<std::shared_ptr<const int>> current(std::make_shared<const int>(0));
    std::vector<std::vector<int>> taken(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kEach; ++i) {
                const int mine = 1 + t * kEach + i - 1;
                taken[t].push_back(*current.exchange(std::make_shared<const int>(mine)));
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                const std::shared_ptr<const int> seen = current.copy();
                ASSERT_TRUE(seen && *seen >= 0 && *seen <= 2 * kEach);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::vector<int> all = taken[0];
    all.insert(all.end(), taken[1].begin(), taken[1].end());
    all.push_back(*current.exchange(nullptr));
    std::sort(all.begin(), all.end());
    std::vector<int> expected(2 * kEach + 1);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(current.copy(), nullptr);
}

#ifndef NDEBUG
TEST(AssertDeathTest, AFailedCheckNamesItsConditionAndAborts) {
    const int items = 2;
    EXPECT_DEATH(ZELVO_ASSERT_MSG(items < 2, "row past the end"),
                 "check failed: items < 2: row past the end");
    ZELVO_ASSERT(items == 2);  // a holding check does nothing
}
#endif

}  // namespace

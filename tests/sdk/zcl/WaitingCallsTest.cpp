// The calls waiting on one service: the outcome of each way a wait ends
// (completed, dropped, out of time on the manual clock, released), what
// each release lets go, a release between the entry and the wait, and a
// completion that several callers wait for.

#include "sdk/zcl/sf/waiting_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "sdk/zcl/sf/complete_event.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using zcl::sf::complete_event;
using zcl::sf::wait_result;
using zcl::sf::waiter;
using zcl::sf::waiting_calls;

class WaitingCallsTest : public zcltest::ZclFixture {
  protected:
    std::shared_ptr<waiting_calls> waits = std::make_shared<waiting_calls>();

    // Waits for `done` on another thread, entered here first.
    std::future<wait_result> waitOn(const std::shared_ptr<complete_event>& done, waiter kind,
                                    int limit_ms = -1) {
        auto ticket = std::make_shared<waiting_calls::ticket>(waits->enter(done, kind));
        return std::async(std::launch::async,
                          [ticket, limit_ms] { return ticket->wait(limit_ms); });
    }
    static bool ready(std::future<wait_result>& f) {
        return zcltest::eventually(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    }
};

TEST_F(WaitingCallsTest, EachWayAWaitEndsHasItsOutcome) {
    struct Case {
        const char* name;
        waiter kind;
        std::function<void(complete_event&)> end;
        wait_result outcome;
    };
    const std::vector<Case> cases = {
        {"completed", waiter::request, [](complete_event& e) { e.complete(); },
         wait_result::completed},
        {"dropped", waiter::request, [](complete_event& e) { e.abandon(); }, wait_result::dropped},
        {"out of time", waiter::request,
         [this](complete_event&) { advance(std::chrono::milliseconds(1000)); },
         wait_result::timed_out},
        {"request released by the stop", waiter::request,
         [this](complete_event&) { waits->release(waiter::request); }, wait_result::released},
        {"request released by the end", waiter::request,
         [this](complete_event&) { waits->release(waiter::stop); }, wait_result::released},
        {"stop released by the end", waiter::stop,
         [this](complete_event&) { waits->release(waiter::stop); }, wait_result::released},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = std::make_shared<complete_event>();
        auto waiting = waitOn(done, c.kind, 1000);
        advance(std::chrono::milliseconds(999));
        EXPECT_EQ(waits->waiting(), 1u);
        c.end(*done);
        ASSERT_TRUE(ready(waiting));
        EXPECT_EQ(waiting.get(), c.outcome);
        EXPECT_EQ(waits->waiting(), 0u);
    }
}

TEST_F(WaitingCallsTest, TheStopLetsGoOfRequestsAndLeavesOtherStopsWaiting) {
    auto request = std::make_shared<complete_event>();
    auto final_state = std::make_shared<complete_event>();
    auto registering = waitOn(request, waiter::request);
    auto stopping = waitOn(final_state, waiter::stop);
    waits->release(waiter::request);
    ASSERT_TRUE(ready(registering));
    EXPECT_EQ(registering.get(), wait_result::released);
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(waits->waiting(), 1u);
    final_state->complete();
    ASSERT_TRUE(ready(stopping));
    EXPECT_EQ(stopping.get(), wait_result::completed);
    // A later wait is not affected by the release before it.
    auto later = waitOn(std::make_shared<complete_event>(), waiter::request, 10);
    advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(ready(later));
    EXPECT_EQ(later.get(), wait_result::timed_out);
}

TEST_F(WaitingCallsTest, AReleaseBetweenTheEntryAndTheWaitIsNotMissed) {
    auto done = std::make_shared<complete_event>();
    waiting_calls::ticket ticket = waits->enter(done);
    waits->release(waiter::request);
    EXPECT_EQ(ticket.wait(-1), wait_result::released);
}

TEST_F(WaitingCallsTest, EveryCallerOfASharedCompletionWakes) {
    for (bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed" : "released");
        auto final_state = std::make_shared<complete_event>();
        std::vector<std::future<wait_result>> stops;
        for (int i = 0; i < 3; ++i) {
            stops.push_back(waitOn(final_state, waiter::stop));
        }
        if (completed) {
            final_state->complete();
        } else {
            waits->release(waiter::stop);
        }
        for (auto& stop : stops) {
            ASSERT_TRUE(ready(stop));
            EXPECT_EQ(stop.get(), completed ? wait_result::completed : wait_result::released);
        }
    }
}

}  // namespace

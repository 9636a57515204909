#include "sdk/zcl/log/call_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/zcl/log/zlog.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

struct Mark {
    std::string step;
    const void* call;
    int64_t us;
};

class CallTraceTest : public zcltest::ZclFixture {
  protected:
    void TearDown() override {
        zcl::call_trace::set_observer(nullptr);
        zcltest::ZclFixture::TearDown();
    }
    void observe() { zcl::call_trace::set_observer(&observer_); }

    static int64_t nowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::vector<Mark> marks;

  private:
    static void report(const char* step, const void* call, int64_t us, void* context) {
        static_cast<CallTraceTest*>(context)->marks.push_back({step, call, us});
    }
    zcl::call_trace::observer observer_{&CallTraceTest::report, this};
};

TEST_F(CallTraceTest, TheObserverHearsEveryStepInOrderOnTheSteadyClock) {
    observe();
    int call = 0;
    const int64_t before = nowUs();
    zcl::call_trace::step("dial", &call);
    zcl::call_trace::step("invite-sent", &call);
    zcl::call_trace::step("rtp-first-in");
    const int64_t after = nowUs();
    ASSERT_EQ(marks.size(), 3u);
    const char* const names[] = {"dial", "invite-sent", "rtp-first-in"};
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].step, names[i]);
        EXPECT_GE(marks[i].us, i == 0 ? before : marks[i - 1].us);
        EXPECT_LE(marks[i].us, after);
    }
    EXPECT_EQ(marks[0].call, &call);
    EXPECT_EQ(marks[2].call, nullptr);
}

TEST_F(CallTraceTest, ARemovedObserverHearsNothing) {
    observe();
    zcl::call_trace::set_observer(nullptr);
    zcl::call_trace::step("dial");
    EXPECT_TRUE(marks.empty());
}

// The debug log carries one greppable line per step, with the same
// timestamp the observer is given; at a threshold above debug, none.
TEST_F(CallTraceTest, TheDebugLogCarriesOneLinePerStepAndOnlyAtDebugLevel) {
    const struct {
        int level;
        const char* step;
        int lines;
    } cases[] = {{ZLOG_LEVEL_DEBUG, "offer-written", 1},
                 {ZLOG_LEVEL_DETAIL_DEBUG, "answer-sent", 1},
                 {ZLOG_LEVEL_STATUS, "invite-received", 0}};
    char call[32];
    std::snprintf(call, sizeof call, "%p", static_cast<void*>(this));
    for (const auto& c : cases) {
        marks.clear();
        configureLog(c.level);
        observe();
        zcl::call_trace::step(c.step, this);
        zlog_cleanup();
        ASSERT_EQ(marks.size(), 1u);
        const std::string line = std::string("call step ") + c.step + " " + call + " at " +
                                 std::to_string(marks[0].us) + " us";
        EXPECT_EQ(count(line), c.lines) << c.level << "\n" << logText();
        EXPECT_EQ(count(std::string("call step ") + c.step), c.lines) << c.level;
    }
}

TEST_F(CallTraceTest, WritesFollowTheThresholdOfTheConfiguredLog) {
    EXPECT_FALSE(zlog_writes(ZLOG_LEVEL_ERROR));  // no log configured
    configureLog(ZLOG_LEVEL_STATUS);
    EXPECT_FALSE(zlog_writes(ZLOG_LEVEL_DEBUG));
    EXPECT_TRUE(zlog_writes(ZLOG_LEVEL_STATUS));
    zlog_set_global_level(ZLOG_LEVEL_DEBUG);
    EXPECT_TRUE(zlog_writes(ZLOG_LEVEL_DEBUG));
    EXPECT_FALSE(zlog_writes(ZLOG_LEVEL_DETAIL_DEBUG));
    zlog_cleanup();
    EXPECT_FALSE(zlog_writes(ZLOG_LEVEL_SYSTEM));
}

}  // namespace

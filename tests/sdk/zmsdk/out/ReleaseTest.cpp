// The release of an outgoing call: each cause against the release type
// the client is told (status 10, then 11), a plain stop, the duration of
// answered and unanswered calls, a release that never comes, answers that
// arrive after the hang-up, and a call whose own action fails.

#include <gtest/gtest.h>

#include <functional>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/out/OutCallSupport.h"

namespace {

using namespace outtest;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

// The fixture's helpers are protected, and the lambdas in the table of causes are not members of
// the test. The using declarations make driveTo() and run() public so that those lambdas can call
// them through a ReleaseTest reference.
class ReleaseTest : public OutCallFixture {
  public:
    using OutCallFixture::driveTo;
    using OutCallFixture::run;
    // The call's reports of its state, as the client sees them.
    std::vector<testsupport::Signal> ends() const { return seen.with(zmsdk::signal_session_state); }
};

// One way for a call to end: driveTo() brings it to `from`, `end` feeds the events that finish it,
// and `release` is the type the client must be told.
struct Cause {
    const char* name;
    const char* from;
    std::function<void(ReleaseTest&)> end;
    int release;
    bool terminates;  // the SIP session was asked to end
};

// GoogleTest finds this operator through the namespace of Cause and prints a failing parameter by
// its name; without it the output would be the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Cause& c) {
    return os << c.name;
}

class ReleaseCauseTest : public ReleaseTest, public ::testing::WithParamInterface<Cause> {};

// Whatever the cause, the client gets exactly two state signals, the end with its release type and
// then the finish, and the last request to the SIP session is "stop".
TEST_P(ReleaseCauseTest, IsReportedWithItsReleaseTypeThenFinished) {
    const Cause& c = GetParam();
    driveTo(c.from);
    seen.clear();
    c.end(*this);
    EXPECT_EQ(state(), "final");
    const auto e = ends();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].value, zmsdk_call_ended);
    EXPECT_EQ(e[0].release, c.release);
    EXPECT_EQ(e[0].peer, "bob");
    EXPECT_EQ(e[1].value, zmsdk_call_finished);
    // The list of requests is not emptied by seen.clear(), so it covers the call from its start.
    // That matters for ActionFailedInHangup, whose "terminate" was requested on the way to the
    // hangup state.
    const Strings s = sip();
    EXPECT_EQ(std::count(s.begin(), s.end(), "terminate") > 0, c.terminates);
    EXPECT_EQ(s.back(), "stop");
}

// The last lambda supplies the suffix of each test's name, so the names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, ReleaseCauseTest,
    ::testing::Values(
        Cause{"NetworkErrorDuringSignIn", "verify_login",
              [](ReleaseTest& t) { t.run(streg::network_error(77)); }, zmsdk::release_network_error,
              false},
        Cause{"SignInFailed", "startup", [](ReleaseTest& t) { t.run(streg::login_failed(3)); },
              zmsdk::release_login_failure, false},
        Cause{"AllocationFailed", "wait_for_allocation_info",
              [](ReleaseTest& t) { t.run(sts::allocation_failed()); },
              zmsdk::release_allocation_failure, false},
        Cause{"PeerRejects", "local_ringback",
              [](ReleaseTest& t) {
                  // The peer has ended the session itself, so nothing is left to terminate and
                  // `terminates` is false.
                  t.run(sts::released(st_session_reason_error_response, 486, rmp::custom_params()));
              },
              zmsdk::release_session_released, false},
        Cause{"HangUpAfterTheAllocation", "connected",
              [](ReleaseTest& t) {
                  // With an invitation out, a hang-up only asks for termination, and the release
                  // that follows ends the call. The type is therefore session released and not
                  // local hang-up. During sign-in, in the next case, there is no such session to
                  // wait for: the hang-up ends the call at once and keeps its own type.
                  t.run(api::hangup(nullptr));
                  t.run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
              },
              zmsdk::release_session_released, true},
        Cause{"HangUpDuringSignIn", "verify_login",
              [](ReleaseTest& t) { t.run(api::hangup(nullptr)); }, zmsdk::release_local_hangup,
              false},
        Cause{"ActionFailedInHangup", "hangup", [](ReleaseTest& t) { t.run(ev::action_error(9)); },
              zmsdk::release_action_error, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The reason kind, the status code and the custom headers of the release must all reach the client
// with the first of the two signals.
TEST_F(ReleaseTest, ThePeersReleaseCarriesItsReasonAndStatus) {
    driveTo("progress");
    seen.clear();
    rmp::custom_params custom;
    ASSERT_TRUE(custom.headers.set(std::string("reason=busy"), "Z-PSTN-Info"));
    run(sts::released(st_session_reason_error_response, 480, custom));
    const auto e = ends();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].releaseKind, st_session_reason_error_response);
    EXPECT_EQ(e[0].statusCode, 480);
    std::string reason;
    // The third argument picks one item out of the header, here "reason" from "reason=busy".
    EXPECT_TRUE(e[0].custom.headers.get(reason, "Z-PSTN-Info", "reason"));
    // The progress reply had started ring-back, and the release has to stop it since no answer
    // will.
    EXPECT_EQ(stream().ringbackStops, 1);
}

// Unlike a hang-up or a release, stop() skips zmsdk_call_ended in every state tried here, so the
// client hears only that the call is finished.
TEST_F(ReleaseTest, APlainStopReportsTheEndOnly) {
    for (const char* from : {"startup", "progress", "connected", "updating"}) {
        driveTo(from);
        seen.clear();
        run(api::stop());
        EXPECT_EQ(statuses(), Ints{zmsdk_call_finished}) << from;
        call.reset();
    }
}

TEST_F(ReleaseTest, AHangUpWhileRingingWaitsForTheRelease) {
    driveTo("local_ringback");
    seen.clear();
    run(api::hangup(nullptr));
    // Ring-back stops at the hang-up itself, without waiting for the release.
    EXPECT_EQ(stream().ringbackStops, 1);
    EXPECT_EQ(statuses(), Ints{}) << "nothing until the SIP session is released";
    EXPECT_EQ(sip().back(), "terminate");
    run(api::hangup(nullptr));  // once is enough
    const Strings requested = sip();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), std::string("terminate")), 1);
    run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
    EXPECT_EQ(statuses(), (Ints{zmsdk_call_ended, zmsdk_call_finished}));
    // A second release reaches a call that is already final and must add no signal.
    run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
    EXPECT_EQ(statuses().size(), 2u);
}

// The same 7400 ms pass in both cases. The unanswered call still reports 0, and the answered one
// reports whole seconds rounded down, 7.
TEST_F(ReleaseTest, OnlyAnAnsweredCallHasADuration) {
    struct Case {
        const char* from;
        long long seconds;
    };
    for (const Case& c : {Case{"progress", 0}, Case{"connected", 7}}) {
        driveTo(c.from);
        advanceMs(7400);
        seen.clear();
        run(sts::released(st_session_reason_remote, 0, rmp::custom_params()));
        ASSERT_FALSE(ends().empty());
        EXPECT_EQ(ends()[0].duration, c.seconds) << c.from;
        call.reset();
    }
}

TEST_F(ReleaseTest, AReleaseThatNeverComesIsTakenAsComeAfterTheBound) {
    driveTo("hangup");
    seen.clear();
    advanceMs(sys().bounds.hangup_ms - 1);
    EXPECT_EQ(state(), "hangup");
    advanceMs(1);
    EXPECT_EQ(state(), "final");
    const auto e = ends();
    ASSERT_EQ(e.size(), 2u);
    // The release type is the same as for a release that did arrive; only the kind, timeout, tells
    // the client that none came.
    EXPECT_EQ(e[0].release, zmsdk::release_session_released);
    EXPECT_EQ(e[0].releaseKind, st_session_reason_timeout);
}

TEST_F(ReleaseTest, AnAllocationAnswerAfterTheHangUpIsDropped) {
    // The streams made while the allocation was asked end with the call;
    // the answer makes none.
    const auto madeAheadAndEnded = [&](size_t ahead) {
        // The number of streams must not have grown since before the hang-up, each must have been
        // destroyed exactly once, and the system must hold none of them.
        EXPECT_EQ(maker.made().size(), ahead) << "no stream for a call that has ended";
        for (const auto& s : maker.made()) {
            EXPECT_EQ(s->destroyed, 1);
        }
        EXPECT_TRUE(sys().streams().empty());
    };
    driveTo("wait_for_allocation_info");
    const size_t ahead = maker.made().size();
    // No invitation has been made yet, so the hang-up runs straight through to final without
    // waiting for a release.
    run(api::hangup(nullptr));
    ASSERT_EQ(state(), "final");
    run(allocation());
    EXPECT_EQ(state(), "final");
    madeAheadAndEnded(ahead);
    const Strings requested = sip();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), std::string("make_outgoing")), 0);

    // Queued behind the hang-up, before the end: the same.
    call.reset();
    driveTo("wait_for_allocation_info");
    // Both events are queued before either is handled, so the allocation meets a call that is
    // hanging up but not yet final. There it is ignored and recorded once.
    post(api::hangup(nullptr));
    post(allocation());
    pumpCall();
    // `ahead` from the first call still fits, because make() has the maker forget the earlier
    // streams and the second call makes the same number.
    madeAheadAndEnded(ahead);
    EXPECT_EQ(count("ignored event id=[st_session::allocation_info]"), 1);
}

TEST_F(ReleaseTest, AFailingHandlerEndsTheCallAndTheQueueGoesOn) {
    // Set on the maker, since the stream does not exist yet; the next test breaks a stream that is
    // already made and so sets the flag on the stream itself.
    maker.script(zmsdk_media_audio).throwsWhenAskedReady = true;
    make(1, true);
    pumpCall();
    run(api::start());
    setMedia({audio()});
    run(api::initiate_outgoing_session(nullptr));
    // The entry asks the stream whether it is ready: the entry fails.
    seen.clear();
    // The calling status goes out before the readiness check throws, which is why three signals
    // are expected here and not two. The failure then ends the call as an action error, and
    // "make_outgoing" is never requested.
    run(allocation());
    EXPECT_EQ(count("transition failed"), 1);
    auto e = ends();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].value, zmsdk_call_calling);
    EXPECT_EQ(e[1].value, zmsdk_call_ended);
    EXPECT_EQ(e[1].release, zmsdk::release_action_error);
    EXPECT_EQ(e[2].value, zmsdk_call_finished);
    EXPECT_EQ(sip(), (Strings{"start", "get_allocation_info", "terminate", "stop"}));
    EXPECT_TRUE(call->stop()) << "the call is final: stop returns";
}

TEST_F(ReleaseTest, AFailingInStateHandlerTakesTheSameRoadAndTheQueueGoesOn) {
    driveTo("initiate_session");
    seen.clear();
    stream().script.throwsWhenAskedReady = true;  // it breaks under the running call
    // A connection report makes the call ask the stream whether it is ready, which now throws
    // inside a state's handler and not on entry to a state.
    post(rmnet::connection_info(&stream(), false, testsupport::candidateReport()));
    post(api::send_dtmf(1));  // queued behind the failure
    pumpCall();
    EXPECT_EQ(count("transition failed"), 1);
    EXPECT_EQ(state(), "final");
    const auto e = ends();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].release, zmsdk::release_action_error);
    EXPECT_EQ(e[0].actionError, ev::action_error::handler_failed);
    EXPECT_EQ(e[1].value, zmsdk_call_finished);
    // The digit arrives when the call is already final, so it is unexpected there, but its being
    // recorded proves that the failure did not stop the queue.
    EXPECT_EQ(count("unexpected event id=[api::send_dtmf]"), 1) << "the event after it was handled";
    const Strings s = sip();
    EXPECT_EQ(Strings(s.end() - 2, s.end()), (Strings{"terminate", "stop"}));
}

// driveTo() has only posted the hang-up, so the action error waits right behind it and both are
// handled by one pump. The hang-up reports the end first; the failure may then neither report
// another end nor replace the release type.
TEST_F(ReleaseTest, AFailureAfterTheEndWasReportedReportsNoSecondEnd) {
    driveTo("play_disconnect");
    post(ev::action_error(4));
    pumpCall();
    const auto e = ends();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].release, zmsdk::release_local_hangup);
    EXPECT_EQ(e[1].value, zmsdk_call_finished);
}

}  // namespace

// The call session's releases and stops, as tables over the set-up and
// connected states: what the owner is told, and what reaches the peer.

#include <gtest/gtest.h>

#include "tests/sdk/st_session/SessionTestSupport.h"

namespace {

using sesstest::Media;

// How far the call has come when the trigger falls. The in_ stages put the callee under test; all
// the others, connected and updating included, put the caller under test. The two updating stages
// build on connected and leave a media update unanswered.
enum class Stage {
    out_inviting,
    out_ringing,
    in_presenting,
    in_connecting,
    connected,
    local_updating,
    remote_updating
};
// Who ends the call: the session's owner through st_session_terminate, the far end through its
// protocol service, or the owner through a stop, which gives no released report.
enum class Trigger { local_release, remote_release, stop };

// One case of the matrix. The status is compared only when a released report is expected, so the 0
// in the stop rows is never looked at.
struct Row {
    Stage stage;
    Trigger trigger;
    int reason;  // of st_session_cb_released; -1: none came
    int status;
    int peer_code;  // what the peer's protocol service then reports (-1: not looked at)
};

// GoogleTest prints the parameter of a failed case with this operator: "stage 4 trigger 2" is a
// stop while connected.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "stage " << static_cast<int>(r.stage) << " trigger "
              << static_cast<int>(r.trigger);
}

// Serves in two columns: as a reason it means that no report may come, as a peer code that the far
// end is not looked at.
constexpr int kNo = -1;
// The three ways the far end can learn of an end made on this side: a cancel before the call is
// answered, a terminate once it is connected, and a failed connect when the session refuses an
// incoming call.
constexpr int kCancel = st_protocol_session_cancel;
constexpr int kBye = st_protocol_session_terminate;
constexpr int kRefused = st_protocol_session_connect_fail;

// Stop and local release share the peer code at each stage that has both: the far end sees the
// same thing, and only the owner's report differs. Not every pair has a row; in_connecting, for
// one, is tried with the remote release alone.
const Row kRows[] = {
    {Stage::out_inviting, Trigger::local_release, st_session_reason_local, 0, kCancel},
    {Stage::out_inviting, Trigger::remote_release, st_session_reason_error_response, 486, kNo},
    {Stage::out_inviting, Trigger::stop, kNo, 0, kCancel},
    {Stage::out_ringing, Trigger::local_release, st_session_reason_local, 0, kCancel},
    {Stage::out_ringing, Trigger::stop, kNo, 0, kCancel},
    {Stage::in_presenting, Trigger::local_release, st_session_reason_local, 0, kRefused},
    {Stage::in_presenting, Trigger::remote_release, st_session_reason_cancelled, 0, kNo},
    {Stage::in_presenting, Trigger::stop, kNo, 0, kRefused},
    {Stage::in_connecting, Trigger::remote_release, st_session_reason_remote, 0, kNo},
    {Stage::connected, Trigger::local_release, st_session_reason_local, 0, kBye},
    {Stage::connected, Trigger::remote_release, st_session_reason_remote, 0, kNo},
    {Stage::connected, Trigger::stop, kNo, 0, kBye},
    {Stage::local_updating, Trigger::local_release, st_session_reason_local, 0, kBye},
    {Stage::local_updating, Trigger::remote_release, st_session_reason_remote, 0, kNo},
    {Stage::local_updating, Trigger::stop, kNo, 0, kBye},
    {Stage::remote_updating, Trigger::local_release, st_session_reason_local, 0, kBye},
    {Stage::remote_updating, Trigger::remote_release, st_session_reason_remote, 0, kNo},
    {Stage::remote_updating, Trigger::stop, kNo, 0, kBye},
};

class SessionReleaseTest : public sesstest::SessionFixture,
                           public ::testing::WithParamInterface<Row> {
  protected:
    bool incoming() const {
        return GetParam().stage == Stage::in_presenting || GetParam().stage == Stage::in_connecting;
    }
    // The session under test, and the far end's protocol service.
    sesstest::Session& session() { return incoming() ? callee : caller; }
    dialogtest::Party& far_end() { return incoming() ? alice : bob; }

    // Drives the call up to the stage and waits for the sign that it is there. Later stages go
    // through earlier ones by calling this method again. A failed ASSERT leaves only the function
    // it stands in, so each nested step is wrapped to pass the failure on.
    void reach(Stage stage) {
        const dialogtest::Params p = params("alice");
        const Media m;
        switch (stage) {
            case Stage::out_inviting:
                ASSERT_NO_FATAL_FAILURE(call_peer());
                break;
            case Stage::out_ringing:
                ASSERT_NO_FATAL_FAILURE(call_peer());
                ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, peer, &p.plain, false));
                ASSERT_TRUE(wait_report(caller, st_session_cb_ringing));
                break;
            case Stage::in_presenting:
                ASSERT_NO_FATAL_FAILURE(call(a_, peer));
                ASSERT_NO_FATAL_FAILURE(make_incoming(callee, bob));
                ASSERT_TRUE(st_session_ring_incoming(callee.handle, &m.plain));
                ASSERT_TRUE(wait_code(alice, st_protocol_session_ringing));
                break;
            case Stage::in_connecting:
                ASSERT_NO_FATAL_FAILURE(reach(Stage::in_presenting));
                // Alice is told of the answer but does not acknowledge it, which keeps the callee
                // between its accept and the ACK.
                ASSERT_TRUE(st_session_accept_incoming(callee.handle, &m.plain));
                ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
                break;
            case Stage::connected:
                ASSERT_NO_FATAL_FAILURE(call_peer());
                ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, peer, &p.plain));
                // The ACK at bob is awaited, not just the caller's connected report, so that both
                // ends have finished the set-up before the trigger.
                ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
                break;
            case Stage::local_updating:
                ASSERT_NO_FATAL_FAILURE(reach(Stage::connected));
                // Set only after the call is connected, so the first INVITE is already through.
                // The one held back is the update's, which therefore gets no answer and leaves the
                // caller in the middle of its update.
                relay.hold([](int from, const sip::Message& msg) {
                    return from == 0 && msg.isRequest() && msg.methodName() == "INVITE";
                });
                ASSERT_TRUE(st_session_update_media(caller.handle, &m.plain));
                // Two, because the INVITE that set up the call is counted as well.
                ASSERT_TRUE(wait_seen_of("INVITE", 2));
                break;
            case Stage::remote_updating:
                ASSERT_NO_FATAL_FAILURE(reach(Stage::connected));
                ASSERT_TRUE(st_protocol_update_session_media(bob.handle, peer, &p.plain));
                // The caller leaves the offer unanswered, so the trigger finds the remote update
                // still open.
                ASSERT_TRUE(wait_report(caller, st_session_cb_remote_update));
                break;
        }
    }

    void trigger(const Row& row) {
        switch (row.trigger) {
            case Trigger::local_release:
                ASSERT_TRUE(st_session_terminate(session().handle));
                break;
            case Trigger::stop:
                stop(session());
                break;
            case Trigger::remote_release:
                if (row.stage == Stage::out_inviting) {
                    // A call not yet answered is ended by rejecting it; the 486 given here is the
                    // status its row expects back.
                    ASSERT_TRUE(st_protocol_reject_incoming_session(bob.handle, peer, 486));
                } else if (incoming()) {
                    // One call serves both in_ stages: the callee reports it as cancelled while
                    // presenting, and as a remote release after its accept.
                    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a_, true));
                } else {
                    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, peer, true));
                }
                break;
        }
    }

    void* a_ = nullptr;  // alice's protocol session when she calls bob's session
};

TEST_P(SessionReleaseTest, ReleasesAsTheTableSays) {
    const Row row = GetParam();
    ASSERT_NO_FATAL_FAILURE(reach(row.stage));
    ASSERT_NO_FATAL_FAILURE(trigger(row));
    if (row.reason != kNo) {
        ASSERT_TRUE(wait_report(session(), st_session_cb_released));
        const sesstest::Report r = session().log.last(st_session_cb_released);
        EXPECT_EQ(r.reason, row.reason);
        EXPECT_EQ(r.status, row.status);
    }
    if (row.peer_code != kNo) {
        ASSERT_TRUE(wait_code(far_end(), row.peer_code));
        if (row.peer_code == kRefused) {
            // A session that ends before accepting answers 486, whether its owner released it or
            // stopped it.
            EXPECT_EQ(far_end().log.last(kRefused).status, 486);
        }
    }
    if (row.trigger == Trigger::stop) {
        settle();
        EXPECT_EQ(session().log.count(st_session_cb_released), 0u) << "a stop is not reported";
    } else {
        // Here the stop only tidies up, after the release was reported. The count below then shows
        // that stopping a released session adds no second report.
        stop(session());
    }
    EXPECT_EQ(session().log.count(st_session_cb_released), row.reason == kNo ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Matrix, SessionReleaseTest, ::testing::ValuesIn(kRows));

class SessionStopTest : public sesstest::SessionFixture {};

TEST_F(SessionStopTest, StopReachesTheFinalStateBeforeStartInInitAndAgainInFinal) {
    // No numbers and no media: this is enough to create and start a session. Both sessions below
    // are outgoing ones of alice; the callee is used merely as a second holder for a handle.
    tag_st_session_create_info info{};
    info.thread_priority = 1;
    info.version_major = 1;
    info.protocol = alice.handle;
    info.session_dir = st_session_dir_outgoing;
    // Never started.
    caller.handle = st_session_create(&info);
    ASSERT_NE(caller.handle, nullptr);
    stop(caller);
    // Started, nothing sent.
    callee.handle = st_session_create(&info);
    ASSERT_NE(callee.handle, nullptr);
    ASSERT_TRUE(st_session_start(callee.handle));
    stop(callee);
    // The session is already in its final state, and a further stop must still return.
    stop(callee);
    EXPECT_EQ(relay.seen_count(), 0u) << "nothing reached the peer";
}

TEST_F(SessionStopTest, StopDuringAReleaseEndsItWithoutAReport) {
    ASSERT_NO_FATAL_FAILURE(call_peer());
    const dialogtest::Params p = params("alice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, peer, &p.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
    // The protocol service ends the dialog at once; the stop (the event
    // st_session_stop posts) is put in front while the release takes that
    // answer, so that it always comes during the release.
    st_session::service& service = caller.service();
    // Runs when alice's service gives a notice. Posting at front priority puts the stop ahead of
    // whatever waits in the session's queue, so the order does not depend on timing.
    alice.log.on_notice = [&service](int code) {
        if (code == st_protocol_session_terminate_ok) {
            service.get_queue().post(st_session::fsm::event::stop(), zcl::smx::priority::front);
        }
    };
    ASSERT_TRUE(st_session_terminate(caller.handle));
    stop(caller);
    // The stop silences the report but not the ending itself: bob still gets his BYE.
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate));
    settle();
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    stop(caller);
}

TEST_F(SessionStopTest, AReleaseAfterTheAcceptWaitsForTheAckThenSendsTheBye) {
    void* a = nullptr;
    ASSERT_NO_FATAL_FAILURE(accept_from_peer(a));
    // The call is accepted at once, but the release it asks for stays pending until the ACK comes.
    ASSERT_TRUE(st_session_terminate(callee.handle));
    settle();
    EXPECT_EQ(alice.log.count(st_protocol_session_terminate), 0u) << "no BYE before the ACK";
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate));
    ASSERT_TRUE(wait_report(callee, st_session_cb_released));
    EXPECT_EQ(callee.log.last(st_session_cb_released).reason, st_session_reason_local);
    // The ACK was used up by the pending release, so the owner hears only the end and no
    // acknowledged report.
    EXPECT_EQ(callee.log.count(st_session_cb_acknowledged), 0u);
}

}  // namespace

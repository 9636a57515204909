// The call session's roads through its function interface, over two
// protocol services and a SIP relay on 127.0.0.1: the outgoing call toward
// a scripted peer, the incoming call from one, and two sessions calling
// each other with media updates both ways and custom messages.

#include <gtest/gtest.h>

#include "tests/sdk/st_session/SessionTestSupport.h"

namespace {

using sesstest::Media;

class SessionRoadsTest : public sesstest::SessionFixture {};

TEST_F(SessionRoadsTest, OutgoingCallRingsConnectsAndEndsByTheCaller) {
    ASSERT_NO_FATAL_FAILURE(call_peer());
    ASSERT_TRUE(wait_report(caller, st_session_cb_trying));
    const dialogtest::Params ringing = params("alice");
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, peer, &ringing.plain, false));
    ASSERT_TRUE(wait_report(caller, st_session_cb_ringing));
    EXPECT_EQ(caller.log.last(st_session_cb_ringing).first_header, "Z-Call-Kind: voice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, peer, &ringing.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge)) << "the session sends the ACK";
    // Comparing the whole list also checks the order, and that no report came twice.
    EXPECT_EQ(caller.log.codes(), (std::vector<int>{st_session_cb_trying, st_session_cb_ringing,
                                                    st_session_cb_connected}));

    // The INVITE carried the end points and the media.
    const sip::Message invite = relay.seen().front().message;
    EXPECT_EQ(invite.methodName(), "INVITE");
    EXPECT_NE(invite.body().find("192.0.2.10"), std::string::npos);
    EXPECT_EQ(invite.header("Z-Call-Kind"), std::string("voice"));

    ASSERT_TRUE(st_session_terminate(caller.handle));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate)) << "BYE";
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
    EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_local);
    EXPECT_EQ(caller.log.last(st_session_cb_released).status, 0);
}

TEST_F(SessionRoadsTest, IncomingCallRingsTwiceIsAcceptedAndEndsByThePeer) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(call(a, b));
    ASSERT_NO_FATAL_FAILURE(make_incoming(callee, bob));
    const Media m;
    ASSERT_TRUE(st_session_ring_incoming(callee.handle, &m.plain));
    // Ringing may be repeated before the accept, and each call sends its own 180, so alice has to
    // count two.
    ASSERT_TRUE(st_session_ring_incoming(callee.handle, &m.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_ringing, 2)) << "two 180s";
    ASSERT_TRUE(st_session_accept_incoming(callee.handle, &m.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
    // Alice's ACK is held back until the next step, so the timer that the accept started must
    // still be running here; the ACK then disarms it.
    EXPECT_TRUE(callee.sys().acknowledge_timer_armed());
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    ASSERT_TRUE(wait_report(callee, st_session_cb_acknowledged));
    EXPECT_FALSE(callee.sys().acknowledge_timer_armed());

    const dialogtest::Params bye = params("bob");
    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, true));
    ASSERT_TRUE(wait_report(callee, st_session_cb_released));
    EXPECT_EQ(callee.log.last(st_session_cb_released).reason, st_session_reason_remote);
    // The owner of an incoming session hears of the ACK and of the end; its own ringing and
    // accepting bring no report.
    EXPECT_EQ(callee.log.codes(),
              (std::vector<int>{st_session_cb_acknowledged, st_session_cb_released}));
}

TEST_F(SessionRoadsTest, TwoSessionsUpdateMediaBothWaysAndExchangeCustomMessages) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());

    // The caller holds and the callee resumes (a re-INVITE each way,
    // offered, accepted, ACKed); custom messages both ways.
    ASSERT_NO_FATAL_FAILURE(sesstest::hold_resume_and_message(
        caller, callee, [this](sesstest::Session& s, int code) { return wait_report(s, code); }));

    // One release gives two different reasons: local for the session that asked for it, remote for
    // the other.
    ASSERT_TRUE(st_session_terminate(callee.handle));
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
    ASSERT_TRUE(wait_report(callee, st_session_cb_released));
    EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_remote);
    EXPECT_EQ(callee.log.last(st_session_cb_released).reason, st_session_reason_local);
}

TEST_F(SessionRoadsTest, CrossingUpdatesAreRefusedAndARejectedUpdatePutsTheMediaBack) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    // Kept so that the address can be compared once the offer has been turned down.
    const std::string before = callee.sys().local_media.address;
    const Media offer(st_media_sendonly, "hold");
    ASSERT_TRUE(st_session_update_media(caller.handle, &offer.plain));
    ASSERT_TRUE(wait_report(callee, st_session_cb_remote_update));

    // The callee's own update while it has the caller's in hand: reason 8.
    const Media mine(st_media_inactive, "mine");
    // The call itself returns true, since it is only queued; the refusal arrives as an update_fail
    // report. The caller's offer is left unanswered until then, which is what makes the two
    // updates cross.
    ASSERT_TRUE(st_session_update_media(callee.handle, &mine.plain));
    ASSERT_TRUE(wait_report(callee, st_session_cb_update_fail));
    EXPECT_EQ(callee.log.last(st_session_cb_update_fail).reason, st_session_reason_update_crossed);

    // Rejected: the caller is told (480), the callee keeps its media.
    ASSERT_TRUE(st_session_reject_update(callee.handle, st_session_reject_unavailable));
    ASSERT_TRUE(wait_report(callee, st_session_cb_remote_update_fail));
    ASSERT_TRUE(wait_report(caller, st_session_cb_update_fail));
    EXPECT_EQ(caller.log.last(st_session_cb_update_fail).status, 480);
    EXPECT_EQ(caller.log.last(st_session_cb_update_fail).reason, st_session_reason_other);
    EXPECT_EQ(callee.sys().local_media.address, before);
    // The custom headers are checked along with the address, because an update carries both and a
    // rejection must undo both.
    EXPECT_EQ(callee.sys().local_custom.headers.getList().count, 1);
    EXPECT_EQ(callee.log.last(st_session_cb_remote_update_fail).reason, st_session_reason_timeout);
    EXPECT_EQ(caller.sys().local_custom.headers.getList().count, 1) << "the caller's media is back";

    // Both are still connected: another update goes through.
    ASSERT_TRUE(st_session_update_media(caller.handle, &offer.plain));
    // The first update's report is still in the log, so only a second one shows that a new offer
    // came through.
    ASSERT_TRUE(wait_report(callee, st_session_cb_remote_update, 2));
}

TEST_F(SessionRoadsTest, CustomMessageOutsideAnEstablishedDialogIsRefusedWithItsContext) {
    ASSERT_NO_FATAL_FAILURE(call_peer());
    tag_zelvo_custom_data custom{};
    // Only the address matters: it is handed over with the message and must come back unchanged in
    // the failure report.
    int context = 0;
    // Bob has not answered yet, so there is no established dialog. The call still returns true,
    // and the refusal comes later as a report.
    ASSERT_TRUE(st_session_send_custom_msg(caller.handle, &custom, &context));
    ASSERT_TRUE(wait_report(caller, st_session_cb_custom_msg_fail));
    EXPECT_EQ(caller.log.last(st_session_cb_custom_msg_fail).context, &context);
    // The message was refused inside the session and never went out to the relay.
    EXPECT_EQ(seen_of("MESSAGE"), 0u);
}

}  // namespace

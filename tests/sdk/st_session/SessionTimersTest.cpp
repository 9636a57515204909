// The call session's timers under the manual clock (connect, acknowledge,
// session refresh) and the faults of the session's set-up: a challenged
// INVITE, a release the SIP layer cannot send.

#include <gtest/gtest.h>

#include "tests/sdk/st_protocol/ProtocolTestSupport.h"
#include "tests/sdk/st_session/SessionTestSupport.h"

namespace {

using sesstest::Media;

// A 401 to the caller's INVITE, written by the relay as the server.
std::string challenge(const sip::Message& invite) {
    return prototest::answer(invite, 401,
                             "WWW-Authenticate: Digest realm=\"zelvo.test\", nonce=\"n1\", "
                             "algorithm=MD5\r\n");
}

class SessionTimersTest : public sesstest::SessionFixture {
  protected:
    // The caller's INVITEs are held at the relay; the first is challenged.
    void challenge_first_invite() {
        relay.hold([](int from, const sip::Message& m) {
            return from == 0 && m.isRequest() && m.methodName() == "INVITE";
        });
        ASSERT_NO_FATAL_FAILURE(make_outgoing(caller, alice, "bob"));
        const Media m;
        ASSERT_TRUE(st_session_make_outgoing(caller.handle, &m.plain));
        ASSERT_TRUE(wait_seen_of("INVITE"));
        ASSERT_TRUE(relay.send_to(0, challenge(relay.seen().back().message)));
        ASSERT_TRUE(wait_seen_of("INVITE", 2));
    }
};

struct ConnectRow {
    const char* pstn;  // the Z-PSTN-Info value, "" for none
    int seconds;       // the connect timer
};

TEST_F(SessionTimersTest, AnUnansweredCallEndsWithItsConnectTimerSixtyOrOneHundredTwentySeconds) {
    const ConnectRow rows[] = {{"", 60},
                               {"pstn=YES", 120},
                               {"pstn-handling=yes", 120},
                               {"pstn=no; pstn-handling=yes", 60}};
    size_t n = 0;
    for (const ConnectRow& row : rows) {
        SCOPED_TRACE(row.pstn);
        ++n;
        sesstest::Session s;
        ASSERT_NO_FATAL_FAILURE(make_outgoing(s, alice, "bob"));
        const Media m(st_media_sendrecv, "voice", row.pstn);
        ASSERT_TRUE(st_session_make_outgoing(s.handle, &m.plain));
        ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session, n));
        advance_seconds(row.seconds - 1, 10);
        EXPECT_EQ(s.log.count(st_session_cb_released), 0u);
        advance_seconds(2);
        ASSERT_TRUE(wait_report(s, st_session_cb_released));
        EXPECT_EQ(s.log.last(st_session_cb_released).reason, st_session_reason_timeout);
        ASSERT_TRUE(wait_code(bob, st_protocol_session_cancel, n));
        stop_and_release(s);
    }
}

TEST_F(SessionTimersTest, RingingGivesThePeerTheWholeConnectTimeAgain) {
    ASSERT_NO_FATAL_FAILURE(call_peer());
    advance_seconds(50, 10);
    const dialogtest::Params p = params("alice");
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, peer, &p.plain, false));
    ASSERT_TRUE(wait_report(caller, st_session_cb_ringing));
    advance_seconds(55, 5);
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    advance_seconds(6);
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
}

TEST_F(SessionTimersTest, AnAcceptedCallWithoutAckIsReleasedAfterSixtySeconds) {
    void* a = nullptr;
    ASSERT_NO_FATAL_FAILURE(accept_from_peer(a));
    advance_seconds(59, 10);
    EXPECT_EQ(callee.log.count(st_session_cb_released), 0u);
    advance_seconds(2);
    ASSERT_TRUE(wait_report(callee, st_session_cb_released));
    EXPECT_EQ(callee.log.last(st_session_cb_released).reason, st_session_reason_not_acknowledged);
}

TEST_F(SessionTimersTest, TheRefresherRefreshesAtHalfTheIntervalAndTheOtherEndKeepsTheCall) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    EXPECT_TRUE(caller.sys().local_refresher);
    EXPECT_EQ(caller.sys().refresh_interval, 900u);
    EXPECT_FALSE(callee.sys().local_refresher);
    EXPECT_EQ(callee.sys().session_timer_seconds(), 1768u) << "1800 less 32";
    // Each refresh is answered before the clock moves on, so that no
    // transaction time-out overtakes an answer still on its way.
    for (size_t n = 1; n <= 3; ++n) {
        advance_seconds(900, 10);
        ASSERT_TRUE(wait_seen_of("UPDATE", n));
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok, n));
    }
    advance_seconds(10);
    EXPECT_EQ(seen_of("UPDATE"), 3u);
    EXPECT_EQ(seen_of("200 UPDATE"), 3u);
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    EXPECT_EQ(callee.log.count(st_session_cb_released), 0u);
}

TEST_F(SessionTimersTest, TheOtherEndReleasesWhenNoRefreshComesWithinTheInterval) {
    // alice's protocol service calls and never refreshes.
    void* a = nullptr;
    ASSERT_NO_FATAL_FAILURE(accept_from_peer(a));
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    ASSERT_TRUE(wait_report(callee, st_session_cb_acknowledged));
    advance_seconds(1760, 20);
    EXPECT_EQ(callee.log.count(st_session_cb_released), 0u) << "not at half the interval";
    advance_seconds(10);
    ASSERT_TRUE(wait_report(callee, st_session_cb_released));
    EXPECT_EQ(callee.log.last(st_session_cb_released).reason, st_session_reason_refresh_failed);
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate)) << "the BYE reached the caller";
}

TEST_F(SessionTimersTest, ARefreshDueDuringAMediaUpdateIsSentWhenTheUpdateEnds) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    advance_seconds(895, 5);
    relay.hold([](int from, const sip::Message& m) {
        return from == 0 && m.isRequest() && m.methodName() == "INVITE";
    });
    const Media hold(st_media_sendonly, "hold");
    ASSERT_TRUE(st_session_update_media(caller.handle, &hold.plain));
    ASSERT_TRUE(wait_seen_of("INVITE", 2));
    advance_seconds(8);  // past the refresh, within the re-INVITE's time limit
    EXPECT_EQ(seen_of("UPDATE"), 0u)
        << "held back while the re-INVITE is out: " << testing::PrintToString(relay.summary());
    relay.release();
    ASSERT_TRUE(wait_report(callee, st_session_cb_remote_update));
    ASSERT_TRUE(st_session_accept_update(callee.handle, &hold.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_update_ok));
    ASSERT_TRUE(wait_seen_of("UPDATE")) << "sent once back in the connected state";
    ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok)) << "and answered";
    advance_seconds(900, 10);
    EXPECT_TRUE(wait_seen_of("UPDATE", 2)) << "and the timer runs on";
}

// The session timer's refresh and the owner's, both due during a media
// update, go out as one UPDATE once it ends: the one refresh does for both.
TEST_F(SessionTimersTest, TwoRefreshesDueDuringAMediaUpdateGoOutAsOneUpdate) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    advance_seconds(895, 5);
    relay.hold([](int from, const sip::Message& m) {
        return from == 0 && m.isRequest() && m.methodName() == "INVITE";
    });
    const Media hold(st_media_sendonly, "hold");
    ASSERT_TRUE(st_session_update_media(caller.handle, &hold.plain));
    ASSERT_TRUE(wait_seen_of("INVITE", 2));
    ASSERT_TRUE(st_session_refresh(caller.handle));
    advance_seconds(8);  // past the timer's refresh, within the re-INVITE's time limit
    EXPECT_EQ(seen_of("UPDATE"), 0u);
    relay.release();
    ASSERT_TRUE(wait_report(callee, st_session_cb_remote_update));
    ASSERT_TRUE(st_session_accept_update(callee.handle, &hold.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_update_ok));
    ASSERT_TRUE(wait_seen_of("UPDATE"));
    // A message the caller sends after reaches the relay after any
    // refresh sent before it.
    tag_zelvo_extension_data note{prototest::pod("Z-Note"), prototest::pod("typing")};
    tag_zelvo_custom_data custom{};
    custom.headers = {1, &note};
    int context = 7;
    ASSERT_TRUE(st_session_send_custom_msg(caller.handle, &custom, &context));
    ASSERT_TRUE(wait_report(callee, st_session_cb_custom_msg));
    EXPECT_EQ(seen_of("UPDATE"), 1u) << testing::PrintToString(relay.summary());
    ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok));
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
}

TEST_F(SessionTimersTest, AnAcceptedRemoteUpdateWithoutAckEndsTheDialog) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    relay.hold([](int from, const sip::Message& m) {
        return from == 1 && m.isRequest() && m.methodName() == "ACK";
    });
    const Media hold(st_media_sendonly, "hold");
    ASSERT_TRUE(st_session_update_media(callee.handle, &hold.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_remote_update));
    ASSERT_TRUE(st_session_accept_update(caller.handle, &hold.plain));
    ASSERT_TRUE(wait_report(callee, st_session_cb_update_ok));
    advance_seconds(19);
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    advance_seconds(2);
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
    EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_timeout);
    ASSERT_TRUE(wait_report(callee, st_session_cb_released)) << "the BYE went out";
}

TEST_F(SessionTimersTest, AChallengedInviteIsAnsweredAndTheCallGoesOn) {
    ASSERT_NO_FATAL_FAILURE(challenge_first_invite());
    ASSERT_TRUE(wait_report(caller, st_session_cb_auth_challenge));
    const sip::Message first = relay.seen().front().message;
    const sip::Message second = relay.seen().back().message;
    EXPECT_TRUE(second.header("Authorization")) << "answered with the login's credentials";
    EXPECT_EQ(second.callId(), first.callId());
    relay.release();
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    peer = bob.log.last(st_protocol_register_incoming_session).session;
    const dialogtest::Params p = params("alice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, peer, &p.plain));
    ASSERT_TRUE(wait_report(caller, st_session_cb_connected));
}

TEST_F(SessionTimersTest, AChallengedAnswerEndsTheCallAtOnceWithTheChallengeStatus) {
    ASSERT_NO_FATAL_FAILURE(challenge_first_invite());
    ASSERT_TRUE(relay.send_to(0, challenge(relay.seen().back().message)));
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
    EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_error_response);
    EXPECT_EQ(caller.log.last(st_session_cb_released).status, 401);
    EXPECT_EQ(caller.log.count(st_session_cb_auth_challenge), 2u);
}

TEST_F(SessionTimersTest, AReleaseTheSipLayerCannotSendIsReportedAsNotSent) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    st_protocol_stop(alice.handle);
    EXPECT_TRUE(st_protocol_release(alice.handle));
    alice.handle = nullptr;
    alice.service = nullptr;
    ASSERT_TRUE(st_session_terminate(caller.handle));
    ASSERT_TRUE(wait_report(caller, st_session_cb_released));
    EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_not_sent);
}

// A refresh of ours, the session timer's (the caller refreshes at half the
// interval) or the owner's (its call hears nothing past the packet
// time-out, sent at once), and what its answer does. A peer that answers
// at all is there: the session stays as it was and is refreshed on as
// before; a 491 (the refresh crossed a request of the peer's) has it sent
// again after the caller's glare wait, 2.1 to 4 s. No answer, 408 or 481
// say the peer is gone: the session is released as a failed refresh with
// that status, and the BYE goes.
enum class Refresh { Timer, Owner };
enum class Outcome { Stays, SentAgain, Released };
struct RefreshAnswer {
    const char* name;
    int status;  // the answer the relay writes; 200 the callee's own, 0 none
    Outcome outcome;
};

class RefreshAnswerTest : public SessionTimersTest,
                          public ::testing::WithParamInterface<std::tuple<Refresh, RefreshAnswer>> {
};

TEST_P(RefreshAnswerTest, OnlyAGonePeerEndsTheSessionAndACrossedRefreshIsSentAgain) {
    const auto [kind, c] = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    if (c.status != 200) {
        // The first refresh is held and answered here; later ones pass.
        relay.hold([held = 0](int from, const sip::Message& m) mutable {
            return from == 0 && m.isRequest() && m.methodName() == "UPDATE" && ++held == 1;
        });
    }
    if (kind == Refresh::Owner) {
        ASSERT_TRUE(st_session_refresh(caller.handle));
        ASSERT_TRUE(wait_seen_of("UPDATE")) << "at once, the clock standing";
    } else {
        advance_seconds(900, 10);
        ASSERT_TRUE(wait_seen_of("UPDATE"));
    }
    if (c.status == 200) {
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok));
    } else if (c.status != 0) {
        ASSERT_TRUE(relay.send_to(0, prototest::answer(relay.seen().back().message, c.status)));
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_fail));
    } else {
        advance_seconds(33);  // past the transaction's time-out
    }
    if (c.outcome == Outcome::Released) {
        ASSERT_TRUE(wait_report(caller, st_session_cb_released));
        EXPECT_EQ(caller.log.last(st_session_cb_released).reason, st_session_reason_refresh_failed);
        EXPECT_EQ(caller.log.last(st_session_cb_released).status, c.status == 0 ? 408 : c.status);
        ASSERT_TRUE(wait_report(callee, st_session_cb_released)) << "the BYE reached the peer";
        return;
    }
    size_t updates = 1;
    if (c.outcome == Outcome::SentAgain) {
        // The glare wait runs from the session's reading of the 491. (Read
        // once the session has caught up: its machine runs on a thread of
        // its own.)
        settle();
        ASSERT_TRUE(caller.sys().refresh_retry_timer_armed());
        advance_seconds(2);
        EXPECT_EQ(seen_of("UPDATE"), 1u) << "not within the caller's glare wait";
        advance_seconds(2);
        ASSERT_TRUE(wait_seen_of("UPDATE", ++updates));
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok));
    }
    advance_seconds(2);
    EXPECT_EQ(seen_of("UPDATE"), updates);
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    EXPECT_EQ(callee.log.count(st_session_cb_released), 0u);
    // The session timer runs on. (The held refresh of the timer never
    // reached the callee, who would end the call before the next one.)
    EXPECT_TRUE(caller.sys().session_timer_armed());
    if (kind == Refresh::Owner) {
        advance_seconds(900, 10);
        ASSERT_TRUE(wait_seen_of("UPDATE", ++updates)) << "the timer's, when it is due";
        const size_t refused = c.status == 200 ? 0 : 1;
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_ok, updates - refused));
        EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshAnswerTest,
    ::testing::Combine(
        ::testing::Values(Refresh::Timer, Refresh::Owner),
        ::testing::Values(RefreshAnswer{"AnsweredByThePeer", 200, Outcome::Stays},
                          RefreshAnswer{"RefusedByAPeerWithoutUpdate", 405, Outcome::Stays},
                          RefreshAnswer{"NotAcceptableHere", 488, Outcome::Stays},
                          RefreshAnswer{"RefusedByAServer", 500, Outcome::Stays},
                          RefreshAnswer{"CrossedAPeersRequest", 491, Outcome::SentAgain},
                          RefreshAnswer{"TimedOutOnTheWay", 408, Outcome::Released},
                          RefreshAnswer{"UnknownToThePeer", 481, Outcome::Released},
                          RefreshAnswer{"NeverAnswered", 0, Outcome::Released})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Refresh::Owner ? "Owner" : "Timer") +
               std::get<1>(info.param).name;
    });

// A peer that crosses every refresh of ours gets it sent again a bounded
// number of times; then the session stays as it was, unrefreshed by us.
TEST_F(SessionTimersTest, APeerThatCrossesEveryRefreshGetsItAgainOnlyABoundedNumberOfTimes) {
    ASSERT_NO_FATAL_FAILURE(connect_sessions());
    relay.hold([](int from, const sip::Message& m) {
        return from == 0 && m.isRequest() && m.methodName() == "UPDATE";
    });
    ASSERT_TRUE(st_session_refresh(caller.handle));
    size_t updates = 1;
    for (int answered = 0; answered < 10; ++answered) {
        ASSERT_TRUE(wait_seen_of("UPDATE", updates));
        ASSERT_TRUE(relay.send_to(0, prototest::answer(relay.seen().back().message, 491)));
        ASSERT_TRUE(wait_code(alice, st_protocol_session_timer_fail, updates));
        advance_seconds(5);  // past the caller's glare wait
        if (seen_of("UPDATE") == updates) {
            break;
        }
        ++updates;
    }
    EXPECT_EQ(updates, 4u) << "the first refresh and three sent again";
    advance_seconds(10);
    EXPECT_EQ(seen_of("UPDATE"), updates);
    EXPECT_EQ(caller.log.count(st_session_cb_released), 0u);
}

}  // namespace

// Call dialogs between two protocol services (alice and bob) through a SIP
// relay on 127.0.0.1, driven through the function interface.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/sip/Sdp.h"
#include "sdk/include/zcl/callstat.h"
#include "tests/sdk/st_protocol/DialogTestSupport.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using dialogtest::DialogFixture;
using dialogtest::SipRelay;

// Most steps follow one pattern: call the function interface for one party, wait until the
// expected code is in the log of either party, then read from the relay what crossed the wire.
// Side 1 of the relay is bob, both for messages coming from him and for those a test injects with
// send_to. The helpers build on each other: start_call fills a and b, bob_answers needs them, and
// answer_and_acknowledge completes the dialog.
class DialogTest : public DialogFixture {
  protected:
    // Both parties up, and alice calling bob.
    void start_call() {
        // A fatal assertion in a helper returns from that helper alone. The wrapper makes this
        // function stop too, instead of calling with parties that were not made.
        ASSERT_NO_FATAL_FAILURE(make_parties());
        ASSERT_NO_FATAL_FAILURE(call(a, b));
    }
    // Stops between the 200 and the ACK, the gap in which some tests end the call.
    void bob_answers() {
        const dialogtest::Params answer = params("alice");
        ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, b, &answer.plain));
        ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
    }
    void answer_and_acknowledge() {
        ASSERT_NO_FATAL_FAILURE(bob_answers());
        ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
        ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
    }

    // The last message seen of that summary ("BYE", "200 INVITE", …).
    sip::Message last_seen(const std::string& what) const {
        // Stays empty when nothing matches. A check such as EXPECT_FALSE(hasHeader) could then
        // pass for no reason, so tests first wait for the message or assert that it came.
        sip::Message found;
        // Taken before summary(): if the relay appends a message between the two calls, names is
        // the longer list and names[i] stays in range.
        const auto seen = relay.seen();
        const auto names = relay.summary();
        for (size_t i = 0; i < seen.size(); ++i) {
            if (names[i] == what) {
                found = seen[i].message;
            }
        }
        return found;
    }
    // Compares the whole text, so "INVITE" counts requests and leaves out "200 INVITE".
    size_t seen_of(const std::string& what) const {
        const auto names = relay.summary();
        return static_cast<size_t>(std::count(names.begin(), names.end(), what));
    }

    void* a = nullptr;  // alice's session
    void* b = nullptr;  // bob's
};

// Compared as a vector, so the order counts as well as the content.
const std::vector<std::string> kAllow = {"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE"};

// One call is taken through each stage, since later checks depend on earlier ones. Each side
// numbers its own requests: alice sends INVITE 1, re-INVITE 2, MESSAGE 3 and BYE 4, while bob's
// first UPDATE is 2. Inserting a request in the middle shifts the numbers expected after it.
TEST_F(DialogTest, CallAnsweredUpdatedRefreshedMessagedAndEndedByTheCaller) {
    ASSERT_NO_FATAL_FAILURE(start_call());

    // What bob is told of the call, and the INVITE that told him.
    const auto incoming = bob.log.last(st_protocol_register_incoming_session);
    EXPECT_EQ(incoming.local_id, "bob");
    EXPECT_EQ(incoming.local_name, "Bob Peer");
    EXPECT_EQ(incoming.remote_id, "alice");
    EXPECT_EQ(incoming.remote_name, "");  // the relay asserts nobody: alice's own name is not shown
    // Half of the 1800 seconds in the INVITE's Session-Expires, 1800 / 2 = 900. Both parties are
    // told the same value, and local_refresher tells which of them has to refresh.
    EXPECT_EQ(incoming.session_timer, 900);
    EXPECT_FALSE(incoming.local_refresher);
    std::string content, header;
    EXPECT_TRUE(incoming.custom.contents.get(content, "zelvo+xml"));
    EXPECT_EQ(content, "<call><kind>voice</kind></call>");
    EXPECT_TRUE(incoming.custom.headers.get(header, "Z-Call-Kind"));
    EXPECT_EQ(header, "voice");
    // Kept as a copy, because last_seen("INVITE") returns the re-INVITE later on and the two are
    // compared.
    const sip::Message invite = last_seen("INVITE");
    EXPECT_EQ(invite.requestUri()->toString(),
              "sip:bob@127.0.0.1:" + std::to_string(relay.port()) + ";transport=tcp");
    // The space travels percent-encoded, and bob's side decodes it again: his local_name above is
    // "Bob Peer".
    EXPECT_EQ(invite.to()->displayName, "Bob%20Peer");
    // The To tag is the callee's to choose, so the first INVITE has none; the From tag is there
    // from the start.
    EXPECT_FALSE(invite.to()->hasTag());
    EXPECT_EQ(invite.from()->displayName, "Local%20Name");
    EXPECT_EQ(invite.from()->uri.user, "alice");
    EXPECT_TRUE(invite.from()->hasTag());
    EXPECT_EQ(invite.contacts().at(0).uri.host, "127.0.0.1");
    EXPECT_EQ(invite.cseq(), 1u);
    EXPECT_EQ(invite.callId().size(), 36u);
    EXPECT_EQ(invite.branch().substr(0, 7), "z9hG4bK");
    EXPECT_EQ(invite.branch().size(), 7u + 36u);
    EXPECT_FALSE(invite.topViaHasParam("rport"));
    EXPECT_EQ(invite.userAgent(), "Zelvo Voice,2.0");
    EXPECT_EQ(invite.sessionExpires()->interval, 1800u);
    EXPECT_EQ(invite.sessionExpires()->refresher, "uac");
    EXPECT_EQ(invite.minSE(), 90u);
    EXPECT_EQ(invite.supported(), std::vector<std::string>{"timer"});
    EXPECT_EQ(invite.allow(), kAllow);

    // Ringing, answer, acknowledgement.
    const dialogtest::Params answer = params("alice");
    // The last argument selects what the caller is told: false gives ringing, true gives progress,
    // as in CancelBeforeTheAnswer.
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, b, &answer.plain, false));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_ringing));
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, b, &answer.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
    const auto connected = alice.log.last(st_protocol_session_connected);
    EXPECT_EQ(connected.session, a);
    EXPECT_EQ(connected.session_timer, 900);
    EXPECT_TRUE(connected.local_refresher);
    EXPECT_TRUE(connected.custom.contents.get(content, "zelvo+xml"));
    const sip::Message ok = last_seen("200 INVITE");
    // The 180 and the 200 must carry one To tag. A different tag would name a second dialog to the
    // caller.
    EXPECT_EQ(ok.toTag(), last_seen("180 INVITE").toTag());
    EXPECT_EQ(ok.sessionExpires()->refresher, "uac");
    EXPECT_FALSE(ok.contacts().empty());
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
    const sip::Message ack = last_seen("ACK");
    EXPECT_EQ(ack.toTag(), ok.toTag());
    EXPECT_EQ(ack.branch(), invite.branch());

    // A re-INVITE of alice, answered and acknowledged.
    ASSERT_TRUE(st_protocol_update_session_media(alice.handle, a, &answer.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_update));
    ASSERT_TRUE(st_protocol_accept_session_update(bob.handle, b, &answer.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_update_ok));
    ASSERT_TRUE(st_protocol_acknowledge_session_update(alice.handle, a));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_update_acknowledge));
    const sip::Message reinvite = last_seen("INVITE");
    EXPECT_EQ(reinvite.cseq(), 2u);
    EXPECT_EQ(reinvite.callId(), invite.callId());
    // Inside the dialog the request carries the tag that bob chose in his 200, together with the
    // unchanged Call-ID.
    EXPECT_EQ(reinvite.toTag(), ok.toTag());
    EXPECT_EQ(reinvite.requestUri(), invite.requestUri());
    EXPECT_EQ(reinvite.sessionExpires()->refresher, "uac");

    // A session refresh of bob (the callee), twice.
    ASSERT_TRUE(st_protocol_send_session_timer(bob.handle, b));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_timer_ok));
    ASSERT_TRUE(st_protocol_send_session_timer(bob.handle, b));
    // The third argument is how many such codes have to be in the log. Without the 2 the first
    // refresh would satisfy the wait at once.
    ASSERT_TRUE(wait_code(bob, st_protocol_session_timer_ok, 2));
    EXPECT_EQ(alice.log.count(st_protocol_session_timer), 2u);
    const sip::Message update = last_seen("UPDATE");
    EXPECT_EQ(update.cseq(), 3u);  // the INVITE's 1, then 2 and 3
    EXPECT_EQ(update.requestUri()->user, "alice");
    // Bob is the sender now, so the tag that stood in To of his 200 stands in From.
    EXPECT_EQ(update.fromTag(), ok.toTag());
    // "uac" means the sender of the request being answered. For this UPDATE that is bob, whereas
    // in the 200 to the INVITE it was alice.
    EXPECT_EQ(last_seen("200 UPDATE").sessionExpires()->refresher, "uac");

    // MESSAGE both ways, each answer with its sender's context.
    int context_a = 0, context_b = 0;
    tag_zelvo_extension_data note[1] = {{prototest::pod("zelvo+xml"), prototest::pod("<note/>")}};
    // One content and no headers. The struct refers to the note array by pointer, so the array has
    // to live as long as custom is used.
    const st_custom_params custom{{1, note}, {0, nullptr}};
    ASSERT_TRUE(st_protocol_send_session_custom_msg(alice.handle, a, &custom, &context_a));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_custom_msg_ok));
    EXPECT_EQ(alice.log.last(st_protocol_session_custom_msg_ok).context, &context_a);
    ASSERT_TRUE(
        bob.log.last(st_protocol_session_custom_msg).custom.contents.get(content, "zelvo+xml"));
    EXPECT_EQ(content, "<note/>");
    // Bob's two UPDATEs in between did not move alice's count: her re-INVITE was 2, so this is 3.
    EXPECT_EQ(last_seen("MESSAGE").cseq(), 3u);
    ASSERT_TRUE(st_protocol_send_session_custom_msg(bob.handle, b, &custom, &context_b));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_custom_msg_ok));
    EXPECT_EQ(bob.log.last(st_protocol_session_custom_msg_ok).context, &context_b);
    EXPECT_EQ(alice.log.count(st_protocol_session_custom_msg), 1u);
    EXPECT_EQ(alice.log.count(st_protocol_session_timer), 2u);  // a MESSAGE is no session timer

    // alice ends the call; her BYE carries her call statistics.
    tag_service_handle* stats = callstat_create();
    callstat_replacestats(stats, 559, "PCMU");
    // Has to come before terminate, which builds the BYE with the statistics in it.
    st_protocol_set_callstat_handle(alice.handle, a, stats);
    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, false));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate_ok));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate));
    const sip::Message bye = last_seen("BYE");
    EXPECT_EQ(bye.cseq(), 4u);
    // The first 15 characters are compared, as the figures after them vary. A missing header
    // becomes an empty string and fails the check.
    EXPECT_EQ(bye.header("Z-Call-Stats").value_or("").substr(0, 15), "AUDIO: [PCMU]; ");
    EXPECT_EQ(bye.supported(), std::vector<std::string>{"timer"});
    // The codes in the logs do not show that the relay has listed the answer, so wait for it
    // before reading it.
    ASSERT_TRUE(pump_until([&] { return seen_of("200 BYE") == 1; }));
    EXPECT_FALSE(last_seen("200 BYE").hasHeader("Z-Call-Stats"));  // bob has no statistics

    // The complete lists in order, so an extra, missing or swapped callback fails here even where
    // the counts above would not notice.
    EXPECT_EQ(alice.log.codes(),
              (std::vector<int>{st_protocol_session_trying, st_protocol_session_ringing,
                                st_protocol_session_connected, st_protocol_session_update_ok,
                                st_protocol_session_timer, st_protocol_session_timer,
                                st_protocol_session_custom_msg_ok, st_protocol_session_custom_msg,
                                st_protocol_session_terminate_ok}));
    EXPECT_EQ(
        bob.log.codes(),
        (std::vector<int>{st_protocol_register_incoming_session, st_protocol_session_acknowledge,
                          st_protocol_session_update, st_protocol_session_update_acknowledge,
                          st_protocol_session_timer_ok, st_protocol_session_timer_ok,
                          st_protocol_session_custom_msg, st_protocol_session_custom_msg_ok,
                          st_protocol_session_terminate}));

    st_protocol_destroy_session_handle(alice.handle, a);
    st_protocol_destroy_session_handle(bob.handle, b);
    // Lets pending work run out before the tables are inspected; the checks below expect no call,
    // statistics entry or transaction to be left.
    settle();
    EXPECT_EQ(alice.service->sess_utl().call_count(), 0u);
    EXPECT_EQ(alice.service->sess_utl().callstat_count(), 0u);
    EXPECT_EQ(alice.service->sess_utl().transaction_count(), 0u);
    EXPECT_EQ(bob.service->sess_utl().call_count(), 0u);
    // The session refers to the statistics without owning them, so the test frees them itself,
    // after the session handle is gone.
    callstat_destroy(stats);
}

// The mirror of the ending above: the statistics belong to the party that receives the BYE, so
// they travel in its 200 instead of in the request.
TEST_F(DialogTest, CalleeEndsTheCallAndTheCallerAnswersWithItsStatistics) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    ASSERT_NO_FATAL_FAILURE(answer_and_acknowledge());
    tag_service_handle* stats = callstat_create();
    callstat_replacestats(stats, 802, "tcp");
    st_protocol_set_callstat_handle(alice.handle, a, stats);

    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, b, true));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate_ok));
    const sip::Message bye = last_seen("BYE");
    EXPECT_FALSE(bye.hasHeader("Z-Call-Stats"));  // bob has none
    EXPECT_EQ(bye.requestUri()->user, "alice");
    // Bob has sent no other request in this call, and his first one is numbered 2.
    EXPECT_EQ(bye.cseq(), 2u);
    ASSERT_TRUE(pump_until([&] { return seen_of("200 BYE") == 1; }));
    EXPECT_NE(last_seen("200 BYE").header("Z-Call-Stats").value_or("").find("NETWORK: [tcp]"),
              std::string::npos);
    EXPECT_EQ(alice.log.last(st_protocol_session_terminate).session, a);

    // Ending it again sends nothing and still reports
    // st_protocol_session_terminate_ok.
    const size_t seen = relay.seen_count();
    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, b, false));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate_ok, 2));
    settle();
    EXPECT_EQ(relay.seen_count(), seen);
    EXPECT_EQ(count("already terminated Call="), 1);
    callstat_destroy(stats);
}

// While the INVITE has no final answer, ending the call from the caller's side means CANCEL. The
// INVITE itself then ends with 487 and its ACK, and no BYE may follow because no dialog was set
// up.
TEST_F(DialogTest, CancelBeforeTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    const dialogtest::Params answer = params("alice");
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, b, &answer.plain, true));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_progress));

    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, false));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate_ok));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_cancel));
    // The test does not call the acknowledge function here: the ACK for a refusal is sent by
    // alice's side on its own.
    ASSERT_TRUE(pump_until([&] { return seen_of("487 INVITE") == 1 && seen_of("ACK") == 1; }));
    const sip::Message cancel = last_seen("CANCEL");
    EXPECT_FALSE(cancel.hasHeader("Authorization"));
    EXPECT_EQ(cancel.supported(), std::vector<std::string>{"timer"});
    EXPECT_EQ(cancel.allow(), kAllow);
    // The CANCEL must repeat the branch of the INVITE, as that is how the receiver finds the
    // transaction to cancel.
    EXPECT_EQ(cancel.branch(), last_seen("INVITE").branch());
    EXPECT_EQ(seen_of("200 CANCEL"), 1u);
    // An absence can be checked only after giving a stray message time to arrive.
    settle();
    EXPECT_EQ(seen_of("BYE"), 0u);
    EXPECT_EQ(alice.log.count(st_protocol_session_connect_fail), 0u);  // a 487 is only logged

    // Bob's answer after the cancellation is refused: the INVITE has its final answer.
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, b, &answer.plain));
    settle();
    EXPECT_EQ(seen_of("200 INVITE"), 0u);
}

// The relay holds back bob's 200, which makes the crossing repeatable: bob has answered, alice
// does not know it yet and cancels.
TEST_F(DialogTest, CancelCrossingTheAnswerChangesNothingAndTheCallerEndsTheCall) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    // RFC 3261 lets a CANCEL go out only after a provisional response, so alice has to have one
    // first.
    ASSERT_TRUE(wait_code(alice, st_protocol_session_trying));
    // Bob's 200 is on its way while alice cancels.
    relay.hold([](int from, const sip::Message& m) {
        return from == 1 && m.isResponse() && m.statusCode() == 200 &&
               m.cseqMethod() == sip::Method::Invite;
    });
    const dialogtest::Params answer = params("alice");
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, b, &answer.plain));
    // The held 200 counts as seen, so this wait ends once bob's answer has reached the relay and
    // before alice cancels.
    ASSERT_TRUE(wait_seen(relay.seen_count() + 1));
    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, false));
    ASSERT_TRUE(pump_until([&] { return seen_of("200 CANCEL") == 1; }));
    settle();
    // The INVITE already has its final answer, so the CANCEL gets its own 200 but can no longer
    // turn the call into a 487, and bob is told nothing.
    EXPECT_EQ(seen_of("487 INVITE"), 0u);
    EXPECT_EQ(bob.log.count(st_protocol_session_cancel), 0u);

    // The answer arrives after all: alice acknowledges it and says BYE.
    relay.release();
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate));
    EXPECT_EQ(bob.log.count(st_protocol_session_acknowledge), 1u);
    // Alice had ended the call before the 200 came, so it is not reported to her as connected, and
    // her terminate_ok is not repeated.
    EXPECT_EQ(alice.log.count(st_protocol_session_connected), 0u);
    EXPECT_EQ(alice.log.count(st_protocol_session_terminate_ok), 1u);
    EXPECT_EQ(seen_of("ACK"), 1u);
    EXPECT_EQ(seen_of("BYE"), 1u);
}

// Alice does not call the acknowledge function, so terminate has to send the missing ACK itself
// before the BYE.
TEST_F(DialogTest, CallerEndingAfterTheAnswerAcknowledgesAndSaysBye) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    ASSERT_NO_FATAL_FAILURE(bob_answers());
    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, false));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate));
    EXPECT_EQ(alice.log.count(st_protocol_session_terminate_ok), 1u);
    EXPECT_EQ(seen_of("CANCEL"), 0u);
    const auto names = relay.summary();
    const auto ack = std::find(names.begin(), names.end(), "ACK");
    ASSERT_NE(ack, names.end());
    // The search starts at the ACK, so a BYE that came before it would not be found and the test
    // would fail.
    EXPECT_NE(std::find(ack, names.end(), "BYE"), names.end());
}

// The same gap from the callee's side: a callee may not send BYE before its 200 has been
// acknowledged, so the BYE is put off until the ACK arrives.
TEST_F(DialogTest, CalleeEndingAfterItsAnswerWaitsForTheAckThenSaysBye) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    ASSERT_NO_FATAL_FAILURE(bob_answers());
    const size_t seen = relay.seen_count();
    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, b, false));
    // Reported at once, although nothing has gone out yet.
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate_ok));
    settle();
    EXPECT_EQ(relay.seen_count(), seen);  // no 486 after the 200, no BYE before the ACK

    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    // The late ACK sets off the BYE, which is what alice is told of here.
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate));
    // Bob has already ended the call on his side, so the ACK is used to send the BYE and not
    // reported to him.
    EXPECT_EQ(bob.log.count(st_protocol_session_acknowledge), 0u);
    EXPECT_EQ(seen_of("486 INVITE"), 0u);
}

TEST_F(DialogTest, UnansweredIncomingCallIsRefusedWith486) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, b, false));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connect_fail));
    const auto refused = alice.log.last(st_protocol_session_connect_fail);
    EXPECT_EQ(refused.reason, 4);
    EXPECT_EQ(refused.status, 486);
    EXPECT_TRUE(last_seen("486 INVITE").to()->hasTag());
    EXPECT_EQ(bob.log.count(st_protocol_session_terminate_ok), 1u);

    // alice has nothing left to cancel (her transaction acknowledged the 486).
    ASSERT_TRUE(pump_until([&] { return seen_of("ACK") == 1; }));
    const size_t seen = relay.seen_count();
    ASSERT_TRUE(st_protocol_terminate_session(alice.handle, a, false));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_terminate_ok));
    settle();
    EXPECT_EQ(relay.seen_count(), seen);
}

// Smallest session interval each party accepts, in seconds. Both ask for 1800, so a bob_min above
// 1800 is what provokes the 422.
struct IntervalCase {
    int alice_min;
    int bob_min;
    bool timer_kept;  // the INVITE goes out again with the suggested interval
};

// Takes the helpers of DialogTest and adds the parameter, so the call is set up the same way as in
// the other tests.
class SessionIntervalTest : public DialogTest,
                            public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SessionIntervalTest, TooSmallAnIntervalIsRefusedAndTheInviteSentAgain) {
    const IntervalCase c = GetParam();
    // For each party the interval it asks for comes first, then the smallest it accepts.
    ASSERT_NO_FATAL_FAILURE(make_parties(1800, c.alice_min, 1800, c.bob_min));
    ASSERT_NO_FATAL_FAILURE(call(a, b));
    std::vector<sip::Message> invites;
    for (const SipRelay::Seen& seen : relay.seen()) {
        if (seen.message.isRequest() && seen.message.method() == sip::Method::Invite) {
            invites.push_back(seen.message);
        }
    }
    // Fatal, because both elements are indexed below. By now call() has returned with bob's
    // session, so the second INVITE has already passed the relay.
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(seen_of("422 INVITE"), 1u);
    EXPECT_EQ(last_seen("422 INVITE").minSE(), static_cast<uint32_t>(c.bob_min));
    const sip::Message& first = invites[0];
    const sip::Message& again = invites[1];
    EXPECT_EQ(again.cseq(), 2u);
    EXPECT_EQ(again.callId(), first.callId());
    EXPECT_EQ(again.fromTag(), first.fromTag());
    // Call-ID and From tag stay, so it is the same call; the new branch and the higher CSeq make
    // it a new transaction, not a repeat of the refused one.
    EXPECT_NE(again.branch(), first.branch());
    ASSERT_EQ(again.sessionExpires().has_value(), c.timer_kept);
    const auto incoming = bob.log.last(st_protocol_register_incoming_session);
    if (c.timer_kept) {
        EXPECT_EQ(again.sessionExpires()->interval, static_cast<uint32_t>(c.bob_min));
        EXPECT_EQ(again.sessionExpires()->refresher, "uac");
        EXPECT_EQ(again.minSE(), static_cast<uint32_t>(c.bob_min));
        // Integer division: 1901 / 2 gives 950, while the wire carries the full 1901.
        EXPECT_EQ(incoming.session_timer, c.bob_min / 2);
    } else {
        EXPECT_FALSE(again.minSE());
        // Without "timer" in Supported and without Session-Expires, bob is told a session timer of
        // 0, which means none.
        EXPECT_TRUE(again.supported().empty());
        EXPECT_EQ(incoming.session_timer, 0);
    }
    EXPECT_EQ(bob.log.count(st_protocol_register_incoming_session), 1u);
    // The retry is hidden from alice: the 422 must not be reported as a failed call.
    EXPECT_EQ(alice.log.count(st_protocol_session_connect_fail), 0u);
}

// In both cases bob refuses 1800. With {90, 1901} the suggested 1901 is above alice's 90, so she
// asks again with 1901. With {2000, 1900} the suggested 1900 is below her own 2000, so she asks
// again with no timer.
INSTANTIATE_TEST_SUITE_P(Cases, SessionIntervalTest,
                         ::testing::Values(IntervalCase{90, 1901, true},
                                           IntervalCase{2000, 1900, false}));

// One call stays up throughout, so the same method can be tried with and without a matching
// dialog. The requests are injected at the relay as raw text.
TEST_F(DialogTest, RequestsNoCallTakesAreAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_call());
    ASSERT_NO_FATAL_FAILURE(answer_and_acknowledge());
    const sip::Message ok = last_seen("200 INVITE");
    const std::string call = ok.callId();
    // A request to bob: outside any dialog (no To tag), of a dialog that is
    // not his (the relay's tags), or of bob's own call.
    enum Where { outside, other_dialog, own_dialog };
    // Starts from a server request whose tags a1 and s1 belong to no call of bob's, which is
    // already the other_dialog case. The two header lines must match the helper's text exactly: if
    // find() fails, replace() throws std::out_of_range.
    auto request = [&](const std::string& method, const std::string& call_id, Where where) {
        std::string text = prototest::server_request(method, call_id);
        const std::string to = "To: <sip:alice@zelvo.test>;tag=a1\r\n";
        const std::string from = "From: <sip:server@zelvo.test>;tag=s1\r\n";
        if (where == outside) {
            text.replace(text.find(to), to.size(), "To: <sip:alice@zelvo.test>\r\n");
        } else if (where == own_dialog) {
            // Bob's 200 carries the caller in From and himself in To, the same direction as a
            // request sent to him, so both headers can be copied unchanged.
            text.replace(text.find(to), to.size(), "To: " + ok.to()->toString() + "\r\n");
            text.replace(text.find(from), from.size(), "From: " + ok.from()->toString() + "\r\n");
        }
        return text;
    };
    struct Case {
        std::string method;
        std::string call_id;
        Where where;
        int answer;
        bool allow;
    };
    // No two rows may share both method and Call-ID, since that pair is how the answer is found.
    // The BYE row shows that the Call-ID alone does not select a dialog: with foreign tags it gets
    // 481 and the call lives on.
    const Case cases[] = {
        {"OPTIONS", "u-options", outside, 200, true},
        {"MESSAGE", "u-message", outside, 480, false},
        {"MESSAGE", "u-message-2", other_dialog, 481, false},
        {"BYE", call, other_dialog, 481, false},
        {"CANCEL", "u-cancel", outside, 481, false},
        {"UPDATE", "u-update", other_dialog, 481, false},
        {"PUBLISH", "u-publish", outside, 405, true},
        {"FOO", "u-foo", outside, 405, true},
        {"OPTIONS", call, own_dialog, 200, true},
        {"REFER", call, own_dialog, 405, true},
        {"INFO", "u-info", outside, 481, false},
        {"INFO", "u-info-2", other_dialog, 481, false},
        {"INFO", call, own_dialog, 200, false},
    };
    // Looks at what bob sent, and gives back an empty message as long as there is no answer, which
    // is what the wait below polls for.
    auto answer_of = [&](const Case& c) {
        for (const SipRelay::Seen& seen : relay.seen()) {
            if (seen.from == 1 && seen.message.isResponse() && seen.message.callId() == c.call_id &&
                seen.message.cseqMethodName() == c.method) {
                return seen.message;
            }
        }
        return sip::Message();
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(relay.send_to(1, request(c.method, c.call_id, c.where))) << c.method;
        ASSERT_TRUE(pump_until([&] { return !answer_of(c).empty(); }))
            << c.method << " " << c.call_id;
        const sip::Message answer = answer_of(c);
        EXPECT_EQ(answer.statusCode(), c.answer) << c.method << " " << c.call_id;
        EXPECT_EQ(answer.allow(), c.allow ? kAllow : std::vector<std::string>())
            << c.method << " " << c.call_id;
        // Also holds for requests that came without a To tag: the answer adds one.
        EXPECT_TRUE(answer.to()->hasTag()) << c.method;
    }
    EXPECT_EQ(bob.log.count(st_protocol_session_custom_msg), 0u);
    // The refused BYE must not have ended the running call.
    EXPECT_EQ(bob.log.count(st_protocol_session_terminate), 0u);
}

TEST_F(DialogTest, IncomingCallsPastTheBoundAreRefusedBusyAndLeaveNothing) {
    ASSERT_NO_FATAL_FAILURE(make_parties());
    // Read from the settings, so the test follows the bound when it is changed.
    const size_t most = st_protocol_rsip_sess_utl::settings().max_incoming_sessions;
    auto ring = [&](size_t n) {
        return relay.send_to(
            1, dialogtest::raw_invite("ring-" + std::to_string(n), 1, "carol", "bob"));
    };
    // Runs to most inclusive, one call over the bound. With a bound of 2, ring-0 and ring-1 would
    // ring and ring-2 would be refused.
    for (size_t i = 0; i <= most; ++i) {
        ASSERT_TRUE(ring(i));
    }
    // The refused call gets no 100, so the number of 100s equals the number of calls that ring.
    ASSERT_TRUE(
        pump_until([&] { return seen_of("486 INVITE") == 1 && seen_of("100 INVITE") == most; }));
    EXPECT_EQ(last_seen("486 INVITE").callId(), "ring-" + std::to_string(most));
    EXPECT_EQ(bob.log.count(st_protocol_register_incoming_session), most);
    EXPECT_EQ(bob.service->sess_utl().call_count(), most);
    // Once one of them has ended, the next call rings.
    void* first = bob.log.last(st_protocol_register_incoming_session).session;
    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, first, false));
    // This second 486 is the answer to the call just ended, not a refusal for lack of room. The
    // count must therefore still be 2 after the next call has rung.
    ASSERT_TRUE(pump_until([&] { return seen_of("486 INVITE") == 2; }));
    ASSERT_TRUE(ring(most + 1));
    ASSERT_TRUE(pump_until([&] { return seen_of("100 INVITE") == most + 1; }));
    EXPECT_EQ(seen_of("486 INVITE"), 2u);
}

TEST_F(DialogTest, AnOfferPastTheBoundsOfAnSdpIsRefusedAndRingsNothing) {
    ASSERT_NO_FATAL_FAILURE(make_parties());
    std::string formats;
    // Runs to kMaxFormats inclusive, which makes one format more than an SDP medium may hold.
    for (size_t i = 0; i <= sip::SdpMedium::kMaxFormats; ++i)
        formats += " 0";
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP" +
        formats + "\r\n";
    std::string text =
        dialogtest::raw_invite("big-offer", 1, "carol", "bob", "Content-Type: application/sdp\r\n");
    const std::string none = "Content-Length: 0";
    // Over TCP the end of a message is found by Content-Length alone. If the 0 stayed, the body
    // would be read as the start of another message.
    text.replace(text.find(none), none.size(), "Content-Length: " + std::to_string(sdp.size()));
    ASSERT_TRUE(relay.send_to(1, text + sdp));
    ASSERT_TRUE(pump_until([&] { return seen_of("488 INVITE") == 1; }));
    EXPECT_EQ(last_seen("488 INVITE").callId(), "big-offer");
    // The offer is checked before a call is set up: bob is told nothing and no record stays
    // behind.
    EXPECT_EQ(bob.log.count(st_protocol_register_incoming_session), 0u);
    EXPECT_EQ(bob.service->sess_utl().call_count(), 0u);
}

TEST_F(DialogTest, TheCallerIsTheIdentityTheServerAsserts) {
    ASSERT_NO_FATAL_FAILURE(make_parties());
    // What the INVITE's From (and the server's asserted identity) say, and
    // who bob is told calls.
    struct Case {
        std::string from;
        std::string asserted;
        std::string id;
        std::string name;
    };
    const Case cases[] = {
        {"\"Carol Smith\" <sip:carol@127.0.0.1>", "", "carol", ""},
        {"<sip:carol@127.0.0.1>", "", "carol", ""},
        {"\"bob\" <sip:carol@127.0.0.1>", "<sip:Carol@zelvo.test>", "carol", "carol"},
        {"\"Dave Jones\" <sip:carol@127.0.0.1>", "<sip:dave@zelvo.test>", "dave", "dave"},
        {"\"bob\" <sip:carol@127.0.0.1>", "\"Carol Smith\" <sip:carol@zelvo.test>", "carol",
         "Carol Smith"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        const std::string extra =
            c.asserted.empty() ? std::string() : "P-Asserted-Identity: " + c.asserted + "\r\n";
        std::string text =
            dialogtest::raw_invite("who-" + std::to_string(n), 1, "carol", "bob", extra);
        // Matches up to the closing bracket, so the tag after it stays in the header.
        const std::string from = "From: <sip:carol@127.0.0.1>";
        text.replace(text.find(from), from.size(), "From: " + c.from);
        ASSERT_TRUE(relay.send_to(1, text));
        // One counter does two jobs: who-0 is sent while n is 0, then n becomes 1 and the wait is
        // for the first registration.
        ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session, ++n)) << c.from;
        const auto told = bob.log.last(st_protocol_register_incoming_session);
        EXPECT_EQ(told.remote_id, c.id) << c.from << " " << c.asserted;
        EXPECT_EQ(told.remote_name, c.name) << c.from << " " << c.asserted;
        // Ended at once, so that the calls do not pile up against the bound on incoming sessions.
        ASSERT_TRUE(st_protocol_terminate_session(bob.handle, told.session, false));
    }
}

// The invitation rings bob under the Call-ID oob-call, and his accept is stored, not sent. When
// carol sends an INVITE with another Call-ID that names oob-call in Z-Call-Id, the stored answer
// goes out on that INVITE and bob's handle moves over to it.
TEST_F(DialogTest, OutOfBandInvitationIsTakenOverOnlyByItsOwnPeer) {
    ASSERT_NO_FATAL_FAILURE(make_parties());
    ASSERT_TRUE(relay.send_to(1, dialogtest::raw_invite("oob-call", 0, "carol", "bob")));
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    void* session = bob.log.last(st_protocol_register_incoming_session).session;
    EXPECT_EQ(bob.log.last(st_protocol_register_incoming_session).remote_id, "carol");
    ASSERT_TRUE(pump_until([&] { return seen_of("100 INVITE") == 1; }));

    // Alerting and accepting answer nothing yet.
    const dialogtest::Params early = params("carol");
    ASSERT_TRUE(st_protocol_alert_incoming_session(bob.handle, session, &early.plain, false));
    // An INVITE naming the invitation before it is accepted gets no answer.
    ASSERT_TRUE(relay.send_to(
        1, dialogtest::raw_invite("early-call", 1, "carol", "bob", "Z-Call-Id: oob-call\r\n")));
    settle();
    const dialogtest::Params answer = params("carol", true);
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, session, &answer.plain));
    settle();
    // The full list shows two things at once: neither alerting nor accepting put a message on the
    // wire, and the early INVITE was left without even a 100.
    EXPECT_EQ(relay.summary(), (std::vector<std::string>{"INVITE", "100 INVITE", "INVITE"}));

    // Somebody else naming it is refused, and the invitation stays.
    ASSERT_TRUE(relay.send_to(
        1, dialogtest::raw_invite("mallory-call", 1, "mallory", "bob", "Z-Call-Id: oob-call\r\n")));
    ASSERT_TRUE(pump_until([&] { return seen_of("403 INVITE") == 1; }));

    // Its own peer takes it over and gets the stored answer at once.
    ASSERT_TRUE(relay.send_to(
        1, dialogtest::raw_invite("real-call", 1, "carol", "bob", "Z-Call-Id: oob-call\r\n")));
    ASSERT_TRUE(pump_until([&] { return seen_of("200 INVITE") == 1; }));
    const sip::Message ok = last_seen("200 INVITE");
    EXPECT_EQ(ok.callId(), "real-call");
    EXPECT_TRUE(ok.to()->hasTag());
    EXPECT_EQ(bob.log.count(st_protocol_register_incoming_session), 1u);
    // Still one record and one registration: the invitation's record was taken over, and bob is
    // not rung a second time.
    EXPECT_EQ(bob.service->sess_utl().call_count(), 1u);

    // The session handle bob holds now names the new dialog.
    ASSERT_TRUE(
        st_protocol_reject_incoming_session(bob.handle, session, 603));  // refused: answered
    ASSERT_TRUE(wait_code(bob, st_protocol_session_terminate_ok));
    // The INVITE already has its 200, so no 603 can follow. The request is taken and reported as
    // ended, yet nothing is refused on the wire.
    EXPECT_EQ(seen_of("603 INVITE"), 0u);
    // Written by hand, as carol is no running party. To find the dialog it needs the Call-ID of
    // the INVITE, the tag from bob's 200 in To and carol's own tag in From; its CSeq number is
    // that of the INVITE.
    std::string ack =
        "ACK sip:bob@127.0.0.1;transport=tcp SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bKreal-call-ack\r\n"
        "From: <sip:carol@127.0.0.1>;tag=oob-carol\r\n"
        "To: <sip:bob@127.0.0.1>;tag=" +
        ok.toTag() +
        "\r\nCall-ID: real-call\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
    ASSERT_TRUE(relay.send_to(1, ack));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
    // The handle from the first invitation still works and now stands for real-call.
    EXPECT_EQ(bob.log.last(st_protocol_session_acknowledge).session, session);
    ASSERT_TRUE(st_protocol_terminate_session(bob.handle, session, false));
    ASSERT_TRUE(pump_until([&] { return seen_of("BYE") == 1; }));
    EXPECT_EQ(last_seen("BYE").callId(), "real-call");
    EXPECT_EQ(last_seen("BYE").requestUri()->user, "carol");
}

}  // namespace

namespace {

// The other tests pass no media here; with true as its second argument, params() adds audio, which
// must arrive as an SDP body and be counted on the far side.
TEST_F(DialogTest, TheMediaCrossTheCallAsSessionDescriptions) {
    ASSERT_NO_FATAL_FAILURE(make_parties());
    // Hides the fixture's member of the same name. The members a and b stay null in this test, so
    // the helpers that use them cannot be called here.
    void* a = st_protocol_create_session_handle(alice.handle);
    ASSERT_NE(a, nullptr);
    const dialogtest::Params offer = params("bob", true);
    ASSERT_TRUE(st_protocol_create_outgoing_session(alice.handle, a, &offer.plain));
    ASSERT_TRUE(wait_code(bob, st_protocol_register_incoming_session));
    const auto incoming = bob.log.last(st_protocol_register_incoming_session);
    EXPECT_EQ(incoming.media_count, 1u) << "the offer's audio reaches the callee";
    const std::string sdp = last_seen("INVITE").body();
    // Address and port are those of the offer in params(), and must appear in the body as they
    // were given.
    EXPECT_NE(sdp.find("c=IN IP4 192.0.2.10"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=audio 4000 "), std::string::npos) << sdp;
    // The custom content still travels beside the description.
    std::string content;
    EXPECT_TRUE(incoming.custom.contents.get(content, "zelvo+xml"));

    const dialogtest::Params answer = params("alice", true);
    // Takes the handle from bob's log, as b is not set here.
    ASSERT_TRUE(st_protocol_accept_incoming_session(bob.handle, incoming.session, &answer.plain));
    ASSERT_TRUE(wait_code(alice, st_protocol_session_connected));
    // The answer's audio makes the way back as well, carried in the 200.
    EXPECT_EQ(alice.log.last(st_protocol_session_connected).media_count, 1u);
    ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(alice.handle, a));
    ASSERT_TRUE(wait_code(bob, st_protocol_session_acknowledge));
}

}  // namespace

// The ringing and answer of an outgoing call: ringing and progress
// replies in any order, early media, DTMF while in progress, the billing
// and forwarding a reply carries, the answer, and an answer that nothing
// can connect to.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/out/fsm.h"
#include "tests/sdk/zmsdk/out/OutCallSupport.h"

namespace {

using namespace outtest;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

using AnswerTest = OutCallFixture;

// Any switch between ringing and progress counts as news for the client, while a repeat does not,
// so four replies give three statuses. Ring-back is handled apart from that: each of the four
// replies starts it, and each but the first stops the one already playing, hence 4 starts and 3
// stops.
TEST_F(AnswerTest, RingingAndProgressAlternateEachReportedAndRingBackRestarts) {
    driveTo("initiate_session");
    reportAll();
    // reportAll() lets the invitation go out and statuses come up on the way, so they are cleared
    // to leave only those caused by the replies below.
    seen.clear();
    run(sts::ringback(reply({})));
    run(sts::progress(reply({})));
    run(sts::progress(reply({})));  // the same again: no status
    run(sts::ringback(reply({})));
    EXPECT_EQ(statuses(),
              (Ints{zmsdk_call_proceeding, zmsdk_call_proceeding, zmsdk_call_proceeding}));
    EXPECT_EQ(stream().ringbacks, 4);
    EXPECT_EQ(stream().ringbackStops, 3);
    run(sts::connected(reply({st_media_audio})));
    EXPECT_EQ(stream().ringbackStops, 4) << "ring-back ends before the answer";
    EXPECT_EQ(statuses().back(), zmsdk_request_connect_ack);
}

// A progress reply with audio turns early media on (1), and a later ringing reply without media
// turns it off again (0), so the last reply decides.
TEST_F(AnswerTest, ProgressWithMediaPlaysTheEarlyMedia) {
    driveTo("initiate_session");
    reportAll();
    run(sts::progress(reply({st_media_audio})));
    EXPECT_EQ(stream().earlyMedia, 1u);
    run(sts::ringback(reply({})));
    EXPECT_EQ(stream().earlyMedia, 0u);
}

// The first count of 1 is also the baseline for the second digit: it stays 1 after the change to
// ringing, which shows that digit 6 never reached the session.
TEST_F(AnswerTest, DtmfIsSentWhileInProgressOnly) {
    driveTo("progress");
    run(api::send_dtmf(5));
    EXPECT_EQ(count("on_event: api::send_dtmf"), 1) << "sent through the session";
    run(sts::ringback(reply({})));
    run(api::send_dtmf(6));
    EXPECT_EQ(count("on_event: api::send_dtmf"), 1);
    EXPECT_EQ(count("unexpected event: 1038"), 1) << "dropped while ringing";
}

// One Z-PSTN-Info value and the billing expected from it. The numbers are compared only when
// `signalled` is true, so the zeros of the other rows mean nothing.
struct BillingCase {
    const char* pstnInfo;  // null: no entry
    bool signalled;
    int minutes, charged, limit, rate;
};

// The rate alone decides whether there is a signal: "rate=0" is signalled, a missing or unreadable
// rate is not, even with a duration beside it. The rate is carried in thousandths, so 2.5 becomes
// 2500 and 1.001 becomes 1001. The duration becomes whole minutes rounded down, 600 giving 10 and
// 59 giving 0, while session-expires is passed on unchanged as the limit.
TEST_F(AnswerTest, TheBillingOfAReplyIsSignalledWhenItNamesARate) {
    const BillingCase cases[] = {
        {"rate=2.5; duration=600", true, 10, 1, 0, 2500},
        {"rate=0", true, 0, 0, 0, 0},
        {"duration=600", false, 0, 0, 0, 0},
        {"rate=1.001; duration=59; session-expires=3600", true, 0, 1, 3600, 1001},
        {"rate=abc; duration=600", false, 0, 0, 0, 0},
        {nullptr, false, 0, 0, 0, 0},
    };
    for (const BillingCase& c : cases) {
        SCOPED_TRACE(c.pstnInfo != nullptr ? c.pstnInfo : "none");
        driveTo("initiate_session");
        reportAll();
        seen.clear();
        // A null entry leaves the header out altogether, which is a different case from a header
        // without a usable rate.
        run(sts::progress(c.pstnInfo != nullptr ? reply({}, {{"Z-PSTN-Info", c.pstnInfo}})
                                                : reply({})));
        const auto billing = seen.with(zmsdk::signal_pstn_billing);
        // This has to be an ASSERT, because front() below must not be called on an empty list. A
        // mismatch leaves the whole test, so the later rows are then not run.
        ASSERT_EQ(billing.size(), c.signalled ? 1u : 0u);
        if (c.signalled) {
            const auto& b = billing.front().billing;
            EXPECT_EQ(b.remaining_minutes, c.minutes);
            EXPECT_EQ(b.charged, c.charged);
            EXPECT_EQ(b.session_limit, c.limit);
            EXPECT_EQ(b.charge_rate, c.rate);
        }
        // The call is ended before the next row makes its own, so that no row inherits a state or
        // stream from the one before.
        call.reset();
    }
}

// The item is found by its whole name at any position, so "xdest" does not match. An empty "dest="
// still counts as present and is signalled with an empty destination; only a missing item
// suppresses the signal.
TEST_F(AnswerTest, TheForwardingDestinationIsTheDestItemReadByName) {
    struct Case {
        const char* forward;
        bool signalled;
        const char* destination;
    };
    const Case cases[] = {
        {"dest=alice2; reason=busy", true, "alice2"},
        {"reason=busy; dest=+15550100", true, "+15550100"},
        {"dest=", true, ""},
        {"reason=busy", false, ""},
        {"xdest=mallory; reason=busy", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forward);
        driveTo("initiate_session");
        reportAll();
        seen.clear();
        run(sts::ringback(
            reply({}, {{"Z-Call-Forward", c.forward}, {"Z-PSTN-Info", "rate=1; duration=60"}})));
        const auto forwards = seen.with(zmsdk::signal_call_forward);
        ASSERT_EQ(forwards.size(), c.signalled ? 1u : 0u);
        if (c.signalled) {
            EXPECT_EQ(forwards.front().text, c.destination);
            // The billing always comes first.
            const Ints codes = seen.codes();
            // Only the last two codes are compared, since the ringing reply also reports a call
            // status ahead of them.
            EXPECT_EQ(Ints(codes.end() - 2, codes.end()),
                      (Ints{zmsdk::signal_pstn_billing, zmsdk::signal_call_forward}));
        }
        call.reset();
    }
}

// The answer's own headers and media travel with the request for acknowledgement, so the client
// can read Z-Answer-Note before it accepts.
TEST_F(AnswerTest, TheAnswerConnectsTheStreamsOnceAndAsksForTheAcknowledgement) {
    driveTo("progress");
    seen.clear();
    run(sts::connected(reply({st_media_audio}, {{"Z-Answer-Note", "hello"}})));
    EXPECT_EQ(state(), "connect_ack");
    EXPECT_EQ(stream().connects, 1);
    const auto states = seen.with(zmsdk::signal_session_state);
    // Exactly one status is expected: the answer must not repeat the proceeding report already
    // made in progress.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].value, zmsdk_request_connect_ack);
    std::string note;
    EXPECT_TRUE(states[0].custom.headers.get(note, "Z-Answer-Note"));
    EXPECT_EQ(note, "hello");
    EXPECT_EQ(states[0].media.size(), 1u);
    EXPECT_TRUE(sys().answered());
    // A later update's answer does not connect the streams again.
    stream().set_connected(true);
    // The acknowledgement brings the call to connected, hold() then opens an update, and update_ok
    // answers it with the same audio. The connect count staying at 1 shows that this second answer
    // takes another path than the first.
    run(api::connect_ack(nullptr));
    run(api::hold());
    run(sts::update_ok(reply({st_media_audio})));
    EXPECT_EQ(stream().connects, 1);
}

TEST_F(AnswerTest, TheMediaArePreparedWhileTheClientAcknowledgesAndStartedAtItsAcknowledgement) {
    driveTo("progress");
    run(sts::connected(reply({st_media_audio})));
    ASSERT_EQ(state(), "connect_ack");
    // Made ready once the acknowledgement is asked for, started only at it.
    EXPECT_EQ(statuses().back(), zmsdk_request_connect_ack);
    EXPECT_EQ(stream().prepares, 1);
    EXPECT_EQ(stream().starts, 0);
    stream().set_connected(true);
    run(api::connect_ack(nullptr));
    EXPECT_EQ(state(), "connected");
    // Still 1 after the acknowledgement: the preparation made at the answer is used, not repeated.
    EXPECT_EQ(stream().prepares, 1);
    EXPECT_EQ(stream().starts, 1);
}

TEST_F(AnswerTest, AnAnswerNoStreamCanConnectToEndsTheCall) {
    // The script must be set before driveTo(), because the stream is made on the way there. It
    // outlasts the maker.forget() with which make() begins.
    maker.script(zmsdk_media_audio).connectFails = true;
    driveTo("initiate_session");
    reportAll();
    seen.clear();
    run(sts::connected(reply({st_media_audio})));
    EXPECT_EQ(statuses(), Ints{}) << "no acknowledgement is asked for";
    EXPECT_EQ(infos(), Ints{zmsdk_call_info_no_media});
    EXPECT_EQ(sip().back(), "terminate");
    // The failed answer has only asked the SIP session to terminate. The end is reported once the
    // release arrives, as with a hang-up.
    run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
    EXPECT_EQ(statuses(), (Ints{zmsdk_call_ended, zmsdk_call_finished}));
}

// One millisecond short of the bound nothing may change, and the next one must trigger the
// hang-up, which pins the limit exactly. The call then stands in hangup, with the SIP session
// asked to terminate, and is not yet final.
TEST_F(AnswerTest, AClientThatNeverAcknowledgesTheAnswerHangsUpAfterTheBound) {
    driveTo("connect_ack");
    advanceMs(sys().bounds.connect_ack_ms - 1);
    EXPECT_EQ(state(), "connect_ack");
    advanceMs(1);
    EXPECT_EQ(state(), "hangup");
    EXPECT_EQ(sip().back(), "terminate");
}

}  // namespace

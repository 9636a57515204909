// The set-up of an outgoing call: the wait for the sign-in under the
// manual clock, the relay allocation, the streams' candidates and the one
// invitation, the client's media changes before the answer, and the
// bounds that end a set-up nothing answers.

#include <gtest/gtest.h>

#include "sdk/zmsdk/common/session_signal.h"
#include "tests/sdk/zmsdk/out/OutCallSupport.h"

namespace {

using namespace outtest;
using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

class SetupTest : public OutCallFixture {
  protected:
    // A call placed with one audio stream, up to verify_login.
    void place(bool signedIn, int streams = 1) {
        make(1, signedIn);
        pumpCall();
        // The relay allocation's own bound stays out of the way here.
        sys().bounds.allocation_ms = 10 * wait();
        run(api::start());
        if (streams > 1) {
            setMedia({audio(), video()});
        } else {
            setMedia({audio()});
        }
        run(api::initiate_outgoing_session(nullptr));
    }
    size_t count_of(const std::string& request) const {
        size_t n = 0;
        for (const auto& r : sip()) {
            n += r == request ? 1 : 0;
        }
        return n;
    }
    int wait() const { return zmsdk::settings().verify_login_timeout_ms; }
};

TEST_F(SetupTest, TheCallWaitsForTheSignInAtMostItsBound) {
    struct Case {
        const char* name;
        bool signedIn;
        int loginAfterMs;  // -1: none comes
        const char* state;
        size_t allocations;
        Ints statuses;
        int release;
    };
    const int bound = zmsdk::settings().verify_login_timeout_ms;
    const Case cases[] = {
        {"signed in", true, -1, "wait_for_allocation_info", 1, {1}, 0},
        {"just in time", false, bound - 1, "wait_for_allocation_info", 1, {1}, 0},
        {"never", false, -1, "final", 0, {1, 10, 11}, zmsdk::release_login_failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(c.signedIn);
        if (c.loginAfterMs >= 0) {
            advanceMs(c.loginAfterMs);
            run(signedIn());
        }
        advanceMs(c.loginAfterMs >= 0 ? bound - c.loginAfterMs : bound);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(count_of("get_allocation_info"), c.allocations);
        EXPECT_EQ(statuses(), c.statuses);
        if (c.release != 0) {
            EXPECT_EQ(seen.with(zmsdk::signal_session_state).at(1).release, c.release);
        }
        call.reset();
        seen.clear();
    }
}

TEST_F(SetupTest, ASignInSeenEarlyLetsTheCallGoOnAndASecondOneAsksNothingMore) {
    make();
    pumpCall();
    run(api::start());
    run(signedIn());  // in startup: remembered
    run(api::initiate_outgoing_session(nullptr));
    EXPECT_EQ(state(), "wait_for_allocation_info");
    run(signedIn());
    EXPECT_EQ(count_of("get_allocation_info"), 1u);
    EXPECT_EQ(state(), "wait_for_allocation_info");
}

// The audio channel is asked ahead of its stream as the relay allocation
// is asked, before its answer, once; a call that waits for its sign-in asks
// it once signed in.
TEST_F(SetupTest, TheAudioChannelIsOpenedAheadWhileTheAllocationIsAsked) {
    for (const bool signedInFirst : {true, false}) {
        SCOPED_TRACE(signedInFirst);
        place(signedInFirst, 2);
        if (!signedInFirst) {
            EXPECT_TRUE(maker.aheads().empty());
            run(signedIn());
        }
        EXPECT_EQ(state(), "wait_for_allocation_info");
        EXPECT_EQ(count_of("get_allocation_info"), 1u);
        ASSERT_EQ(maker.aheads().size(), 1u);
        EXPECT_EQ(maker.aheads()[0].mediaType, zmsdk_media_audio);
        EXPECT_EQ(maker.aheads()[0].streamsMade, 0u);
        run(allocation());
        EXPECT_EQ(maker.made().size(), 2u);
        EXPECT_EQ(maker.aheads().size(), 1u);
        call.reset();
        seen.clear();
    }
}

// The streams are made, and their discovery asked, while the allocation
// is asked, without a relay or token; its answer gives each the relay host
// it names (when taken), the configured port and the token of its medium.
TEST_F(SetupTest, TheStreamsAreMadeWhileTheAllocationIsAskedAndTheAnswerGivesTheirRelay) {
    place(true, 2);
    EXPECT_EQ(state(), "wait_for_allocation_info");
    ASSERT_EQ(maker.made().size(), 2u) << "made before the answer";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(stream(i).awaits_relay()) << i;
        EXPECT_TRUE(stream(i).allocation().token.empty()) << i;
    }
    run(sts::allocation_info("relay-7.zelvo.example", {"audio-token", "video-token"},
                             "Zelvo Voice, 2.0", false));
    EXPECT_EQ(state(), "initiate_session");
    ASSERT_EQ(maker.made().size(), 2u) << "none made again";
    const char* const tokens[] = {"audio-token", "video-token"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(stream(i).awaits_relay()) << i;
        EXPECT_EQ(stream(i).allocation().relay, "relay-7.zelvo.example") << i;
        EXPECT_EQ(stream(i).allocation().relay_port, sys().session_settings().CsTurnServerPort);
        EXPECT_EQ(stream(i).allocation().token, tokens[i]) << i;
        EXPECT_EQ(stream(i).destroyed, 0) << i;
    }
    reportAll();
    EXPECT_EQ(count_of("make_outgoing"), 1u);
}

// Made for the peer the answer names, or made again at the answer: a call
// to a telephone number makes its stream at the answer; a stream made ahead
// for a peer the answer shows to be an old one or a telephone is made again
// for it.
TEST_F(SetupTest, AStreamMadeAheadForAnotherKindOfPeerIsMadeAgainAtTheAnswer) {
    struct Case {
        const char* name;
        int toKind;
        const char* peer;
        bool pstn;
        size_t ahead;  // streams made before the answer
        size_t made;   // all streams made
        bool oldPeer;
        int endPointType;
    };
    const Case cases[] = {
        {"a user", 1, "Zelvo Voice, 2.0", false, 1, 1, false, 1},
        {"no user agent named", 1, "", false, 1, 1, false, 1},
        {"an old peer", 1, "Zelvo Voice, 1.2", false, 1, 2, true, 1},
        {"a user the answer calls a telephone", 1, "Zelvo Voice, 2.0", true, 1, 2, false, 0},
        {"a telephone number", 0, "", true, 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.toKind, true);
        pumpCall();
        run(api::start());
        setMedia({audio()});
        run(api::initiate_outgoing_session(nullptr));
        ASSERT_EQ(state(), "wait_for_allocation_info");
        EXPECT_EQ(maker.made().size(), c.ahead);
        run(sts::allocation_info("", {"token-1"}, c.peer, c.pstn));
        ASSERT_EQ(maker.made().size(), c.made);
        const auto& last = *maker.made().back();
        EXPECT_EQ(last.allocation().old_peer, c.oldPeer);
        EXPECT_EQ(last.allocation().end_point_type, c.endPointType);
        EXPECT_EQ(last.allocation().token, "token-1");
        EXPECT_FALSE(last.awaits_relay());
        ASSERT_EQ(sys().streams().size(), 1u);
        EXPECT_EQ(sys().streams().front().get(), &last);
        for (size_t i = 0; i + 1 < maker.made().size(); ++i) {
            EXPECT_EQ(maker.made()[i]->destroyed, 1) << "the one made ahead";
        }
        call.reset();
        seen.clear();
    }
}

// An allocation that fails, or never answers, after the streams were made
// ahead ends the call with them: each destroyed, none left.
TEST_F(SetupTest, AnAllocationThatFailsAfterTheStreamsWereMadeLeavesNone) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "failure answered" : "no answer");
        place(true, 2);
        ASSERT_EQ(maker.made().size(), 2u);
        if (answered) {
            run(sts::allocation_failed());
        } else {
            advanceMs(sys().bounds.allocation_ms);
        }
        // Whatever the road out, the call ends within its bounds.
        for (int i = 0; i < 10 && state() != "final"; ++i) {
            advanceMs(30000);
        }
        EXPECT_EQ(state(), "final");
        EXPECT_TRUE(sys().streams().empty());
        EXPECT_EQ(maker.made().size(), 2u) << "none made at the end";
        for (const auto& s : maker.made()) {
            EXPECT_EQ(s->destroyed, 1);
        }
        const auto ends = seen.with(zmsdk::signal_session_state);
        ASSERT_GE(ends.size(), 2u);
        EXPECT_EQ(ends.at(ends.size() - 2).release, zmsdk::release_allocation_failure);
        call.reset();
        seen.clear();
    }
}

TEST_F(SetupTest, OneInvitationGoesOnTheLastCandidateReport) {
    for (const int streams : {1, 2}) {
        SCOPED_TRACE(streams);
        place(true, streams);
        run(allocation());
        ASSERT_EQ(maker.made().size(), static_cast<size_t>(streams));
        const int reports = 2 * streams;
        for (int i = 0; i < reports; ++i) {
            EXPECT_EQ(count_of("make_outgoing"), 0u) << "before report " << i;
            EXPECT_EQ(stream(0).receivePrepares, 0) << "before report " << i;
            auto& s = stream(static_cast<size_t>(i / 2));
            run(rmnet::connection_info(&s, i % 2 == 1, testsupport::candidateReport()));
        }
        EXPECT_EQ(count_of("make_outgoing"), 1u);
        // Once the offer is out, each stream makes what it may receive,
        // long before the answer; the rest waits for the answer.
        for (int i = 0; i < streams; ++i) {
            EXPECT_EQ(stream(static_cast<size_t>(i)).receivePrepares, 1) << i;
            EXPECT_EQ(stream(static_cast<size_t>(i)).prepares, 0) << i;
        }
        run(rmnet::connection_info(&stream(0), true, testsupport::candidateReport()));
        EXPECT_EQ(count_of("make_outgoing"), 1u) << "a late report sends nothing more";
        EXPECT_EQ(stream(0).receivePrepares, 1) << "nor makes anything again";
        EXPECT_EQ(statuses(), (Ints{zmsdk_call_connecting, zmsdk_call_calling}));
        EXPECT_EQ(requests().back().media.entries.size(), static_cast<size_t>(streams));
        call.reset();
        seen.clear();
    }
}

TEST_F(SetupTest, AMediaChangeBeforeTheAnswerIsNeverSignalled) {
    place(true);
    EXPECT_EQ(infos(), Ints{zmsdk_call_info_media_update_done}) << "committed in startup";
    seen.clear();
    run(api::update_media(nullptr, api::update_media::kind_change));  // nothing pending
    EXPECT_EQ(infos(), Ints{zmsdk_call_info_media_update_failed});
    run(allocation());
    reportAll();
    run(api::set_media(nullptr, true, audio()));
    run(api::update_media(nullptr, api::update_media::kind_change));
    EXPECT_EQ(infos(),
              (Ints{zmsdk_call_info_media_update_failed, zmsdk_call_info_media_update_done}));
    EXPECT_EQ(count_of("update_media"), 0u);
}

TEST_F(SetupTest, SetUpsNothingAnswersEndWithinTheirBounds) {
    struct Case {
        const char* name;
        const char* waiting;  // the state left waiting
        int release;
        Strings sip;  // the requests the bound led to
    };
    const Case cases[] = {
        {"the allocation never answered",
         "wait_for_allocation_info",
         zmsdk::release_allocation_failure,
         {"stop"}},
        {"candidates that never come",
         "initiate_session",
         zmsdk::release_session_released,
         {"terminate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driveTo(c.waiting);
        const size_t before = sip().size();
        advanceMs(30000 - 1);
        EXPECT_EQ(state(), c.waiting);
        advanceMs(1);
        const Strings all = sip();
        EXPECT_EQ(Strings(all.begin() + static_cast<long>(before), all.end()), c.sip);
        if (c.release == zmsdk::release_allocation_failure) {
            EXPECT_EQ(state(), "final");
        } else {
            EXPECT_EQ(state(), "hangup");
            run(sts::released(st_session_reason_local, 0, rmp::custom_params()));
        }
        const auto ends = seen.with(zmsdk::signal_session_state);
        ASSERT_GE(ends.size(), 2u);
        EXPECT_EQ(ends.at(ends.size() - 2).value, zmsdk_call_ended);
        EXPECT_EQ(ends.at(ends.size() - 2).release, c.release);
        EXPECT_EQ(ends.back().value, zmsdk_call_finished);
        call.reset();
        seen.clear();
    }
}

TEST_F(SetupTest, AnAllocationRequestTheSessionRefusesEndsTheCallAtOnce) {
    service.refuseRequests("get_allocation_info", true);
    driveTo("wait_for_allocation_info");
    EXPECT_EQ(state(), "final") << "no wait for an answer that cannot come";
    const auto ends = seen.with(zmsdk::signal_session_state);
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends.at(ends.size() - 2).value, zmsdk_call_ended);
    EXPECT_EQ(ends.at(ends.size() - 2).release, zmsdk::release_allocation_failure);
    EXPECT_EQ(ends.back().value, zmsdk_call_finished);
}

TEST_F(SetupTest, AReleaseDuringTheAllocationEndsTheCall) {
    driveTo("wait_for_allocation_info");
    run(sts::released(st_session_reason_error_response, 503, rmp::custom_params()));
    EXPECT_EQ(state(), "final");
    const auto ends = seen.with(zmsdk::signal_session_state);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends.at(1).release, zmsdk::release_session_released);
    EXPECT_EQ(ends.at(1).statusCode, 503);
}

}  // namespace

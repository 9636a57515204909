// The incoming call's roads as a caller and a client meet them: every
// transition driven on a fresh call, the answer by the tokens the call
// holds, the refusals with their causes, the releases by state, the
// ringer, the statistics, and the bounded waits.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/in/fsm.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"

namespace {

using namespace intest;

// Makes the helpers public for the lambdas in the tables below, which are built outside any test
// and are handed the fixture of the running test as a RoadFixture&.
class RoadFixture : public InCallFixture {
  public:
    using InCallFixture::driveTo;
    using InCallFixture::post;
    using InCallFixture::pumpCall;
    using InCallFixture::state;
};

// One edge of the state machine. The id names the event in the expected log line, while the
// function posts it, so the two must belong to the same event type.
struct Row {
    const char* from;
    int id;
    std::function<void(RoadFixture&)> post;
    const char* to;
};

// The table is instantiated without names of its own, so its tests are only numbered. This text,
// such as "start --event--> decline", is what tells a reader which edge failed.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.from << " --" << zmsdk::in::fsm::event_name(r.id) << "--> " << r.to;
}

// The event type is given and the arguments are copied into the lambda, because the event is built
// only when the test posts it, long after the table was made. row<api::decline_incoming>("start",
// "decline", 5) thus posts decline_incoming(5) in start.
template <class E, class... Args>
Row row(const char* from, const char* to, Args... args) {
    return Row{from, E::id, [=](RoadFixture& f) { f.post(E(args...)); }, to};
}
Row releasedIn(const char* from, const char* to) {
    return Row{from, sts::released::id, [](RoadFixture& f) { f.post(released(486)); }, to};
}
Row allocated(const char* from, const char* to) {
    return Row{from, sts::allocation_info::id, [](RoadFixture& f) { f.post(allocation()); }, to};
}
// For events that carry the peer's description: each gets an audio-only reply, built when it is
// posted.
template <class E>
Row answered(const char* from, const char* to) {
    return Row{from, E::id, [](RoadFixture& f) { f.post(E(reply({st_media_audio}))); }, to};
}

// Edges that belong to one state are listed singly, and those that several states share are added
// by the loops below. A new state has to be entered in each loop whose rule it follows, or those
// edges go untested.
std::vector<Row> transitions() {
    using ev::action_error;
    using ev::go_next;
    std::vector<Row> rows = {
        row<api::start>("start", "startup"),
        row<api::decline_incoming>("start", "decline", 5),
        row<api::hangup>("start", "decline", nullptr),
        row<api::incoming_ack>("startup", "alerting"),
        row<api::accept_incoming>("alerting", "wait_allocation_info"),
        allocated("wait_allocation_info", "accepting"),
        row<sts::allocation_failed>("wait_allocation_info", "decline"),
        row<sts::accept_ack>("accepting", "connect_ack"),
        row<api::hangup>("accepting", "hangup", nullptr),
        releasedIn("accepting", "play_disconnect"),
        row<go_next>("connect_ack", "connected"),
        row<api::connect_ack>("connect_ack", "connected", nullptr),
        row<api::update_media>("connected", "wait_update_allocation", nullptr, 2),
        answered<sts::remote_update>("connected", "presenting_remote_update"),
        row<go_next>("wait_update_allocation", "updating"),
        row<ev::internal_media_update>("wait_update_allocation", "connected"),
        allocated("wait_update_allocation", "updating"),
        row<sts::allocation_failed>("wait_update_allocation", "connected"),
        answered<sts::remote_update>("wait_update_allocation", "connected"),
        answered<sts::update_ok>("updating", "connect_ack"),
        row<sts::update_ringing>("updating", "updating_ringing"),
        row<sts::update_progress>("updating", "updating_progress"),
        answered<sts::update_ok>("updating_ringing", "connect_ack"),
        row<sts::update_progress>("updating_ringing", "updating_progress"),
        answered<sts::update_ok>("updating_progress", "connect_ack"),
        row<sts::update_ringing>("updating_progress", "updating_ringing"),
        Row{"presenting_remote_update", api::accept_update::id,
            [](RoadFixture& f) {
                f.post(api::accept_update(list({audio(), video()})));
            },
            "wait_remote_update_allocation"},
        row<api::reject_update>("presenting_remote_update", "connected"),
        row<go_next>("wait_remote_update_allocation", "accepting_remote_update"),
        allocated("wait_remote_update_allocation", "accepting_remote_update"),
        row<sts::allocation_failed>("wait_remote_update_allocation", "connected"),
        row<sts::remote_update_ok>("accepting_remote_update", "connect_ack"),
        row<sts::remote_update_fail>("accepting_remote_update", "connected", 0),
        releasedIn("decline", "final"),
        releasedIn("hangup", "play_disconnect"),
        row<ev::play_disconnect_done>("play_disconnect", "final"),
    };
    // Before the client accepts, a decline or a hang-up refuses the INVITE, and a release or a
    // failed login goes straight to final, without play_disconnect.
    for (const char* s : {"startup", "alerting", "wait_allocation_info"}) {
        rows.push_back(row<api::decline_incoming>(s, "decline", 5));
        rows.push_back(row<api::hangup>(s, "decline", nullptr));
        rows.push_back(row<streg::login_failed>(s, "final", 1));
        rows.push_back(releasedIn(s, "final"));
    }
    // A failed update costs only the update: the call goes back to connected from whichever stage
    // the exchange had reached, whether this side or the peer began it.
    for (const char* s :
         {"updating", "updating_ringing", "updating_progress", "presenting_remote_update",
          "wait_remote_update_allocation", "accepting_remote_update", "wait_update_allocation"}) {
        rows.push_back(row<sts::update_failed>(s, "connected", rmp::content_list(),
                                               zelvo_extension_helper(), 0, 500));
    }
    // From the acknowledgement on, a hang-up has to wait for its release in hangup, and a release
    // from the other side passes through play_disconnect before the call ends.
    for (const char* s : {"connect_ack", "connected", "wait_update_allocation", "updating",
                          "updating_ringing", "updating_progress", "presenting_remote_update",
                          "wait_remote_update_allocation", "accepting_remote_update"}) {
        rows.push_back(row<api::hangup>(s, "hangup", nullptr));
        rows.push_back(releasedIn(s, "play_disconnect"));
    }
    // Every state the table leaves from, final excepted, must yield to a stop and to an internal
    // error. The 17 states give 34 rows.
    for (const char* s :
         {"start", "startup", "alerting", "wait_allocation_info", "accepting", "connect_ack",
          "connected", "wait_update_allocation", "updating", "updating_ringing",
          "updating_progress", "presenting_remote_update", "wait_remote_update_allocation",
          "accepting_remote_update", "decline", "hangup", "play_disconnect"}) {
        rows.push_back(row<api::stop>(s, "final"));
        rows.push_back(row<action_error>(s, "final", 7));
    }
    return rows;
}

// The log writes this one state under another name, and the transition test compares log text, so
// the name is translated before the line is built.
std::string logged_name(const std::string& state) {
    if (state == "play_disconnect") {
        return "play_disconnect_base";
    }
    return state;
}

class TransitionTest : public RoadFixture, public ::testing::WithParamInterface<Row> {};

// The edge is proved by its log line and not by state(), because the target may be left again
// within the same pump: a release in accepting goes to play_disconnect, but the call is already in
// final when pumpCall returns.
TEST_P(TransitionTest, LeadsToItsTarget) {
    const Row& r = GetParam();
    ASSERT_NO_FATAL_FAILURE(driveTo(r.from));
    if (std::string(r.from) != "play_disconnect") {
        ASSERT_EQ(state(), r.from);
    }
    const std::string line = ">> transition [event::" + zmsdk::in::fsm::event_name(r.id) +
                             "] -> [state::" + logged_name(r.to) + "]";
    // Driving the call to its starting state may already have logged the same line, so only the
    // increase counts. It must be exactly 1, which also catches an edge taken twice.
    const int before = count(line);
    r.post(*this);
    pumpCall();
    EXPECT_EQ(count(line) - before, 1) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, ::testing::ValuesIn(transitions()));

using RoadTest = RoadFixture;

TEST_F(RoadTest, AnAnsweredCallRingsAcceptsAndConnects) {
    driveTo("alerting");
    // No "Z-Token" came with the INVITE: the relay allocation was asked with
    // the call's media, before the ring.
    EXPECT_EQ(sip(), (std::vector<std::string>{"start", "get_allocation_info", "ring_incoming"}));
    EXPECT_EQ(statuses(), (std::vector<int>{zmsdk_call_incoming}));
    run(api::accept_incoming());
    EXPECT_EQ(state(), "wait_allocation_info");  // the answer waits for it
    run(allocation());
    EXPECT_EQ(state(), "accepting");
    EXPECT_EQ(sip().back(), "ring_incoming");  // no answer before the candidates
    reportAll();
    EXPECT_EQ(sip().back(), "accept_incoming");
    run(sts::accept_ack());
    EXPECT_EQ(statuses().back(), zmsdk_request_connect_ack);
    run(api::connect_ack(nullptr));
    EXPECT_EQ(state(), "connected");
}

// Follows one stream by its counters. Writing the answer raises connects and prepares to 1, the
// caller's ACK changes neither, and starts stays 0 until the client's own connect_ack, although
// the transport was connected well before.
TEST_F(RoadTest, TheStreamsConnectAndPrepareWhenTheAnswerGoesNotAtTheAck) {
    driveTo("accepting");
    ASSERT_EQ(maker.made().size(), 1u);
    const auto& stream = *maker.made().front();
    EXPECT_EQ(stream.connects, 0);
    reportAll();
    ASSERT_EQ(sip().back(), "accept_incoming");
    // The offer's candidates and the answer's are known: the checks start
    // and the media are made ready before the caller's ACK.
    EXPECT_EQ(stream.connects, 1);
    EXPECT_EQ(stream.prepares, 1);
    EXPECT_EQ(stream.starts, 0);
    // Its transport connects before the ACK: the media start with the
    // client's acknowledgement, no later report needed.
    run(rmnet::connection_status(maker.made().front().get(), false,
                                 zmsdk::remote_status{0, "", 0}));
    EXPECT_TRUE(stream.is_connected());
    run(sts::accept_ack());
    EXPECT_EQ(state(), "connect_ack");
    EXPECT_EQ(statuses().back(), zmsdk_request_connect_ack);
    EXPECT_EQ(stream.connects, 1) << "connected once";
    EXPECT_EQ(stream.starts, 0);
    run(api::connect_ack(nullptr));
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(stream.starts, 1);
}

// With a token from the INVITE the accept skips wait_allocation_info. All requests are searched,
// since an allocation asked early, before the ring, would not show in the last one.
TEST_F(RoadTest, ATokenOfTheInviteSparesTheAllocation) {
    Invite invite;
    invite.token = "T1";
    driveTo("alerting", invite);
    run(api::accept_incoming());
    EXPECT_EQ(state(), "accepting");
    for (const auto& r : requests()) {
        EXPECT_NE(r.function, "get_allocation_info");
    }
    reportAll();
    EXPECT_EQ(sip().back(), "accept_incoming");
}

TEST_F(RoadTest, TheCallIsAcceptedOnce) {
    driveTo("accepting");
    reportAll();
    reportAll();  // a late candidate report
    // The accepts are counted rather than the last request compared, because a second
    // accept_incoming after the late report would leave the last entry looking just the same.
    int accepts = 0;
    for (const auto& r : requests()) {
        accepts += r.function == "accept_incoming" ? 1 : 0;
    }
    EXPECT_EQ(accepts, 1);
}

struct Refusal {
    const char* name;
    std::function<void(RoadFixture&)> act;
    int cause;
};

// Each case refuses a fresh ringing call. The client's cause reaches the INVITE unchanged, 0
// included, while a hang-up brings no cause and is answered with 5. Only the release that follows
// moves the call from decline to final.
TEST_F(RoadTest, RefusalsAnswerTheInviteWithTheirCause) {
    const Refusal cases[] = {
        {"client's decline", [](RoadFixture& f) { f.post(api::decline_incoming(5)); }, 5},
        {"client's busy", [](RoadFixture& f) { f.post(api::decline_incoming(0)); }, 0},
        {"client's not acceptable", [](RoadFixture& f) { f.post(api::decline_incoming(3)); }, 3},
        {"client's busy everywhere", [](RoadFixture& f) { f.post(api::decline_incoming(4)); }, 4},
        {"hang-up before the answer", [](RoadFixture& f) { f.post(api::hangup(nullptr)); }, 5},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        driveTo("alerting");
        c.act(*this);
        pumpCall();
        EXPECT_EQ(state(), "decline");
        EXPECT_EQ(refusals(), (std::vector<int>{c.cause}));
        run(released(603));
        EXPECT_EQ(state(), "final");
        const auto ends = seen.with(zmsdk::signal_session_state);
        // The last signal is the finish and the one before it the end with its details. The size
        // is asserted first because ends.size() is unsigned: with one signal, size() - 2 would
        // wrap round to a huge index.
        ASSERT_GE(ends.size(), 2u);
        EXPECT_EQ(ends.back().value, zmsdk_call_finished);
        EXPECT_EQ(ends[ends.size() - 2].release, zmsdk::release_session_released);
        EXPECT_EQ(ends[ends.size() - 2].duration, 0);
        call.reset();
        seen.clear();
    }
}

// Once the client has accepted, there is no later moment to ask again, so a failure that a ringing
// call survives now refuses it.
TEST_F(RoadTest, AFailedAllocationRefusesWith480) {
    driveTo("wait_allocation_info");
    run(sts::allocation_failed());
    EXPECT_EQ(refusals(), (std::vector<int>{zmsdk::in::reject_allocation_failed}));
}

TEST_F(RoadTest, AnAllocationAnswerAfterTheRefusalIsDropped) {
    driveTo("wait_allocation_info");
    run(api::hangup(nullptr));
    // Counted after the hang-up, so the comparison covers just the late events. Both the answer
    // and a go_next are tried, the two events that would otherwise lead from wait_allocation_info
    // to the answer.
    const size_t made = maker.made().size();
    run(allocation());
    run(ev::go_next());
    EXPECT_EQ(state(), "decline");
    EXPECT_EQ(maker.made().size(), made) << "the late answer makes no stream";
    for (const auto& s : maker.made()) {
        EXPECT_EQ(s->destroyed, 1) << "what was made ahead is deleted";
    }
    for (const auto& r : requests()) {
        EXPECT_NE(r.function, "accept_incoming");
    }
    EXPECT_EQ(refusals(), (std::vector<int>{st_session_reject_decline}));
}

// Silence is treated like an answered failure: at the end of the bound the call is refused with
// the same cause.
TEST_F(RoadTest, AnAllocationThatNeverAnswersRefusesTheCall) {
    driveTo("wait_allocation_info");
    advanceMs(sys().bounds.allocation_ms);
    EXPECT_EQ(state(), "decline");
    EXPECT_EQ(refusals(), (std::vector<int>{zmsdk::in::reject_allocation_failed}));
}

// Both requests are refused here. The early one leaves the call ringing; the one made at the
// accept takes it to decline, so driveTo ends there and not in the state it was asked for, with no
// time advanced.
TEST_F(RoadTest, AnAllocationRequestTheSessionRefusesRefusesTheCallAtOnce) {
    service.refuseRequests("get_allocation_info", true);
    driveTo("wait_allocation_info");
    EXPECT_EQ(state(), "decline") << "no wait for an answer that cannot come";
    EXPECT_EQ(refusals(), (std::vector<int>{zmsdk::in::reject_allocation_failed}));
    run(released(480));
    EXPECT_EQ(state(), "final");
}

// Both states that wait for a release are covered, hangup after an answer and decline before one,
// and the same bound ends them. Without it a lost release would keep the call for ever.
TEST_F(RoadTest, AReleaseThatNeverComesEndsTheCall) {
    driveTo("hangup");
    EXPECT_EQ(sip().back(), "terminate");
    advanceMs(sys().bounds.hangup_ms);
    EXPECT_EQ(state(), "final");
    call.reset();
    driveTo("decline");
    advanceMs(sys().bounds.hangup_ms);
    EXPECT_EQ(state(), "final");
}

TEST_F(RoadTest, AnEmptyAnswerIsRefusedWith415) {
    driveTo("alerting");
    run(api::set_media(nullptr, false, audio()));
    run(api::update_media(nullptr, api::update_media::kind_change));
    run(api::accept_incoming());
    // The refusal is there right after the accept, with no allocation answer given: a call with
    // nothing to answer with does not wait for tokens first.
    EXPECT_EQ(refusals(), (std::vector<int>{st_session_reject_unsupported_media}));
}

struct Release {
    const char* state;
    int release;
    bool disconnect;  // through play_disconnect
};

TEST_F(RoadTest, ReleasesReportByState) {
    const Release cases[] = {
        {"startup", zmsdk::release_session_released, false},
        {"alerting", zmsdk::release_session_released, false},
        {"wait_allocation_info", zmsdk::release_session_released, false},
        {"accepting", zmsdk::release_session_released, true},
        {"connect_ack", zmsdk::release_session_released, true},
        {"connected", zmsdk::release_session_released, true},
    };
    for (const Release& c : cases) {
        SCOPED_TRACE(c.state);
        driveTo(c.state);
        // Each of these releases leaves the call in final, so state() cannot tell the two roads
        // apart. The log line can, and it is counted from here because earlier cases may have
        // written it too.
        const int disconnects = count("-> [state::play_disconnect_base]");
        run(released(487));
        EXPECT_EQ(state(), "final");
        EXPECT_EQ(count("-> [state::play_disconnect_base]") - disconnects, c.disconnect ? 1 : 0);
        const auto ends = seen.with(zmsdk::signal_session_state);
        ASSERT_GE(ends.size(), 2u);
        const testsupport::Signal& end = ends[ends.size() - 2];
        EXPECT_EQ(end.value, zmsdk_call_ended);
        EXPECT_EQ(end.release, c.release);
        EXPECT_EQ(end.statusCode, 487);
        EXPECT_EQ(end.peer, "alice");
        // Never connected (released in accepting too): lasted no time.
        if (std::string(c.state) != "connected" && std::string(c.state) != "connect_ack") {
            EXPECT_EQ(end.duration, 0);
        }
        EXPECT_EQ(ends.back().value, zmsdk_call_finished);
        call.reset();
        seen.clear();
    }
}

TEST_F(RoadTest, AConnectedCallLastsFromTheAcknowledgementToTheRelease) {
    driveTo("connected");
    // Time moves only between the acknowledgement and the release, so the 7 seconds reported are
    // exactly that span.
    advance(std::chrono::seconds(7));
    run(released());
    const auto ends = seen.with(zmsdk::signal_session_state);
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends[ends.size() - 2].duration, 7);
}

// The signals are cleared first so that the incoming status is not in the list. A stopped call
// reports its finish without an end before it, and a second stop leaves it in final.
TEST_F(RoadTest, AStopReportsNoEndButTheFinish) {
    driveTo("alerting");
    seen.clear();
    run(api::stop());
    EXPECT_EQ(statuses(), (std::vector<int>{zmsdk_call_finished}));
    run(api::stop());
    EXPECT_EQ(state(), "final");
}

TEST_F(RoadTest, AFailureEndsTheCallOnce) {
    driveTo("play_disconnect");
    pumpCall();
    seen.clear();
    driveTo("connected");
    // Both events are queued before the pump, so the failure is already waiting while the release
    // is handled. The release reports the end, and the failure behind it must not report another.
    post(released());
    post(ev::action_error(7));  // after the release's own report
    pumpCall();
    int ends = 0;
    for (const int s : statuses()) {
        ends += s == zmsdk_call_ended ? 1 : 0;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(state(), "final");
}

// The failure does two things in a call not yet answered: it refuses the INVITE, so that the
// caller is not left waiting, and it reports the end to the client with the error's own number, 7.
TEST_F(RoadTest, AFailureBeforeTheAnswerRefusesTheInvite) {
    driveTo("alerting");
    run(ev::action_error(7));
    EXPECT_EQ(refusals(), (std::vector<int>{st_session_reject_unavailable}));
    const auto ends = seen.with(zmsdk::signal_session_state);
    ASSERT_GE(ends.size(), 2u);
    EXPECT_EQ(ends[ends.size() - 2].release, zmsdk::release_action_error);
    EXPECT_EQ(ends[ends.size() - 2].actionError, 7);
}

// The call is made and pumped but never started, then destroyed. The refusal is read only after
// the destruction and must be there exactly once, so an INVITE is answered even when nobody takes
// up its call.
TEST_F(RoadTest, ACallNobodyStartedRefusesItsInvite) {
    make();
    pumpCall();
    call.reset();
    EXPECT_EQ(refusals(), (std::vector<int>{st_session_reject_unavailable}));
}

// The acknowledgement is queued first, yet it has a transition only from startup. Reaching
// alerting shows that start() was handled before it: start to startup, then startup to alerting.
TEST_F(RoadTest, TheStartGoesAheadOfWhatIsQueued) {
    make();
    post(api::incoming_ack());
    call->start();
    pumpCall();
    EXPECT_EQ(state(), "alerting");
}

// The null return is how a late client learns that it was not registered and will hear nothing
// from this call.
TEST_F(RoadTest, AnEndedCallRefusesARegistration) {
    driveTo("final");
    testsupport::SignalRecorder late;
    EXPECT_EQ(call->register_callback(&testsupport::SignalRecorder::callback, &late), nullptr);
}

TEST_F(RoadTest, TheStatisticsNameTheCallerAndTheTelephoneNetwork) {
    struct Case {
        bool pstn;
        const char* pstnInfo;  // the INVITE's "Z-PSTN-Info", null: none
        const char* kind;
        const char* carrier;
        const char* zone;
    };
    // The header counts only for a telephone caller: the third case sends the same "Z-PSTN-Info"
    // as the first but expects an empty carrier and zone. A telephone call without the header gets
    // empty values as well.
    const Case cases[] = {
        {true, "carrier=carrier-1; callzone=zone-9", "PSTN", "carrier-1", "zone-9"},
        {true, nullptr, "PSTN", "", ""},
        {false, "carrier=carrier-1; callzone=zone-9", "PC2PC", "", ""},
    };
    auto stat = [this](int key) {
        std::string out;
        callstat_getstats_by_name(sys().callstat(), key, out);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Invite invite;
        invite.pstn = c.pstn;
        invite.caller = "+15551234567";
        if (c.pstnInfo != nullptr) {
            invite.headers.emplace_back("Z-PSTN-Info", c.pstnInfo);
        }
        driveTo("startup", invite);
        // These two values are known as soon as the call is in startup; the three below are read
        // after the stop has ended the call, and before the reset drops it.
        EXPECT_EQ(stat(55), c.carrier);
        EXPECT_EQ(stat(56), c.zone);
        run(api::stop());
        EXPECT_EQ(stat(51), c.kind);
        EXPECT_EQ(stat(53), "CALLEE");
        EXPECT_EQ(stat(54), "+15551234567");
        call.reset();
    }
}

TEST_F(RoadTest, TheRingerFollowsItsCommandsOnlyWhileAlerting) {
    Invite invite;
    invite.token = "T1";  // no allocation to hold the ring back for
    driveTo("startup", invite);
    std::vector<std::string> played;
    // The entry "broken" throws in place of a player. One ringtone that fails must cost only
    // itself: the call logs it once and goes on to "ring.wav", the entry after it.
    sys().ring_maker = [&played](const zmsdk::ringing_info& entry) -> zmsdk::in::ring_player {
        if (entry.path == "broken") {
            throw std::runtime_error("no device");
        }
        played.push_back(entry.path);
        return std::make_shared<int>(0);
    };
    zmsdk::media_device_info tone;
    // Marks the first two entries as tones, and a new tone replaces the one before it. Three
    // players are therefore made but two remain, the second tone and the file.
    tone.selection_kind = 1;
    run(api::set_ringing_info({zmsdk::ringing_info(tone, "first.rtttl", true),
                               zmsdk::ringing_info(tone, "second.rtttl", true),
                               zmsdk::ringing_info({}, "broken", true),
                               zmsdk::ringing_info({}, "ring.wav", true)}));
    EXPECT_TRUE(played.empty());  // stored, not played
    run(api::incoming_ack());
    EXPECT_EQ(played, (std::vector<std::string>{"first.rtttl", "second.rtttl", "ring.wav"}));
    EXPECT_EQ(sys().ring_players(), 2u);  // one tone (the second) and the file
    EXPECT_EQ(count("Unable to play ringtone"), 1);
    // The mute lets go of the players themselves, so the count falls to 0, and the unmute makes
    // them again from the stored list, back to 2. The client is told of each change.
    run(api::ringer_cmd(0));
    EXPECT_EQ(sys().ring_players(), 0u);
    EXPECT_EQ(infos().back(), zmsdk_call_info_ringer_muted);
    run(api::ringer_cmd(1));
    EXPECT_EQ(sys().ring_players(), 2u);
    EXPECT_EQ(infos().back(), zmsdk_call_info_ringer_unmuted);
    run(api::accept_incoming());
    EXPECT_EQ(sys().ring_players(), 0u);  // leaving alerting stops it
    // Counted after the accept, so that the ringer command that follows can be shown to do
    // nothing: outside alerting it neither makes a player nor sends the client an info.
    const size_t before = infos().size();
    run(api::ringer_cmd(1));
    EXPECT_EQ(sys().ring_players(), 0u);
    EXPECT_EQ(infos().size(), before);
}

}  // namespace

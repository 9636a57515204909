// The incoming call gets its answer ready while it is offered and rings:
// the relay allocation asked as soon as the call is made, the streams
// made once the client let the call in (while the allocation is out,
// their relay given by its answer), the accept left with only the answer
// to write; a medium the client changes before the answer made again, an
// early allocation that fails asked again at the accept (its streams made
// again then), and what was made ahead released when the call is refused
// or cancelled; the ring held back until the stream has its relay, within
// its bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sdk/zmsdk/in/fsm.h"
#include "tests/sdk/zmsdk/in/InCallSupport.h"

namespace {

using namespace intest;

// The using-declarations make these fixture helpers public because the case tables below hold free
// lambdas that take an AheadTest& and call run, post, advanceMs and sys from outside the class. A
// helper that a new case needs has to be added here as well.
class AheadTest : public InCallFixture {
  public:
    using InCallFixture::advanceMs;
    using InCallFixture::post;
    using InCallFixture::run;
    using InCallFixture::sys;

  protected:
    // Counts over the whole request history, not just the latest entry, so 1 after an accept
    // proves that the early request was reused, and 2 that the accept asked again.
    int requested(const std::string& function) const {
        const auto all = sip();
        return static_cast<int>(std::count(all.begin(), all.end(), function));
    }
    // The streams made and not deleted since.
    size_t alive() const {
        // made() keeps deleted streams in its list, so its size tells how many were ever made and
        // this tells how many remain. A stream made again gives made().size() 2 and alive() 1.
        size_t n = 0;
        for (const auto& s : maker.made()) {
            n += s->destroyed == 0 ? 1 : 0;
        }
        return n;
    }
};

Invite withToken() {
    Invite invite;
    invite.token = "invite-token";
    return invite;
}

// The tokens go to the media by position: with audio and video committed in that order, the audio
// stream takes the first and the video stream the second.
sts::allocation_info twoTokens() {
    return sts::allocation_info("", {"audio-token", "video-token"}, "Zelvo Voice, 2.0", false);
}

// An audio description of the client's, in `mode`, with a default capture
// and render device when `devices`.
zmsdk::media_info_ptr audioAs(int mode, bool devices) {
    // The braces zero the record, so without `devices` both device lists keep a count of 0. That
    // difference alone makes the description another one for the commit test below.
    tag_zmsdk_audio_media_info record{};
    record.media_mode = static_cast<zmsdk_media_mode>(mode);
    record.enabled = 1;
    if (devices) {
        record.capture_devices.count = 1;
        record.capture_devices.devices[0].device_type = zmsdk_device_default;
        record.render_devices = record.capture_devices;
    }
    return std::make_shared<zmsdk::audio_media_info>(record);
}

TEST_F(AheadTest, TheAllocationIsAskedAsTheCallIsMadeAndTheStreamWhileItRings) {
    driveTo("start");
    // The whole list is compared before start() runs and before any media are committed, so the
    // request can only come from the making of the call.
    EXPECT_EQ(sip(), (std::vector<std::string>{"start", "get_allocation_info"}))
        << "asked for the offered audio as soon as the call is made";
    call->start();
    pumpCall();
    setMedia({audio()});
    EXPECT_EQ(requested("get_allocation_info"), 1) << "the committed media ask no more";
    run(allocation());
    EXPECT_EQ(state(), "startup");
    // The tokens are already here in startup, but they are only kept: it is the client's
    // incoming_ack that makes the stream, which then has its token from the beginning.
    EXPECT_TRUE(maker.made().empty()) << "no stream before the client let the call in";
    run(api::incoming_ack());
    EXPECT_EQ(state(), "alerting");
    ASSERT_EQ(maker.made().size(), 1u) << "the stream is asked while the call rings";
    EXPECT_EQ(stream().allocation().token, "token-1");
    // The candidates are reported while the call still rings. The accept writes the answer at once
    // only because they are known by then; otherwise it would stay in accepting until the report
    // came.
    reportAll();
    EXPECT_EQ(sip().back(), "ring_incoming") << "no answer before the accept";
    run(api::accept_incoming());
    EXPECT_EQ(state(), "accepting");
    EXPECT_EQ(sip().back(), "accept_incoming") << "the accept only writes the answer";
    EXPECT_EQ(requested("get_allocation_info"), 1);
    EXPECT_EQ(maker.made().size(), 1u);
    run(sts::accept_ack());
    EXPECT_EQ(statuses().back(), zmsdk_request_connect_ack);
    run(api::connect_ack(nullptr));
    EXPECT_EQ(state(), "connected");
}

TEST_F(AheadTest, AStreamMadeAsItRingsTakesItsRelayFromTheTokensThatCome) {
    // The stream is made for the kind of peer the INVITE names; an answer
    // that names another has it made again for that one.
    struct Case {
        const char* name;
        sts::allocation_info answer;
        bool remade;
    };
    // Whether the stream is remade depends on what the answer says of the peer. With "Zelvo Voice,
    // 1.2" a second stream is made and the first deleted, so made() holds 2 and alive() is 1; with
    // allocation() the one stream just receives its relay.
    const Case cases[] = {
        {"the same peer", allocation(), false},
        {"an old peer", sts::allocation_info("", {"token-1"}, "Zelvo Voice, 1.2", false), true},
        {"a telephone", sts::allocation_info("", {"token-1"}, "", true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driveTo("alerting");
        ASSERT_EQ(maker.made().size(), 1u) << "made while the allocation is asked";
        EXPECT_TRUE(stream().awaits_relay());
        EXPECT_EQ(stream().allocation().token, "");
        run(c.answer);
        EXPECT_EQ(state(), "alerting");
        EXPECT_EQ(maker.made().size(), c.remade ? 2u : 1u);
        EXPECT_EQ(alive(), 1u);
        // The last stream made is the one in use in every case: the first stream when it was kept,
        // its replacement when it was remade. The token and relay checks therefore hold for both.
        const testsupport::ScriptedStream& now = *maker.made().back();
        EXPECT_FALSE(now.awaits_relay());
        EXPECT_EQ(now.allocation().token, "token-1");
        EXPECT_EQ(now.allocation().relay, sys().session_settings().CsTurnServer);
        // Only the telephone flag changes the end point type: the old peer's stream is remade too,
        // yet it keeps type 1 like the current peer's.
        EXPECT_EQ(now.allocation().end_point_type, c.answer.pstn ? 0 : 1);
        // The next pass must start without a call and without recorded signals, so both are
        // dropped before driveTo builds a new one.
        call.reset();
        seen.clear();
    }
}

TEST_F(AheadTest, AnAcceptBeforeTheEarlyAnswerWaitsForItAndAsksNoMore) {
    driveTo("alerting");
    run(api::accept_incoming());
    // The accept finds a request still out and joins that wait rather than sending another. From
    // here the answer needs two things in turn: the tokens, then the candidate reports.
    EXPECT_EQ(state(), "wait_allocation_info");
    EXPECT_EQ(requested("get_allocation_info"), 1);
    EXPECT_EQ(sip().front(), "start");
    EXPECT_EQ(sip().at(1), "get_allocation_info") << "asked before the ring";
    run(allocation());
    EXPECT_EQ(state(), "accepting");
    reportAll();
    EXPECT_EQ(sip().back(), "accept_incoming");
    EXPECT_EQ(requested("get_allocation_info"), 1);
}

TEST_F(AheadTest, WithTheTokensAtHandTheClientIsToldAndTheStreamAskedBeforeTheRingPlays) {
    driveTo("startup", withToken());
    setMedia({audio()});
    EXPECT_EQ(requested("get_allocation_info"), 0) << "the INVITE's token serves";
    // 99 is a count this call cannot reach, so the check for 1 also fails when the ring maker is
    // never called.
    size_t streamsAtRing = 99;
    std::vector<int> statusesAtRing;
    // The order can only be seen from inside the callback: once run returns, the status, the
    // stream and the ring are all there and nothing tells which came first. The shared int merely
    // serves as a player that can be held and counted.
    sys().ring_maker = [&](const zmsdk::ringing_info&) -> zmsdk::in::ring_player {
        streamsAtRing = maker.made().size();
        statusesAtRing = statuses();
        return std::make_shared<int>(0);
    };
    run(api::set_ringing_info({zmsdk::ringing_info({}, "ring.wav", true)}));
    run(api::incoming_ack());
    EXPECT_EQ(streamsAtRing, 1u);
    EXPECT_EQ(statusesAtRing, (std::vector<int>{zmsdk_call_incoming}));
    EXPECT_EQ(sys().ring_players(), 1u);
    EXPECT_EQ(stream().allocation().token, "invite-token");
}

struct EarlyFailure {
    const char* name;
    std::function<void(AheadTest&)> fail;
};

// Lets the test framework print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const EarlyFailure& f) {
    return os << f.name;
}

class EarlyFailureTest : public AheadTest, public ::testing::WithParamInterface<EarlyFailure> {};

// An allocation that fails while the call rings costs only the stream made for it. The accept
// sends a second request, so the count goes from 1 to 2, and the tokens of that answer make a new
// stream.
TEST_P(EarlyFailureTest, LeavesTheCallRingingAndTheAcceptAsksAgain) {
    driveTo("alerting");
    ASSERT_EQ(alive(), 1u);
    GetParam().fail(*this);
    EXPECT_EQ(state(), "alerting") << "the call is not refused while it rings";
    EXPECT_TRUE(refusals().empty());
    EXPECT_EQ(alive(), 0u) << "no stream waits for a relay that will not come";
    run(api::accept_incoming());
    EXPECT_EQ(state(), "wait_allocation_info");
    EXPECT_EQ(requested("get_allocation_info"), 2);
    run(allocation());
    ASSERT_EQ(alive(), 1u);
    EXPECT_EQ(maker.made().back()->allocation().token, "token-1");
    reportAll();
    EXPECT_EQ(sip().back(), "accept_incoming");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EarlyFailureTest,
    ::testing::Values(EarlyFailure{"answered with a failure",
                                   [](AheadTest& f) { f.run(sts::allocation_failed()); }},
                      EarlyFailure{
                          "unanswered past its bound",
                          [](AheadTest& f) { f.advanceMs(f.sys().bounds.allocation_ms); }}),
    [](const auto& info) {
        // Parameterised test names may hold only letters, digits and underscores, so "answered
        // with a failure" becomes "answered_with_a_failure".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(AheadTest, AnEarlyRequestTheSessionRefusesIsAskedAgainAtTheAccept) {
    // The refusal has to be set before driveTo, since the request goes out while the call is being
    // made, and lifted before the accept, whose own request must succeed.
    service.refuseRequests("get_allocation_info", true);
    driveTo("alerting");
    EXPECT_EQ(state(), "alerting");
    service.refuseRequests("get_allocation_info", false);
    run(api::accept_incoming());
    EXPECT_EQ(state(), "wait_allocation_info");
    run(allocation());
    EXPECT_EQ(state(), "accepting");
}

struct Reshape {
    const char* name;
    zmsdk::media_info_ptr media;
    bool remade;
};

TEST_F(AheadTest, ACommitWhileItRingsRemakesOnlyAReshapedStream) {
    // Each case is compared with the first commit, which is sendrecv with default devices.
    // Changing either the mode or the devices is enough for a new stream, while an equal
    // description in a new object is not.
    const Reshape cases[] = {
        {"the same description again", audioAs(zmsdk_media_sendrecv, true), false},
        {"another direction", audioAs(zmsdk_media_sendonly, true), true},
        {"other devices", audioAs(zmsdk_media_sendrecv, false), true},
    };
    for (const Reshape& c : cases) {
        SCOPED_TRACE(c.name);
        // With the token in the INVITE no allocation answer can arrive and remake the stream, so a
        // second stream in made() can only come from the second commit.
        driveTo("startup", withToken());
        setMedia({audioAs(zmsdk_media_sendrecv, true)});
        run(api::incoming_ack());
        ASSERT_EQ(maker.made().size(), 1u);
        setMedia({c.media});
        EXPECT_EQ(maker.made().size(), c.remade ? 2u : 1u);
        EXPECT_EQ(stream(0).destroyed, c.remade ? 1 : 0);
        EXPECT_EQ(alive(), 1u);
        EXPECT_EQ(maker.made().back()->allocation().token, "invite-token");
        EXPECT_EQ(maker.made().back()->media()->mode, c.media->mode);
        reportAll();
        run(api::accept_incoming());
        EXPECT_EQ(sip().back(), "accept_incoming");
        EXPECT_EQ(maker.made().size(), c.remade ? 2u : 1u) << "nothing more made at the accept";
        call.reset();
        seen.clear();
    }
}

TEST_F(AheadTest, AStreamMadeAgainKeepsTheTokenOfItsMedium) {
    driveTo("startup");
    setMedia({audio(), video()});
    run(twoTokens());
    run(api::incoming_ack());
    ASSERT_EQ(maker.made().size(), 2u);
    tag_zmsdk_video_media_info record{};
    record.media_mode = zmsdk_media_recvonly;
    // Only the video is committed again, so it stands first in this commit, yet its stream must
    // not take the first token. The third stream made gets "video-token", and the audio stream is
    // left as it was.
    setMedia({std::make_shared<zmsdk::video_media_info>(record)});
    ASSERT_EQ(maker.made().size(), 3u);
    EXPECT_EQ(maker.made()[0]->allocation().token, "audio-token");
    EXPECT_EQ(maker.made()[1]->destroyed, 1);
    EXPECT_EQ(maker.made()[2]->allocation().token, "video-token");
}

struct Ending {
    const char* name;
    std::function<void(AheadTest&)> end;
};

TEST_F(AheadTest, ARefusalOrACancelReleasesWhatWasMadeAhead) {
    const Ending cases[] = {
        {"the client declines", [](AheadTest& f) { f.run(api::decline_incoming(5)); }},
        {"the client hangs up", [](AheadTest& f) { f.run(api::hangup(nullptr)); }},
        {"the caller cancels", [](AheadTest& f) { f.run(released(487)); }},
    };
    for (const Ending& c : cases) {
        SCOPED_TRACE(c.name);
        driveTo("startup");
        setMedia({audio(), video()});
        run(twoTokens());
        run(api::incoming_ack());
        ASSERT_EQ(maker.made().size(), 2u);
        c.end(*this);
        // Checked while the call object still exists, so the deletion is the work of the ending
        // itself and not of the call's destruction.
        EXPECT_EQ(alive(), 0u) << "every stream made ahead is deleted at once";
        // alive() only tells that a stream was deleted at least once; the exact 1 here also rules
        // out a second deletion.
        for (const auto& s : maker.made()) {
            EXPECT_EQ(s->destroyed, 1);
        }
        call.reset();
        seen.clear();
    }
}

TEST_F(AheadTest, ARefusalEndsTheWaitForTheEarlyAllocation) {
    driveTo("alerting");
    run(api::decline_incoming(5));
    EXPECT_EQ(state(), "decline");
    EXPECT_FALSE(sys().allocation_pending());
    // The log is counted before time moves on. A guard still armed would fire into the decline
    // state and raise this count, so an unchanged count shows that the refusal disarmed it.
    const int dropped = count("unexpected event");
    advanceMs(sys().bounds.allocation_ms);
    EXPECT_EQ(count("unexpected event"), dropped) << "no guard fires into the refused call";
    const size_t made = maker.made().size();
    // Sent after the log has been compared, so this test makes no statement on whether a late
    // answer is logged, only that it makes no stream.
    run(allocation());  // a late answer
    EXPECT_EQ(maker.made().size(), made) << "makes nothing";
    EXPECT_EQ(alive(), 0u);
}

// Records the ring players made: how many streams were alive at each.
struct RingRecord {
    // The length tells how often the players were made and each entry how many streams stood at
    // that moment: {1} is one ring with its stream there, {0} a ring without one.
    std::vector<size_t> streamsAtRing;
};

class RingTest : public AheadTest {
  protected:
    // A call in startup with its media committed (the allocation asked)
    // and a ringing list; the ring players recorded.
    void ready() {
        // The ring maker and the ringing list have to be in place before incoming_ack, which is
        // what makes a ring due. No token came with the INVITE, so the ring is then held back
        // while the client is told at once.
        driveTo("startup");
        setMedia({audio()});
        sys().ring_maker = [this](const zmsdk::ringing_info&) -> zmsdk::in::ring_player {
            record.streamsAtRing.push_back(alive());
            return std::make_shared<int>(0);
        };
        run(api::set_ringing_info({zmsdk::ringing_info({}, "ring.wav", true)}));
        run(api::incoming_ack());
        ASSERT_EQ(statuses(), (std::vector<int>{zmsdk_call_incoming}));
    }
    RingRecord record;
};

TEST_F(RingTest, TheRingWaitsForTheEarlyAllocationAndPlaysOnceTheStreamHasItsRelay) {
    ready();
    EXPECT_TRUE(record.streamsAtRing.empty()) << "held back for the tokens";
    run(allocation());
    EXPECT_EQ(record.streamsAtRing, (std::vector<size_t>{1}));
    EXPECT_FALSE(stream().awaits_relay());
    EXPECT_EQ(sys().ring_players(), 1u);
}

TEST_F(RingTest, TheRingWaitsNoLongerThanItsBound) {
    ready();
    // One millisecond short of the bound there is silence, and the next one rings, so the bound
    // itself is the moment of the ring. The stream still lacks its relay then; the later tokens
    // fill it in without a second ring or a new stream.
    advanceMs(sys().bounds.ring_wait_ms - 1);
    EXPECT_TRUE(record.streamsAtRing.empty());
    advanceMs(1);
    EXPECT_EQ(record.streamsAtRing, (std::vector<size_t>{1}));
    EXPECT_TRUE(stream().awaits_relay());
    run(allocation());
    EXPECT_EQ(sys().ring_players(), 1u) << "rings once";
    EXPECT_EQ(maker.made().size(), 1u);
}

TEST_F(RingTest, AFailedEarlyAllocationRingsAtOnce) {
    ready();
    run(sts::allocation_failed());
    // The 0 shows the order: the stream that waited for the relay is deleted first and the ring is
    // made afterwards, without any time having passed.
    EXPECT_EQ(record.streamsAtRing, (std::vector<size_t>{0}));
}

TEST_F(RingTest, ACallAcceptedBeforeTheRingIsDuePlaysNone) {
    ready();
    run(api::accept_incoming());
    // Both things that would release a held back ring are tried, the allocation's answer and the
    // end of the bound. Neither may ring once the accept has left alerting.
    run(allocation());
    advanceMs(sys().bounds.ring_wait_ms);
    EXPECT_TRUE(record.streamsAtRing.empty());
    EXPECT_EQ(sys().ring_players(), 0u);
}

TEST_F(RingTest, TheClientsRingerCommandSettlesAHeldBackRing) {
    ready();
    // The mute settles the ring that is still held back, so neither the tokens nor the bound
    // starts it later. Only the unmute makes the players, and by then the stream is there.
    run(api::ringer_cmd(0));
    run(allocation());
    advanceMs(sys().bounds.ring_wait_ms);
    EXPECT_TRUE(record.streamsAtRing.empty()) << "muted before it was due: stays silent";
    run(api::ringer_cmd(1));
    EXPECT_EQ(record.streamsAtRing, (std::vector<size_t>{1}));
}

// A command of the client's queued before the ring's players are made:
// the call acts on it first, and makes none.
struct QueuedCommand {
    const char* name;
    std::function<void(AheadTest&)> post;
    const char* state;  // where the command leads
};

std::ostream& operator<<(std::ostream& os, const QueuedCommand& c) {
    return os << c.name;
}

class QueuedBeforeTheRingTest : public RingTest,
                                public ::testing::WithParamInterface<QueuedCommand> {};

TEST_P(QueuedBeforeTheRingTest, WithTheTokensAtHand) {
    driveTo("startup", withToken());
    setMedia({audio()});
    sys().ring_maker = [this](const zmsdk::ringing_info&) -> zmsdk::in::ring_player {
        record.streamsAtRing.push_back(alive());
        return std::make_shared<int>(0);
    };
    run(api::set_ringing_info({zmsdk::ringing_info({}, "ring.wav", true)}));
    const int dropped = count("unexpected event");
    // post only queues, so the command already stands behind incoming_ack when the pump starts.
    // Players made directly while incoming_ack is handled would be recorded here; the empty record
    // shows that the ring takes its turn after the command.
    post(api::incoming_ack());  // the ring is due at once
    GetParam().post(*this);     // and the command already behind it
    pumpCall();
    EXPECT_EQ(statuses(), (std::vector<int>{zmsdk_call_incoming})) << "the client was told";
    EXPECT_TRUE(record.streamsAtRing.empty());
    EXPECT_EQ(sys().ring_players(), 0u);
    EXPECT_EQ(state(), GetParam().state);
    EXPECT_EQ(count("unexpected event"), dropped) << "the ring's event is taken quietly";
}

// The same race at the other place where a ring falls due: here the client was told long ago and
// the allocation's answer releases the ring, with the command queued right behind it.
TEST_P(QueuedBeforeTheRingTest, WhenTheAllocationAskedAheadAnswers) {
    ready();
    const int dropped = count("unexpected event");
    post(allocation());  // the ring is due with the relay given
    GetParam().post(*this);
    pumpCall();
    EXPECT_TRUE(record.streamsAtRing.empty());
    EXPECT_EQ(sys().ring_players(), 0u);
    EXPECT_EQ(state(), GetParam().state);
    EXPECT_EQ(count("unexpected event"), dropped);
}

// The tokens are at hand in both tests when the command is taken, so an accept goes straight to
// accepting. A hang-up before the answer counts as a refusal and ends in decline, and a mute
// leaves the call ringing.
INSTANTIATE_TEST_SUITE_P(
    Commands, QueuedBeforeTheRingTest,
    ::testing::Values(
        QueuedCommand{"accept", [](AheadTest& f) { f.post(api::accept_incoming()); }, "accepting"},
        QueuedCommand{"decline", [](AheadTest& f) { f.post(api::decline_incoming(5)); }, "decline"},
        QueuedCommand{"hangup", [](AheadTest& f) { f.post(api::hangup(nullptr)); }, "decline"},
        QueuedCommand{"mute", [](AheadTest& f) { f.post(api::ringer_cmd(0)); }, "alerting"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Relay media sessions over UDP and the bandwidth test against the relay
// service of the network stand-in, in process; timers and the relay's
// rate on the manual clock.

#include <gtest/gtest.h>

#include "sdk/p2p/P2PCEBwDetector.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/P2PCERelayUdpMedia.h"
#include "sdk/p2p/ZTurnRelyClt.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/relay/RelayService.h"
#include "tools/network/relay/RelayServiceRequest.h"

using namespace p2ptest;
using network::RelayFault;
using network::RelayService;

namespace {

// Runs relay media sessions and the bandwidth detector against a RelayService started in the same
// process, and checks what each reports and how many requests the relay counted. The fixture
// starts the relay first. A test then builds a session with session() or opened(), calls it
// through runOn on its manager, and waits on the owner that gathers its callbacks. Repeats and
// timeouts run on the manual clock, so a test waits for a request to arrive, moves the clock with
// advanceMs, and calls syncCycle before it reads a count that must not have grown. Request counts
// add up over a whole test, across its sessions.
constexpr char kToken[] = "token-A";

// What a session reports to its owner.
class SessionOwner : public IP2PCEGenericCB {
  public:
    // The session argument is dropped, so an owner cannot tell two sessions apart. The tests give
    // each session an owner of its own.
    void processEvent(void* /*session*/, int code) override {
        signal.update([&] { events.push_back(code); });
    }
    void processData(char* data, unsigned int length) override {
        // Copies the bytes by explicit length, so a packet may hold zero bytes and the buffer is
        // not needed after the callback returns.
        signal.update([&] { media.emplace_back(data, length); });
    }
    // Returns a copy taken inside the signal, which a test can compare while callbacks go on
    // adding events.
    std::vector<int> eventsNow() {
        return signal.read([&] { return events; });
    }
    std::vector<std::string> mediaNow() {
        return signal.read([&] { return media; });
    }
    // Counts from the owner's creation and accepts more than n. After opened() has used the first
    // event, the next one is waitEvents(2). Tests that must rule out extra events compare the
    // whole list afterwards.
    bool waitEvents(size_t n) {
        return signal.wait([&] { return events.size() >= n; });
    }
    bool waitMedia(size_t n) {
        return signal.wait([&] { return media.size() >= n; });
    }
    Signal signal;
    std::vector<int> events;
    std::vector<std::string> media;
};

class BwRecorder : public IP2PCEBwDetectorCB {
  public:
    // Keeps each report instead of the last one, so that a test can also check that only one came.
    void onBWDetected(unsigned int down, unsigned int up, bool const& ok) override {
        signal.update([&] { results.push_back({down, up, ok}); });
    }
    struct R {
        unsigned int down, up;
        bool ok;
    };
    std::vector<R> get() {
        return signal.read([&] { return results; });
    }
    Signal signal;
    std::vector<R> results;
};

class RelayServiceTest : public P2PFixture {
  protected:
    void SetUp() override {
        // The base goes first, since the pace callback below uses the fixture's clock.
        P2PFixture::SetUp();
        configureLog(0);
        network::RelaySettings settings;
        settings.tokens = {kToken};
        // The rate is read here once. A subclass that wants another one must set it before it
        // calls this SetUp, as KnownRateTest does.
        settings.bandwidthRateKbps = rate;
        // The link's time passes on the manual clock.
        settings.pace = [this](os::Duration d) { clock->advance(d); };
        relay = std::make_unique<RelayService>(nullptr, settings);
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no test runs against a relay
        // that did not start.
        ASSERT_TRUE(relay->start(&error)) << error;
    }
    void TearDown() override {
        // The managers go down while the relay still runs, and the relay stops before the base is
        // torn down, because its pace callback reaches into the fixture.
        shutdownManagers();
        relay->stop();
        P2PFixture::TearDown();
    }

    // Builds a session aimed at the relay's UDP port but sends nothing; allocate() or connect()
    // does that. The session id stays empty for an opener, and a joiner passes the id it took from
    // the opener's getPortInfo().
    P2PCERelayUdpMedia* session(P2PCENetManager& m, SessionOwner* owner, const std::string& token,
                                const std::string& sessionId = "") {
        P2PCEConnectInfo_ relayCandidate =
            candidate(static_cast<uint16_t>(relay->relayPort()), "", "", PCT_RelayUdp);
        relayCandidate.sessionID = sessionId;
        P2PCEChannel_ d;
        d.channelType = PCT_RelayUdp;
        const unsigned short serverPort = 0;
        const unsigned int contentType = 1;
        return make<P2PCERelayUdpMedia>(owner, nullptr, relayCandidate, token, serverPort,
                                        contentType, &m, d);
    }
    // Passes on n or more requests of that type since the relay started. Where the exact number
    // matters, the tests follow it with an equality check on requestCount.
    bool waitRequests(uint16_t type, int n) {
        return zcltest::eventually([&] { return relay->requestCount(type) >= n; });
    }
    // An opened session.
    P2PCERelayUdpMedia* opened(P2PCENetManager& m, SessionOwner* owner) {
        P2PCERelayUdpMedia* s = session(m, owner, kToken);
        // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a failure here the session is still returned.
        EXPECT_TRUE(runOn(m, [s] { s->allocate(); }));
        EXPECT_TRUE(owner->waitEvents(1));
        EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_SUCCESS});
        return s;
    }

    // In kilobits per second. Left at 0, the relay lets no measurable time pass on the manual
    // clock, which NoMeasurableTimeIsAFailureNotACrash relies on.
    unsigned int rate = 0;
    std::unique_ptr<RelayService> relay;
};

TEST_F(RelayServiceTest, TwoSessionsExchangeMediaThroughTheRelay) {
    P2PCENetManager& m = newManager();
    auto* ownerA = make<SessionOwner>();
    auto* ownerB = make<SessionOwner>();
    P2PCERelayUdpMedia* a = opened(m, ownerA);
    const std::string id = a->getPortInfo().sessionID;
    EXPECT_EQ(id.size(), 16u);
    // The id is what ties the second session to the first: b joins with connect() alone and never
    // allocates.
    P2PCERelayUdpMedia* b = session(m, ownerB, kToken, id);
    ASSERT_TRUE(runOn(m, [b] { b->connect(); }));
    ASSERT_TRUE(ownerB->waitEvents(1));
    EXPECT_EQ(ownerB->eventsNow(), std::vector<int>{P2PCERelayMedia::CONNECT_SUCCESS});
    EXPECT_TRUE(b->isEstablished());

    int sent = 0;
    // The length is given by hand: two leading bytes and the seven characters of " from A" make 9.
    ASSERT_TRUE(runOn(m, [&] { sent = a->write("\x80\x01 from A", 9); }));
    EXPECT_EQ(sent, 9);
    ASSERT_TRUE(ownerB->waitMedia(1));
    ASSERT_TRUE(runOn(m, [&] { sent = b->write("\x80\x01 from B", 9); }));
    ASSERT_TRUE(ownerA->waitMedia(1));
    EXPECT_EQ(ownerB->mediaNow(), std::vector<std::string>{"\x80\x01 from A"});
    EXPECT_EQ(ownerA->mediaNow(), std::vector<std::string>{"\x80\x01 from B"});

    // Answered requests are not repeated.
    advanceMs(5000);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_EQ(relay->requestCount(zturn::OpenSessionMsg), 1);
    EXPECT_EQ(relay->requestCount(zturn::AssociateMsg), 1);
    // The token went out in every request but never into the log.
    EXPECT_EQ(count(kToken), 0);
    EXPECT_EQ(count("74 6f 6b 65 6e"), 0);
    // Shows that requests were dumped with bytes masked. Without this, the two zero counts above
    // would also pass on a log that held no dump.
    EXPECT_GT(count("** ** ** **"), 0);
}

TEST_F(RelayServiceTest, AnUnknownTokenIsRefused) {
    P2PCENetManager& m = newManager();
    // Opening: refused at once.
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = session(m, owner, "token-B");
    ASSERT_TRUE(runOn(m, [s] { s->allocate(); }));
    ASSERT_TRUE(owner->waitEvents(1));
    EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_FAILURE});

    // Joining: every refusal is left to the repeats, which give up after
    // the fourth try.
    auto* ownerA = make<SessionOwner>();
    // The opener uses the right token, so the session exists on the relay and the joiner can only
    // be refused for its own token.
    P2PCERelayUdpMedia* a = opened(m, ownerA);
    auto* ownerB = make<SessionOwner>();
    P2PCERelayUdpMedia* b = session(m, ownerB, "token-B", a->getPortInfo().sessionID);
    ASSERT_TRUE(runOn(m, [b] { b->connect(); }));
    // Each pass waits for one try, sees that the owner has heard nothing, and moves one second on.
    // The fourth pass steps past the last try, so the failure comes 4000 ms after connect().
    for (int tries = 1; tries <= 4; ++tries) {
        ASSERT_TRUE(waitRequests(zturn::AssociateMsg, tries));
        ASSERT_TRUE(syncCycle(m));
        EXPECT_TRUE(ownerB->eventsNow().empty());
        advanceMs(1000);
    }
    ASSERT_TRUE(ownerB->waitEvents(1));
    EXPECT_EQ(ownerB->eventsNow(), std::vector<int>{P2PCERelayMedia::ASSOCIATE_FAILURE});
    EXPECT_EQ(relay->requestCount(zturn::AssociateMsg), 4);

    // A relay that refuses every token refuses the right one too.
    relay->setFault(RelayFault::RefuseTokens);
    auto* owner2 = make<SessionOwner>();
    P2PCERelayUdpMedia* s2 = session(m, owner2, kToken);
    ASSERT_TRUE(runOn(m, [s2] { s2->allocate(); }));
    ASSERT_TRUE(owner2->waitEvents(1));
    EXPECT_EQ(owner2->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_FAILURE});
}

TEST_F(RelayServiceTest, ASilentRelayGetsFourRequestsAndALateAnswerEndsThem) {
    P2PCENetManager& m = newManager();
    relay->setFault(RelayFault::Silent);
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = session(m, owner, kToken);
    ASSERT_TRUE(runOn(m, [s] { s->allocate(); }));
    for (int tries = 1; tries <= 4; ++tries) {
        ASSERT_TRUE(waitRequests(zturn::OpenSessionMsg, tries));
        // Pins the repeat to the exact millisecond: at 999 ms the count still equals tries, and
        // the one further millisecond below sends the next request or, after the fourth, ends the
        // step.
        advanceMs(999);
        ASSERT_TRUE(syncCycle(m));
        EXPECT_EQ(relay->requestCount(zturn::OpenSessionMsg), tries);
        advanceMs(1);
    }
    ASSERT_TRUE(owner->waitEvents(1));
    EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_FAILURE});
    EXPECT_EQ(relay->requestCount(zturn::OpenSessionMsg), 4);

    // The second try is answered: one success, no further request.
    auto* owner2 = make<SessionOwner>();
    P2PCERelayUdpMedia* s2 = session(m, owner2, kToken);
    ASSERT_TRUE(runOn(m, [s2] { s2->allocate(); }));
    // The count still holds the first session's four requests, so the fifth is this session's
    // first try.
    ASSERT_TRUE(waitRequests(zturn::OpenSessionMsg, 5));
    // Changed only after the fifth request was counted, so that one goes unanswered. The repeat
    // 1000 ms later is the sixth request and gets the answer.
    relay->setFault(RelayFault::None);
    advanceMs(1000);
    ASSERT_TRUE(owner2->waitEvents(1));
    // Time enough for the third and fourth tries, had the answer not ended them.
    advanceMs(3000);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_EQ(owner2->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_SUCCESS});
    EXPECT_EQ(relay->requestCount(zturn::OpenSessionMsg), 6);
}

TEST_F(RelayServiceTest, ATruncatedAnswerFailsTheStep) {
    P2PCENetManager& m = newManager();
    relay->setFault(RelayFault::Truncated);
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = session(m, owner, kToken);
    ASSERT_TRUE(runOn(m, [s] { s->allocate(); }));
    // The clock has not moved, so the failure comes from the cut answer itself and not from
    // repeats running out.
    ASSERT_TRUE(owner->waitEvents(1));
    EXPECT_EQ(owner->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_FAILURE});
    EXPECT_EQ(s->sessionState(), P2PCERelayMedia::OPEN_SESSION_FAILED);
}

TEST_F(RelayServiceTest, ARemoteAssociateReachesThePeerAndAReconnectMovesIt) {
    P2PCENetManager& m = newManager();
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = opened(m, owner);
    // A bare socket that knows nothing of the relay, so what it receives is exactly what the relay
    // passes on.
    RawPeer peer;
    P2PCEConnectInfo_ remote = candidate(peer.port(), "peer");
    // Makes connect(&remote) ask the relay to reach this address, where a joiner's connect()
    // without an argument joins an existing session.
    remote.relayInfo = RRT_RemoteAssociate;
    ASSERT_TRUE(runOn(m, [&] { s->connect(&remote); }));
    ASSERT_TRUE(owner->waitEvents(2));
    EXPECT_EQ(owner->eventsNow()[1], P2PCERelayMedia::CONNECT_SUCCESS);

    int sent = 0;
    ASSERT_TRUE(runOn(m, [&] { sent = s->write("\x80\x01media", 7); }));
    std::string got;
    znet::socket::NetAddr from;
    ASSERT_TRUE(peer.receive(got, &from));
    EXPECT_EQ(got, "\x80\x01media");
    // The packet came from the relay's port, so it was relayed and not sent straight from the
    // session. The reply goes back to that same address.
    EXPECT_EQ(from.port, relay->relayPort());
    // The literal is split because a hex escape takes in each hex digit that follows: "\x02back"
    // would read b, a and c as part of the number.
    ASSERT_TRUE(
        peer.send("\x80\x02"
                  "back",
                  from));
    ASSERT_TRUE(owner->waitMedia(1));
    EXPECT_EQ(owner->mediaNow(), std::vector<std::string>{"\x80\x02"
                                                          "back"});

    // The peer moved: three re-connects, 0, 50 and 150 ms after the call,
    // success at once.
    RawPeer moved;
    remote.port = moved.port();
    ASSERT_TRUE(runOn(m, [&] { s->connect(&remote); }));
    ASSERT_TRUE(owner->waitEvents(3));
    EXPECT_EQ(owner->eventsNow()[2], P2PCERelayMedia::CONNECT_SUCCESS);
    ASSERT_TRUE(waitRequests(zturn::ReconnectSendRequestMsg, 1));
    // Steps to either side of the second re-connect: none at 49 ms, one at 50 ms. The 100 ms
    // further on bring the third at 150 ms, and the last second shows there is no fourth.
    advanceMs(49);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_EQ(relay->requestCount(zturn::ReconnectSendRequestMsg), 1);
    advanceMs(1);
    ASSERT_TRUE(waitRequests(zturn::ReconnectSendRequestMsg, 2));
    advanceMs(100);
    ASSERT_TRUE(waitRequests(zturn::ReconnectSendRequestMsg, 3));
    advanceMs(1000);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_EQ(relay->requestCount(zturn::ReconnectSendRequestMsg), 3);
    // Still the one from the first connect(): moving the peer uses its own request type and does
    // not ask for the association again.
    EXPECT_EQ(relay->requestCount(zturn::SendRequestMsg), 1);
    ASSERT_TRUE(runOn(m, [&] {
        sent = s->write(
            "\x80\x03"
            "again",
            7);
    }));
    ASSERT_TRUE(moved.receive(got));
    EXPECT_EQ(got,
              "\x80\x03"
              "again");
    // The old address gets nothing after the move, so media goes to one peer at a time.
    EXPECT_TRUE(peer.idle());
    EXPECT_EQ(owner->mediaNow().size(), 1u);
}

// A session's client releases it on the relay as it closes, whether the
// opener or the member that joined closes first, so that a user's calls one
// after another, more than her bound of sessions while no time passes,
// each find room: an ended call's session does not wait to idle out.
TEST_F(RelayServiceTest, AClosedSessionIsReleasedOnTheRelayAtOnce) {
    P2PCENetManager& m = newManager();
    // One token serves both ends of each call, so the sessions all count against the same user's
    // bound.
    const std::string token =
        network::userRelayToken(kToken, "alice",
                                os::Clock::shared().wallNow() + std::chrono::hours(1))
            .value_or("");
    // Two calls more than the default bound, which the fixture leaves unchanged. If ended sessions
    // stayed on the relay, the call after the bound was used up would fail to allocate.
    const int calls = static_cast<int>(network::RelaySettings{}.sessionsPerUser) + 2;
    int releases = 0;
    for (int call = 0; call < calls; ++call) {
        SCOPED_TRACE(call);
        auto* ownerA = make<SessionOwner>();
        P2PCERelayUdpMedia* a = session(m, ownerA, token);
        ASSERT_TRUE(runOn(m, [a] { a->allocate(); }));
        ASSERT_TRUE(ownerA->waitEvents(1));
        ASSERT_EQ(ownerA->eventsNow(), std::vector<int>{P2PCERelayMedia::ALLOCATE_SUCCESS});
        auto* ownerB = make<SessionOwner>();
        P2PCERelayUdpMedia* b = session(m, ownerB, token, a->getPortInfo().sessionID);
        ASSERT_TRUE(runOn(m, [b] { b->connect(); }));
        ASSERT_TRUE(ownerB->waitEvents(1));
        ASSERT_EQ(ownerB->eventsNow(), std::vector<int>{P2PCERelayMedia::CONNECT_SUCCESS});
        // The joiner shares the opener's session and does not count as a second one.
        EXPECT_EQ(relay->sessionCount(), 1u);
        // The opener's release ends the session; the joiner's takes the
        // joiner out and leaves it to the opener. A second close sends
        // nothing more.
        const bool openerFirst = call % 2 == 0;
        P2PCERelayUdpMedia* first = openerFirst ? a : b;
        P2PCERelayUdpMedia* second = openerFirst ? b : a;
        ASSERT_TRUE(runOn(m, [first] {
            first->close();
            first->close();
        }));
        ASSERT_TRUE(waitRequests(zturn::ReleaseSessionMsg, ++releases));
        EXPECT_EQ(relay->sessionCount(), openerFirst ? 0u : 1u);
        // The second end sends its release even when the opener has already ended the session, so
        // each call adds exactly two requests.
        ASSERT_TRUE(runOn(m, [second] { second->close(); }));
        ASSERT_TRUE(waitRequests(zturn::ReleaseSessionMsg, ++releases));
        EXPECT_EQ(relay->sessionCount(), 0u);
    }
    ASSERT_TRUE(syncCycle(m));
    // The waits in the loop accept more requests than asked for. This equality is what shows that
    // the repeated close sent nothing.
    EXPECT_EQ(relay->requestCount(zturn::ReleaseSessionMsg), 2 * calls);
    EXPECT_EQ(count(token), 0);
}

// A session whose request never went out, or whose opening was refused,
// has nothing to release.
TEST_F(RelayServiceTest, ASessionNeverOpenedReleasesNothing) {
    P2PCENetManager& m = newManager();
    auto* idle = make<SessionOwner>();
    P2PCERelayUdpMedia* unused = session(m, idle, kToken);
    auto* refusedOwner = make<SessionOwner>();
    P2PCERelayUdpMedia* refused = session(m, refusedOwner, "token-B");
    ASSERT_TRUE(runOn(m, [refused] { refused->allocate(); }));
    ASSERT_TRUE(refusedOwner->waitEvents(1));
    ASSERT_TRUE(runOn(m, [&] {
        unused->close();
        refused->close();
    }));
    // A request sent after them is seen once they would have been.
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = opened(m, owner);
    ASSERT_TRUE(runOn(m, [s] { s->close(); }));
    ASSERT_TRUE(waitRequests(zturn::ReleaseSessionMsg, 1));
    // The single release belongs to the session that was opened, which leaves none for the two
    // closed before it.
    EXPECT_EQ(relay->requestCount(zturn::ReleaseSessionMsg), 1);
}

TEST_F(RelayServiceTest, ARemoteAssociateNeedsADottedPeerAddress) {
    P2PCENetManager& m = newManager();
    auto* owner = make<SessionOwner>();
    P2PCERelayUdpMedia* s = opened(m, owner);
    // A host name stands where the address should be. The step fails at once, and the relay is
    // never asked to send to it.
    P2PCEConnectInfo_ remote = candidate(4000, "peer", "", PCT_localUdp, "peer.example");
    remote.relayInfo = RRT_RemoteAssociate;
    ASSERT_TRUE(runOn(m, [&] { s->connect(&remote); }));
    ASSERT_TRUE(owner->waitEvents(2));
    EXPECT_EQ(owner->eventsNow()[1], P2PCERelayMedia::REMOTE_ASSOCIATE_FAILURE);
    EXPECT_EQ(relay->requestCount(zturn::SendRequestMsg), 0);
}

TEST_F(RelayServiceTest, PortsInUseFailTheSessionOnceBeforeAnyRequest) {
    P2PCENetManager& m = newManager();
    // Occupies the six ports after the relay's own, base to base + 5, and holds them until the
    // test ends.
    const uint16_t base = static_cast<uint16_t>(relay->relayPort() + 1);
    std::vector<std::unique_ptr<RawPeer>> taken;
    for (uint16_t p = base; p < base + 6; ++p) {
        taken.push_back(std::make_unique<RawPeer>(kLoopback, p));
    }
    struct Case {
        bool join;
        int event;
    };
    for (const Case& k : {Case{false, P2PCERelayMedia::ALLOCATE_FAILURE},
                          Case{true, P2PCERelayMedia::REMOTE_ASSOCIATE_FAILURE}}) {
        // The first case starts at base, the second three ports on, where base + 3 to base + 5 are
        // still taken.
        ASSERT_TRUE(P2PCEConfig::instance()->setDefaultInfo(k.join ? base + 3 : base));
        auto* owner = make<SessionOwner>();
        P2PCERelayUdpMedia* s = session(m, owner, kToken, "some-session");
        ASSERT_TRUE(runOn(m, [&] { k.join ? s->connect() : s->allocate(); }));
        ASSERT_TRUE(owner->waitEvents(1));
        // Longer than four tries a second apart, so a repeat or a second failure event would show
        // up by now.
        advanceMs(5000);
        ASSERT_TRUE(syncCycle(m));
        EXPECT_EQ(owner->eventsNow(), std::vector<int>{k.event});
    }
    EXPECT_EQ(relay->requestCount(zturn::OpenSessionMsg), 0);
    EXPECT_EQ(relay->requestCount(zturn::AssociateMsg), 0);
}

class BandwidthTest : public RelayServiceTest {
  protected:
    // Tests that need a certain size call this before they make the detector.
    void setPacketCount(int n) {
        zcl::sys::settings("CallService").SetIntValue("BwTestPacketSize", n);
    }
    // Moves the clock until the detector reported (bounded in real time).
    bool advanceUntilReported(BwRecorder& r, int64_t step) {
        // Each poll moves the clock by another step, so timeouts of unknown length are reached
        // without real waiting. The clock may end up somewhat past the moment of the report.
        return zcltest::eventually([&] {
            advanceMs(step);
            return !r.get().empty();
        });
    }
};

class KnownRateTest : public BandwidthTest {
  protected:
    void SetUp() override {
        // Must come before the base SetUp, which copies the rate into the relay's settings.
        rate = 8192;
        BandwidthTest::SetUp();
    }
};

TEST_F(KnownRateTest, TheFiguresAreTheRelaysRate) {
    // 1024 units of 1024 bytes are 8,388,608 bits. At 8192 kbit/s they take 1.024 s, a whole
    // number of microseconds, so the figures below come out exact with no rounding.
    setPacketCount(1024);
    BwRecorder recorder;
    P2PCEBwDetector detector;
    EXPECT_EQ(detector.packetCount(), 1024);
    ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                static_cast<unsigned short>(relay->bandwidthPort())));
    // The test begins only once the clock moves. CloseEndsOrPreventsTheTest closes before this
    // step and gets no report at all.
    advanceMs(10);
    // The predicate reads results directly, since get() would enter the same signal from inside
    // its own wait.
    ASSERT_TRUE(recorder.signal.wait([&] { return !recorder.results.empty(); }));
    detector.close();
    ASSERT_EQ(recorder.get().size(), 1u);
    EXPECT_TRUE(recorder.get()[0].ok);
    EXPECT_EQ(recorder.get()[0].up, 8192u);
    EXPECT_EQ(recorder.get()[0].down, 8192u);
    // 20 bytes ahead of the units, then 1,048,576 bytes of units.
    EXPECT_EQ(relay->lastUploadBytes(), 20 + 1024 * 1024);
}

TEST_F(BandwidthTest, NoMeasurableTimeIsAFailureNotACrash) {
    // One unit, all of it within one reading of the manual clock.
    setPacketCount(1);
    BwRecorder recorder;
    P2PCEBwDetector detector;
    ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                static_cast<unsigned short>(relay->bandwidthPort())));
    advanceMs(10);
    ASSERT_TRUE(recorder.signal.wait([&] { return !recorder.results.empty(); }));
    detector.close();
    // With both readings equal there is no interval to divide by, so the result is a failure with
    // a rate of 0.
    EXPECT_FALSE(recorder.get()[0].ok);
    EXPECT_EQ(recorder.get()[0].up, 0u);
    EXPECT_EQ(relay->lastUploadBytes(), 20 + 1024);
}

TEST_F(BandwidthTest, ASilentOrTruncatingServerEndsTheTestWithAFailure) {
    for (RelayFault fault : {RelayFault::Silent, RelayFault::Truncated}) {
        relay->setFault(fault);
        BwRecorder recorder;
        P2PCEBwDetector detector;
        ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                    static_cast<unsigned short>(relay->bandwidthPort())));
        advanceMs(10);
        // Half a second per poll carries the silent case to the detector's own timeout. A recorder
        // made anew for each fault keeps the two results apart.
        ASSERT_TRUE(advanceUntilReported(recorder, 500));
        detector.close();
        ASSERT_EQ(recorder.get().size(), 1u);
        EXPECT_FALSE(recorder.get()[0].ok);
    }
}

TEST_F(BandwidthTest, CloseEndsOrPreventsTheTest) {
    {
        BwRecorder recorder;
        P2PCEBwDetector detector;
        ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                    static_cast<unsigned short>(relay->bandwidthPort())));
        // Closed before the clock has moved, so the test never began and its owner hears nothing.
        detector.close();
        EXPECT_TRUE(recorder.get().empty());
    }
    // A silent relay keeps the test waiting for its answer, so that close() finds it half done.
    relay->setFault(RelayFault::Silent);
    BwRecorder recorder;
    P2PCEBwDetector detector;
    ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                static_cast<unsigned short>(relay->bandwidthPort())));
    advanceMs(10);
    ASSERT_TRUE(zcltest::eventually([&] { return relay->uploads() == 1; }));
    detector.close();
    // Read without waiting: the failure must have been delivered by the time close() returns.
    ASSERT_EQ(recorder.get().size(), 1u);
    EXPECT_FALSE(recorder.get()[0].ok);
}

TEST(BandwidthFiguresTest, RatesUseSixtyFourBitsAndRefuseEmptyIntervals) {
    struct Case {
        uint16_t units;
        uint32_t s1, us1, s2, us2;
        int64_t downloadMicros;
        bool ok;
        unsigned int down, up;
    };
    // Row one: 124 units are 1,015,808 bits, which over 0.5 s give 2031 kbit/s down and over 1 s
    // give 1015 up, both rounded down. The next three have an equal, a backward and a zero
    // interval. In the last, 3000 s are 3,000,000,000 microseconds, past a signed 32-bit integer,
    // and 491,520,000 bits over that time give 163.
    const Case cases[] = {
        {124, 10, 0, 11, 0, 500000, true, 2031, 1015},
        {124, 10, 0, 10, 0, 500000, false, 0, 0},
        {124, 11, 0, 10, 0, 500000, false, 0, 0},
        {124, 10, 0, 11, 0, 0, false, 0, 0},
        // More than 262 units and an upload gap past 2,147 s.
        {60000, 0, 0, 3000, 0, 1000000, true, 491520, 163},
    };
    for (const Case& k : cases) {
        // Start at 1 so that a refused case must write 0 itself and cannot pass by leaving them
        // alone.
        unsigned int down = 1;
        unsigned int up = 1;
        EXPECT_EQ(
            P2PCEBwDetector::rates(k.units, k.s1, k.us1, k.s2, k.us2, k.downloadMicros, down, up),
            k.ok);
        EXPECT_EQ(down, k.down);
        EXPECT_EQ(up, k.up);
    }
}

TEST(RelayRequestTest, RequestsAreReadAndMediaIsNot) {
    char buffer[zturn::RequestBufferSize];
    // Holds the buffer's size going in and the request's length coming out, so it is set again
    // before the next request is built.
    unsigned int n = sizeof buffer;
    AttrAddress4 destination{0, 1, 4000, 0x7f000002};
    ASSERT_EQ(
        ZTurnRelyClt::Instance().SendRequest(buffer, n, "tok", 80, destination, "s1", 0, false), 0);
    const auto request = network::readRelayRequest(std::string(buffer, n));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type, zturn::SendRequestMsg);
    EXPECT_EQ(request->token, "tok");
    EXPECT_EQ(request->sessionId, "s1");
    EXPECT_TRUE(request->hasDestination);
    EXPECT_EQ(request->destinationPort, 4000);
    EXPECT_EQ(request->destinationAddress, 0x7f000002u);
    EXPECT_EQ(request->relayPort, 80u);
    // One byte short of its full length, the same request is no longer accepted.
    EXPECT_FALSE(network::readRelayRequest(std::string(buffer, n - 1)));
    EXPECT_FALSE(
        network::readRelayRequest(std::string("\x80\x00\x00\x04", 4) + std::string(20, 0)));
    n = sizeof buffer;
    ASSERT_EQ(ZTurnRelyClt::Instance().ReleaseSession(buffer, n, "tok", "s2", 0), 0);
    const auto release = network::readRelayRequest(std::string(buffer, n));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->type, zturn::ReleaseSessionMsg);
    EXPECT_EQ(release->token, "tok");
    EXPECT_EQ(release->sessionId, "s2");
}

}  // namespace

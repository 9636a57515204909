// NAT-type and pinhole-lifetime measurements against the installed STUN
// servers and a scripted one, and the STUN channel; timers on the manual
// clock.

#include <gtest/gtest.h>

#include <cstring>

#include "sdk/p2p/P2PCEStunChannel.h"
#include "sdk/p2p/P2PCEStunClient.h"
#include "sdk/zcl/sys/clock.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/StunServers.h"

using namespace p2ptest;
using namespace znet::socket;

namespace {

struct Result {
    P2PCENatType_ type = PNT_Blocked;
    std::string address;
    bool ok = false;
    int natCalls = 0;
    unsigned int seconds = 0;
    int pinholeCalls = 0;
    int64_t at = 0;
};

class ResultRecorder : public IP2PCEStunClientCB {
  public:
    void onNatDetected(const P2PCENatType_& type, P2PString address, const bool& ok) override {
        signal.update([&] {
            r.type = type;
            r.address = address;
            r.ok = ok;
            ++r.natCalls;
            r.at = zcl::sys::interval_now();
        });
    }
    void onPinholeDetected(const unsigned int& seconds, const bool& ok) override {
        signal.update([&] {
            r.seconds = seconds;
            r.ok = ok;
            ++r.pinholeCalls;
            r.at = zcl::sys::interval_now();
        });
    }
    Result get() {
        return signal.read([&] { return r; });
    }
    bool done() {
        return signal.read([&] { return r.natCalls + r.pinholeCalls > 0; });
    }
    Signal signal;
    Result r;
};

ScriptedStunServer::Script silent() {
    ScriptedStunServer::Script script;
    script.answerI = false;
    return script;
}

bool eventuallyDetected(ChannelRecorder& recorder) {
    return zcltest::eventually([&] { return !recorder.detected().empty(); });
}

class StunClientTest : public P2PFixture {
  protected:
    // Moves the clock in steps until a result came (bounded in real time).
    // Each step is taken in by the client's manager, and the scripted
    // server, if any, answers what the step sent before the next.
    bool advanceUntilResult(ResultRecorder& recorder, int64_t stepMs, P2PCEStunClient& c,
                            ScriptedStunServer* server = nullptr) {
        const auto limit = std::chrono::steady_clock::now() + 4 * kWatchdog;
        while (std::chrono::steady_clock::now() < limit) {
            if (recorder.done()) {
                return true;
            }
            advanceMs(stepMs);
            if (!syncCycle(*c.networkManager())) {
                return false;
            }
            if (server != nullptr) {
                server->pump();
                if (!syncCycle(*c.networkManager())) {
                    return false;
                }
            }
        }
        return recorder.done();
    }

    // A stand-alone client that takes the mapped address for a foreign one
    // (as behind a NAT) when `behindNat`.
    std::unique_ptr<P2PCEStunClient> client(ResultRecorder& recorder, bool behindNat) {
        P2PCEStunClient::Settings settings;
        if (behindNat) {
            settings.isOwnAddress = [](uint32_t) { return false; };
        }
        auto c = std::make_unique<P2PCEStunClient>(settings);
        bool ok = true;
        c->initialize("", 0, &recorder, ok);
        EXPECT_TRUE(ok);
        return c;
    }
};

TEST_F(StunClientTest, TheDecisionTable) {
    struct Row {
        bool i, nat, ii, iii, same;
        P2PCENatType_ type;
        bool ok;
    };
    const Row rows[] = {
        {false, true, true, true, true, PNT_Error, false},
        {true, false, true, false, true, PNT_None, true},
        {true, false, false, true, true, PNT_SymmetricFirewall, true},
        {true, true, true, false, false, PNT_FullCone, true},
        {true, true, false, true, false, PNT_RestrictedCone, true},
        {true, true, false, false, true, PNT_PortRestrictedCone, true},
        {true, true, false, false, false, PNT_Symmetric, true},
    };
    for (const Row& r : rows) {
        bool ok = !r.ok;
        EXPECT_EQ(P2PCEStunClient::decideNatType(r.i, r.nat, r.ii, r.iii, r.same, ok), r.type);
        EXPECT_EQ(ok, r.ok);
    }
}

TEST_F(StunClientTest, TheRealServerSeesAnOpenAddress) {
    StundServer server;
    ASSERT_TRUE(server.ready());
    ResultRecorder recorder;
    auto c = client(recorder, false);
    bool ok = true;
    c->detectNATType("127.0.0.1:" + std::to_string(server.port()), ok);
    ASSERT_TRUE(advanceUntilResult(recorder, 10, *c));
    const Result r = recorder.get();
    EXPECT_EQ(r.type, PNT_None);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.address.rfind("127.0.0.1:", 0), 0u) << r.address;
    c->close();
    EXPECT_EQ(recorder.get().natCalls, 1);
}

TEST_F(StunClientTest, TheScriptedServerAnswersAsEachNat) {
    struct Case {
        bool ii, iii, i2Same;
        P2PCENatType_ type;
    };
    const Case cases[] = {
        {true, false, true, PNT_FullCone},
        {false, true, true, PNT_RestrictedCone},
        {false, false, true, PNT_PortRestrictedCone},
        {false, false, false, PNT_Symmetric},
    };
    for (const Case& k : cases) {
        ScriptedStunServer server;
        ScriptedStunServer::Script script;
        script.answerII = k.ii;
        script.answerIII = k.iii;
        // The mapping a NAT would show; the loop-back test goes there and is
        // lost, as through a NAT without hairpinning.
        script.mapped = {40000, kLoopback};
        script.mappedI2 = k.i2Same ? script.mapped : p2p_stun::StunAddress4{40001, kLoopback};
        server.setScript(script);
        ResultRecorder recorder;
        auto c = client(recorder, true);
        bool ok = true;
        c->detectNATType(server.serverText(), ok);
        ASSERT_TRUE(advanceUntilResult(recorder, 50, *c, &server)) << k.type;
        const Result r = recorder.get();
        EXPECT_EQ(r.type, k.type);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.address, "127.0.0.1:40000");
        c->close();
    }
}

TEST_F(StunClientTest, WithoutAnswerTheTestsEndInAnErrorAtTheirSchedule) {
    ScriptedStunServer server;
    server.setScript(silent());
    ResultRecorder recorder;
    auto c = client(recorder, true);
    bool ok = true;
    const int64_t start = zcl::sys::interval_now();
    c->detectNATType(server.serverText(), ok);
    // The first request at the start (the network thread's next pass), then
    // passes 100, 200, 400, 800 ms and 1.6 s apart.
    const int64_t gaps[] = {0, 100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600};
    int64_t expected = start;
    for (size_t i = 0; i < std::size(gaps); ++i) {
        advanceMs(gaps[i]);
        expected += gaps[i];
        ASSERT_TRUE(server.waitArrivals(1, i + 1)) << i;
        EXPECT_EQ(server.arrivals(1)[i], expected) << i;
    }
    advanceMs(1600);
    ASSERT_TRUE(recorder.signal.wait([&] { return recorder.r.natCalls > 0; }));
    const Result r = recorder.get();
    EXPECT_EQ(r.type, PNT_Error);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.address, "0.0.0.0:0");
    EXPECT_EQ(r.at - start, 11100);
    c->close();
}

TEST_F(StunClientTest, AForgedAnswerFromElsewhereCountsForNothing) {
    ScriptedStunServer server;
    server.setScript(silent());
    ResultRecorder recorder;
    auto c = client(recorder, true);
    bool ok = true;
    c->detectNATType(server.serverText(), ok);
    advanceMs(10);
    ASSERT_TRUE(server.waitArrivals(1, 1));
    const NetAddr victim = server.lastSender(1);
    // An answer naming test I by its first byte only, and one with no id
    // this client sent, from a port that is not the server's.
    RawPeer forger;
    p2p_stun::StunMessage forged{};
    forged.msgHdr.msgType = p2p_stun::BindResponseMsg;
    forged.msgHdr.id[0] = 1;
    forged.hasMappedAddress = true;
    forged.mappedAddress.family = 1;
    forged.mappedAddress.ipv4 = {1234, kLoopback};
    char buffer[256];
    const unsigned int n = p2p_stun::stunEncodeMessage(forged, buffer, sizeof buffer,
                                                       p2p_stun::StunAtrString{}, false);
    forger.send(std::string(buffer, n), victim);
    server.sendFromPrimary(std::string(buffer, n), victim);
    ASSERT_TRUE(advanceUntilResult(recorder, 100, *c, &server));
    EXPECT_EQ(recorder.get().type, PNT_Error);
    c->close();
}

TEST_F(StunClientTest, APinholeIsMeasuredOverUdpByItsIdleLimit) {
    struct Case {
        unsigned int initial, maximum, step;
        int64_t idleLimitMs;
        unsigned int seconds;
    };
    const Case cases[] = {
        // Each answer tells of the idle wait before its request; the
        // report is the wait in force when an answer was missing, less a
        // step.
        {60, 300, 60, 1000000, 300},  // every wait answered
        {60, 150, 60, 100000, 120},   // after 120 s no answer, noticed in the 150 s wait
        {60, 300, 60, 90000, 120},    // after 120 s no answer, noticed in the 180 s wait
        {60, 300, 60, 30000, 60},     // after 60 s no answer
    };
    for (const Case& k : cases) {
        PinholeServer server(k.idleLimitMs);
        ResultRecorder recorder;
        auto c = client(recorder, false);
        bool ok = true;
        c->detectPinholeDuration(k.initial, k.maximum, k.step, "127.0.0.1", server.port(), true,
                                 ok);
        ASSERT_TRUE(ok);
        advanceMs(10);
        unsigned int wait = k.initial;
        for (size_t sent = 1;; ++sent) {
            // The server has answered (or not) and the client has read what
            // came, before the wait runs out.
            ASSERT_TRUE(server.waitReceived(sent));
            ASSERT_TRUE(syncCycle(*c->networkManager()));
            advanceMs(static_cast<int64_t>(wait) * 1000);
            wait = std::min(wait + k.step, k.maximum);
            ASSERT_TRUE(
                zcltest::eventually([&] { return recorder.done() || server.received() > sent; }));
            if (recorder.done()) {
                break;
            }
        }
        const Result r = recorder.get();
        EXPECT_EQ(r.seconds, k.seconds);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.pinholeCalls, 1);
        c->close();
    }
}

TEST_F(StunClientTest, APinholeOverTcpEndsWhenTheConnectionIsDropped) {
    // Requests after 1 s of idle are answered; after 2 s the connection is
    // gone: the wait in force, less a step.
    TcpPinholeServer server(1500);
    ResultRecorder recorder;
    auto c = client(recorder, false);
    bool ok = true;
    c->detectPinholeDuration(1, 3, 1, "127.0.0.1", server.port(), false, ok);
    ASSERT_TRUE(ok);
    advanceMs(10);
    for (int64_t wait : {1000, 2000}) {
        ASSERT_TRUE(server.waitHandled(static_cast<size_t>(wait / 1000)));
        ASSERT_TRUE(syncCycle(*c->networkManager()));
        EXPECT_EQ(recorder.get().pinholeCalls, 0);
        advanceMs(wait);
    }
    ASSERT_TRUE(server.waitHandled(3));
    ASSERT_TRUE(recorder.signal.wait([&] { return recorder.r.pinholeCalls > 0; }));
    const Result r = recorder.get();
    EXPECT_EQ(r.seconds, 2u);
    EXPECT_TRUE(r.ok);
    c->close();
}

TEST_F(StunClientTest, APinholeToTheRealServerLastsTheMaximum) {
    CoturnServer server;
    ASSERT_TRUE(server.ready());
    UdpForwarder path(server.port());
    ResultRecorder recorder;
    auto c = client(recorder, false);
    bool ok = true;
    c->detectPinholeDuration(1, 3, 1, "127.0.0.1", path.port(), true, ok);
    ASSERT_TRUE(ok);
    // Waits of 1, 2 and 3 s, each answered before it runs out.
    advanceMs(10);
    for (int64_t wait : {1000, 2000, 3000}) {
        ASSERT_TRUE(path.exchange());
        ASSERT_TRUE(syncCycle(*c->networkManager()));
        advanceMs(wait);
    }
    ASSERT_TRUE(recorder.signal.wait([&] { return recorder.r.pinholeCalls > 0; }));
    const Result r = recorder.get();
    EXPECT_EQ(r.seconds, 3u);
    EXPECT_TRUE(r.ok);
    c->close();
}

TEST_F(StunClientTest, APinholeWithoutServerFailsAtOnce) {
    ResultRecorder recorder;
    auto c = client(recorder, false);
    bool ok = true;
    c->detectPinholeDuration(60, 300, 60, "", 3478, true, ok);
    advanceMs(10);
    ASSERT_TRUE(recorder.signal.wait([&] { return recorder.r.pinholeCalls > 0; }));
    EXPECT_EQ(recorder.get().seconds, 300u);
    EXPECT_FALSE(recorder.get().ok);
    c->close();
    // Without a callback nothing starts.
    P2PCEStunClient idle;
    ok = true;
    idle.detectPinholeDuration(60, 300, 60, "127.0.0.1", 3478, true, ok);
    EXPECT_FALSE(ok);
}

class StunChannelTest : public ChannelFixture {
  protected:
    P2PCEStunChannel* stunChannel(P2PCENetManager& m, ChannelRecorder* recorder,
                                  const std::string& server, uint16_t port) {
        P2PCEChannel_ d;
        d.channelType = PCT_Stun;
        d.host = server;
        d.port = port;
        d.auth.tid = "tid1";
        d.auth.password = "key-1";
        P2PCEConnectInfo_ local = candidate(0, "", "", PCT_Stun, "127.0.0.1");
        return make<P2PCEStunChannel>(&d, &local, 2, recorder, &m);
    }
};

TEST_F(StunChannelTest, TheCandidateIsTheMappedAddressUnlessItIsTheLocalOne) {
    // The real server maps the channel to its own address: no candidate of
    // its own.
    StundServer real;
    ASSERT_TRUE(real.ready());
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    P2PCEStunChannel* c = stunChannel(m, recorder, "127.0.0.1", real.port());
    ASSERT_TRUE(runOn(m, [c] { c->detectConnectionInfo(); }));
    advanceMs(10);
    ASSERT_TRUE(eventuallyDetected(*recorder));
    ASSERT_EQ(recorder->detected(), std::vector<bool>{false});

    // Behind a NAT the candidate is the mapping, with the channel's ids.
    ScriptedStunServer nat;
    ScriptedStunServer::Script script;
    script.mapped = {41000, kLoopback2};
    nat.setScript(script);
    auto* recorder2 = make<ChannelRecorder>();
    P2PCEStunChannel* c2 = stunChannel(m, recorder2, "127.0.0.1", nat.port());
    ASSERT_TRUE(runOn(m, [c2] { c2->detectConnectionInfo(); }));
    advanceMs(10);
    ASSERT_TRUE(nat.waitArrivals(1, 1));
    ASSERT_TRUE(eventuallyDetected(*recorder2));
    ASSERT_EQ(recorder2->detected(), std::vector<bool>{true});
    P2PCEConnectInfo_ reflexive;
    ASSERT_TRUE(runOn(m, [&] { reflexive = c2->reflexiveCandidate(); }));
    EXPECT_EQ(reflexive.host, "127.0.0.2");
    EXPECT_EQ(reflexive.port, 41000);
    EXPECT_EQ(reflexive.tid, "tid1");
    EXPECT_EQ(reflexive.password, "key-1");
    EXPECT_EQ(c2->getLocalConnectInfo().host, "127.0.0.1");
}

// A channel's detection runs on its network thread: the first request is
// on its way to the server before that turn of the thread ends, with no
// pass of the thread (nor timer) between.
TEST_F(StunChannelTest, TheFirstRequestGoesOutInTheTurnThatStartsTheDetection) {
    ScriptedStunServer server;
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    P2PCEStunChannel* c = stunChannel(m, recorder, "127.0.0.1", server.port());
    size_t arrived = 0;
    ASSERT_TRUE(runOn(m, [&] {
        c->detectConnectionInfo();
        server.pump();
        arrived = server.arrivals(1).size();
    }));
    EXPECT_EQ(arrived, 1u);
    ASSERT_TRUE(eventuallyDetected(*recorder));
    EXPECT_EQ(recorder->detected(), std::vector<bool>{false});
    ASSERT_TRUE(runOn(m, [c] { c->close(); }));
}

TEST_F(StunChannelTest, ASilentServerFailsTheCandidateAfterThreeSends) {
    ScriptedStunServer server;
    server.setScript(silent());
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    P2PCEStunChannel* c = stunChannel(m, recorder, "127.0.0.1", server.port());
    const int64_t start = zcl::sys::interval_now();
    ASSERT_TRUE(runOn(m, [c] { c->detectConnectionInfo(); }));
    // Sends at 0, 100 and 300 ms; the failure at 700 ms.
    for (int64_t gap : {0, 100, 200}) {
        advanceMs(gap);
        ASSERT_TRUE(server.waitArrivals(1, server.arrivals(1).size() + 1));
    }
    EXPECT_EQ(server.arrivals(1), (std::vector<int64_t>{start, start + 100, start + 300}));
    advanceMs(399);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_TRUE(recorder->detected().empty());
    advanceMs(1);
    ASSERT_TRUE(eventuallyDetected(*recorder));
    EXPECT_EQ(recorder->detected(), std::vector<bool>{false});
    // The socket is the channel's again.
    ASSERT_TRUE(runOn(m, [c] { c->close(); }));
}

TEST_F(StunChannelTest, AServerPortThatRefusesFailsTheCandidateWithoutRepeats) {
    // Nothing listens there: the refusal of the first request is the
    // answer, and the clock need not reach the first repeat.
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    P2PCEStunChannel* c = stunChannel(m, recorder, "127.0.0.1", freePort());
    ASSERT_TRUE(runOn(m, [c] { c->detectConnectionInfo(); }));
    advanceMs(10);
    ASSERT_TRUE(eventuallyDetected(*recorder));
    EXPECT_EQ(recorder->detected(), std::vector<bool>{false});
    // The channel's socket is still polled: it hears a peer's datagram.
    RawPeer peer;
    ASSERT_TRUE(peer.send("x", loopback(c->getLocalConnectInfo().port)));
    ASSERT_TRUE(syncCycle(m));
    ASSERT_TRUE(runOn(m, [c] { c->close(); }));
}

}  // namespace

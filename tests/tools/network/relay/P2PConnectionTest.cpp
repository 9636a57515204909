// Two peer-to-peer connections on the loopback network, a caller and a
// callee, reaching each other over each kind of path: local UDP, a
// STUN-derived candidate, the relay of the network stand-in over UDP and
// over TCP, directly or through the installed HTTP and SOCKS proxies; and
// what each end does when the path it uses dies. Timers run on the manual
// clock; the candidates go from one end to the other as the media
// transport would pass them (the caller's first relay candidate reaches the
// callee as a relay candidate to join). Closed, the ends leave no session
// open on the relay.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sdk/p2p/P2PCEChannelMgr.h"
#include "sdk/p2p/P2PCEConnection.h"
#include "sdk/p2p/ZTurn.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/ProxyServers.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tools/network/relay/RelayService.h"

using namespace p2ptest;
using network::RelayService;

namespace {

constexpr char kCallToken[] = "token-of-the-call";
// How often a connecting channel repeats its check.
constexpr int kCheckIntervalMs = 500;

struct Status {
    int index;
    P2PCEChannelType type;
    bool success;
    bool active;
    bool operator==(const Status& o) const {
        return index == o.index && type == o.type && success == o.success && active == o.active;
    }
};

// What one connection tells its owner.
class ConnectionListener : public IP2PCEConnectionCB {
  public:
    void onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) override {
        signal.update([&] {
            localResults.push_back(result);
            if (list != nullptr) {
                candidates = *list;
            }
        });
    }
    void onConnect(const int& result) override {
        signal.update([&] { connects.push_back(result); });
    }
    void onDataRcvd(char const* data, int length) override {
        signal.update([&] { data_.insert(std::string(data, static_cast<size_t>(length))); });
    }
    void channelStatus(const int& index, const P2PCEChannelType& type, bool success,
                       bool active) override {
        signal.update([&] { statuses.push_back({index, type, success, active}); });
    }
    bool hasData(const std::string& packet) {
        return signal.read([&] { return data_.count(packet) != 0; });
    }
    std::vector<Status> statusesNow() {
        return signal.read([&] { return statuses; });
    }
    std::vector<int> connectsNow() {
        return signal.read([&] { return connects; });
    }
    Signal signal;
    std::vector<int> localResults;
    P2PCEConnectInfoList candidates;
    std::vector<int> connects;
    std::set<std::string> data_;
    std::vector<Status> statuses;
};

P2PCEChannel_ localUdp() {
    P2PCEChannel_ d;
    d.channelType = PCT_localUdp;
    d.localHost = "127.0.0.1";
    return d;
}

class P2PConnectionTest : public P2PFixture {
  protected:
    void SetUp() override {
        P2PFixture::SetUp();
        // Everything is logged: no secret may show up in it.
        configureLog(1, 1, 1 << 26);
        network::RelaySettings settings;
        settings.tokens = {kCallToken};
        relay = std::make_unique<RelayService>(nullptr, settings);
        std::string error;
        ASSERT_TRUE(relay->start(&error)) << error;
    }
    void TearDown() override {
        for (auto& c : connections) {
            c->close();
        }
        connections.clear();
        shutdownManagers();
        relay->stop();
        P2PFixture::TearDown();
    }

    // A relay descriptor: the relay's TCP port as the server port, its UDP
    // port as the local port of a session opened on it.
    P2PCEChannel_ relayChannel(RelayRequestType relayInfo, int proxyType = 0,
                               uint16_t proxyPort = 0, const std::string& user = "",
                               const std::string& password = "") {
        P2PCEChannel_ d;
        d.channelType = PCT_RelayTcp;
        d.host = "127.0.0.1";
        d.port = static_cast<uint16_t>(relay->relayTcpPort());
        d.localPort = static_cast<uint16_t>(relay->relayPort());
        d.relayInfo = relayInfo;
        d.auth.token = kCallToken;
        d.proxy.type = proxyType;
        d.proxy.host = "127.0.0.1";
        d.proxy.port = proxyPort;
        d.proxy.user = user;
        d.proxy.password = password;
        return d;
    }

    // Every timer due on the connection's thread has fired.
    static void settle(P2PCEConnection* c) {
        ASSERT_TRUE(syncCycle(*c->channelManager()->networkManager()));
        ASSERT_TRUE(syncCycle(*c->channelManager()->networkManager()));
    }

    // Whether every channel of the connection that is still detecting
    // waits on the connection's timers alone. Only the STUN client steps
    // on timers (its passes and repeats); every other kind waits on what a
    // server answers (the relay, a proxy in a process of its own), which
    // moving the clock does not hasten but may overtake.
    static bool waitsOnTimersOnly(P2PCEConnection* c) {
        const std::vector<int> statuses = c->channelManager()->channelStatuses();
        const std::vector<P2PCEChannelType_> kinds = c->channelManager()->channelKinds();
        for (size_t i = 0; i < statuses.size() && i < kinds.size(); ++i) {
            if (statuses[i] == ChannelConnection_::DETECTING && kinds[i] != PCT_Stun) {
                return false;
            }
        }
        return true;
    }

    // A connection that has detected its candidates; `pump` serves a peer
    // the test plays while the clock moves on in 10 ms steps. A step is
    // taken only once the connection waits on its timers alone (its
    // request carried out, the peer's answers taken in, no server's answer
    // outstanding), however long the servers' real traffic takes, up to
    // the watchdog, which fails the test.
    P2PCEConnection* detected(ConnectionListener* l, const P2PCEChannelList& list,
                              const std::function<void()>& pump = {}) {
        connections.push_back(std::make_unique<P2PCEConnection>());
        P2PCEConnection* c = connections.back().get();
        bool ok = true;
        c->setListener(l);
        c->initConnection(&list, ok);
        c->setContentType(1);
        c->localConnectInfo(10, ok);
        EXPECT_TRUE(ok);
        auto done = [&] { return !l->localResults.empty(); };
        for (int i = 0; i < 50 && !l->signal.read(done); ++i) {
            advanceMs(10);
            settle(c);
            if (pump) {
                pump();
                settle(c);
            }
            if (!zcltest::eventually(
                    [&] { return l->signal.read(done) || waitsOnTimersOnly(c); })) {
                ADD_FAILURE() << "a channel still waits on its server";
                break;
            }
        }
        EXPECT_TRUE(l->signal.wait(done));
        return c;
    }

    // The caller's candidates as the callee receives them, and back.
    static P2PCEConnectInfoList forCallee(const P2PCEConnectInfoList& callerList) {
        P2PCEConnectInfoList out;
        bool relayTaken = false;
        for (P2PCEConnectInfo_ c : callerList) {
            const bool relay = c.channelType == PCT_RelayTcp || c.channelType == PCT_RelayUdp;
            if (relay && relayTaken) {
                continue;
            }
            if (relay) {
                relayTaken = true;
                c.channelType = PCT_RelayTcp;
                c.relayInfo = RRT_Join;
            }
            out.push_back(c);
        }
        return out;
    }
    static P2PCEConnectInfoList forCaller(const P2PCEConnectInfoList& calleeList) {
        P2PCEConnectInfoList out;
        for (P2PCEConnectInfo_ c : calleeList) {
            if (c.channelType == PCT_RelayTcp || c.channelType == PCT_RelayUdp) {
                c.channelType = PCT_RelayTcp;
                c.relayInfo = RRT_None;
            }
            out.push_back(c);
        }
        return out;
    }

    // Both ends connect. The clock moves only to start the checks, and then
    // one check interval at a time (a retry) while an end has not reported:
    // each step waits for both connect reports, however long the paths'
    // real traffic takes (proxies and the relay run on threads of their
    // own), up to the watchdog. Nineteen intervals stay within the ends'
    // connect time-out.
    void connectBoth(P2PCEConnection* a, ConnectionListener* la, P2PCEConnection* b,
                     ConnectionListener* lb) {
        const P2PCEConnectInfoList toB = forCallee(la->candidates);
        const P2PCEConnectInfoList toA = forCaller(lb->candidates);
        bool ok = true;
        a->connect(&toA, 10, true, ok);
        b->connect(&toB, 10, true, ok);
        ASSERT_TRUE(ok);
        const auto reported = [](ConnectionListener* l) {
            return l->signal.wait([&] { return !l->connects.empty(); });
        };
        for (int i = 0; i < 20; ++i) {
            advanceMs(i == 0 ? 10 : kCheckIntervalMs);
            settle(a);
            settle(b);
            const bool first = reported(la);
            if (reported(lb) && first) {
                break;
            }
        }
        ASSERT_EQ(la->connectsNow(), std::vector<int>{1});
        ASSERT_EQ(lb->connectsNow(), std::vector<int>{1});
    }

    // Packets both ways through the active channels.
    void exchange(P2PCEConnection* a, ConnectionListener* la, P2PCEConnection* b,
                  ConnectionListener* lb, const std::string& tag) {
        for (int i = 0; i < 5; ++i) {
            const std::string toB = "\x80 " + tag + " a->b " + std::to_string(i);
            const std::string toA = "\x80 " + tag + " b->a " + std::to_string(i);
            EXPECT_EQ(a->write(toB.data(), static_cast<int>(toB.size())),
                      static_cast<int>(toB.size()));
            EXPECT_EQ(b->write(toA.data(), static_cast<int>(toA.size())),
                      static_cast<int>(toA.size()));
            EXPECT_TRUE(zcltest::eventually([&] { return lb->hasData(toB) && la->hasData(toA); }))
                << toB;
        }
    }

    // The kind of the channel a connection made active last, once each of
    // its channels that was connecting has made its connect report (a
    // channel of a lower index that connects later takes over; the reports
    // follow onConnect on the connection's thread).
    static P2PCEChannelType activeKind(P2PCEConnection* c, ConnectionListener* l) {
        const std::vector<int> channels = c->channelManager()->channelStatuses();
        std::set<int> connecting;
        for (size_t i = 0; i < channels.size(); ++i) {
            if (channels[i] == ChannelConnection_::AVAILABLE) {
                connecting.insert(static_cast<int>(i));
            }
        }
        EXPECT_TRUE(l->signal.wait([&] {
            std::set<int> heard;
            for (const Status& s : l->statuses) {
                heard.insert(s.index);
            }
            return std::includes(heard.begin(), heard.end(), connecting.begin(), connecting.end());
        }));
        const std::vector<Status> s = l->statusesNow();
        for (auto it = s.rbegin(); it != s.rend(); ++it) {
            if (it->success && it->active) {
                return it->type;
            }
        }
        return static_cast<P2PCEChannelType>(-1);
    }

    std::unique_ptr<RelayService> relay;
    std::vector<std::unique_ptr<P2PCEConnection>> connections;
};

TEST_F(P2PConnectionTest, EachKindOfPathCarriesPacketsBothWays) {
    HttpProxy httpProxy;
    SocksServer socksServer;
    Socks5UserServer userServer("carol", "pa55word");
    ASSERT_TRUE(httpProxy.ready());
    ASSERT_TRUE(socksServer.ready());
    const uint16_t http = httpProxy.port();
    const uint16_t socks = socksServer.port();

    struct Case {
        const char* name;
        P2PCEChannelList caller;
        P2PCEChannelList callee;
        P2PCEChannelType calleePath;
    };
    const Case cases[] = {
        {"local UDP", {localUdp()}, {localUdp()}, PCT_localUdp},
        {"relay over UDP", {relayChannel(RRT_OpenSession)}, {relayChannel(RRT_None)}, PCT_RelayUdp},
        {"relay over TCP, allocated directly",
         {relayChannel(RRT_OpenSession)},
         {relayChannel(RRT_Allocate)},
         PCT_RelayTcp},
        {"relay over TCP through HTTP CONNECT",
         {relayChannel(RRT_OpenSession)},
         {relayChannel(RRT_None, 3, http)},
         PCT_RelayTcp},
        {"relay over TCP through SOCKS4",
         {relayChannel(RRT_OpenSession)},
         {relayChannel(RRT_None, 1, socks)},
         PCT_RelayTcp},
        {"relay over TCP through SOCKS5",
         {relayChannel(RRT_OpenSession)},
         {relayChannel(RRT_Allocate, 2, socks)},
         PCT_RelayTcp},
        {"relay over TCP through SOCKS5 with a password",
         {relayChannel(RRT_OpenSession)},
         {relayChannel(RRT_None, 2, userServer.port(), "carol", "pa55word")},
         PCT_RelayTcp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* la = make<ConnectionListener>();
        auto* lb = make<ConnectionListener>();
        P2PCEConnection* a = detected(la, c.caller);
        P2PCEConnection* b = detected(lb, c.callee);
        ASSERT_EQ(la->localResults, std::vector<int>{1});
        ASSERT_EQ(lb->localResults, std::vector<int>{1});
        connectBoth(a, la, b, lb);
        EXPECT_EQ(activeKind(b, lb), c.calleePath);
        exchange(a, la, b, lb, c.name);
        a->close();
        b->close();
        // Closed, the two ends hold no session on the relay any more.
        EXPECT_TRUE(zcltest::eventually([&] { return relay->sessionCount() == 0; }))
            << relay->sessionCount() << " relay sessions outlived the connections";
    }
    EXPECT_EQ(userServer.accepted(), 1);
    EXPECT_EQ(count("pa55word"), 0);
    EXPECT_EQ(count(kCallToken), 0);
}

TEST_F(P2PConnectionTest, AStunDerivedCandidateIsReachedThroughItsMapping) {
    // The server maps the caller's socket to 127.0.0.2 (another address
    // of the loopback network, where the socket is bound as well).
    const uint16_t port = freePort();
    ScriptedStunServer nat;
    ScriptedStunServer::Script script;
    script.mapped = {port, kLoopback2};
    nat.setScript(script);
    P2PCEChannel_ stun;
    stun.channelType = PCT_Stun;
    stun.host = "127.0.0.1";
    stun.port = nat.port();
    stun.localHost = "0.0.0.0";
    stun.localPort = port;

    auto* la = make<ConnectionListener>();
    auto* lb = make<ConnectionListener>();
    P2PCEConnection* a = detected(la, {stun}, [&] { nat.pump(); });
    ASSERT_EQ(la->localResults, std::vector<int>{1});
    ASSERT_EQ(la->candidates.size(), 1u);
    EXPECT_EQ(la->candidates[0].host, "127.0.0.2");
    EXPECT_EQ(la->candidates[0].channelType, PCT_Stun);
    P2PCEConnection* b = detected(lb, {localUdp()});
    connectBoth(a, la, b, lb);
    EXPECT_EQ(activeKind(a, la), PCT_Stun);
    exchange(a, la, b, lb, "stun");
}

TEST_F(P2PConnectionTest, WhenTheActivePathDiesTheNextConnectedOneTakesOver) {
    auto* la = make<ConnectionListener>();
    auto* lb = make<ConnectionListener>();
    // The callee: relay over TCP (0), then relay over UDP (1) and TCP (2).
    P2PCEConnection* a = detected(la, {relayChannel(RRT_OpenSession)});
    P2PCEConnection* b = detected(lb, {relayChannel(RRT_Allocate), relayChannel(RRT_None)});
    connectBoth(a, la, b, lb);
    ASSERT_TRUE(zcltest::eventually([&] { return lb->statusesNow().size() >= 3; }));
    EXPECT_EQ(activeKind(b, lb), PCT_RelayTcp);
    EXPECT_EQ(b->channelManager()->activeChannel(), 0);
    exchange(a, la, b, lb, "before");

    relay->closeStreams();
    ASSERT_TRUE(zcltest::eventually([&] { return b->channelManager()->activeChannel() == 1; }));
    const std::vector<Status> s = lb->statusesNow();
    EXPECT_NE(std::find(s.begin(), s.end(), Status{0, PCT_RelayTcp, false, true}), s.end());
    EXPECT_NE(std::find(s.begin(), s.end(), Status{1, PCT_RelayUdp, true, true}), s.end());
    EXPECT_EQ(lb->connectsNow(), std::vector<int>{1});
    exchange(a, la, b, lb, "after");
}

TEST_F(P2PConnectionTest, AProxyThatRefusesFailsTheRelayCandidate) {
    HttpProxy withUser("dave", "hunter2");
    SocksServer socksWithUser(true);
    ASSERT_TRUE(withUser.ready());
    ASSERT_TRUE(socksWithUser.ready());
    const uint16_t nothing = freePort();
    struct Case {
        const char* name;
        P2PCEChannel_ channel;
    };
    const Case cases[] = {
        {"HTTP proxy wanting a password", relayChannel(RRT_Allocate, 3, withUser.port())},
        {"SOCKS5 refusing the password",
         relayChannel(RRT_Allocate, 2, socksWithUser.port(), "dave", "hunter2")},
        {"no proxy there", relayChannel(RRT_Allocate, 1, nothing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* l = make<ConnectionListener>();
        detected(l, {c.channel});
        EXPECT_EQ(l->localResults, std::vector<int>{0});
        EXPECT_TRUE(l->candidates.empty());
    }
    EXPECT_EQ(count("hunter2"), 0);
}

// A connection closed on its own network thread (work handed to it), or
// once that thread has stopped, releases its relay sessions at once: the
// thread can take no work then, and close() used to wait two seconds for
// it (on the thread, holding its lock) and give the releases up.
TEST_F(P2PConnectionTest, ClosedOnItsThreadOrAfterItStoppedItReleasesAtOnce) {
    constexpr char kGaveUp[] = "the network thread did not release the channels";
    // On its thread: the relay takes the release of the session over UDP,
    // and sees the end of the connection of the one over TCP.
    auto* onThread = make<ConnectionListener>();
    P2PCEConnection* a = detected(onThread, {relayChannel(RRT_OpenSession)});
    ASSERT_EQ(onThread->localResults, std::vector<int>{1});
    ASSERT_EQ(relay->sessionCount(), 2u);
    ASSERT_TRUE(runOn(*a->channelManager()->networkManager(), [a] { a->close(); }));
    EXPECT_TRUE(zcltest::eventually([&] { return relay->sessionCount() == 0; }));
    EXPECT_EQ(relay->requestCount(zturn::ReleaseSessionMsg), 1);
    EXPECT_EQ(relay->refusedReleases(), 0);
    EXPECT_EQ(count(kGaveUp), 0);

    // After its thread stopped: nothing waits for the thread. The thread's
    // end closed the sockets it served: the connection's end released the
    // session over TCP, and the one over UDP is left to idle out (its
    // release had no socket to go on).
    auto* stopped = make<ConnectionListener>();
    P2PCEConnection* b = detected(stopped, {relayChannel(RRT_OpenSession)});
    ASSERT_EQ(relay->sessionCount(), 2u);
    P2PCENetManager& thread = *b->channelManager()->networkManager();
    thread.shutdown();
    ASSERT_FALSE(thread.running());
    b->close();
    EXPECT_TRUE(zcltest::eventually([&] { return relay->sessionCount() == 1; }));
    EXPECT_EQ(count(kGaveUp), 0);
    EXPECT_EQ(relay->refusedReleases(), 0);
}

TEST_F(P2PConnectionTest, TheFacadeReportsWhatItCannotDo) {
    P2PCEConnection c;
    bool ok = true;
    EXPECT_EQ(c.write("x", 1), -1);
    c.localConnectInfo(1, ok);
    EXPECT_FALSE(ok);
    ok = true;
    c.connect(nullptr, 1, true, ok);
    EXPECT_FALSE(ok);
    ok = false;
    const P2PCEChannelList none;
    c.initConnection(&none, ok);
    EXPECT_EQ(c.channelManager(), nullptr);
    EXPECT_EQ(c.getLocalConnectionString(), "127.0.0.1");
    EXPECT_FALSE(c.isConnected());

    // An empty list: candidates only at the detection time-out, and the
    // connect time-out ends the attempt.
    auto* l = make<ConnectionListener>();
    connections.push_back(std::make_unique<P2PCEConnection>());
    P2PCEConnection* e = connections.back().get();
    ok = true;
    e->setListener(l);
    e->initConnection(&none, ok);
    e->localConnectInfo(2, ok);
    // The request is carried out on the network thread's next pass, before
    // the clock moves: the time-out counts from 0.
    settle(e);
    advanceMs(1999);
    settle(e);
    EXPECT_TRUE(l->signal.read([&] { return l->localResults.empty(); }));
    advanceMs(1);
    settle(e);
    ASSERT_TRUE(l->signal.wait([&] { return !l->localResults.empty(); }));
    EXPECT_EQ(l->localResults, std::vector<int>{1});
    EXPECT_EQ(e->write("x", 1), 0);
    e->connect(&l->candidates, 3, true, ok);
    settle(e);
    advanceMs(3000);
    settle(e);
    ASSERT_TRUE(l->signal.wait([&] { return !l->connects.empty(); }));
    EXPECT_EQ(l->connects, std::vector<int>{P2PCEErrors::Timeout});
}

}  // namespace

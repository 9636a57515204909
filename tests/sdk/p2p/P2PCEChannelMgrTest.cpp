// The channel manager's decisions: which channels a list builds, which
// candidates it reports, which channel carries the data as channels
// connect and fail, and sends racing close. Channels are real (local UDP
// and relay channels on the loopback network); their reports are given to
// the manager on its own thread where the test decides them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdk/p2p/P2PCEChannelMgr.h"
#include "tests/sdk/p2p/P2PTestSupport.h"

using namespace p2ptest;

namespace {

struct Status {
    int index;
    P2PCEChannelType type;
    bool success;
    bool active;
    bool operator==(const Status& o) const {
        return index == o.index && type == o.type && success == o.success && active == o.active;
    }
};

class Listener : public IP2PCEConnectionCB {
  public:
    void onLocalConnectInfo(const int& result, const P2PCEConnectInfoList* list) override {
        signal.update([&] {
            local.push_back(result);
            candidates = list != nullptr ? *list : P2PCEConnectInfoList();
        });
    }
    void onConnect(const int& result) override {
        signal.update([&] { connects.push_back(result); });
    }
    void onDataRcvd(char const*, int) override {}
    void channelStatus(const int& index, const P2PCEChannelType& type, bool success,
                       bool active) override {
        signal.update([&] { statuses.push_back({index, type, success, active}); });
    }
    Signal signal;
    std::vector<int> local;
    P2PCEConnectInfoList candidates;
    std::vector<int> connects;
    std::vector<Status> statuses;
};

P2PCEChannel_ descriptor(P2PCEChannelType_ kind, RelayRequestType relayInfo = RRT_None,
                         int proxyType = 0) {
    P2PCEChannel_ d;
    d.channelType = kind;
    d.host = "127.0.0.1";
    d.port = 9;
    d.localHost = "127.0.0.1";
    d.relayInfo = relayInfo;
    d.proxy.type = proxyType;
    d.proxy.host = "127.0.0.1";
    d.proxy.port = 9;
    return d;
}

class P2PCEChannelMgrTest : public P2PFixture {
  protected:
    void TearDown() override {
        if (manager) {
            manager->close();
        }
        manager.reset();
        P2PFixture::TearDown();
    }
    // A manager that has built and detected the channels of `list`.
    void detect(const P2PCEChannelList& list) {
        manager = std::make_unique<P2PCEChannelMgr>(&listener);
        manager->setChannelInfo(&list);
        manager->startLocalConnectInfo(5);
        advanceMs(10);
        settle();
    }
    void settle() {
        ASSERT_TRUE(syncCycle(*manager->networkManager()));
        ASSERT_TRUE(syncCycle(*manager->networkManager()));
    }
    // A channel's report, given on the manager's thread.
    void report(int index, bool ok) {
        ASSERT_TRUE(runOn(*manager->networkManager(), [&] { manager->onConnected(index, ok); }));
    }
    std::vector<Status> statuses() {
        return listener.signal.read([&] { return listener.statuses; });
    }

    Listener listener;
    std::unique_ptr<P2PCEChannelMgr> manager;
};

TEST_F(P2PCEChannelMgrTest, ARelayDescriptorBuildsOneOrTwoChannels) {
    struct Case {
        const char* name;
        P2PCEChannel_ relay;
        std::vector<P2PCEChannelType_> kinds;
    };
    const Case cases[] = {
        {"no proxy", descriptor(PCT_RelayTcp), {PCT_localUdp, PCT_RelayUdp, PCT_RelayTcp}},
        {"a proxy", descriptor(PCT_RelayTcp, RRT_None, 3), {PCT_localUdp, PCT_RelayTcp}},
        {"allocation only", descriptor(PCT_RelayTcp, RRT_Allocate), {PCT_localUdp, PCT_RelayTcp}},
        {"relay over UDP given directly", descriptor(PCT_RelayUdp), {PCT_localUdp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (manager) {
            manager->close();
        }
        detect({descriptor(PCT_localUdp), c.relay});
        EXPECT_EQ(manager->channelKinds(), c.kinds);
    }
}

// The owner's requests are carried out on the network thread's next turn:
// nothing waits for the clock to move first.
TEST_F(P2PCEChannelMgrTest, RequestsAreCarriedOutWithoutTheClockMoving) {
    manager = std::make_unique<P2PCEChannelMgr>(&listener);
    const P2PCEChannelList list = {descriptor(PCT_localUdp), descriptor(PCT_localUdp)};
    manager->setChannelInfo(&list);
    manager->startLocalConnectInfo(5);
    settle();
    EXPECT_EQ(manager->channelKinds(),
              (std::vector<P2PCEChannelType_>{PCT_localUdp, PCT_localUdp}));
    manager->connect(nullptr, 0, true, ICE_VERSION_1);
    settle();
    // Without peer candidates every channel has failed at once.
    EXPECT_EQ(statuses().size(), 2u);
}

// Both requests made before the network thread's turn are carried out.
TEST_F(P2PCEChannelMgrTest, RequestsMadeTogetherAreAllCarriedOut) {
    manager = std::make_unique<P2PCEChannelMgr>(&listener);
    const P2PCEChannelList list = {descriptor(PCT_localUdp), descriptor(PCT_localUdp)};
    manager->setChannelInfo(&list);
    // Made on the network thread, so that no turn comes between them.
    ASSERT_TRUE(runOn(*manager->networkManager(), [&] {
        manager->startLocalConnectInfo(5);
        manager->connect(nullptr, 0, true, ICE_VERSION_1);
    }));
    settle();
    EXPECT_EQ(manager->channelKinds(),
              (std::vector<P2PCEChannelType_>{PCT_localUdp, PCT_localUdp}));
    // Without peer candidates every channel has failed at once.
    EXPECT_EQ(statuses().size(), 2u);
}

TEST_F(P2PCEChannelMgrTest, RelayCandidatesWithoutRelayWorkAreNotReported) {
    detect({descriptor(PCT_RelayTcp, RRT_None, 3), descriptor(PCT_localUdp)});
    ASSERT_TRUE(listener.signal.wait([&] { return !listener.local.empty(); }));
    EXPECT_EQ(listener.local, std::vector<int>{1});
    EXPECT_EQ(manager->channelStatuses(),
              (std::vector<int>{ChannelConnection_::AVAILABLE, ChannelConnection_::AVAILABLE}));
    ASSERT_EQ(listener.candidates.size(), 1u);
    EXPECT_EQ(listener.candidates[0].channelType, PCT_localUdp);
}

// A list given in two parts: the first part's channels find their
// candidates at once, but nothing is reported, nor timed out, until the
// rest has come and every channel has its outcome; then one report holds
// them all. The rest may be empty, or come before detection has started.
TEST_F(P2PCEChannelMgrTest, AListInTwoPartsIsReportedOnceWhole) {
    struct Case {
        const char* name;
        size_t rest;
        bool restFirst;
    };
    const Case cases[] = {
        {"the rest later", 2, false},
        {"an empty rest", 0, false},
        {"the rest before detection starts", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (manager) {
            manager->close();
        }
        listener.signal.update([&] { listener.local.clear(); });
        manager = std::make_unique<P2PCEChannelMgr>(&listener);
        const P2PCEChannelList first = {descriptor(PCT_localUdp)};
        const P2PCEChannelList rest(c.rest, descriptor(PCT_localUdp));
        manager->setChannelInfo(&first);
        manager->expectMoreChannels();
        if (c.restFirst) {
            // Made on the network thread, so that no turn comes between them.
            ASSERT_TRUE(runOn(*manager->networkManager(), [&] {
                manager->addChannelInfo(&rest);
                manager->startLocalConnectInfo(2);
            }));
        } else {
            manager->startLocalConnectInfo(2);
            settle();
            EXPECT_EQ(manager->channelStatuses(), std::vector<int>{ChannelConnection_::AVAILABLE});
            advanceMs(5000);  // past the time-out
            settle();
            EXPECT_TRUE(listener.signal.read([&] { return listener.local; }).empty());
            manager->addChannelInfo(&rest);
        }
        settle();
        ASSERT_TRUE(listener.signal.wait([&] { return !listener.local.empty(); }));
        EXPECT_EQ(listener.signal.read([&] { return listener.local; }), std::vector<int>{1});
        EXPECT_EQ(manager->channelKinds(),
                  std::vector<P2PCEChannelType_>(1 + c.rest, PCT_localUdp));
        EXPECT_EQ(listener.signal.read([&] { return listener.candidates.size(); }), 1 + c.rest);
    }
}

// The report of a list in two parts times out from the rest's arrival.
TEST_F(P2PCEChannelMgrTest, TheTimeOutOfAListInTwoPartsCountsFromTheRest) {
    manager = std::make_unique<P2PCEChannelMgr>(&listener);
    const P2PCEChannelList first = {descriptor(PCT_localUdp)};
    manager->setChannelInfo(&first);
    manager->expectMoreChannels();
    manager->startLocalConnectInfo(2);
    settle();
    advanceMs(5000);
    settle();
    // A channel that never finds its candidate: a STUN server that does
    // not answer.
    RawPeer silent;
    ASSERT_TRUE(silent.bound());
    P2PCEChannel_ stun = descriptor(PCT_Stun);
    stun.port = silent.port();
    const P2PCEChannelList rest = {stun};
    manager->addChannelInfo(&rest);
    settle();
    advanceMs(1000);
    settle();
    EXPECT_TRUE(listener.signal.read([&] { return listener.local; }).empty());
    advanceMs(1000);
    settle();
    ASSERT_TRUE(listener.signal.wait([&] { return !listener.local.empty(); }));
    EXPECT_EQ(listener.signal.read([&] { return listener.local; }), std::vector<int>{1});
    EXPECT_EQ(listener.signal.read([&] { return listener.candidates.size(); }), 1u);
}

TEST_F(P2PCEChannelMgrTest, TheBestConnectedChannelCarriesTheData) {
    detect({descriptor(PCT_localUdp), descriptor(PCT_localUdp), descriptor(PCT_localUdp)});
    manager->connect(nullptr, 0, true, ICE_VERSION_1);
    advanceMs(10);
    settle();
    // Without peer candidates every channel has failed already.
    ASSERT_EQ(statuses().size(), 3u);
    listener.signal.update([&] { listener.statuses.clear(); });

    report(2, true);  // the first success: active, reported
    EXPECT_EQ(manager->activeChannel(), 2);
    report(1, true);  // a better one takes over
    report(2, true);  // a worse one again: not active
    EXPECT_EQ(manager->activeChannel(), 1);
    report(1, false);  // the active one fails: the next connected one takes over
    EXPECT_EQ(manager->activeChannel(), 2);
    report(2, false);  // and the last: none is active
    EXPECT_EQ(manager->activeChannel(), -1);
    EXPECT_EQ(manager->sendData("x", 1), 0);
    report(0, true);  // a later success is active again (no second onConnect)
    EXPECT_EQ(manager->activeChannel(), 0);
    const std::vector<Status> expected = {
        {2, PCT_localUdp, true, true},  {1, PCT_localUdp, true, true},
        {2, PCT_localUdp, true, false}, {1, PCT_localUdp, false, true},
        {2, PCT_localUdp, true, true},  {2, PCT_localUdp, false, true},
        {0, PCT_localUdp, true, true},
    };
    EXPECT_EQ(statuses(), expected);
    EXPECT_EQ(listener.signal.read([&] { return listener.connects; }), std::vector<int>{1});
}

TEST_F(P2PCEChannelMgrTest, ASuccessAfterTheTimeOutIsNotReportedAgain) {
    detect({descriptor(PCT_localUdp)});
    manager->connect(nullptr, 2, true, ICE_VERSION_1);
    advanceMs(10);
    settle();
    advanceMs(2000);
    settle();
    ASSERT_TRUE(listener.signal.wait([&] { return listener.connects.size() == 1; }));
    EXPECT_EQ(listener.connects, std::vector<int>{P2PCEErrors::Timeout});
    listener.signal.update([&] { listener.statuses.clear(); });
    report(0, true);
    EXPECT_EQ(manager->activeChannel(), 0);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(listener.signal.read([&] { return listener.connects; }).size(), 1u);
}

// A request's arming can land after an earlier turn carried the request
// out, and bring a turn that carries nothing: the time-out is reported at
// its deadline all the same, and never for a request without one.
TEST_F(P2PCEChannelMgrTest, ATurnThatCarriesNothingIsNoTimeOut) {
    for (unsigned int timeout : {2u, 0u}) {
        SCOPED_TRACE(timeout);
        if (manager) {
            manager->close();
        }
        listener.signal.update([&] { listener.connects.clear(); });
        detect({descriptor(PCT_localUdp)});
        manager->connect(nullptr, timeout, true, ICE_VERSION_1);
        advanceMs(10);
        settle();
        manager->networkManager()->startTimer(0, manager.get());  // the late arming
        settle();
        EXPECT_TRUE(listener.signal.read([&] { return listener.connects; }).empty());
        advanceMs(1000);
        settle();
        EXPECT_TRUE(listener.signal.read([&] { return listener.connects; }).empty());
        advanceMs(1000);
        settle();
        const std::vector<int> expected =
            timeout != 0 ? std::vector<int>{P2PCEErrors::Timeout} : std::vector<int>{};
        EXPECT_EQ(listener.signal.read([&] { return listener.connects; }), expected);
    }
}

TEST_F(P2PCEChannelMgrTest, SendsRacingCloseNeverReachAClosedChannel) {
    RawPeer peer;
    detect({descriptor(PCT_localUdp)});
    P2PCEConnectInfoList remote{candidate(peer.port(), "peer")};
    manager->connect(&remote, 0, false, ICE_VERSION_1);
    advanceMs(10);
    settle();
    ASSERT_EQ(manager->activeChannel(), 0);
    std::atomic<bool> go{true};
    std::atomic<long> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i) {
        senders.emplace_back([&] {
            while (go) {
                if (manager->sendData("\x80 packet", 9) == 9) {
                    ++sent;
                }
            }
        });
    }
    while (sent < 100) {
        std::this_thread::yield();
    }
    manager->close();
    EXPECT_EQ(manager->sendData("\x80 late", 7), 0);
    go = false;
    for (std::thread& t : senders) {
        t.join();
    }
}

}  // namespace

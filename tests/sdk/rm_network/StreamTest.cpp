// Two ends of a call on the loopback network, each with a stream's RTP and
// RTCP components, driven through the function interface: the candidates
// go from one end to the other as the session description would carry
// them, both components connect on a direct path (the caller's relay
// allocation is refused, so both fall back to local UDP and STUN), and
// packets and keep-alives flow. Network timers and keep-alive timers run on
// the manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/UserDefaults.h"
#include "sdk/rm_network/records.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmnettest {
namespace {

using StreamTest = StreamFixture;

TEST_F(StreamTest, BothComponentsConnectDirectlyAndCarryPacketsAndKeepAlives) {
    p2ptest::StundServer stun;
    ASSERT_TRUE(stun.ready());
    // Nothing listens at the relay port: the caller's allocation fails.
    relay_ports(std::to_string(p2ptest::freePort()));
    create(caller, false, 1, stun.port(), 80);
    create(callee, true, 1, stun.port(), 80);
    detectBoth();
    // Each end wrote a local UDP and a STUN candidate per component.
    EXPECT_EQ(callee.rtcp_seen.locals()[0].address, "127.0.0.1");
    std::string entries;
    ASSERT_TRUE(caller.rtp_seen.locals()[0].attributes.get(entries, "candidate"));
    EXPECT_NE(entries.find(" 1 "), std::string::npos);
    connectBoth();
    exchange("first");
    // The ICE keys of the candidates (the third field) never reach the log.
    for (reports* r : {&caller.rtp_seen, &callee.rtcp_seen}) {
        const std::vector<reports::local> locals = r->locals();
        const tag_zelvo_extension_data_list l = locals[0].attributes.getList();
        for (int i = 0; i < l.count; ++i) {
            if (rm_network::text_of(l.data[i].key) != "candidate") {
                continue;
            }
            const std::string text = rm_network::text_of(l.data[i].value);
            const std::string key = text.substr(0, text.find(" UDP ")).substr(text.find(' ') + 3);
            ASSERT_EQ(key.size(), 8u) << text;
            EXPECT_EQ(count(key), 0) << key;
        }
    }

    // The RTP component reports the channel that carries the media.
    EXPECT_TRUE(activeOn(caller.rtp_seen, {1, 2}));

    // Send and receive: a keep-alive tick rides on the next packet. (The
    // peer's channel takes the keep-alive in and passes nothing up; what
    // went out is read from the log.)
    const int sent = keepAlivesSent();
    advance(std::chrono::milliseconds(25000));
    ASSERT_TRUE(zcltest::eventually([&] { return count("Sending keep alive message") >= 4; }));
    EXPECT_EQ(keepAlivesSent(), sent);
    exchange("second");
    EXPECT_GE(keepAlivesSent(), sent + 4);

    // Inactive: the keep-alive goes out at its tick by itself.
    ASSERT_EQ(rm_network_hold(caller.rtp), 1);
    ASSERT_EQ(rm_network_hold(caller.rtcp), 1);
    ASSERT_EQ(rm_network_hold(callee.rtp), 1);
    ASSERT_EQ(rm_network_hold(callee.rtcp), 1);
    const int held = keepAlivesSent();
    advance(std::chrono::milliseconds(25000));
    EXPECT_TRUE(zcltest::eventually([&] { return keepAlivesSent() >= held + 4; }));
}

}  // namespace
}  // namespace rmnettest

namespace rmnettest {
namespace {

// Counts its calls; a registration that must stop being called.
struct counting {
    static void callback(int code, void*, void* context) {
        if (code == rm_network_cb_data) {
            ++static_cast<counting*>(context)->calls;
        }
    }
    std::atomic<int> calls{0};
};

class ConnectedStreamTest : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        // Local UDP only: no server is needed.
        relay_ports(std::to_string(p2ptest::freePort()));
        create(caller, true, 1, p2ptest::freePort(), 80);
        create(callee, true, 1, p2ptest::freePort(), 80);
        detectBoth();
        connectBoth();
    }
};

TEST_F(ConnectedStreamTest, AClientUnregisteredWhilePacketsArriveIsNeverCalledAgain) {
    counting second;
    tag_service_callback_handle* h =
        rm_network_register_callback(callee.rtp, &counting::callback, &second);
    ASSERT_NE(h, nullptr);
    std::atomic<bool> flooding{true};
    std::thread sender([&] {
        for (int i = 0; flooding; ++i) {
            (void)send(caller.rtp, "\x80 flood " + std::to_string(i));
        }
    });
    ASSERT_TRUE(zcltest::eventually([&] { return second.calls.load() > 10; }));
    EXPECT_EQ(rm_network_unregister_callback(callee.rtp, h), 1);
    const int after = second.calls.load();
    const size_t seen = callee.rtp_seen.data().size();
    EXPECT_TRUE(zcltest::eventually([&] { return callee.rtp_seen.data().size() > seen + 10; }));
    flooding = false;
    sender.join();
    EXPECT_EQ(second.calls.load(), after);
}

TEST_F(ConnectedStreamTest, SendingWhileTheComponentStopsNeverUsesAClosedConnection) {
    std::atomic<bool> sending{true};
    std::atomic<int> refused{0};
    std::thread sender([&] {
        while (sending) {
            if (send(caller.rtp, "\x80 racing") == -1) {
                ++refused;
            }
        }
    });
    ASSERT_TRUE(zcltest::eventually([&] { return callee.rtp_seen.data().size() > 20; }));
    rm_network_stop(caller.rtp);
    EXPECT_TRUE(zcltest::eventually([&] { return refused.load() > 0; }));
    sending = false;
    sender.join();
    EXPECT_EQ(send(caller.rtp, "\x80 late"), -1);
}

using EarlyAllocationTest = StreamFixture;

// Created with the discovery's time-out, a caller asks for its relay
// allocation at once, before any request for its candidates.
TEST_F(EarlyAllocationTest, ACallerAsksForItsRelayAllocationAsItIsMade) {
    // A relay that takes the connection and never answers.
    p2ptest::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    relay_ports(std::to_string(silent.address().port));
    create(caller, false, 0, 0, 80, 10000);
    EXPECT_TRUE(drive([&] { return count("PCT_RelayTcpTcp") > 0; }));
}

// The allocation asked ahead ends (refused) before the requests come: they
// take its result without asking again, and the callee, which joins the
// caller's session, asks for none. Both ends then connect directly.
TEST_F(EarlyAllocationTest, RequestsAfterTheAllocationEndedTakeItsResult) {
    p2ptest::StundServer stun;
    ASSERT_TRUE(stun.ready());
    relay_ports(std::to_string(p2ptest::freePort()));
    create(caller, false, 1, stun.port(), 80, 10000);
    create(callee, true, 1, stun.port(), 80, 10000);
    ASSERT_TRUE(drive([&] { return count("relay allocation at") > 0; }));
    detectBoth();
    EXPECT_EQ(count("PCT_RelayTcpTcp"), 1);
    connectBoth();
    exchange("first");
}

using RelayLaterTest = StreamFixture;

// A caller's stream made before its relay is known asks for no relay
// session, whether its allocation was asked ahead or its candidates are
// asked meanwhile (they wait), until the relay is given; then its
// allocation starts. The relay is taken once.
TEST_F(RelayLaterTest, NoRelaySessionIsAskedUntilTheRelayIsGiven) {
    // A relay that takes the connection and never answers.
    p2ptest::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    relay_ports(std::to_string(silent.address().port));
    for (const bool candidatesAsked : {false, true}) {
        SCOPED_TRACE(candidatesAsked);
        auto e = std::make_unique<end>();
        const int before = count("PCT_RelayTcpTcp");
        create(*e, false, 0, 0, 80, 10000, true);
        if (candidatesAsked) {
            askCandidates(*e);
        }
        EXPECT_FALSE(drive([&] { return count("PCT_RelayTcpTcp") > before; }, 10, 30));
        EXPECT_TRUE(e->rtp_seen.locals().empty());
        EXPECT_TRUE(e->rtcp_seen.locals().empty());
        ASSERT_EQ(giveRelay(*e, 80), 1);
        EXPECT_TRUE(drive([&] { return count("PCT_RelayTcpTcp") > before; }));
        EXPECT_EQ(giveRelay(*e, 80), 0) << "given once";
        EXPECT_TRUE(e->rtp_seen.locals().empty()) << "the allocation is not answered";
        release(*e);
    }
    // A stream made with its relay waits for none.
    create(caller, false, 0, 0, 80, 10000);
    EXPECT_EQ(giveRelay(caller, 80), 0);
}

// The RTCP component asked for its candidates before the relay is given,
// and the RTP one after: the allocation still goes to the relay's port of
// the list, not to the port the relay was given with.
TEST_F(RelayLaterTest, ARelayGivenBetweenTheComponentsRequestsTakesTheListedPort) {
    // The listed relay: it takes the connection and never answers.
    p2ptest::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    const std::string listed = std::to_string(silent.address().port);
    relay_ports(listed);
    create(caller, false, 0, 0, 80, 10000, true);
    rm_network_start(caller.rtp);
    rm_network_start(caller.rtcp);
    ASSERT_EQ(rm_network_get_local_connection_info(caller.rtcp, nullptr, 10000), 1);
    ASSERT_TRUE(drive([&] { return count("type=RTCP") > 0; }));
    ASSERT_EQ(giveRelay(caller, 80), 1);
    ASSERT_EQ(rm_network_get_local_connection_info(caller.rtp, nullptr, 10000), 1);
    EXPECT_TRUE(drive([&] { return count("PCT_RelayTcpTcp") > 0; }));
    EXPECT_GE(count("HostProfile updated relay ip=127.0.0.1 port=" + listed), 1);
    EXPECT_EQ(count("relay allocation at 127.0.0.1:80 failed"), 0);
}

// A relay never given ends the wait at the requests' own time-out, as a
// failed allocation ends: local candidates alone, or, with the relay
// forced, the failure of both components. No relay session was asked.
TEST_F(RelayLaterTest, ARelayNeverGivenEndsTheWaitAtTheRequestsTimeOut) {
    struct Case {
        const char* name;
        bool forced;
        int result;
        const char* error;
    };
    const Case cases[] = {
        {"local candidates", false, 0, ""},
        {"relay forced", true, 1, "Failed to allocate relay"},
    };
    relay_ports(std::to_string(p2ptest::freePort()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::UserDefaults::standard().setObject("ForceRelay", os::Value(c.forced ? 1 : 0));
        auto e = std::make_unique<end>();
        create(*e, false, 2, 0, 80, 10000, true);
        askCandidates(*e);
        const auto reported = [&] {
            return !e->rtp_seen.locals().empty() && !e->rtcp_seen.locals().empty();
        };
        EXPECT_FALSE(drive(reported, 100, 99)) << "reported before the time-out";
        ASSERT_TRUE(drive(reported, 100, 20));
        for (reports* r : {&e->rtp_seen, &e->rtcp_seen}) {
            const reports::local l = r->locals()[0];
            EXPECT_EQ(l.result, c.result);
            EXPECT_EQ(l.error, c.error);
            EXPECT_EQ(channelTypes(l), c.result == 0 ? std::set<int>{1} : std::set<int>{});
        }
        EXPECT_EQ(count("PCT_RelayTcpTcp"), 0);
        EXPECT_EQ(giveRelay(*e, 80), 0) << "too late";
        release(*e);
    }
    os::UserDefaults::standard().removeObjectForKey("ForceRelay");
}

using StreamStopTest = StreamFixture;

// Stopping while the relay session is asked returns, and nothing is
// reported: with the relay alone, or while the local channels have found
// their candidates meanwhile.
TEST_F(StreamStopTest, StoppingDuringTheRelayAllocationReturns) {
    // A relay that takes the connection and never answers.
    p2ptest::TcpListener silent;
    ASSERT_TRUE(silent.ok());
    relay_ports(std::to_string(silent.address().port));
    for (const int choice : {0, 2}) {
        SCOPED_TRACE(choice);
        auto e = std::make_unique<end>();
        const int asked = count("PCT_RelayTcpTcp");
        const int early = count("channels ahead of the relay");
        create(*e, false, choice, 0, 80);
        rm_network_start(e->rtp);
        rm_network_start(e->rtcp);
        ASSERT_EQ(rm_network_get_local_connection_info(e->rtcp, nullptr, 10000), 1);
        ASSERT_EQ(rm_network_get_local_connection_info(e->rtp, nullptr, 10000), 1);
        // The allocation channel is being built.
        ASSERT_TRUE(drive([&] { return count("PCT_RelayTcpTcp") > asked; }));
        if (choice == 2) {
            ASSERT_TRUE(drive([&] { return count("channels ahead of the relay") == early + 2; }));
        }
        zcltest::run_with_watchdog([&] {
            rm_network_stop(e->rtcp);
            rm_network_stop(e->rtp);
        });
        EXPECT_TRUE(e->rtp_seen.locals().empty());
        EXPECT_TRUE(e->rtcp_seen.locals().empty());
        release(*e);
    }
}

}  // namespace
}  // namespace rmnettest

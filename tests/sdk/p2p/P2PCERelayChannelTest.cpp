// The relay channel's own candidate and its connect decisions, against a
// relay whose side of the TCP allocation the test plays on the loopback
// network.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/p2p/P2PCERelayChannel.h"
#include "sdk/p2p/ZTurn.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/ProxyServers.h"
#include "tests/sdk/p2p/StunServers.h"

using namespace p2ptest;

namespace {

// What the channel reports, with the candidates.
class Reports : public IP2PCEChannelCBBase {
  public:
    void onConnected(int, const bool& ok) override {
        signal.update([&] { connected.push_back(ok); });
    }
    void onRecvReady(int) override {}
    void onDataRcvd(int, char const*, int) override {}
    void onInfoDetected(int, const P2PCEConnectInfo* info, const bool& ok) override {
        signal.update([&] {
            detected.push_back(ok);
            infos.push_back(info != nullptr ? *info : P2PCEConnectInfo_());
        });
    }
    bool waitDetected() {
        return signal.wait([&] { return !detected.empty(); });
    }
    Signal signal;
    std::vector<bool> connected;
    std::vector<bool> detected;
    std::vector<P2PCEConnectInfo_> infos;
};

std::string allocateAnswer(bool mapped, bool error) {
    ZTurnMessage m;
    m.clear();
    m.type = static_cast<uint16_t>(zturn::AllocateMsg | (error ? 0x0110 : 0x0100));
    if (mapped) {
        m.hasMappedAddress = true;
        m.mappedAddress.family = 1;
        m.mappedAddress.address = 0xC0000207;  // 192.0.2.7: a text here, never reached
        m.mappedAddress.port = 3000;
    }
    if (error) {
        m.hasErrorCode = true;
        m.errorCode.errorClass = 4;
        m.errorCode.number = 1;
    }
    char buffer[512];
    const unsigned int n = ZTurn::Instance().EncodeZTurnMessage(m, buffer, sizeof buffer);
    return std::string(buffer, n);
}

class P2PCERelayChannelTest : public P2PFixture {
  protected:
    void SetUp() override {
        P2PFixture::SetUp();
        // Everything is logged: no secret may show up in it.
        configureLog(1, 1, 1 << 26);
        manager = &newManager();
        reports = make<Reports>();
    }
    P2PCERelayChannel* channel(RelayRequestType relayInfo,
                               P2PCERelayChannel::TransportType transport = P2PCERelayChannel::RTSP,
                               uint16_t port = 0) {
        P2PCEChannel_ d;
        d.channelType = PCT_RelayTcp;
        d.host = "127.0.0.1";
        d.port = port != 0 ? port : relay.address().port;
        d.relayInfo = relayInfo;
        d.auth.token = "secret-relay-token";
        d.auth.tid = "tid-1";
        d.auth.password = "key-1";
        P2PCEConnectInfo_ local =
            candidate(port != 0 ? port : 7000, "tid-1", "key-1", PCT_RelayTcp);
        local.relayInfo = relayInfo;
        return make<P2PCERelayChannel>(&d, &local, 3, reports, manager, transport);
    }
    // Detection up to the Allocate request, read by the relay's side.
    std::unique_ptr<ScriptedPeer> allocating(P2PCERelayChannel* c) {
        EXPECT_TRUE(runOn(*manager, [c] { c->detectConnectionInfo(); }));
        auto peer = std::make_unique<ScriptedPeer>(relay);
        const std::string head = peer->read(20);
        EXPECT_EQ(zturnRead16(head.data()), zturn::AllocateMsg);
        EXPECT_FALSE(peer->read(zturnRead16(head.data() + 2)).empty());
        return peer;
    }

    P2PCENetManager* manager = nullptr;
    Reports* reports = nullptr;
    TcpListener relay;
};

TEST_F(P2PCERelayChannelTest, WithoutRelayWorkTheCandidateIsReportedAsItIs) {
    P2PCERelayChannel* c = channel(RRT_None);
    ASSERT_TRUE(runOn(*manager, [c] { c->detectConnectionInfo(); }));
    ASSERT_TRUE(reports->waitDetected());
    EXPECT_EQ(reports->detected, std::vector<bool>{true});
    EXPECT_EQ(reports->infos[0].port, 7000);
    EXPECT_EQ(reports->infos[0].tid, "tid-1");
    EXPECT_EQ(c->sendData("x", 1), 0);
    EXPECT_EQ(c->write("x", 1), 0);
}

TEST_F(P2PCERelayChannelTest, TheAllocatedAddressIsTheCandidateEvenWhenItsAnswerComesInPieces) {
    P2PCERelayChannel* c = channel(RRT_Allocate);
    std::unique_ptr<ScriptedPeer> peer = allocating(c);
    const std::string answer = allocateAnswer(true, false);
    ASSERT_TRUE(peer->write(answer.substr(0, 13)));
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_TRUE(reports->signal.read([&] { return reports->detected.empty(); }));
    ASSERT_TRUE(peer->write(answer.substr(13)));
    ASSERT_TRUE(reports->waitDetected());
    EXPECT_EQ(reports->detected, std::vector<bool>{true});
    EXPECT_EQ(reports->infos[0].host, "192.0.2.7");
    EXPECT_EQ(reports->infos[0].port, 3000);
    EXPECT_EQ(reports->infos[0].tid, "tid-1");
    EXPECT_EQ(reports->infos[0].password, "key-1");

    // No session can carry data for an allocation-only candidate.
    P2PCEConnectInfoList none;
    ASSERT_TRUE(runOn(*manager, [&] { c->connect(&none, true, ICE_VERSION_1, 5); }));
    EXPECT_EQ(reports->signal.read([&] { return reports->connected; }), std::vector<bool>{false});
    EXPECT_EQ(c->sendData("x", 1), 0);
    EXPECT_EQ(count("secret-relay-token"), 0);
}

TEST_F(P2PCERelayChannelTest, AnAnswerWithoutAnAddressOrWithAnErrorIsARefusal) {
    struct Case {
        const char* name;
        std::string answer;
        bool close;
    };
    const Case cases[] = {
        {"no MAPPED-ADDRESS", allocateAnswer(false, false), false},
        {"ERROR-CODE", allocateAnswer(true, true), false},
        {"not a relay message", std::string(40, '\x7f'), false},
        {"the relay hangs up", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports = make<Reports>();
        P2PCERelayChannel* ch = channel(RRT_Allocate);
        std::unique_ptr<ScriptedPeer> peer = allocating(ch);
        if (c.close) {
            peer.reset();
        } else {
            ASSERT_TRUE(peer->write(c.answer));
        }
        ASSERT_TRUE(reports->waitDetected());
        ASSERT_TRUE(syncCycle(*manager));
        EXPECT_EQ(reports->detected, std::vector<bool>{false});
    }
}

TEST_F(P2PCERelayChannelTest, ARelayPortThatRefusesTheSessionRequestFailsWithoutRepeats) {
    // Nothing listens on the port: the OpenSession datagram comes back
    // refused, which answers it as surely as a time-out would, and sooner.
    P2PCERelayChannel* c = channel(RRT_OpenSession, P2PCERelayChannel::UDP, freePort());
    ASSERT_TRUE(runOn(*manager, [c] { c->detectConnectionInfo(); }));
    // The clock stands still: no repeat is due.
    ASSERT_TRUE(reports->waitDetected());
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(reports->detected, std::vector<bool>{false});
    // Nor does one go out later.
    advanceMs(5000);
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(reports->signal.read([&] { return reports->detected; }), std::vector<bool>{false});
}

}  // namespace

// A local UDP channel against a hostile peer on the loopback network: who
// may move an established path, which answers count, and which peer
// candidates are taken at all. Timers run on the manual clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/znet/dns/dns_lookup.h"
#include "tests/sdk/p2p/P2PTestSupport.h"

using namespace p2ptest;
using znet::socket::NetAddr;

namespace {

constexpr char kPathPeerA[] = "AAAA1111";
constexpr char kPathPeerB[] = "BBBB2222";
// Another loopback host: an address the candidate does not have.
constexpr uint32_t kElsewhere = 0x7f000002;

class P2PCEPathTest : public ChannelFixture {
  protected:
    void SetUp() override {
        ChannelFixture::SetUp();
        manager = &newManager();
        recorder = make<ChannelRecorder>();
        a = channel(*manager, recorder, kPathPeerA, "KeyA-0001");
        peer = make<RawPeer>();
        info = detect(*manager, a);
        toA = loopback(info.port);
    }
    void TearDown() override {
        znet::dns::set_lookup_function(nullptr);
        ChannelFixture::TearDown();
    }

    // The peer (candidate kPathPeerB) and the channel check each other until the
    // channel is connected.
    void establish() {
        connect(*manager, a, {candidate(peer->port(), kPathPeerB)}, true, 30);
        std::string check;
        ASSERT_TRUE(peer->receive(check));
        ASSERT_TRUE(peer->send(answer(check, toA), toA));
        ASSERT_TRUE(waitState(*manager, a, 0, SEND_READY));
        ASSERT_TRUE(peer->send(checkRequest(std::string(kPathPeerA) + kPathPeerB), toA));
        std::string response;
        ASSERT_TRUE(peer->receive(response));
        ASSERT_EQ(decode(response).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
        ASSERT_TRUE(recorder->waitConnected());
        ASSERT_EQ(recorder->connected(), std::vector<bool>{true});
        checksSeen.push_back(check);
    }

    // What a check from `from` brings back: the answer to it, and the
    // channel's probe of that address, which is returned.
    std::string answerAndProbe(RawPeer& from) {
        std::string probe;
        for (int i = 0; i < 2; ++i) {
            std::string got;
            EXPECT_TRUE(from.receive(got));
            const Decoded d = decode(got);
            EXPECT_TRUE(d.ok);
            if (d.m.msgHdr.msgType == p2p_stun::BindRequestMsg) {
                probe = got;
            } else {
                EXPECT_EQ(d.m.msgHdr.msgType, p2p_stun::BindResponseMsg);
            }
        }
        EXPECT_FALSE(probe.empty());
        return probe;
    }

    static std::string addressOf(const RawPeer& p) {
        return "127.0.0.2:" + std::to_string(p.port());
    }

    P2PCENetManager* manager = nullptr;
    ChannelRecorder* recorder = nullptr;
    P2PCELocalUdpChannel* a = nullptr;
    RawPeer* peer = nullptr;
    P2PCEConnectInfo_ info;
    NetAddr toA;
    std::vector<std::string> checksSeen;
};

TEST_F(P2PCEPathTest, ASpoofedCheckDoesNotTakeOverAnEstablishedPath) {
    auto* attacker = make<RawPeer>(kElsewhere);
    if (!attacker->bound()) {
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    establish();

    // The ids travel in clear: the attacker names the pair from its own
    // address. It is answered and probed, with a fresh transaction id.
    const std::string spoof = checkRequest(std::string(kPathPeerA) + kPathPeerB);
    ASSERT_TRUE(attacker->send(spoof, toA));
    const std::string probe = answerAndProbe(*attacker);
    const Decoded d = decode(probe);
    EXPECT_EQ(d.user, kPathPeerB + addressOf(*attacker) + kPathPeerA);
    EXPECT_EQ(d.m.msgHdr.id[0], 10);
    for (const std::string& earlier : checksSeen) {
        EXPECT_NE(std::string(probe, 4, 16), std::string(earlier, 4, 16));
    }

    // It answers the probe and keeps asking, but the real peer keeps talking.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(peer->send("\x80 peer " + std::to_string(round), toA));
        ASSERT_TRUE(recorder->waitData(static_cast<size_t>(round) + 1));
        ASSERT_TRUE(attacker->send(answer(probe, toA), toA));
        ASSERT_TRUE(attacker->send(spoof, toA));
        ASSERT_TRUE(attacker->send("\x80 attacker", toA));
        ASSERT_TRUE(syncCycle(*manager));
        advanceMs(500);
    }
    const P2PCEConnectInfoList list = remotes(*manager, a);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, "127.0.0.1");
    EXPECT_EQ(list[0].port, peer->port());
    EXPECT_EQ(list[0].tid, kPathPeerB);
    EXPECT_EQ(a->getRemoteAddr().ip, kLoopback);
    EXPECT_EQ(a->getRemoteAddr().port, peer->port());
    const std::vector<std::string> data = recorder->data();
    ASSERT_EQ(data.size(), 6u);
    for (const std::string& packet : data) {
        EXPECT_EQ(packet.rfind("\x80 peer ", 0), 0u) << packet;
    }
    const std::string media = "\x80 to the peer";
    ASSERT_EQ(a->sendData(media.data(), static_cast<int>(media.size())),
              static_cast<int>(media.size()));
    std::string got;
    ASSERT_TRUE(peer->receive(got));
    EXPECT_EQ(got, media);
}

TEST_F(P2PCEPathTest, ANewAddressTakesOverOnceItAnsweredAProbeAndTheOldPathIsSilent) {
    auto* moved = make<RawPeer>(kElsewhere);  // the peer's address after its NAT changed it
    auto* bystander = make<RawPeer>(kElsewhere);
    if (!moved->bound() || !bystander->bound()) {
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    establish();
    ASSERT_TRUE(moved->send(checkRequest(std::string(kPathPeerA) + kPathPeerB), toA));
    const std::string probe = answerAndProbe(*moved);

    // Neither the probe's answer from another address nor an answer with the
    // right user name but another transaction id counts.
    ASSERT_TRUE(bystander->send(answer(probe, toA), toA));
    ASSERT_TRUE(moved->send(answer(checkRequest(decode(probe).user), toA), toA));
    ASSERT_TRUE(syncCycle(*manager));
    advanceMs(2000);  // nothing is heard from the old address
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(remotes(*manager, a).at(0).host, "127.0.0.1");
    EXPECT_EQ(a->getRemoteAddr().port, peer->port());

    // The answer from the probed address moves the candidate there at once.
    ASSERT_TRUE(moved->send(answer(probe, toA), toA));
    std::string check;
    ASSERT_TRUE(moved->receive(check));
    const Decoded d = decode(check);
    EXPECT_EQ(d.m.msgHdr.msgType, p2p_stun::BindRequestMsg);
    EXPECT_EQ(d.user, kPathPeerB + addressOf(*moved) + kPathPeerA);
    const P2PCEConnectInfoList list = remotes(*manager, a);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, "127.0.0.2");
    EXPECT_EQ(list[0].port, moved->port());
    EXPECT_EQ(list[0].tid, kPathPeerB + addressOf(*moved));
    EXPECT_EQ(list[0].state, SEND_RECV_READY);
    EXPECT_EQ(a->getRemoteAddr().ip, kElsewhere);
    EXPECT_EQ(a->getRemoteAddr().port, moved->port());

    // Media now flows with the new address only.
    const std::string media = "\x80 after the move";
    ASSERT_EQ(a->sendData(media.data(), static_cast<int>(media.size())),
              static_cast<int>(media.size()));
    std::string got;
    ASSERT_TRUE(moved->receive(got));
    EXPECT_EQ(got, media);
    ASSERT_TRUE(peer->send("\x80 old address", toA));
    ASSERT_TRUE(moved->send("\x80 new address", toA));
    ASSERT_TRUE(recorder->waitData(1));
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(recorder->data(), std::vector<std::string>{"\x80 new address"});
    EXPECT_EQ(recorder->connected(), std::vector<bool>{true});
}

TEST_F(P2PCEPathTest, OnlyTheAnswerToACheckWeSentCounts) {
    connect(*manager, a, {candidate(peer->port(), kPathPeerB)}, true, 30);
    std::string check;
    ASSERT_TRUE(peer->receive(check));
    // The right user name, but the transaction id of no check of ours: a
    // blind sender can write this without ever seeing our check.
    ASSERT_TRUE(peer->send(answer(checkRequest(decode(check).user), toA), toA));
    ASSERT_TRUE(syncCycle(*manager));
    EXPECT_EQ(remotes(*manager, a).at(0).state, NOT_READY);
    ASSERT_TRUE(peer->send(answer(check, toA), toA));
    EXPECT_TRUE(waitState(*manager, a, 0, SEND_READY));
}

TEST_F(P2PCEPathTest, PeerCandidatesThatAreNamesAreRefusedWithoutALookup) {
    int lookups = 0;
    znet::dns::set_lookup_function([&](const std::string&) {
        ++lookups;
        znet::dns::lookup_result r;
        r.addresses = {"127.0.0.1"};
        return r;
    });
    const P2PCEConnectInfo_ named =
        candidate(peer->port(), kPathPeerB, "", PCT_localUdp, "peer.test");
    struct Case {
        const char* name;
        P2PCEConnectInfo_ candidate;
    };
    const Case cases[] = {
        {"a name", named},
        {"a short form that inet_aton would take",
         candidate(peer->port(), kPathPeerB, "", PCT_localUdp, "127.1")},
        {"empty", candidate(peer->port(), kPathPeerB, "", PCT_localUdp, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool useIce : {true, false}) {
            auto* r = make<ChannelRecorder>();
            auto* refusing = channel(*manager, r, kPathPeerA, "");
            detect(*manager, refusing);
            connect(*manager, refusing, {c.candidate}, useIce, 10);
            EXPECT_TRUE(remotes(*manager, refusing).empty());
            EXPECT_EQ(r->connected(), std::vector<bool>{false});
        }
    }
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(peer->idle());

    // A literal beside a name is kept and checked.
    connect(*manager, a, {named, candidate(peer->port(), "CCCC3333")}, true, 10);
    const P2PCEConnectInfoList list = remotes(*manager, a);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].tid, "CCCC3333");
    std::string check;
    ASSERT_TRUE(peer->receive(check));
    EXPECT_EQ(decode(check).user, std::string("CCCC3333") + kPathPeerA);
    EXPECT_EQ(lookups, 0);
}

}  // namespace

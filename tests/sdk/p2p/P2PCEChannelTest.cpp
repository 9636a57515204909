/*
 * Exercises P2P channels over loopback sockets, either against each other or against RawPeer
 * sockets that play the far end packet by packet. A test detects first, which binds a port and
 * yields the local candidate, then connects with the peer's candidates. Channels work on their
 * manager's thread while the test moves the clock with advanceMs, so results are waited for
 * through a ChannelRecorder, and syncCycle comes before any check that nothing more happened. The
 * last tests leave the network out and call the credential, user name and message methods
 * directly.
 */
#include "sdk/p2p/P2PCELocalUdpChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/Random.h"
#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/p2p/P2PCENetManager.h"
#include "sdk/p2p/p2p_stun.h"
#include "tests/sdk/p2p/P2PTestSupport.h"

using namespace p2ptest;
using znet::socket::NetAddr;

namespace {

// User names are these ids joined together, so two ids that share no character make the order of
// the parts visible.
constexpr char kIdA[] = "AAAA1111";
constexpr char kIdB[] = "BBBB2222";

// A channel whose peers and scheme a test sets directly.
class ProbeChannel : public P2PCELocalUdpChannel {
  public:
    // The base is named here because it is a virtual base, which the most derived class has to
    // construct itself. The arguments must therefore match those passed to P2PCELocalUdpChannel.
    ProbeChannel(P2PCEChannel_* d, P2PCEConnectInfo_* l)
        : P2PCEChannelBase(d, l, 0, nullptr, nullptr),
          P2PCELocalUdpChannel(d, l, 0, nullptr, nullptr) {}
    // Replaces the whole candidate list and the scheme without a connect. No manager thread works
    // on a channel built this way, so the test may write these fields from its own thread.
    void setPeers(const P2PCEConnectInfoList& peers, P2PCEIceVersion_ version) {
        remoteList_ = peers;
        iceVersion_ = version;
    }
};

class P2PCEChannelTest : public ChannelFixture {};

// The full course between two managers: detect, exchange candidates, check in both directions,
// connect, carry data. Each result list must equal exactly one true, so a second report would fail
// the test as well.
TEST_F(P2PCEChannelTest, TwoLocalChannelsCheckEachOtherConnectAndCarryData) {
    configureLog(0);
    P2PCENetManager& managerA = newManager();
    P2PCENetManager& managerB = newManager();
    auto* recorderA = make<ChannelRecorder>();
    auto* recorderB = make<ChannelRecorder>();
    auto* a = channel(managerA, recorderA, kIdA, "SecretKeyA-0001");
    auto* b = channel(managerB, recorderB, kIdB, "SecretKeyB-0002");
    const P2PCEConnectInfo_ infoA = detect(managerA, a);
    const P2PCEConnectInfo_ infoB = detect(managerB, b);
    ASSERT_EQ(recorderA->detected(), std::vector<bool>{true});
    ASSERT_EQ(recorderB->detected(), std::vector<bool>{true});
    EXPECT_EQ(infoA.host, "127.0.0.1");
    EXPECT_NE(infoA.port, 0);
    EXPECT_EQ(infoA.tid, kIdA);
    EXPECT_EQ(infoA.password, "SecretKeyA-0001");

    // Before a connection there is no address to send to, and the call answers -1.
    EXPECT_EQ(a->sendData("\x80x", 2), -1);
    // Each side needs the port the other has bound, so both detections have to be finished before
    // either connect.
    connect(managerA, a, {infoB}, true, 30);
    connect(managerB, b, {infoA}, true, 30);
    // At most 20 passes of 500 ms move the clock by 10 seconds, well inside the time-out of 30.
    // The waits inside are real time and let both threads exchange packets before the clock jumps
    // again.
    for (int pass = 0; pass < 20; ++pass) {
        if (!recorderA->connected().empty() && !recorderB->connected().empty()) {
            break;
        }
        advanceMs(500);
        recorderA->waitConnected(1, std::chrono::milliseconds(300));
        recorderB->waitConnected(1, std::chrono::milliseconds(300));
    }
    ASSERT_EQ(recorderA->connected(), std::vector<bool>{true});
    ASSERT_EQ(recorderB->connected(), std::vector<bool>{true});
    EXPECT_GE(recorderA->recvReady(), 1);
    EXPECT_GE(recorderB->recvReady(), 1);
    EXPECT_EQ(a->getRemoteAddr().port, infoB.port);
    EXPECT_EQ(b->getRemoteAddr().port, infoA.port);
    EXPECT_EQ(remotes(managerA, a).at(0).state, SEND_RECV_READY);
    EXPECT_EQ(remotes(managerB, b).at(0).state, SEND_RECV_READY);

    // The leading 0x80 byte marks the payload as media. A buffer that starts with zero, as a check
    // does, would be taken for a message and not delivered.
    const std::string fromA = "\x80 media from A";
    const std::string fromB = "\x80 media from B";
    EXPECT_EQ(a->sendData(fromA.data(), static_cast<int>(fromA.size())),
              static_cast<int>(fromA.size()));
    EXPECT_EQ(b->sendData(fromB.data(), static_cast<int>(fromB.size())),
              static_cast<int>(fromB.size()));
    ASSERT_TRUE(recorderB->waitData(1));
    ASSERT_TRUE(recorderA->waitData(1));
    EXPECT_EQ(recorderB->data().front(), fromA);
    EXPECT_EQ(recorderA->data().front(), fromB);

    // The managers are stopped before the log is read, so that none of their threads is still
    // writing to it.
    shutdownManagers();
    // The checks carried "peer id + own id"; keys and the relay token never
    // reached the log.
    const std::string log = logText();
    EXPECT_NE(log.find("UserName=<BBBB2222AAAA1111>"), std::string::npos);
    EXPECT_EQ(log.find("SecretKeyA-0001"), std::string::npos);
    EXPECT_EQ(log.find("SecretKeyB-0002"), std::string::npos);
    EXPECT_EQ(log.find("RelayToken-98765"), std::string::npos);
}

// The descriptor asks for buffers of 4096 bytes, but the system counts
// each datagram's bookkeeping against a socket's buffer: that would hold a
// dozen voice packets and drop the rest of a burst. The channel's sockets
// keep at least the buffers of a bare socket.
TEST_F(P2PCEChannelTest, TheDescriptorsBufferSizesNeverShrinkTheSocketsOwn) {
    configureLog(0);
    P2PCENetManager& manager = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* c = channel(manager, recorder, kIdA, "SecretKeyA-0001");
    detect(manager, c);
    ASSERT_EQ(recorder->detected(), std::vector<bool>{true});
    // The bare socket supplies the system's own defaults, so the comparison holds on any machine
    // whatever its settings are.
    const int bare = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(bare, 0);
    int bareReceive = 0;
    int bareSend = 0;
    socklen_t size = sizeof(int);
    ASSERT_EQ(::getsockopt(bare, SOL_SOCKET, SO_RCVBUF, &bareReceive, &size), 0);
    // getsockopt also writes the length back, so it is set again before the second call.
    size = sizeof(int);
    ASSERT_EQ(::getsockopt(bare, SOL_SOCKET, SO_SNDBUF, &bareSend, &size), 0);
    ::close(bare);
    unsigned int receive = 0;
    unsigned int send = 0;
    bool ok = false;
    // The sockets belong to the manager's thread, so their sizes are read there. Each call reports
    // through a flag of its own, since a shared one would let the second answer hide a failure of
    // the first.
    ASSERT_TRUE(runOn(manager, [&] {
        bool sent = false;
        receive = c->recvBufferSize(ok);
        send = c->sendBufferSize(sent);
        ok = ok && sent;
    }));
    EXPECT_TRUE(ok);
    EXPECT_GE(receive, static_cast<unsigned int>(bareReceive));
    EXPECT_GE(send, static_cast<unsigned int>(bareSend));
    shutdownManagers();
}

// The time-out is in seconds and a pass lasts 500 ms, so a time-out of 2 allows 4 checks. Zero
// means neither at once nor never: it allows 10 checks, which is 5 seconds.
TEST_F(P2PCEChannelTest, ChecksToAPeerThatNeverAnswersTimeOut) {
    struct Case {
        unsigned int timeout;
        int passes;
    };
    for (const Case c : {Case{2, 4}, Case{0, 10}}) {
        SCOPED_TRACE(c.timeout);
        P2PCENetManager& m = newManager();
        auto* recorder = make<ChannelRecorder>();
        auto* a = channel(m, recorder, kIdA, "");
        auto* silent = make<RawPeer>();
        const P2PCEConnectInfo_ info = detect(m, a);
        connect(m, a, {candidate(silent->port(), "PPPP9999", "PeerKey-777")}, true, c.timeout);
        for (int pass = 1; pass <= c.passes; ++pass) {
            std::string check;
            NetAddr from;
            ASSERT_TRUE(silent->receive(check, &from)) << pass;
            // Checks must leave from the port that was reported as the local candidate, because
            // that is the one the peer will answer to.
            EXPECT_EQ(from.port, info.port);
            const Decoded d = decode(check);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.m.msgHdr.msgType, p2p_stun::BindRequestMsg);
            EXPECT_EQ(d.m.msgHdr.id[0], 10);
            EXPECT_FALSE(d.m.hasChangeRequest);
            EXPECT_FALSE(d.m.hasMessageIntegrity);
            // A check names the receiver first and the sender second, and it carries the peer's
            // password, not our own.
            EXPECT_EQ(d.user, std::string("PPPP9999") + kIdA);
            EXPECT_EQ(d.password, "PeerKey-777");
            // Still undecided in every pass, the last included: the failure comes only when the
            // clock moves past the final check.
            EXPECT_TRUE(recorder->connected().empty());
            // The pass has re-armed its timer before the clock moves on.
            ASSERT_TRUE(syncCycle(m));
            advanceMs(500);
        }
        ASSERT_TRUE(recorder->waitConnected());
        EXPECT_EQ(recorder->connected(), std::vector<bool>{false});
        // After the failure is reported no further check goes out.
        EXPECT_TRUE(silent->idle());
    }
}

// Checks are asked for, but the only candidate is a relay one, which this channel does not check.
// The failure is reported without the clock moving. The same kind of candidate does connect when
// checks are off.
TEST_F(P2PCEChannelTest, NoCheckableCandidateFailsAtOnce) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* a = channel(m, recorder, kIdA, "");
    detect(m, a);
    connect(m, a, {candidate(9, "r", "", PCT_RelayTcp)}, true, 10);
    EXPECT_EQ(recorder->connected(), std::vector<bool>{false});
    EXPECT_FALSE(a->iceDetectionInProgress());
}

// Three peers show the two halves of a check. An answer to our request makes a candidate
// SEND_READY, and a request from the peer makes it RECV_READY. Only the first of these ends our
// checks to that peer.
TEST_F(P2PCEChannelTest, AnsweredCandidatesGetNoMoreChecks) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* a = channel(m, recorder, kIdA, "");
    auto* answering = make<RawPeer>();
    auto* asking = make<RawPeer>();
    auto* silent = make<RawPeer>();
    const P2PCEConnectInfo_ info = detect(m, a);
    const NetAddr toA = loopback(info.port);
    connect(m, a,
            {candidate(answering->port(), "R1R1R1R1"), candidate(asking->port(), "R2R2R2R2"),
             candidate(silent->port(), "R3R3R3R3")},
            true, 30);
    std::string check;
    ASSERT_TRUE(answering->receive(check));
    ASSERT_TRUE(answering->send(answer(check, toA), toA));
    ASSERT_TRUE(asking->receive(check));
    // A request to us carries our id first and the peer's second, the reverse of what we send.
    ASSERT_TRUE(asking->send(checkRequest(std::string(kIdA) + "R2R2R2R2"), toA));
    ASSERT_TRUE(asking->receive(check));
    EXPECT_EQ(decode(check).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
    ASSERT_TRUE(silent->receive(check));
    ASSERT_TRUE(waitState(m, a, 0, SEND_READY));
    ASSERT_TRUE(waitState(m, a, 1, RECV_READY));
    EXPECT_EQ(recorder->recvReady(), 1);

    advanceMs(500);
    ASSERT_TRUE(asking->receive(check));
    EXPECT_EQ(decode(check).m.msgHdr.msgType, p2p_stun::BindRequestMsg);
    ASSERT_TRUE(silent->receive(check));
    // Looked at after the silent peer has received its second check, so the new pass has already
    // gone out when this one is found idle.
    EXPECT_TRUE(answering->idle());
    // No candidate has both halves yet, so nothing may be reported.
    EXPECT_TRUE(recorder->connected().empty());
}

// Without the trigger our second check would wait for the next pass, 500 ms later. The clock never
// moves here, so any request that arrives after the first must come from the peer's own check.
TEST_F(P2PCEChannelTest, APeersCheckWhileOursIsUnansweredTriggersOursAtOnce) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* a = channel(m, recorder, kIdA, "");
    auto* peer = make<RawPeer>();
    const P2PCEConnectInfo_ info = detect(m, a);
    const NetAddr toA = loopback(info.port);
    connect(m, a, {candidate(peer->port(), "R2R2R2R2")}, true, 30);
    // Our first check goes unanswered, as if the peer had not listened yet.
    std::string check;
    ASSERT_TRUE(peer->receive(check));
    ASSERT_TRUE(peer->send(checkRequest(std::string(kIdA) + "R2R2R2R2"), toA));
    ASSERT_TRUE(peer->receive(check));
    EXPECT_EQ(decode(check).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
    // The clock stands still: our next check follows the peer's at once.
    ASSERT_TRUE(peer->receive(check));
    ASSERT_EQ(decode(check).m.msgHdr.msgType, p2p_stun::BindRequestMsg);
    // The peer's request has already been seen, so this answer adds the missing half and the state
    // becomes SEND_RECV_READY.
    ASSERT_TRUE(peer->send(answer(check, toA), toA));
    ASSERT_TRUE(waitState(m, a, 0, SEND_RECV_READY));
    // The peer's check answered, a second one triggers nothing more.
    ASSERT_TRUE(peer->send(checkRequest(std::string(kIdA) + "R2R2R2R2"), toA));
    ASSERT_TRUE(peer->receive(check));
    EXPECT_EQ(decode(check).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
    // A full turn of the manager passes before the idle check, otherwise a request about to be
    // sent would be missed.
    ASSERT_TRUE(syncCycle(m));
    EXPECT_TRUE(peer->idle());
}

TEST_F(P2PCEChannelTest, OnlyListedSendersDeliverData) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* a = channel(m, recorder, kIdA, "");
    auto* listed = make<RawPeer>();
    auto* stranger = make<RawPeer>();
    const P2PCEConnectInfo_ info = detect(m, a);
    connect(m, a, {candidate(listed->port(), "PPPP9999")}, true, 30);
    // The stranger sends first, so its packet has been read by the time the listed peer's data
    // arrives. If it were delivered, it would stand at the front of the list.
    ASSERT_TRUE(stranger->send("\x80 from elsewhere", loopback(info.port)));
    ASSERT_TRUE(listed->send("\x80 from the peer", loopback(info.port)));
    ASSERT_TRUE(recorder->waitData(1));
    ASSERT_TRUE(syncCycle(m));
    EXPECT_EQ(recorder->data(), std::vector<std::string>{"\x80 from the peer"});
}

// The peer is known under one address but its request comes from another, as behind a NAT. The
// candidate is rewritten in place, and its id grows by the new "address:port" text.
TEST_F(P2PCEChannelTest, ARequestFromANewAddressUpdatesTheCandidateOnce) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* a = channel(m, recorder, kIdA, "");
    auto* original = make<RawPeer>();
    // A second loopback address stands for the NAT's outside. Not every system lets it be bound,
    // hence the skip.
    auto* behindNat = make<RawPeer>(0x7f000002);
    if (!behindNat->bound()) {
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    const P2PCEConnectInfo_ info = detect(m, a);
    const NetAddr toA = loopback(info.port);
    connect(m, a, {candidate(original->port(), kIdB)}, true, 30);
    std::string got;
    ASSERT_TRUE(original->receive(got));

    const std::string request = checkRequest(std::string(kIdA) + kIdB);
    ASSERT_TRUE(behindNat->send(request, toA));
    const std::string natText = "127.0.0.2:" + std::to_string(behindNat->port());
    // First a check to the new address, with the id grown by that address...
    ASSERT_TRUE(behindNat->receive(got));
    Decoded d = decode(got);
    EXPECT_EQ(d.m.msgHdr.msgType, p2p_stun::BindRequestMsg);
    EXPECT_EQ(d.user, kIdB + natText + kIdA);
    // Kept because got is overwritten by the next receive, and this check is answered only at the
    // end.
    const std::string extendedCheck = got;
    // ...then the answer to the request.
    ASSERT_TRUE(behindNat->receive(got));
    EXPECT_EQ(decode(got).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
    P2PCEConnectInfoList list = remotes(m, a);
    // Still one entry: the old address is replaced, not kept beside the new one.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, "127.0.0.2");
    EXPECT_EQ(list[0].port, behindNat->port());
    EXPECT_EQ(list[0].tid, kIdB + natText);
    EXPECT_EQ(list[0].state, RECV_READY);

    // The peer, unaware of the new id, asks again: answered, no new update.
    ASSERT_TRUE(behindNat->send(request, toA));
    ASSERT_TRUE(behindNat->receive(got));
    EXPECT_EQ(decode(got).m.msgHdr.msgType, p2p_stun::BindResponseMsg);
    ASSERT_TRUE(syncCycle(m));
    EXPECT_TRUE(behindNat->idle());
    // The repeated request carries the old, shorter id and still finds the candidate. The id must
    // not gain the address a second time.
    EXPECT_EQ(remotes(m, a).at(0).tid, kIdB + natText);

    // Its answer to the extended check completes the pair.
    ASSERT_TRUE(behindNat->send(answer(extendedCheck, toA), toA));
    ASSERT_TRUE(recorder->waitConnected());
    EXPECT_EQ(recorder->connected(), std::vector<bool>{true});
    // Data will go to the address the request came from, not to the one first given.
    EXPECT_EQ(a->getRemoteAddr().ip, 0x7f000002u);
    EXPECT_EQ(a->getRemoteAddr().port, behindNat->port());
}

TEST_F(P2PCEChannelTest, DirectConnectWithoutChecks) {
    P2PCENetManager& m = newManager();
    auto* relayPeer = make<RawPeer>();
    auto* udpPeer = make<RawPeer>();

    // Only a relay candidate: connected to its address.
    auto* onlyRelayRecorder = make<ChannelRecorder>();
    auto* onlyRelay = channel(m, onlyRelayRecorder, kIdA, "");
    const P2PCEConnectInfo_ info = detect(m, onlyRelay);
    // With checks off the channel takes a candidate's address as it is and reports success
    // straight away.
    connect(m, onlyRelay, {candidate(relayPeer->port(), "r", "", PCT_RelayTcp)}, false, 10);
    ASSERT_EQ(onlyRelayRecorder->connected(), std::vector<bool>{true});
    EXPECT_EQ(onlyRelay->sendData("\x80 hi", 4), 4);
    std::string got;
    ASSERT_TRUE(relayPeer->receive(got));
    // The first packet the peer sees is the data itself, so no check was sent before it.
    EXPECT_EQ(got, "\x80 hi");
    // The space after the escape is needed: b, a and c are hex digits, and "\x80back" would be
    // read as one longer escape.
    ASSERT_TRUE(relayPeer->send("\x80 back", loopback(info.port)));
    ASSERT_TRUE(onlyRelayRecorder->waitData(1));

    // A UDP or STUN candidate comes before a relay one.
    auto* mixedRecorder = make<ChannelRecorder>();
    auto* mixed = channel(m, mixedRecorder, kIdA, "");
    detect(m, mixed);
    // The relay candidate is listed first on purpose, so the choice has to follow the kind of
    // candidate and not the order of the list.
    connect(m, mixed,
            {candidate(relayPeer->port(), "r", "", PCT_RelayTcp),
             candidate(udpPeer->port(), "u", "", PCT_Stun)},
            false, 10);
    ASSERT_EQ(mixedRecorder->connected(), std::vector<bool>{true});
    EXPECT_EQ(mixed->getRemoteAddr().port, udpPeer->port());

    // Nothing to connect to.
    auto* noneRecorder = make<ChannelRecorder>();
    auto* none = channel(m, noneRecorder, kIdA, "");
    detect(m, none);
    // None of these three kinds can be used for a direct connection, so the result is false and
    // sending answers -1.
    connect(m, none,
            {candidate(1, "x", "", PCT_localTcp), candidate(2, "y", "", PCT_TurnUdp),
             candidate(3, "z", "", PCT_TurnTcp)},
            false, 10);
    EXPECT_EQ(noneRecorder->connected(), std::vector<bool>{false});
    EXPECT_EQ(none->sendData("\x80", 1), -1);
}

TEST_F(P2PCEChannelTest, ASocketErrorIsReadAndLoggedOnceAndTheChannelStaysOpen) {
    configureLog(0);
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* c = channel(m, recorder, kIdA, "");
    uint16_t port = 0;
    {
        // Binding a port and releasing it at the end of the block gives a number that was free a
        // moment ago, with nobody listening on it.
        RawPeer closed;  // a port nobody listens on once this ends
        port = closed.port();
    }
    const P2PCEConnectInfo_ info = detect(m, c);
    connect(m, c, {candidate(port, "p")}, false, 10);
    ASSERT_EQ(recorder->connected(), std::vector<bool>{true});
    // The peer's port answers "unreachable": the error is read and logged...
    ASSERT_EQ(c->sendData("\x80 x", 3), 3);
    const std::string line = "socket error=111 *** ERROR netConnectionRefused";
    ASSERT_TRUE(zcltest::eventually([&] { return count(line) >= 1; }));
    // Five further turns give an error that was not cleared the chance to be logged again.
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_TRUE(syncCycle(m));
    }
    // ...once, and the channel still carries data once the port is back.
    EXPECT_EQ(count(line), 1);
    RawPeer back(kLoopback, port);
    if (!back.bound()) {
        GTEST_SKIP() << "the port was taken meanwhile";
    }
    ASSERT_TRUE(back.send("\x80 back", loopback(info.port)));
    ASSERT_TRUE(recorder->waitData(1));
    EXPECT_EQ(recorder->data(), std::vector<std::string>{"\x80 back"});
}

// Finds a free even port E for which E, E+2, ..., E+2(n-1) can be taken.
std::vector<std::unique_ptr<RawPeer>> occupy(unsigned short& first, int n, int parity) {
    // Another program may hold any port, so up to 200 starting points are tried. A failed attempt
    // releases its ports when taken goes out of scope.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The doubled random number keeps the parity: with 5 drawn, parity 0 gives 20010 and
        // parity 1 gives 20011.
        first = static_cast<unsigned short>(20000 + 2 * os::randomBelow(10000) + parity);
        std::vector<std::unique_ptr<RawPeer>> taken;
        for (int i = 0; i < n; ++i) {
            taken.push_back(std::make_unique<RawPeer>(kLoopback, first + 2 * i));
            if (!taken.back()->bound()) {
                break;
            }
        }
        // The next port of the same parity must be free.
        RawPeer next(kLoopback, static_cast<uint16_t>(first + 2 * n));
        // The size alone is not enough. If the last of the n binds fails, the vector still has n
        // entries, so that entry is asked as well. On return the probe for the next port is
        // released, while the caller keeps the others occupied for as long as it holds the vector.
        if (taken.size() == static_cast<size_t>(n) && taken.back()->bound() && next.bound()) {
            return taken;
        }
    }
    // An empty result means that no run of ports was found, which the callers assert against.
    return {};
}

TEST_F(P2PCEChannelTest, BindRetriesKeepTheParityOfThePort) {
    for (int parity : {0, 1}) {
        SCOPED_TRACE(parity);
        unsigned short first = 0;
        auto taken = occupy(first, 1, parity);
        ASSERT_FALSE(taken.empty());
        // The allocator starts one above the occupied port. With first = 20000 the bind of 20000
        // fails, 20001 is drawn and passed over for its parity, 20002 is bound, and the allocator
        // is left at 20003.
        P2PCEConfig::instance()->setDefaultInfo(static_cast<unsigned short>(first + 1));
        P2PCENetManager& m = newManager();
        auto* recorder = make<ChannelRecorder>();
        auto* c = channel(m, recorder, kIdA, "", first);
        const P2PCEConnectInfo_ info = detect(m, c);
        ASSERT_EQ(recorder->detected(), std::vector<bool>{true});
        EXPECT_EQ(info.port, first + 2);
        // The port of the other parity was consumed from the allocator.
        EXPECT_EQ(P2PCEConfig::instance()->getCurrentPort(), first + 3);
    }
}

TEST_F(P2PCEChannelTest, TheFifthBindTakesAPortTheSystemPicks) {
    unsigned short first = 0;
    // Four occupied ports of one parity use up the first four binds: with first = 20000 these are
    // 20000, 20002, 20004 and 20006.
    auto taken = occupy(first, 4, 0);
    ASSERT_FALSE(taken.empty());
    P2PCEConfig::instance()->setDefaultInfo(static_cast<unsigned short>(first + 1));
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    auto* c = channel(m, recorder, kIdA, "", first);
    const P2PCEConnectInfo_ info = detect(m, c);
    ASSERT_EQ(recorder->detected(), std::vector<bool>{true});
    for (const auto& t : taken) {
        EXPECT_NE(info.port, t->port());
    }
    EXPECT_NE(info.port, 0);
    RawPeer probe;
    ASSERT_TRUE(probe.send("\x80 x", loopback(info.port)));
}

TEST_F(P2PCEChannelTest, FiveFailedBindsReportOnce) {
    P2PCENetManager& m = newManager();
    auto* recorder = make<ChannelRecorder>();
    // Not an address of this machine.
    auto* c = channel(m, recorder, kIdA, "", 0, "192.0.2.1");
    detect(m, c);
    // Every bind fails whatever the port, and the list must hold a single false, not one for each
    // attempt.
    EXPECT_EQ(recorder->detected(), std::vector<bool>{false});
}

// Shows what a channel uses when its descriptor gives a long id, no id or no password. These
// values are fixed when the channel is built.
TEST_F(P2PCEChannelTest, DefaultCredentials) {
    P2PCENetManager& m = newManager();
    P2PCEChannel_ d;
    P2PCEConnectInfo_ local = candidate(0, "");
    d.auth.tid = std::string(70, 'x');
    ProbeChannel longId(&d, &local);
    // An id of 70 characters is cut to its first 64.
    EXPECT_EQ(longId.getLocalConnectInfo().tid, std::string(64, 'x'));
    EXPECT_EQ(longId.getLocalConnectInfo().password, p2p_stun::kDefaultIntegrityPlaceholder);

    // Stored before the next channel is built. The one above was built without it and has the
    // built-in placeholder as its password.
    os::UserDefaults::standard().setString("P2PDefaultIceKey", "ConfiguredKey");
    d.auth.tid.clear();
    ProbeChannel defaults(&d, &local);
    EXPECT_EQ(defaults.getLocalConnectInfo().tid, P2PCEChannelBase::kDefaultIceId);
    EXPECT_EQ(defaults.getLocalConnectInfo().password, "ConfiguredKey");
    EXPECT_EQ(defaults.get_service_name(), "p2p-UNKNOWN:UDP");
    defaults.setContentType(1);
    EXPECT_EQ(defaults.get_service_name(), "p2p-RTPA:UDP");
    (void)m;
}

// A received user name must fit one candidate pair from end to end, since a partial match would
// accept checks meant for someone else. The port numbers 1000 to 1003 serve as labels that tell
// which candidate was found.
TEST_F(P2PCEChannelTest, UserNamesMatchTheCandidatePairExactly) {
    P2PCEChannel_ d;
    d.auth.tid = kIdA;
    P2PCEConnectInfo_ local = candidate(0, "");
    ProbeChannel c(&d, &local);
    // The relay candidate must never match on a local UDP channel, and the one with an empty id
    // must not match a name that is merely our own id.
    const P2PCEConnectInfoList peers = {candidate(1000, kIdB),
                                        candidate(1001, "CCCC3333", "", PCT_RelayTcp),
                                        candidate(1002, "DDDD4444"), candidate(1003, "")};
    const std::string A = kIdA;
    const std::string B = kIdB;
    struct Case {
        P2PCEIceVersion_ version;
        bool request;
        std::string user;
        int match;  // port of the matched candidate, 0 for none
    };
    // A request names us first and then the peer; an answer repeats our own request and so has the
    // peer first. A complete "address:port" may stand between the two ids. In ICE_VERSION_0 a
    // single id is used: ours in a request, which then finds the first candidate, and the peer's
    // in an answer.
    const Case cases[] = {
        {ICE_VERSION_1, true, A + B, 1000},
        {ICE_VERSION_1, true, A + "DDDD4444", 1002},
        {ICE_VERSION_1, true, A, 0},
        {ICE_VERSION_1, true, "", 0},
        {ICE_VERSION_1, true, B, 0},
        {ICE_VERSION_1, true, A + "BBBB", 0},
        {ICE_VERSION_1, true, "x" + A + B, 0},
        {ICE_VERSION_1, true, A + B + "x", 0},
        {ICE_VERSION_1, true, A + "CCCC3333", 0},
        {ICE_VERSION_1, true, B + A, 0},
        {ICE_VERSION_1, true, A + "10.1.2.3:4000" + B, 1000},
        {ICE_VERSION_1, true, A + "10.1.2:4000" + B, 0},
        {ICE_VERSION_1, true, A + "garbage" + B, 0},
        {ICE_VERSION_1, false, B + A, 1000},
        {ICE_VERSION_1, false, A + B, 0},
        {ICE_VERSION_1, false, B + "10.1.2.3:4000" + A, 1000},
        {ICE_VERSION_3, false, "DDDD4444" + A, 1002},
        {ICE_VERSION_0, true, A, 1000},
        {ICE_VERSION_0, true, "", 0},
        {ICE_VERSION_0, true, "AAAA", 0},
        {ICE_VERSION_0, true, A + B, 0},
        {ICE_VERSION_0, false, "DDDD4444", 1002},
        {ICE_VERSION_0, false, "DDDD", 0},
    };
    for (const Case& k : cases) {
        c.setPeers(peers, k.version);
        P2PCEConnectInfo_ matched;
        const bool ok = c.getRemoteConn(k.user.c_str(), k.request, matched);
        EXPECT_EQ(ok, k.match != 0) << k.version << " " << k.request << " " << k.user;
        // The candidate is looked at only after a match, as a failed search promises nothing about
        // it.
        if (ok) {
            EXPECT_EQ(matched.port, k.match) << k.user;
        }
    }

    // A relay channel's checks run over its association.
    P2PCEConnectInfo_ relayLocal = candidate(0, "", "", PCT_RelayTcp);
    ProbeChannel relay(&d, &relayLocal);
    relay.setPeers(peers, ICE_VERSION_1);
    P2PCEConnectInfo_ matched;
    // On a relay channel a request may carry the pair or the peer's id alone, and an answer
    // carries our id alone. The match is the relay candidate, which the local channel above
    // refused.
    EXPECT_TRUE(relay.getRemoteConn((A + B).c_str(), true, matched));
    EXPECT_EQ(matched.channelType, PCT_RelayTcp);
    EXPECT_TRUE(relay.getRemoteConn(B.c_str(), true, matched));
    EXPECT_FALSE(relay.getRemoteConn(A.c_str(), true, matched));
    EXPECT_TRUE(relay.getRemoteConn(A.c_str(), false, matched));
    EXPECT_FALSE(relay.getRemoteConn((B + A).c_str(), false, matched));
    EXPECT_FALSE(relay.getRemoteConn("", false, matched));
}

// Builds the user name and key of an outgoing check. Both are filled with zeros up to a multiple
// of four, and the returned lengths include that filling.
TEST_F(P2PCEChannelTest, CheckCredentials) {
    P2PCEChannel_ d;
    d.auth.tid = kIdA;
    P2PCEConnectInfo_ local = candidate(0, "");
    ProbeChannel c(&d, &local);
    char user[256];
    char key[256];
    unsigned int userLength = 0;
    unsigned int keyLength = 0;

    c.setPeers({}, ICE_VERSION_1);
    c.getTIDPair(user, userLength, key, keyLength, candidate(1, "BBB", "k12345"));
    EXPECT_EQ(userLength, 12u);  // 11 characters and one zero
    // Compared by length and not as C strings, so that the zeros are checked too. "BBB" and the 8
    // characters of our id make 11, filled to 12; the 6 of the key are filled to 8.
    EXPECT_EQ(std::string(user, userLength), std::string("BBBAAAA1111") + '\0');
    EXPECT_EQ(keyLength, 8u);
    EXPECT_EQ(std::string(key, keyLength), std::string("k12345") + '\0' + '\0');

    c.setPeers({}, ICE_VERSION_0);
    c.getTIDPair(user, userLength, key, keyLength, candidate(1, "BBBB", ""));
    // ICE_VERSION_0 sends the peer's id alone. Four characters need no filling, and an empty key
    // stays at length 0.
    EXPECT_EQ(std::string(user, userLength), "BBBB");
    EXPECT_EQ(keyLength, 0u);

    c.setPeers({}, ICE_VERSION_1);
    c.getTIDPair(user, userLength, key, keyLength,
                 candidate(1, std::string(248, 'b'), std::string(256, 'k')));
    // 248 characters and our 8 make 256, which is refused as a whole: both lengths are 0 and
    // nothing is cut short.
    EXPECT_EQ(userLength, 0u);  // 256 characters together
    EXPECT_EQ(keyLength, 0u);
}

// The return value tells whether a buffer was consumed as a message; false leaves it to be treated
// as media. remaining is the number of bytes that arrived less the number the header claims.
TEST_F(P2PCEChannelTest, ReceivedBuffersAreClassified) {
    P2PCEChannel_ d;
    d.auth.tid = kIdA;
    P2PCEConnectInfo_ local = candidate(0, "");
    ProbeChannel c(&d, &local);
    c.setPeers({candidate(1000, kIdB)}, ICE_VERSION_1);
    auto classify = [&](const std::string& bytes, int& remaining) {
        // An exactly sized heap copy: any read past it is caught.
        std::vector<char> copy(bytes.begin(), bytes.end());
        return c.processMessage(copy.data(), static_cast<int>(copy.size()), NetAddr(), &c,
                                remaining);
    };
    int remaining = 0;
    EXPECT_FALSE(classify("\x80" + std::string(40, 'm'), remaining));  // RTP
    EXPECT_TRUE(classify(std::string(22, '\0'), remaining));
    std::string other = checkRequest("abcd");
    other[1] = 0x03;
    EXPECT_TRUE(classify(other, remaining));
    EXPECT_EQ(remaining, 0);
    // A header that claims more than arrived is dropped unread.
    std::string truncated = checkRequest(std::string(kIdA) + kIdB);
    // Changes the low byte of the length field to 127. That is more than follows the header, so
    // remaining turns negative, and the buffer still counts as consumed.
    truncated[3] = static_cast<char>(0x7f);
    EXPECT_TRUE(classify(truncated, remaining));
    EXPECT_LT(remaining, 0);
    // Bytes after the message are counted.
    std::string error = checkRequest("abcd");
    error[1] = 0x11;
    EXPECT_TRUE(classify(error + "tail..", remaining));
    // The six characters of "tail.." lie beyond the length in the header and are what is left
    // over.
    EXPECT_EQ(remaining, 6);
}

}  // namespace

// The media relay under clients that misbehave: members that stop reading,
// addresses that join many sessions, sessions left behind, tokens and users
// that open too many, tokens forged or expired, and bandwidth tests that
// stall. Requests are sent raw.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "sdk/p2p/P2PCEBwDetector.h"
#include "sdk/p2p/ZTurnRelyClt.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/support/ThreadWaits.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/relay/RelayService.h"

using namespace p2ptest;
using network::RelayService;
using znet::socket::NetAddr;

namespace {

constexpr char kBoundsToken[] = "token-A";

std::string bytesOf(const char* buffer, unsigned int n) {
    return std::string(buffer, n);
}

std::string openRequest(const std::string& token = kBoundsToken) {
    char b[zturn::RequestBufferSize];
    unsigned int n = sizeof b;
    unsigned int contentType = 1;
    EXPECT_EQ(ZTurnRelyClt::Instance().OpenSession(b, n, token.c_str(), contentType, 1, 0), 0);
    return bytesOf(b, n);
}

std::string associateRequest(const std::string& id) {
    char b[zturn::RequestBufferSize];
    unsigned int n = sizeof b;
    unsigned int contentType = 1;
    EXPECT_EQ(ZTurnRelyClt::Instance().Associate(b, n, kBoundsToken, id.c_str(), contentType, 2, 0),
              0);
    return bytesOf(b, n);
}

std::string peerRequest(const std::string& id, const NetAddr& peer) {
    char b[zturn::RequestBufferSize];
    unsigned int n = sizeof b;
    AttrAddress4 destination{0, 1, peer.port, peer.ip};
    EXPECT_EQ(ZTurnRelyClt::Instance().SendRequest(b, n, kBoundsToken, 0, destination, id.c_str(),
                                                   3, false),
              0);
    return bytesOf(b, n);
}

std::string releaseRequest(const std::string& id, const std::string& token = kBoundsToken) {
    char b[zturn::RequestBufferSize];
    unsigned int n = sizeof b;
    EXPECT_EQ(ZTurnRelyClt::Instance().ReleaseSession(b, n, token.c_str(), id.c_str(), 4), 0);
    return bytesOf(b, n);
}

// The relay's answer in `bytes`: its type and, when it has one, its session id.
struct Answer {
    uint16_t type = 0;
    std::string sessionId;
    int errorNumber = 0;
};
Answer decodeAnswer(std::string bytes) {
    ZTurnMessage m{};
    char* data = bytes.data();
    unsigned int available = static_cast<unsigned int>(bytes.size());
    Answer a;
    if (ZTurnRelyClt::Instance().HandleResponseMsg(data, available, m) == 0) {
        a.type = m.type;
        if (m.hasSessionId) {
            a.sessionId.assign(m.sessionId.value, m.sessionId.length);
        }
        a.errorNumber = m.hasErrorCode ? m.errorCode.number : 0;
    }
    return a;
}

// A client of the relay over UDP, from 127.0.0.1 or another loopback address.
class Member {
  public:
    explicit Member(int relayPort, uint32_t ip = kLoopback)
        : peer_(ip), relay_(loopback(static_cast<uint16_t>(relayPort))) {}
    Answer ask(const std::string& request) {
        std::string got;
        if (!peer_.send(request, relay_) || !peer_.receive(got)) {
            return {};
        }
        return decodeAnswer(got);
    }
    std::string open() { return ask(openRequest()).sessionId; }
    bool join(const std::string& id) {
        return ask(associateRequest(id)).type == (zturn::AssociateMsg | 0x0100);
    }
    bool send(const std::string& media) { return peer_.send(media, relay_); }
    bool receive(std::string& media) { return peer_.receive(media); }
    NetAddr address() const { return peer_.address(); }

  private:
    RawPeer peer_;
    NetAddr relay_;
};

class RelayServiceBoundsTest : public P2PFixture {
  protected:
    void SetUp() override {
        P2PFixture::SetUp();
        configureLog(0);
        logFile = std::tmpfile();
        log = std::make_unique<network::NetworkLog>(logFile);
        settings.tokens = {kBoundsToken};
        settings.pace = [this](os::Duration d) { clock->advance(d); };
    }
    void start() {
        relay = std::make_unique<RelayService>(log.get(), settings);
        std::string error;
        ASSERT_TRUE(relay->start(&error)) << error;
    }
    void TearDown() override {
        shutdownManagers();
        if (relay) {
            relay->stop();
        }
        std::fclose(logFile);
        P2PFixture::TearDown();
    }
    std::string logText() {
        std::fflush(logFile);
        std::rewind(logFile);
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, logFile)) > 0;) {
            text.append(buffer, n);
        }
        return text;
    }
    // A TCP client of the relay that opened a session (or was refused one)
    // and reads no more.
    int stalledStream(std::string* sessionId, uint32_t ip = kLoopback,
                      const std::string& token = kBoundsToken) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(ip);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(relay->relayTcpPort()));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string request = openRequest(token);
        EXPECT_EQ(send(fd, request.data(), request.size(), 0),
                  static_cast<ssize_t>(request.size()));
        char answer[zturn::RequestBufferSize];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        *sessionId =
            decodeAnswer(std::string(answer, n > 0 ? static_cast<size_t>(n) : 0)).sessionId;
        return fd;
    }

    // Opens sessions with `token`, each from a member of its own, until one
    // is refused or `most` are open; how many opened, and the refusal.
    size_t openUntilRefused(const std::string& token, size_t most, Answer* refusal) {
        size_t opened = 0;
        while (opened < most) {
            held.push_back(std::make_unique<Member>(relay->relayPort()));
            *refusal = held.back()->ask(openRequest(token));
            if (refusal->sessionId.empty()) {
                break;
            }
            ++opened;
        }
        return opened;
    }

    network::RelaySettings settings;
    std::vector<std::unique_ptr<Member>> held;
    std::FILE* logFile = nullptr;
    std::unique_ptr<network::NetworkLog> log;
    std::unique_ptr<RelayService> relay;
};

TEST_F(RelayServiceBoundsTest, AMemberThatStopsReadingSlowsNoOtherSession) {
    start();
    std::string stalledSession;
    const int stalled = stalledStream(&stalledSession);
    ASSERT_FALSE(stalledSession.empty());
    Member flooder(relay->relayPort());
    ASSERT_TRUE(flooder.join(stalledSession));
    const std::string frame(1200, 'm');
    // Media for the member that takes none, until the relay drops some.
    ASSERT_TRUE(zcltest::eventually([&] {
        for (int i = 0; i < 64; ++i) {
            flooder.send(frame);
        }
        return relay->droppedFrames() > 0;
    }));

    // Another session relays as before.
    Member a(relay->relayPort());
    Member b(relay->relayPort());
    const std::string id = a.open();
    ASSERT_TRUE(b.join(id));
    ASSERT_TRUE(a.send("\x80\x01 to B"));
    std::string got;
    ASSERT_TRUE(b.receive(got));
    EXPECT_EQ(got, "\x80\x01 to B");
    close(stalled);
}

TEST_F(RelayServiceBoundsTest, OneDatagramReachesAnAddressOnceWhateverItJoined) {
    start();
    RawPeer victim;
    std::vector<std::unique_ptr<Member>> openers;
    Member joiner(relay->relayPort());
    for (int i = 0; i < 5; ++i) {
        openers.push_back(std::make_unique<Member>(relay->relayPort()));
        const std::string id = openers.back()->open();
        ASSERT_EQ(openers.back()->ask(peerRequest(id, victim.address())).type,
                  zturn::SendRequestMsg | 0x0100);
        ASSERT_TRUE(joiner.join(id));
    }
    // The joiner is in the session it joined last alone.
    ASSERT_TRUE(joiner.send("first"));
    ASSERT_TRUE(joiner.send("second"));
    std::string got;
    ASSERT_TRUE(victim.receive(got));
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(victim.receive(got));
    EXPECT_EQ(got, "second");
    ASSERT_TRUE(openers.back()->receive(got));
    EXPECT_EQ(got, "first");
    // A sender that is in no session reaches nobody: the next datagram
    // each receives is the joiner's.
    Member stranger(relay->relayPort());
    ASSERT_TRUE(stranger.send("junk"));
    ASSERT_TRUE(joiner.send("third"));
    ASSERT_TRUE(openers.back()->receive(got));
    EXPECT_EQ(got, "second");
    ASSERT_TRUE(openers.back()->receive(got));
    EXPECT_EQ(got, "third");
    ASSERT_TRUE(victim.receive(got));
    EXPECT_EQ(got, "third");
    // The peer's answer goes to the member of the session that named it last.
    ASSERT_TRUE(victim.send("reply", loopback(static_cast<uint16_t>(relay->relayPort()))));
    ASSERT_TRUE(openers.back()->receive(got));
    EXPECT_EQ(got, "reply");
}

TEST_F(RelayServiceBoundsTest, IdleSessionsEndAndATokenOpensABoundedNumber) {
    settings.sessionsPerToken = 2;
    settings.sessionIdleLimit = std::chrono::seconds(60);
    start();
    Member first(relay->relayPort());
    Member second(relay->relayPort());
    Member third(relay->relayPort());
    ASSERT_FALSE(first.open().empty());
    advanceMs(30000);
    ASSERT_FALSE(second.open().empty());
    const Answer refused = third.ask(openRequest());
    EXPECT_EQ(refused.type, zturn::OpenSessionMsg | 0x0110);
    EXPECT_EQ(refused.errorNumber, 86);
    EXPECT_EQ(relay->sessionCount(), 2u);

    // The first goes idle and ends; the second was active later and stays.
    advanceMs(30000);
    ASSERT_TRUE(second.send("keep"));
    const std::string id = third.open();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(relay->sessionCount(), 2u);
    EXPECT_TRUE(first.join(id));
}

TEST_F(RelayServiceBoundsTest, OneAddressOpensABoundedShareOfTheTokensSessions) {
    settings.sessionsPerToken = 8;
    settings.sessionsPerAddress = 2;
    start();
    constexpr uint32_t kGreedy = 0x7f000002;
    std::vector<std::unique_ptr<Member>> greedy;
    for (int i = 0; i < 3; ++i) {
        greedy.push_back(std::make_unique<Member>(relay->relayPort(), kGreedy));
    }
    ASSERT_FALSE(greedy[0]->open().empty());
    ASSERT_FALSE(greedy[1]->open().empty());
    const Answer refused = greedy[2]->ask(openRequest());
    EXPECT_EQ(refused.type, zturn::OpenSessionMsg | 0x0110);
    EXPECT_EQ(refused.errorNumber, 86);
    // Over TCP from the same address: refused as well.
    std::string overTcp;
    const int stream = stalledStream(&overTcp, kGreedy);
    EXPECT_TRUE(overTcp.empty());
    close(stream);
    // Another address opens its sessions with the same token.
    Member other(relay->relayPort(), 0x7f000003);
    EXPECT_FALSE(other.open().empty());
    EXPECT_EQ(relay->sessionCount(), 3u);
    // Sessions that end give their address the room back.
    advanceMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.sessionIdleLimit).count() +
        1000);
    EXPECT_FALSE(greedy[2]->open().empty());
}

// A user's relay token, made as the SIP servers make it.
std::string userToken(const std::string& user, std::chrono::seconds life = std::chrono::hours(1),
                      const std::string& key = kBoundsToken) {
    const auto token = network::userRelayToken(key, user, os::Clock::shared().wallNow() + life);
    EXPECT_TRUE(token);
    return token.value_or("");
}

bool refusedAs(const Answer& answer, int number) {
    return answer.type == (zturn::OpenSessionMsg | 0x0110) && answer.errorNumber == number;
}

TEST_F(RelayServiceBoundsTest, OneUserTakesABoundedShareOfTheTokensSessionsAndOthersAreServed) {
    settings.sessionsPerToken = 24;
    settings.sessionsPerAddress = 64;
    start();
    Answer refusal;
    EXPECT_EQ(openUntilRefused(userToken("alice"), settings.sessionsPerToken, &refusal),
              settings.sessionsPerUser);
    EXPECT_TRUE(refusedAs(refusal, 86));
    // Other users, and a peer with the configured token, are still served.
    for (const std::string& token :
         {userToken("bob"), userToken("carol"), std::string(kBoundsToken)}) {
        Member other(relay->relayPort());
        EXPECT_FALSE(other.ask(openRequest(token)).sessionId.empty());
    }
    EXPECT_EQ(relay->sessionCount(), settings.sessionsPerUser + 3);
}

// A client that ends without releasing its sessions (it stopped, or its
// release was lost) leaves them open until they idle out: a user who makes
// call after call so has the sessions of the calls before still open. At
// the bound the quietest of them makes room; sessions that carry media do
// not.
TEST_F(RelayServiceBoundsTest, AtItsBoundAUsersQuietestSessionMakesRoomForANewCall) {
    settings.sessionsPerUser = 2;
    start();
    const std::string token = userToken("alice");
    Member first(relay->relayPort());
    Member second(relay->relayPort());
    Member third(relay->relayPort());
    Member fourth(relay->relayPort());
    ASSERT_FALSE(first.ask(openRequest(token)).sessionId.empty());
    advanceMs(500);
    ASSERT_FALSE(second.ask(openRequest(token)).sessionId.empty());
    // Both of her sessions are in use: the bound holds.
    EXPECT_TRUE(refusedAs(third.ask(openRequest(token)), 86));
    // Both go quiet (their calls ended): the quietest makes room first.
    advanceMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.sessionReclaimIdle).count());
    EXPECT_FALSE(third.ask(openRequest(token)).sessionId.empty());
    EXPECT_EQ(relay->sessionCount(), 2u);
    EXPECT_NE(logText().find("ended a quiet session to make room"), std::string::npos);
    // The second, quiet as long, makes room for the fourth; then both of
    // her sessions are new and the bound holds again.
    EXPECT_FALSE(fourth.ask(openRequest(token)).sessionId.empty());
    Member fifth(relay->relayPort());
    EXPECT_TRUE(refusedAs(fifth.ask(openRequest(token)), 86));
    EXPECT_EQ(relay->sessionCount(), 2u);
}

// A release counts only from a member of the session it names, with the
// token that member opened or joined it with: from an address in no
// session, from a member of another, with a token the relay does not take,
// naming a session that is not the sender's, or with another valid token
// from a member's address (as one who forges the source of a datagram
// sends it), it changes nothing, none is answered and each is counted. A
// joiner's release takes it out (the same again changes nothing); the
// opener's ends the session and gives its user the room back at once.
TEST_F(RelayServiceBoundsTest, OnlyAMembersReleaseCountsAndTheOpenersEndsTheSession) {
    settings.sessionsPerUser = 2;
    start();
    const std::string token = userToken("alice");
    Member opener(relay->relayPort());
    Member joiner(relay->relayPort());
    Member stranger(relay->relayPort());
    Member elsewhere(relay->relayPort());
    const std::string id = opener.ask(openRequest(token)).sessionId;
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(joiner.join(id));
    const std::string other = elsewhere.ask(openRequest(token)).sessionId;
    ASSERT_FALSE(other.empty());
    int releases = 0;
    const auto released = [&](Member& from, const std::string& request) {
        ++releases;
        return from.send(request) && zcltest::eventually([&] {
                   return relay->requestCount(zturn::ReleaseSessionMsg) == releases;
               });
    };
    struct Case {
        const char* name;
        Member* from;
        std::string request;
    };
    const Case cases[] = {
        {"from an address in no session", &stranger, releaseRequest(id, token)},
        {"from a member of another session", &elsewhere, releaseRequest(id, token)},
        {"with a token the relay does not take", &opener, releaseRequest(id, "token-Z")},
        {"naming a session not the sender's", &opener, releaseRequest(other, token)},
        {"from the opener's address with another user's token", &opener,
         releaseRequest(id, userToken("mallory"))},
        {"from the joiner's address with the opener's token", &joiner, releaseRequest(id, token)},
    };
    long refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(released(*c.from, c.request));
        EXPECT_EQ(relay->sessionCount(), 2u);
        EXPECT_EQ(relay->refusedReleases(), ++refused);
        // Both members still take each other's media, and no answer came
        // before it.
        std::string got;
        ASSERT_TRUE(opener.send("\x80 to the joiner"));
        ASSERT_TRUE(joiner.receive(got));
        EXPECT_EQ(got, "\x80 to the joiner");
        ASSERT_TRUE(joiner.send("\x80 to the opener"));
        ASSERT_TRUE(opener.receive(got));
        EXPECT_EQ(got, "\x80 to the opener");
    }
    // The joiner leaves, with the configured token it joined with: the
    // opener's media reaches no one (its repeated open, answered with the
    // same session, comes after it).
    ASSERT_TRUE(released(joiner, releaseRequest(id)));
    EXPECT_EQ(relay->sessionCount(), 2u);
    EXPECT_EQ(relay->refusedReleases(), refused);
    ASSERT_TRUE(released(joiner, releaseRequest(id)));
    EXPECT_EQ(relay->refusedReleases(), ++refused) << "a release again is refused";
    const long relayed = relay->relayedPackets();
    ASSERT_TRUE(opener.send("\x80 to no one"));
    EXPECT_EQ(opener.ask(openRequest(token)).sessionId, id);
    EXPECT_EQ(relay->relayedPackets(), relayed);
    // At her bound; the opener's release makes room with no time passed.
    Member next(relay->relayPort());
    EXPECT_TRUE(refusedAs(next.ask(openRequest(token)), 86));
    ASSERT_TRUE(released(opener, releaseRequest(id, token)));
    EXPECT_EQ(relay->sessionCount(), 1u);
    EXPECT_FALSE(next.ask(openRequest(token)).sessionId.empty());
    EXPECT_EQ(relay->refusedReleases(), refused);
    const std::string text = logText();
    EXPECT_NE(text.find("released session ********"), std::string::npos);
    EXPECT_NE(text.find("refused a release: it is not with the member's own token"),
              std::string::npos);
}

// The token's bound is checked before any session is reclaimed, and a
// request at its user's and its address's bounds at once is given room only
// by a quiet session that is both the user's and the address's: a refused
// open ends no session, and an open ends at most one.
TEST_F(RelayServiceBoundsTest, AnOpenEndsAtMostOneQuietSessionAndARefusedOneNone) {
    settings.tokens = {kBoundsToken, "token-B"};
    constexpr uint32_t kX = 0x7f000002;
    constexpr uint32_t kY = 0x7f000003;
    // Who opens: a configured token by its name, else a user's token.
    struct Open {
        const char* who;
        uint32_t ip;
    };
    struct Case {
        const char* name;
        size_t bounds[3];         // of the token, a user and an address
        std::vector<Open> quiet;  // opened in this order, the first the quietest
        Open request;
        size_t ended;  // sessions it ends; it opens one unless refused
        bool opens;
    };
    const Case cases[] = {
        {"the token's bound stands in the way",
         {2, 16, 2},
         {{"token-B", kX}, {"token-B", kX}, {kBoundsToken, kY}, {kBoundsToken, kY}},
         {kBoundsToken, kX},
         0,
         false},
        {"the user's and the address's bounds, no session of both",
         {100, 2, 2},
         {{"alice", kY}, {"alice", kY}, {"bob", kX}, {"bob", kX}},
         {"alice", kX},
         0,
         false},
        {"the user's and the address's bounds, one session of both",
         {100, 2, 2},
         {{"alice", kY}, {"bob", kX}, {"alice", kX}},
         {"alice", kX},
         1,
         true},
        {"the user's bound alone",
         {100, 2, 32},
         {{"alice", kY}, {"alice", kX}},
         {"alice", kX},
         1,
         true},
    };
    const auto tokenOf = [](const char* who) {
        const std::string name = who;
        return name.rfind("token-", 0) == 0 ? name : userToken(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (relay) {
            relay->stop();
        }
        held.clear();
        settings.sessionsPerToken = c.bounds[0];
        settings.sessionsPerUser = c.bounds[1];
        settings.sessionsPerAddress = c.bounds[2];
        start();
        for (const Open& o : c.quiet) {
            held.push_back(std::make_unique<Member>(relay->relayPort(), o.ip));
            ASSERT_FALSE(held.back()->ask(openRequest(tokenOf(o.who))).sessionId.empty()) << o.who;
            advanceMs(10);
        }
        advanceMs(std::chrono::duration_cast<std::chrono::milliseconds>(settings.sessionReclaimIdle)
                      .count());
        Member requester(relay->relayPort(), c.request.ip);
        const Answer got = requester.ask(openRequest(tokenOf(c.request.who)));
        EXPECT_EQ(!got.sessionId.empty(), c.opens);
        if (!c.opens) {
            EXPECT_TRUE(refusedAs(got, 86));
        }
        EXPECT_EQ(relay->sessionCount(), c.quiet.size() + (c.opens ? 1 : 0) - c.ended);
    }
}

TEST_F(RelayServiceBoundsTest, AUsersTokensOpenNoMoreThanItsBound) {
    settings.tokens = {kBoundsToken, "token-B"};
    settings.sessionsPerUser = 2;
    start();
    // Alice's tokens, made with either configured token, all count as hers.
    const std::string first = userToken("alice");
    const std::string second = userToken("alice", std::chrono::hours(2), "token-B");
    Member a(relay->relayPort());
    Member b(relay->relayPort());
    Member c(relay->relayPort());
    ASSERT_FALSE(a.ask(openRequest(first)).sessionId.empty());
    ASSERT_FALSE(b.ask(openRequest(second)).sessionId.empty());
    EXPECT_TRUE(refusedAs(c.ask(openRequest(first)), 86));
    std::string overTcp;
    close(stalledStream(&overTcp, kLoopback, second));
    EXPECT_TRUE(overTcp.empty()) << "over TCP the bound is the same";
    Member bob(relay->relayPort());
    EXPECT_FALSE(bob.ask(openRequest(userToken("bob"))).sessionId.empty());
    // Sessions that end give the user the room back.
    advanceMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.sessionIdleLimit).count() +
        1000);
    EXPECT_FALSE(c.ask(openRequest(first)).sessionId.empty());
}

TEST_F(RelayServiceBoundsTest, AForgedOrExpiredUserTokenIsRefused) {
    settings.sessionIdleLimit = std::chrono::hours(1);
    start();
    const std::string good = userToken("alice");
    Member member(relay->relayPort());
    ASSERT_FALSE(member.ask(openRequest(good)).sessionId.empty());
    const size_t macAt = good.rfind('.') + 1;
    const size_t expiryAt = good.rfind('.', macAt - 2) + 1;
    std::string changedMac = good;
    changedMac.back() = changedMac.back() == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::string>> forged = {
        {"made with another key", userToken("alice", std::chrono::hours(1), "token-B")},
        {"another user under her MAC", "u.626f62" + good.substr(expiryAt - 1)},
        {"a later expiry under her MAC",
         good.substr(0, expiryAt) + "99999999999" + good.substr(macAt - 1)},
        {"a MAC changed", changedMac},
        {"a MAC cut short", good.substr(0, good.size() - 2)},
        {"no MAC", good.substr(0, macAt - 1)},
        {"the configured token and more", std::string(kBoundsToken) + "x"},
        {"the configured token's start", "token-"},
    };
    Member stranger(relay->relayPort());
    for (const auto& [what, token] : forged) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(refusedAs(stranger.ask(openRequest(token)), 1));
    }
    // A token good for a minute opens a session within it, and nothing after.
    const std::string brief = userToken("alice", std::chrono::seconds(60));
    Member early(relay->relayPort());
    EXPECT_FALSE(early.ask(openRequest(brief)).sessionId.empty());
    advanceMs(60000);
    EXPECT_TRUE(refusedAs(stranger.ask(openRequest(brief)), 1));
    EXPECT_FALSE(stranger.ask(openRequest(good)).sessionId.empty());
    EXPECT_EQ(logText().find(good.substr(macAt)), std::string::npos) << "tokens are never logged";
}

// A TCP connection to the relay that sends nothing, with a watchdog on its
// reads.
int idleStream(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Whether the relay closes the connection (before the watchdog).
bool closedByRelay(int fd) {
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
}

TEST_F(RelayServiceBoundsTest, ConnectionsInNoSessionAreClosedAndNewcomersWaitForRoom) {
    settings.streamConnections = 2;
    start();
    const int first = idleStream(relay->relayTcpPort());
    const int second = idleStream(relay->relayTcpPort());
    ASSERT_TRUE(zcltest::eventually([&] { return relay->streamCount() == 2; }));
    // The third waits in the backlog while the relay is full.
    const int third = idleStream(relay->relayTcpPort());
    const std::string request = openRequest();
    ASSERT_EQ(send(third, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    advanceMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.streamSetupLimit).count());
    EXPECT_TRUE(closedByRelay(first));
    EXPECT_TRUE(closedByRelay(second));
    // Then the third is taken, and its session keeps it.
    char answer[zturn::RequestBufferSize];
    const ssize_t n = recv(third, answer, sizeof answer, 0);
    ASSERT_GT(n, 0);
    EXPECT_FALSE(decodeAnswer(std::string(answer, static_cast<size_t>(n))).sessionId.empty());
    EXPECT_EQ(relay->sessionCount(), 1u);
    for (int fd : {first, second, third}) {
        close(fd);
    }
}

// A connection that was in a session and is in none any more (its own
// release took it out, or the opener's ended the session) has left: it is
// closed at once, with no time passing, as one that left. A connection
// that never joined keeps its time to set up.
TEST_F(RelayServiceBoundsTest, AConnectionThatLeftItsSessionIsClosedAtOnce) {
    start();
    const int idle = idleStream(relay->relayTcpPort());
    for (const bool ownRelease : {true, false}) {
        SCOPED_TRACE(ownRelease ? "its own release" : "the opener's release");
        Member opener(relay->relayPort());
        const std::string id = opener.open();
        ASSERT_FALSE(id.empty());
        const int joined = idleStream(relay->relayTcpPort());
        const std::string join = associateRequest(id);
        ASSERT_EQ(send(joined, join.data(), join.size(), 0), static_cast<ssize_t>(join.size()));
        char answer[zturn::RequestBufferSize];
        const ssize_t n = recv(joined, answer, sizeof answer, 0);
        ASSERT_GT(n, 0);
        ASSERT_EQ(decodeAnswer(std::string(answer, static_cast<size_t>(n))).type,
                  zturn::AssociateMsg | 0x0100);
        if (ownRelease) {
            // In a frame: the connection carries frames once it joined.
            const std::string release = releaseRequest(id);
            std::string frame(4, '\0');
            frame[2] = static_cast<char>(release.size() >> 8);
            frame[3] = static_cast<char>(release.size() & 0xFF);
            frame += release;
            ASSERT_EQ(send(joined, frame.data(), frame.size(), 0),
                      static_cast<ssize_t>(frame.size()));
        } else {
            ASSERT_TRUE(opener.send(releaseRequest(id)));
        }
        EXPECT_TRUE(closedByRelay(joined));
        EXPECT_EQ(relay->sessionCount(), ownRelease ? 1u : 0u);
        close(joined);
        if (ownRelease) {
            ASSERT_TRUE(opener.send(releaseRequest(id)));
            ASSERT_TRUE(zcltest::eventually([&] { return relay->sessionCount() == 0; }));
        }
    }
    EXPECT_EQ(relay->streamCount(), 1u) << "the connection that never joined stays";
    const std::string text = logText();
    EXPECT_NE(text.find("closed 1 relay connections that left their sessions"), std::string::npos);
    EXPECT_EQ(text.find("in no session"), std::string::npos);
    close(idle);
}

TEST_F(RelayServiceBoundsTest, TheLogMasksSessionIds) {
    start();
    Member member(relay->relayPort());
    const std::string id = member.open();
    ASSERT_EQ(id.size(), 16u);
    const std::string text = logText();
    EXPECT_NE(text.find("opened session ********"), std::string::npos) << text;
    EXPECT_EQ(text.find(id), std::string::npos);
}

class BandwidthRecorder : public IP2PCEBwDetectorCB {
  public:
    void onBWDetected(unsigned int, unsigned int, bool const& ok) override {
        signal.update([&] { results.push_back(ok); });
    }
    Signal signal;
    std::vector<bool> results;
};

TEST_F(RelayServiceBoundsTest, AStalledBandwidthTestHoldsUpNoOther) {
    start();
    const int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(relay->bandwidthPort()));
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    BandwidthRecorder recorder;
    P2PCEBwDetector detector;
    ASSERT_TRUE(detector.detect(&recorder, "127.0.0.1",
                                static_cast<unsigned short>(relay->bandwidthPort())));
    advanceMs(10);
    ASSERT_TRUE(recorder.signal.wait([&] { return !recorder.results.empty(); }));
    EXPECT_EQ(relay->uploads(), 1);
    detector.close();
    close(idle);
}

// The TCP relay's thread blocks until a descriptor wakes it unless a
// connection in no session comes due or accepting is paused: an idle relay
// used to wake ten times a second.
TEST_F(RelayServiceBoundsTest, AnIdleRelayWaitsOnItsDescriptorsAlone) {
    start();
    // poll(fds, count, timeout): the relay's TCP thread polls its wake-up,
    // listener and flush descriptors, and no connection.
    const auto streamThreadWaits = [](bool endless) {
        for (const auto& wait : testsupport::blockedWaits(SYS_poll)) {
            if (wait.arguments.size() > 1 && wait.arguments[1] == 3) {
                return (wait.timeoutMs(2) == -1) == endless;
            }
        }
        return false;
    };
    EXPECT_TRUE(zcltest::eventually([&] { return streamThreadWaits(true); }));
    // A connection in no session is due in streamSetupLimit: the thread
    // waits for that (in short slices of the manual clock).
    const int idle = idleStream(relay->relayTcpPort());
    ASSERT_TRUE(zcltest::eventually([&] { return relay->streamCount() == 1; }));
    advanceMs(
        std::chrono::duration_cast<std::chrono::milliseconds>(settings.streamSetupLimit).count());
    EXPECT_TRUE(closedByRelay(idle));
    close(idle);
    EXPECT_TRUE(zcltest::eventually([&] { return streamThreadWaits(true); }));
}

}  // namespace

// The wait's length, case by case.
TEST(RelayStreamWaitTest, AnIdleRelayWaitsWithoutATick) {
    const os::Clock& clock = os::Clock::shared();
    const os::MonoTime now = clock.now();
    const os::MonoTime never = os::MonoTime::max();
    const auto in = [&](int ms) { return now + std::chrono::milliseconds(ms); };
    struct Case {
        const char* name;
        os::MonoTime nextSweep;
        os::MonoTime acceptAgainAt;
        bool paused;
        int atLeast;
        int atMost;
    };
    const Case cases[] = {
        {"nothing due", never, os::MonoTime{}, false, -1, -1},
        {"an old pause no longer counts", never, in(100), false, -1, -1},
        {"a connection in no session comes due", in(10000), os::MonoTime{}, false, 1, 10000},
        {"one came due already", in(-5), os::MonoTime{}, false, 0, 0},
        {"accepting paused", never, in(100), true, 1, 100},
        {"the pause ends first", in(10000), in(100), true, 1, 100},
        {"the sweep comes first", in(50), in(100), true, 1, 50},
    };
    for (const Case& c : cases) {
        const int ms =
            RelayService::streamPollMillis(clock, c.nextSweep, c.acceptAgainAt, c.paused);
        EXPECT_GE(ms, c.atLeast) << c.name;
        EXPECT_LE(ms, c.atMost) << c.name;
    }
}

// The bounds that keep one client of the SIP servers from taking what the
// others need: its share of a receiver's queue, its requests waiting for
// an answer. The server alone, its connections a transport of the test
// that writes nothing out (every receiver has stopped reading), and the
// SIP service with clients on sockets. With the same transport: what a
// client waits for leaves before the server notes it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "platform/sip/StreamFramer.h"
#include "tests/support/OsFixture.h"
#include "tests/tools/network/sip/SipTestSupport.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/sip/SipAddressShares.h"
#include "tools/network/sip/SipServer.h"
#include "tools/network/sip/SipServiceAuth.h"

namespace {

using Id = network::SipServer::ConnectionId;

// Keeps what the server sends each connection, with who it came from.
struct HeldTransport : network::SipServer::Transport {
    void send(Id to, const std::string& bytes) override { relay(to, bytes, 0); }
    void relay(Id to, const std::string& bytes, Id from) override {
        queues[to].total += bytes.size();
        if (from != 0) {
            queues[to].from[from] += bytes.size();
        }
        std::vector<std::string> messages;
        EXPECT_TRUE(framers[to].feed(bytes, messages));
        for (auto& m : messages) {
            received[to].push_back(*sip::Message::parse(m));
        }
        if (onSent) {
            onSent(to);
        }
    }
    void close(Id to) override { closed.push_back(to); }
    Queued queued(Id to, Id from) const override {
        auto q = queues.find(to);
        if (q == queues.end()) {
            return {};
        }
        auto f = q->second.from.find(from);
        return {q->second.total, f == q->second.from.end() ? 0 : f->second};
    }
    // The last message the connection was sent.
    const sip::Message& last(Id to) { return received[to].back(); }

    struct Queue {
        size_t total = 0;
        std::map<Id, size_t> from;
    };
    std::map<Id, Queue> queues;
    std::map<Id, sip::StreamFramer> framers;
    std::map<Id, std::vector<sip::Message>> received;
    std::vector<Id> closed;
    // Told of every message once it is sent.
    std::function<void(Id)> onSent;
};

TEST(SipAddressSharesTest, EachAddressGivesUpItsOwnAndTheLargestGivesFirst) {
    // Places 1..n in order: their addresses, and those that go first.
    struct Case {
        const char* what;
        std::vector<network::HeldPlace> places;
        uint64_t keep;
        size_t perAddress;
        size_t total;
        std::vector<uint64_t> given;
    };
    const Case cases[] = {
        {"within the bounds", {{1, "a"}, {2, "b"}}, 2, 2, 4, {}},
        {"past an address's bound, its oldest",
         {{1, "a"}, {2, "b"}, {3, "b"}, {4, "b"}},
         4,
         2,
         8,
         {2}},
        {"never the one kept", {{1, "b"}, {2, "b"}, {3, "b"}}, 1, 2, 8, {2}},
        {"one that goes first before the oldest",
         {{1, "b"}, {2, "b", true}, {3, "b"}},
         3,
         2,
         8,
         {2}},
        {"past the bound in all, the address that holds the most",
         {{1, "a"}, {2, "b"}, {3, "b"}, {4, "c"}},
         4,
         8,
         3,
         {2}},
        {"both bounds",
         {{1, "a"}, {2, "a"}, {3, "a"}, {4, "a"}, {5, "b"}, {6, "b"}},
         6,
         3,
         4,
         {1, 2}},
        {"nothing left to give", {{1, "a"}}, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(network::placesToGiveUp(c.places, c.keep, c.perAddress, c.total), c.given)
            << c.what;
    }
}

class SipServerBoundsTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        accounts.known = [](const std::string& user) { return user.size() == 1; };
        accounts.sessionCrumb = [](const std::string& user, const std::string& z,
                                   const std::string&) -> std::optional<std::string> {
            return z == "z" + user ? std::optional<std::string>("crumb") : std::nullopt;
        };
        settings.port = 5060;
    }

    void start() { server = std::make_unique<network::SipServer>(settings, accounts, out, log); }

    // Registers the one-letter user on connection `id`.
    void signIn(Id id, const std::string& user) {
        int status = 0;
        ASSERT_NO_FATAL_FAILURE(status = registered(id, user));
        ASSERT_EQ(status, 200);
    }

    // The server's final answer to the one-letter user's REGISTER on
    // connection `id` (opened when new), through its challenge.
    int registered(Id id, const std::string& user) {
        if (out.received.count(id) == 0) {
            server->opened(id);
        }
        const auto to = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060;transport=tcp>");
        const auto from = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060>");
        sip::Message reg = sip::makeRegister(*to, *from, *to);
        server->received(id, reg.toString());
        const sip::Message challenge = out.last(id);
        EXPECT_EQ(challenge.statusCode(), 401);
        uint32_t nc = 0;
        reg.setCSeq(2);
        EXPECT_TRUE(sip::addAuthorization(reg, challenge, user, user, nc));
        const auto digest = sip::DigestChallenge::fromResponse(challenge);
        const std::string nonce = digest ? digest->nonce : std::string();
        EXPECT_TRUE(reg.setHeader("Z-Cookie", "Z=z" + user + "; T=t; AT=2; CRUMB=" +
                                                  network::sipCrumbHash("crumb", nonce)));
        server->received(id, reg.toString());
        const sip::Message& answer = out.last(id);
        if (answer.statusCode() == 503) {
            EXPECT_EQ(answer.header("Retry-After"), std::to_string(settings.busyRetryAfter));
        }
        return answer.statusCode();
    }

    // A MESSAGE from `from` to `to` with a body of `size` bytes; gives the
    // status of the server's answer to it (0 when it was relayed).
    int message(Id id, const std::string& from, const std::string& to, size_t size) {
        const auto target = sip::NameAddr::parse("<sip:" + to + "@127.0.0.1:5060>");
        const auto self = sip::NameAddr::parse("<sip:" + from + "@127.0.0.1:5060>");
        sip::Message m = sip::makeRequest("MESSAGE", *target, *self, *self);
        EXPECT_TRUE(m.setBody("text/plain", std::string(size, 'x')));
        const size_t before = out.received[id].size();
        server->received(id, m.toString());
        if (out.received[id].size() == before) {
            return 0;
        }
        const sip::Message& answer = out.last(id);
        if (answer.statusCode() == 503) {
            EXPECT_EQ(answer.header("Retry-After"), std::to_string(settings.busyRetryAfter));
        }
        return answer.statusCode();
    }

    network::SipSettings settings;
    network::SipAccounts accounts;
    HeldTransport out;
    network::NetworkLog* log = nullptr;
    std::unique_ptr<network::SipServer> server;
};

// The notes of a server, as it writes them.
struct HeldLog {
    HeldLog() : file(open_memstream(&text, &size)), log(file) {}
    ~HeldLog() {
        std::fclose(file);
        std::free(text);
    }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;
    std::string written() const { return text != nullptr ? std::string(text, size) : ""; }

    char* text = nullptr;
    size_t size = 0;
    std::FILE* file;
    network::NetworkLog log;
};

TEST_F(SipServerBoundsTest, TheAllocationAnswerLeavesBeforeTheServerNotesIt) {
    settings.relayHost = "relay.zelvo.test";
    settings.relayTokens = {"tok-a"};
    HeldLog notes;
    log = &notes.log;
    start();
    ASSERT_NO_FATAL_FAILURE(signIn(1, "a"));
    ASSERT_NO_FATAL_FAILURE(signIn(2, "b"));
    std::vector<std::string> notedAtAnswer;
    out.onSent = [&](Id to) {
        if (to == 1 && out.last(1).statusCode() == 401) {
            notedAtAnswer.push_back(notes.written());
        }
    };
    const auto target = sip::NameAddr::parse("<sip:b@127.0.0.1:5060>");
    const auto self = sip::NameAddr::parse("<sip:a@127.0.0.1:5060>");
    sip::Message invite = sip::makeRequest("INVITE", *target, *self, *self);
    ASSERT_TRUE(invite.addHeader("Z-Need-Token", "Yes"));
    server->received(1, invite.toString());
    out.onSent = nullptr;

    ASSERT_EQ(notedAtAnswer.size(), 1u);
    EXPECT_EQ(notedAtAnswer[0].find("relay allocation"), std::string::npos) << notedAtAnswer[0];
    EXPECT_NE(notes.written().find("a relay allocation of 1 tokens towards b"), std::string::npos)
        << notes.written();
    EXPECT_TRUE(out.received[2].empty() || out.last(2).method() != sip::Method::Invite);
}

TEST_F(SipServerBoundsTest, ASendersRequestsPastItsShareOfTheReceiversQueueAreRefused) {
    settings.maxQueuedPerSender = 100 * 1000;
    settings.maxQueuedRelayed = 250 * 1000;
    start();
    for (Id id : {1, 2, 3, 4}) {
        ASSERT_NO_FATAL_FAILURE(signIn(id, std::string(1, static_cast<char>('a' + id - 1))));
    }
    // Each MESSAGE in turn to d, who reads nothing: its sender, its size,
    // and the server's answer (0: relayed to d).
    struct Case {
        Id sender;
        size_t size;
        int status;
    };
    const Case cases[] = {
        {1, 45000, 0},   {1, 45000, 0}, {1, 45000, 503},  // past a's share
        {1, 1000, 0},                                     // a small one still fits
        {2, 45000, 0},   {2, 45000, 0}, {3, 45000, 0},    // the last that fits all senders' bound
        {3, 45000, 503},                                  // past the queue's bound for all
    };
    for (const Case& c : cases) {
        const std::string from(1, static_cast<char>('a' + c.sender - 1));
        EXPECT_EQ(message(c.sender, from, "d", c.size), c.status) << from << " " << c.size;
    }
    EXPECT_TRUE(out.closed.empty());
}

TEST_F(SipServerBoundsTest, ASendersRequestsWithoutAnswerAreBounded) {
    settings.maxPendingPerSender = 3;
    start();
    for (Id id : {1, 2, 3}) {
        ASSERT_NO_FATAL_FAILURE(signIn(id, std::string(1, static_cast<char>('a' + id - 1))));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(message(1, "a", "c", 10), 0) << i;
    }
    EXPECT_EQ(message(1, "a", "c", 10), 503);
    EXPECT_EQ(message(1, "a", "b", 10), 503);  // the bound is the sender's, to anyone
    EXPECT_EQ(message(2, "b", "c", 10), 0);    // another sender's requests go on
    // An answer frees a place.
    const auto& toC = out.received[3];
    const auto first = std::find_if(
        toC.begin(), toC.end(), [](const sip::Message& m) { return m.methodName() == "MESSAGE"; });
    ASSERT_NE(first, toC.end());
    sip::Message ok = sip::makeResponse(*first, 200);
    ok.setToTag("ctag");
    server->received(3, ok.toString());
    EXPECT_EQ(message(1, "a", "c", 10), 0);
    EXPECT_EQ(message(1, "a", "c", 10), 503);
}

TEST_F(SipServerBoundsTest, AUserHoldsABoundedNumberOfConnectionsThroughTheChallenge) {
    settings.maxConnectionsPerUser = 3;
    start();
    // Each REGISTER in turn: its connection, its user, the server's answer
    // and the connection bound to a after it.
    struct Case {
        Id id;
        const char* user;
        int status;
        Id bound;
    };
    const Case cases[] = {
        {1, "a", 200, 1}, {2, "a", 200, 2}, {3, "a", 200, 3},  // each takes the binding
        {4, "a", 503, 3},                                      // one more: a's stays
        {5, "b", 200, 3},                                      // another user's own bound
        {3, "a", 200, 3},                                      // a held one renews
        {1, "a", 200, 1},                                      // as does one not bound now
        {4, "a", 503, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registered(c.id, c.user), c.status) << c.id << " " << c.user;
        EXPECT_EQ(server->binding("a"), std::optional<Id>(c.bound)) << c.id << " " << c.user;
    }
    EXPECT_TRUE(out.closed.empty());
    // Once one of a's has gone, the newcomer is let in.
    server->closed(2);
    EXPECT_EQ(registered(4, "a"), 200);
    EXPECT_EQ(server->binding("a"), std::optional<Id>(4));
}

class SipServiceBoundsTest : public siptest::SipServiceFixture {
  protected:
    void SetUp() override {
        SipServiceFixture::SetUp();
        routes->addUser("carol", "pw-carol");
        routes->openSession("carol");
    }

    // A signed-in client of the user; `receiveBuffer` as SipTestClient's.
    std::unique_ptr<siptest::SipTestClient> signedIn(const std::string& user,
                                                     int receiveBuffer = 0) {
        auto c = std::make_unique<siptest::SipTestClient>(sip->port(), nullptr, receiveBuffer);
        c->user = user;
        signIn(*c);
        return c;
    }

    // Sends `count` MESSAGEs of 60 KB to `to`, then a keep-alive; reads what
    // comes back until its answer. Gives how many were refused 503 with a
    // Retry-After; -1 when the keep-alive's answer does not come.
    static int flood(siptest::SipTestClient& from, const std::string& to, int count) {
        for (int i = 0; i < count; ++i) {
            sip::Message m = from.request("MESSAGE", to);
            EXPECT_TRUE(m.setBody("text/plain", std::string(60 * 1024, 'x')));
            if (!from.send(m)) {
                return -1;
            }
        }
        const sip::Message probe = from.info();
        if (!from.send(probe)) {
            return -1;
        }
        int refused = 0;
        for (auto m = from.next(); m; m = from.next()) {
            if (m->callId() == probe.callId()) {
                return refused;
            }
            refused += m->statusCode() == 503 && m->header("Retry-After") ? 1 : 0;
        }
        return -1;
    }
};

// 300 MESSAGEs of 60 KB to bob, who reads them only afterwards: alice's
// requests past her share are refused, bob stays signed in and carol's
// MESSAGE still reaches him.
TEST_F(SipServiceBoundsTest, AFloodToAUserIsRefusedToItsSenderWhileTheReceiverStays) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    ASSERT_TRUE(alice && bob && carol);
    const int refused = flood(*alice, address("bob"), 300);
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(sip->isRegistered("bob"));

    sip::Message hello = carol->request("MESSAGE", address("bob"));
    ASSERT_TRUE(carol->send(hello));
    bool reached = false;
    for (int i = 0; i < 300 && !reached; ++i) {
        const auto m = bob->next();
        ASSERT_TRUE(m) << "bob's connection closed after " << i << " messages";
        ASSERT_TRUE(bob->send(siptest::answer(*m, 200)));
        reached = m->callId() == hello.callId();
    }
    EXPECT_TRUE(reached);
    const auto ok = carol->next();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->statusCode(), 200);
}

// A receiver that reads nothing is closed once its waiting bytes have not
// moved for the send time-out, not before.
TEST_F(SipServiceBoundsTest, AReceiverThatStopsReadingIsClosedAtTheSendTimeout) {
    // More than the system's socket buffers take, so that bytes wait at the
    // server: alice's share of bob's queue is what refuses her.
    stopSip();
    settings.maxPendingPerSender = 1000;
    startSip(root);
    auto alice = signedIn("alice");
    auto bob = signedIn("bob", 4096);
    ASSERT_TRUE(alice && bob);
    EXPECT_GT(flood(*alice, address("bob"), 150), 0);
    EXPECT_TRUE(sip->isRegistered("bob"));
    advance(settings.sendTimeout - std::chrono::milliseconds(1));
    // The serving loop has turned past the clock's step: alice is answered.
    ASSERT_TRUE(alice->quiet());
    EXPECT_TRUE(sip->isRegistered("bob"));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(pumpUntil([&] { return !sip->isRegistered("bob"); }));
    EXPECT_TRUE(sip->isRegistered("alice"));
}

// A connection that has been through its challenge, registered or no
// longer, is never the one the idle bound closes.
TEST_F(SipServiceBoundsTest, AConnectionThroughItsChallengeIsNeverClosedAsIdle) {
    stopSip();
    settings.maxIdleConnections = 2;
    settings.maxIdleConnectionsPerAddress = 2;
    startSip(root);
    auto alice = signedIn("alice");
    ASSERT_TRUE(alice);
    ASSERT_TRUE(alice->send(alice->makeRegister(0)));
    ASSERT_EQ(alice->next()->statusCode(), 200);
    ASSERT_FALSE(sip->isRegistered("alice"));
    std::vector<std::unique_ptr<siptest::SipTestClient>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(client("bob"));
    }
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 3; }));
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    EXPECT_TRUE(sip->isRegistered("alice"));
}

// A client mid sign-in keeps its connection while silent connections
// flood in, from its own address (the silent ones go first) or from
// another (that address gives up its own).
TEST_F(SipServiceBoundsTest, AFloodOfSilentConnectionsClosesNoSignInUnderWay) {
    stopSip();
    settings.maxIdleConnections = 4;
    settings.maxIdleConnectionsPerAddress = 2;
    startSip(root);
    struct Case {
        const char* source;
        size_t kept;  // connections open once the flood is in, the client's among them
    };
    for (const Case& c : {Case{"127.0.0.1", 2}, Case{"127.0.0.2", 3}}) {
        auto alice = client("alice");
        const sip::Message reg = alice->makeRegister();
        ASSERT_TRUE(alice->send(reg));
        const auto challenge = alice->next();
        ASSERT_TRUE(challenge) << c.source;
        std::vector<std::unique_ptr<siptest::SipTestClient>> flood;
        for (int i = 0; i < 6; ++i) {
            flood.push_back(std::make_unique<siptest::SipTestClient>(sip->port(), c.source));
            ASSERT_TRUE(flood.back()->connected()) << c.source;
        }
        EXPECT_TRUE(pumpUntil([&] { return sip->connections() == c.kept; })) << c.source;
        uint32_t nc = 0;
        ASSERT_TRUE(alice->send(authorised(reg, *challenge, nc))) << c.source;
        const auto ok = alice->next();
        ASSERT_TRUE(ok) << c.source << ": alice's connection was closed";
        EXPECT_EQ(ok->statusCode(), 200) << c.source;
        ASSERT_TRUE(alice->send(alice->makeRegister(0)));
        ASSERT_TRUE(alice->next());
        alice.reset();
        flood.clear();
        ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 0; })) << c.source;
    }
}

// TLS clients that open the port and never start their handshake hold a
// bounded number of places: each address its own share, and past the
// bound in all the address that holds the most gives one up.
TEST_F(SipServiceBoundsTest, HandshakesUnderWayAreBoundedPerAddressAndInAll) {
    stopSip();
    settings.maxHandshakes = 3;
    settings.maxHandshakesPerAddress = 2;
    startSip(root);
    siptest::SipTestClient first(sip->tlsPort(), "127.0.0.2");
    siptest::SipTestClient second(sip->tlsPort(), "127.0.0.2");
    siptest::SipTestClient third(sip->tlsPort(), "127.0.0.2");  // past its address's share
    siptest::SipTestClient other(sip->tlsPort(), "127.0.0.3");
    ASSERT_TRUE(first.connected() && second.connected() && third.connected() && other.connected());
    EXPECT_TRUE(first.closedByServer());
    // Past the bound in all: 127.0.0.2 holds the most.
    siptest::SipTestClient alice(sip->tlsPort(), certificate->certificatePEM());
    ASSERT_TRUE(alice.connected());
    EXPECT_TRUE(second.closedByServer());
    alice.user = "alice";
    ASSERT_NO_FATAL_FAILURE(signIn(alice));
    EXPECT_TRUE(pumpUntil([&] { return sip->connections() == 3; }));
}

// Takes every descriptor free below the process's limit, and lowers the
// limit to match, until it is destroyed: nothing can be opened meanwhile.
class DescriptorsTaken {
  public:
    DescriptorsTaken() {
        ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        const int limit = highest + 1;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            if (fd >= limit) {
                ::close(fd);
                break;
            }
            taken_.push_back(fd);
        }
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(limit);
        ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorsTaken() {
        (void)setrlimit(RLIMIT_NOFILE, &saved_);
        for (const int fd : taken_) {
            ::close(fd);
        }
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
    bool ok_ = false;
};

// Out of descriptors, a connection waiting to be accepted stays waiting:
// the service stops accepting (and does not spin on the listener), serves
// its clients on, and takes the connection once one of its own closes.
TEST_F(SipServiceBoundsTest, OutOfDescriptorsAcceptingWaitsForOneToFree) {
    auto alice = signedIn("alice");
    auto spare = client("bob");
    ASSERT_TRUE(alice && spare);
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 2; }));
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(sip->port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.ok());
        ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        ASSERT_TRUE(pumpUntil([&] { return sip->acceptingPaused(); }));
        ASSERT_TRUE(alice->send(alice->info()));
        const auto served = alice->next();
        ASSERT_TRUE(served);
        EXPECT_EQ(served->statusCode(), 200);
        EXPECT_EQ(sip->connections(), 2u);
        // One of the service's connections closes: its descriptor takes the
        // one waiting.
        spare.reset();
        EXPECT_TRUE(pumpUntil([&] { return !sip->acceptingPaused() && sip->connections() == 2; }));
    }
    siptest::SipTestClient late(sip->port(), siptest::SipTestClient::Connected{waiting});
    late.user = "bob";
    ASSERT_NO_FATAL_FAILURE(signIn(late));
    EXPECT_TRUE(sip->isRegistered("bob"));
}

}  // namespace

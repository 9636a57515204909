// The bounds that keep one client of the SIP servers from taking what the
// others need: its share of a receiver's queue, its requests waiting for
// an answer. The server alone, its connections a transport of the test
// that writes nothing out (every receiver has stopped reading), and the
// SIP service with clients on sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "platform/sip/StreamFramer.h"
#include "tests/support/OsFixture.h"
#include "tests/tools/network/sip/SipTestSupport.h"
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
};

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

    void start() {
        server = std::make_unique<network::SipServer>(settings, accounts, out, nullptr);
    }

    // Registers the one-letter user on connection `id`.
    void signIn(Id id, const std::string& user) {
        server->opened(id);
        const auto to = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060;transport=tcp>");
        const auto from = sip::NameAddr::parse("<sip:" + user + "@127.0.0.1:5060>");
        sip::Message reg = sip::makeRegister(*to, *from, *to);
        server->received(id, reg.toString());
        const sip::Message challenge = out.last(id);
        ASSERT_EQ(challenge.statusCode(), 401);
        uint32_t nc = 0;
        reg.setCSeq(2);
        ASSERT_TRUE(sip::addAuthorization(reg, challenge, user, user, nc));
        const std::string nonce = sip::DigestChallenge::fromResponse(challenge)->nonce;
        ASSERT_TRUE(reg.setHeader("Z-Cookie", "Z=z" + user + "; T=t; AT=2; CRUMB=" +
                                                  network::sipCrumbHash("crumb", nonce)));
        server->received(id, reg.toString());
        ASSERT_EQ(out.last(id).statusCode(), 200);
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
    std::unique_ptr<network::SipServer> server;
};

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

}  // namespace

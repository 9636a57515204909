// The relay allocations of the network stand-in's SIP servers: an INVITE
// that asks for tokens is answered by the server with tokens of the asking
// user's own, made from the relay's, the relay's host and the user agent of
// the user called, and never reaches that user. The relay takes them, and
// bounds what one user opens with them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/p2p/ZTurnRelyClt.h"
#include "tests/support/TextPattern.h"
#include "tests/tools/network/sip/SipTestSupport.h"
#include "tools/network/common/NetworkRelayToken.h"
#include "tools/network/relay/RelayService.h"

namespace {

using siptest::SipTestClient;

std::vector<std::string> tokensOf(const std::string& body) {
    std::vector<std::string> tokens;
    for (const auto& groups : testsupport::TextPattern("<token>([^<]*)</token>").searchAll(body)) {
        tokens.push_back(groups[1]);
    }
    return tokens;
}

class SipAllocationTest : public siptest::SipServiceFixture {
  protected:
    void SetUp() override {
        settings.relayHost = "relay.zelvo.test";
        settings.relayTokens = relayTokens;
        settings.maxRelayTokens = 3;
        SipServiceFixture::SetUp();
        alice = client("alice");
        bob = client("bob");
        bob->userAgent = "Zelvo Voice,2.0";
        ASSERT_NO_FATAL_FAILURE(signIn(*alice));
        ASSERT_NO_FATAL_FAILURE(signIn(*bob));
    }

    // The allocation request of `asker` (Alice unless told) towards
    // `user`, and its answer.
    std::optional<sip::Message> allocate(const std::string& user,
                                         const std::optional<std::string>& count,
                                         SipTestClient* asker = nullptr) {
        SipTestClient& from = asker != nullptr ? *asker : *alice;
        sip::Message invite = from.request("INVITE", address(user));
        EXPECT_TRUE(invite.addHeader("Z-Need-Token", "Yes"));
        if (count) {
            EXPECT_TRUE(invite.addHeader("Z-Token-Num", *count));
        }
        EXPECT_TRUE(from.send(invite));
        return from.next();
    }

    // The relay's tokens the tokens of an answer were made from, each
    // checked to be good and `user`'s.
    std::vector<std::string> keysOf(const std::vector<std::string>& tokens,
                                    const std::string& user) {
        std::vector<std::string> keys;
        for (const std::string& token : tokens) {
            EXPECT_EQ(std::find(relayTokens.begin(), relayTokens.end(), token), relayTokens.end())
                << "a relay token itself was handed out";
            const auto holder =
                network::relayTokenHolder(relayTokens, token, os::Clock::shared().wallNow());
            EXPECT_TRUE(holder && holder->user == user) << "a token not of " << user;
            keys.push_back(holder ? holder->key : "");
        }
        return keys;
    }

    std::vector<std::string> relayTokens = {"tok-a", "tok-b"};
    std::unique_ptr<SipTestClient> alice;
    std::unique_ptr<SipTestClient> bob;
};

TEST_F(SipAllocationTest, TheServerAnswersWithTheRelaysTokens) {
    struct Case {
        std::string user;
        std::optional<std::string> count;
        int status;
        std::vector<std::string> tokens;
        std::string peer;
    };
    const std::vector<Case> cases = {
        {"bob", "2", 401, {"tok-a", "tok-b"}, "Zelvo Voice,2.0"},
        {"bob", "3", 401, {"tok-a", "tok-b", "tok-a"}, "Zelvo Voice,2.0"},
        {"bob", "40", 401, {"tok-a", "tok-b", "tok-a"}, "Zelvo Voice,2.0"},
        {"bob", std::nullopt, 401, {"tok-a"}, "Zelvo Voice,2.0"},
        {"Bob", "1", 401, {"tok-a"}, "Zelvo Voice,2.0"},
        {"dave", "1", 401, {"tok-a"}, ""},   // known, not registered
        {"alice", "1", 401, {"tok-a"}, ""},  // registered without a user agent
        {"nobody", "1", 404, {}, ""},
        {"bob", "0", 400, {}, ""},
        {"bob", "two", 400, {}, ""},
        {"bob", "-1", 400, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.count.value_or("(none)"));
        const auto answer = allocate(c.user, c.count);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->statusCode(), c.status);
        if (c.status != 401) {
            continue;
        }
        EXPECT_EQ(answer->contentType()->subtype, "zelvo+xml");
        EXPECT_EQ(keysOf(tokensOf(answer->body()), "alice"), c.tokens);
        EXPECT_EQ(answer->header("Z-Server-Info").value_or("(none)"), "relay.zelvo.test");
        EXPECT_EQ(answer->header("Z-Peer-User-Agent").value_or("(none)"), c.peer);
    }
    EXPECT_TRUE(bob->quiet()) << "an allocation request is never relayed";
    EXPECT_EQ(sip->connections(), 2u);
}

// A client of the relay over UDP: one socket, one session.
class RelayClient {
  public:
    explicit RelayClient(int port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        relay_.sin_family = AF_INET;
        relay_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay_.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~RelayClient() { close(fd_); }
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Opens a session with `token`: its id, or "" when refused.
    std::string open(const std::string& token) {
        char request[zturn::RequestBufferSize];
        unsigned int n = sizeof request;
        unsigned int contentType = 1;
        if (ZTurnRelyClt::Instance().OpenSession(request, n, token.c_str(), contentType, 1, 0) !=
                0 ||
            sendto(fd_, request, n, 0, reinterpret_cast<const sockaddr*>(&relay_), sizeof relay_) !=
                static_cast<ssize_t>(n)) {
            return "";
        }
        // A generous watchdog: the relay on 127.0.0.1 answers at once.
        pollfd ready{fd_, POLLIN, 0};
        char answer[zturn::RequestBufferSize];
        const ssize_t got = poll(&ready, 1, 10000) == 1 ? recv(fd_, answer, sizeof answer, 0) : -1;
        ZTurnMessage m{};
        char* data = answer;
        unsigned int available = got > 0 ? static_cast<unsigned int>(got) : 0;
        if (got <= 0 || ZTurnRelyClt::Instance().HandleResponseMsg(data, available, m) != 0 ||
            !m.hasSessionId) {
            return "";
        }
        return std::string(m.sessionId.value, m.sessionId.length);
    }

  private:
    int fd_;
    sockaddr_in relay_{};
};

TEST_F(SipAllocationTest, OneUsersTokensLeaveTheRelaysOtherSessionsToOthers) {
    network::RelaySettings relaySettings;
    relaySettings.tokens = relayTokens;
    relaySettings.sessionsPerToken = 20;
    relaySettings.sessionsPerAddress = 64;
    network::RelayService relay(nullptr, relaySettings);
    std::string error;
    ASSERT_TRUE(relay.start(&error)) << error;
    const auto forAlice = allocate("bob", "1");
    const auto forBob = allocate("alice", "1", bob.get());
    ASSERT_TRUE(forAlice && forBob);
    const std::vector<std::string> alices = tokensOf(forAlice->body());
    const std::vector<std::string> bobs = tokensOf(forBob->body());
    ASSERT_EQ(alices.size(), 1u);
    ASSERT_EQ(bobs.size(), 1u);

    std::vector<std::unique_ptr<RelayClient>> held;
    size_t opened = 0;
    while (opened < relaySettings.sessionsPerToken) {
        held.push_back(std::make_unique<RelayClient>(relay.relayPort()));
        if (held.back()->open(alices.front()).empty()) {
            break;
        }
        ++opened;
    }
    EXPECT_EQ(opened, relaySettings.sessionsPerUser) << "one user took the token's sessions";
    RelayClient bobsClient(relay.relayPort());
    EXPECT_FALSE(bobsClient.open(bobs.front()).empty()) << "another user was refused";
    relay.stop();
}

class SipAllocationWithoutTokensTest : public SipAllocationTest {
  protected:
    void SetUp() override {
        relayTokens.clear();
        SipAllocationTest::SetUp();
    }
};

TEST_F(SipAllocationWithoutTokensTest, ARelayWithoutTokensCannotAllocate) {
    const auto answer = allocate("bob", "1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 503);
}

}  // namespace

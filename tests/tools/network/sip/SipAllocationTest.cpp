// The relay allocations of the network stand-in's SIP servers: an INVITE
// that asks for tokens is answered by the server with the relay's tokens,
// its host and the user agent of the user called, and never reaches that
// user.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TextPattern.h"
#include "tests/tools/network/sip/SipTestSupport.h"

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

    // Alice's allocation request towards `user`, and its answer.
    std::optional<sip::Message> allocate(const std::string& user,
                                         const std::optional<std::string>& count) {
        sip::Message invite = alice->request("INVITE", address(user));
        EXPECT_TRUE(invite.addHeader("Z-Need-Token", "Yes"));
        if (count) {
            EXPECT_TRUE(invite.addHeader("Z-Token-Num", *count));
        }
        EXPECT_TRUE(alice->send(invite));
        return alice->next();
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
        EXPECT_EQ(tokensOf(answer->body()), c.tokens);
        EXPECT_EQ(answer->header("Z-Server-Info").value_or("(none)"), "relay.zelvo.test");
        EXPECT_EQ(answer->header("Z-Peer-User-Agent").value_or("(none)"), c.peer);
    }
    EXPECT_TRUE(bob->quiet()) << "an allocation request is never relayed";
    EXPECT_EQ(sip->connections(), 2u);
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

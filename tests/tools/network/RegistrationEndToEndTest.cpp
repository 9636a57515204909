// The registration service end to end against the network stand-in's SIP
// servers: sign-in with the challenge and the session cookie, the
// keep-alives and the refresh under the manual clock, a server that goes
// away and comes back, sign-out and stop with the binding removed, and
// refused logins; and a sign-in and sign-out with kamailio as the
// registrar.

#include <gtest/gtest.h>

#include "tests/tools/network/RegistrationFixture.h"

namespace {

using regnet::Registration;

class RegistrationEndToEndTest : public regnet::RegistrationFixture {
  protected:
    std::vector<int> codes(Registration& r) { return r.log().codes(); }
};

std::vector<int> signedIn() {
    return {st_reg_cb_auth_challenge, st_reg_cb_registered};
}

TEST_F(RegistrationEndToEndTest, SignsInWithTheChallengeAndTheSessionCookie) {
    Registration* alice = signIn("alice");
    ASSERT_NE(alice, nullptr);
    ASSERT_EQ(codes(*alice), signedIn());
    const auto reports = alice->log().reports();
    // The challenge is the nonce in double quotes; the registration names
    // the port that worked.
    ASSERT_GE(reports[0].text.size(), 3u);
    EXPECT_EQ(reports[0].text.front(), '"');
    EXPECT_EQ(reports[0].text.back(), '"');
    EXPECT_EQ(reports[1].port, sip->port());
    EXPECT_FALSE(reports[1].text.empty());
    EXPECT_EQ(serverNotes("alice registered for 3600 s"), 1u);
    EXPECT_EQ(alice->address(), address("alice"));
}

// Logout and stop both remove the binding with a REGISTER of expiry 0.
TEST_F(RegistrationEndToEndTest, SignOutAndStopRemoveTheBinding) {
    for (const bool logout : {true, false}) {
        SCOPED_TRACE(logout ? "logout" : "stop");
        const size_t before = serverNotes("alice de-registered");
        Registration* alice = signIn("alice");
        ASSERT_NE(alice, nullptr);
        if (logout) {
            ASSERT_TRUE(signOut(*alice));
            EXPECT_EQ(codes(*alice).back(), st_reg_cb_logged_out);
        }
        stopRegistration(*alice);
        EXPECT_TRUE(pumpUntil([&] { return serverNotes("alice de-registered") == before + 1; }));
        EXPECT_FALSE(sip->isRegistered("alice"));
        EXPECT_GE(count("unregister message"), 1);
    }
}

// A refused answer to the challenge is a 403 (reason 4), reported at once;
// a user the network does not know is refused before any challenge (404:
// any other failure, reason 7).
TEST_F(RegistrationEndToEndTest, ARefusedLoginIsReportedWithItsReason) {
    using Cookie = std::function<std::string(const std::string&)>;
    const Cookie alices = sessionCookie("alice");
    struct Case {
        const char* what;
        const char* user;
        Cookie cookie;
        const char* password;
        std::vector<int> codes;
        int reason;
    };
    const std::vector<int> challenged{st_reg_cb_auth_challenge, st_reg_cb_register_failed};
    const Case cases[] = {
        {"a cookie of another user's session", "alice", sessionCookie("bob"), "", challenged, 4},
        {"a wrong crumb hash", "alice",
         [alices](const std::string&) { return alices("\"another nonce\""); }, "", challenged, 4},
        {"a user without a messenger session", "dave", {}, "", challenged, 4},
        {"a wrong digest password", "bob", {}, "not-bob", challenged, 4},
        {"a user the network does not know", "eve", {}, "", {st_reg_cb_register_failed}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registration& r = startSignIn(c.user, c.cookie, c.password);
        ASSERT_TRUE(settleCode(r, st_reg_cb_register_failed));
        EXPECT_EQ(codes(r), c.codes);
        EXPECT_EQ(r.log().reports().back().reason, c.reason);
        EXPECT_FALSE(sip->isRegistered(c.user));
    }
}

}  // namespace

// The messenger backend's session: both sign-in roads against the network
// stand-in, the failures of each, sign-out, and where the session's
// secrets are kept.

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "app/model/UIDevice+KLAdditions.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/webservices/ZMPresence.h"
#include "platform/os/Files.h"
#include "platform/os/Keychain.h"
#include "tests/app/shell/BackendFixture.h"

namespace {

using testsupport::MessengerStandIn;
using Reply = MessengerStandIn::Reply;
using Strings = std::vector<std::string>;

// Lifetimes below are given in days because the choice of sign-in road turns on a limit of twelve
// days, which is 1036800 seconds.
constexpr double kSecondsInADay = 86400.0;

// Every test starts with alice's credentials stored, so a bare signIn() has something to work
// with. Tests of other starting points change or dispose of them first.
class KLBackendIMZelvoSessionTest : public testsupport::BackendFixture {
  protected:
    void SetUp() override {
        BackendFixture::SetUp();
        storeCredentials(alice);
    }
    std::shared_ptr<KLAppPreferences> prefs() { return KLAppPreferences::sharedPreferences(); }
    // Fetched anew on every call instead of being kept in a member: several tests dispose of the
    // manager halfway, and a kept pointer would go on showing the old one's state.
    std::shared_ptr<KLCredentialManagerZelvo> manager() {
        return KLCredentialManagerZelvo::defaultManager();
    }
    os::Dictionary aliceCookies() const { return {{"Z", alice.z}, {"T", alice.t}}; }
    // A saved session as the last run left it, with cookies lasting
    // `lifetime` seconds; its record names the capabilities its login
    // posted (by default the device's as they are now).
    MessengerStandIn::Session saveSession(
        double lifetime, bool withRecord = true,
        std::optional<uint32_t> capabilities = KLBackendIMZelvo::deviceClientCapabilities()) {
        // The preferences are the user's: the manager must know the name.
        manager()->setUserName("alice");
        const auto session = standIn->openSession("alice");
        // Cookies and expiry are saved even without a record, so a case with `withRecord` false
        // differs from its neighbour in the record alone.
        prefs()->setZtCookies(aliceCookies());
        prefs()->setZtCookiesExpirationDate(os::Date::now().addingTimeInterval(lifetime));
        if (withRecord) {
            os::Dictionary record{{"srv", standIn->host()},
                                  {"sid", session.sessionId},
                                  {"seq", int64_t{0}},
                                  {"crumb", session.crumb}};
            // With no value the key is left out altogether, which is a different case from a
            // stored zero: the record then says nothing about its login.
            if (capabilities) {
                record[kKLBackendIMZelvoSessionCapabilitiesKey] =
                    static_cast<int64_t>(*capabilities);
            }
            prefs()->setSessionInfo(record);
        }
        return session;
    }
    // The session logins posted (POST /v1/session), their bodies.
    std::vector<std::string> sessionLogins() const {
        // The path is filtered by method because only a POST counts as a login here; other
        // requests to the same path must not raise the count.
        std::vector<std::string> bodies;
        for (const auto& r : standIn->requestsTo("/v1/session")) {
            if (r.method == "POST") {
                bodies.push_back(r.body);
            }
        }
        return bodies;
    }
};

// With credentials but no saved session, signing in takes two steps: a token login that brings the
// cookies, then a session login made with them.
TEST_F(KLBackendIMZelvoSessionTest, TokenRoadSignsInAndSavesTheCookies) {
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateDisconnected);
    backend()->signIn();
    // Read before anything is pumped, so this is the state that signIn() itself sets while the
    // cookies are still to come.
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateAuthenticating);
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    // Connected is reached while other requests may still be under way; the request counts and
    // push registrations below are read only after they are done.
    settle();

    EXPECT_TRUE(backend()->isConnected());
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoConnectingNotification,
                               KLConnectorIMZelvoConnectedNotification}));
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
    EXPECT_EQ(prefs()->ztCookies(), aliceCookies());
    // The exact comparison holds only because the test's clock does not advance between the login
    // and this line.
    EXPECT_EQ(prefs()->ztCookiesExpirationDate(),
              os::Date::now().addingTimeInterval(*alice.expiration));
    // Signing in saves cookies but no session record; the record is written by saveSessionState().
    EXPECT_FALSE(prefs()->sessionInfo());
    // The clients talk to the configured servers; the session login named
    // the client's capabilities and the login presence.
    EXPECT_EQ(backend()->messengerService()->server(), standIn->host());
    EXPECT_EQ(backend()->displayImageService()->server(), standIn->host());
    ASSERT_TRUE(backend()->fileTransferService());
    const auto logins = standIn->requestsTo("/v1/session");
    ASSERT_FALSE(logins.empty());
    // The last argument turns exceptions off: a malformed body gives a discarded value, so the
    // next line fails with the body printed instead of the test being thrown out of.
    const auto login = nlohmann::json::parse(logins.back().body, nullptr, false);
    ASSERT_TRUE(login.is_object()) << logins.back().body;
    EXPECT_NE(logins.back().body.find("fileXfer"), std::string::npos);
    EXPECT_EQ(manager()->crumb(), std::optional<std::string>(alice.crumb));
    // Push alerts asked for; polling and keep-alive running.
    EXPECT_EQ(pushRegistrations, (std::vector<int>{7}));
    EXPECT_GE(requestCount("/v1/notifications"), 1u);
    EXPECT_TRUE(backend()->hasKeepAliveTimer());
}

// A second signIn() on a live session must be a no-op. The same client object, no new events and a
// token login count still at 1 show it together.
TEST_F(KLBackendIMZelvoSessionTest, SigningInWhileConnectedKeepsTheSession) {
    ASSERT_TRUE(signInAndWait());
    const auto client = backend()->messengerService();
    events.clear();
    backend()->signIn();
    settle();
    EXPECT_EQ(backend()->messengerService(), client);
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
}

TEST_F(KLBackendIMZelvoSessionTest, SavedSessionRoadReusesTheSavedSession) {
    const auto session = saveSession(12 * kSecondsInADay + 1);
    // Marks the stored contact list as complete, so the single fetch counted below cannot be put
    // down to an unfinished list.
    prefs()->setContactSyncStatus(true);
    backend()->signIn();
    // The saved cookies make the token login unnecessary, so the state goes straight to logging in
    // and skips authenticating.
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateLoggingIn);
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();

    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoConnectingNotification,
                               KLConnectorIMZelvoConnectedNotification}));
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 0u);
    EXPECT_EQ(backend()->messengerService()->sessionId(), session.sessionId);
    EXPECT_EQ(manager()->cookies(), aliceCookies());
    EXPECT_EQ(manager()->crumb(), std::optional<std::string>(session.crumb));
    // The record is used once: a start before the next save takes the token road.
    EXPECT_FALSE(prefs()->sessionInfo());
    EXPECT_EQ(prefs()->ztCookies(), aliceCookies());
    // The stored contact list was complete, yet the list is asked for once:
    // it may have changed while the session was away.
    EXPECT_EQ(requestCount("/v1/contacts"), 1u);
    EXPECT_EQ(pushRegistrations, (std::vector<int>{7}));
    EXPECT_TRUE(backend()->hasKeepAliveTimer());

    // Saving the state keeps the live session for the next start.
    backend()->saveSessionState();
    ASSERT_TRUE(prefs()->sessionInfo());
    EXPECT_EQ(prefs()->sessionInfo()->stringFor("sid"), session.sessionId);
}

// A session keeps the capabilities its login posted, so a saved one is reused as it stands only if
// its record names the device's present ones. With voice saved and one camera now, the two differ
// and the login is posted again; with no camera they match and nothing is posted; a record naming
// none cannot be matched, so it is posted too.
TEST_F(KLBackendIMZelvoSessionTest, ASavedSessionTakenUpWithOtherCapabilitiesPostsThemAgain) {
    const uint32_t noCamera =
        KLBackendIMZelvo::clientCapabilitiesForDeviceFeatures(kKLDeviceFeatureVoice);
    struct Case {
        const char* name;
        // The device's cameras at this start.
        int cameras;
        // What the saved record names of its login's capabilities.
        std::optional<uint32_t> saved;
        // The login is posted again, with video among its capabilities or not.
        bool posted;
        bool video;
    } cases[] = {
        {"a camera added since", 1, noCamera, true, true},
        {"unchanged", 0, noCamera, false, false},
        {"a record that names none", 0, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: signing out clears the saved cookies, so it has to be finished before
        // saveSession() writes the new ones, and the manager is replaced so that it starts from
        // what is saved.
        backend()->signOut(true);
        settle();
        KLCredentialManagerZelvo::dispose();
        UIDeviceKLAdditions::setProgramCameraCount(c.cameras);
        standIn->clearRequests();
        const auto session = saveSession(13 * kSecondsInADay, true, c.saved);
        ASSERT_TRUE(signInAndWait());
        settle();
        // The saved cookies carry it either way: no token login.
        EXPECT_EQ(requestCount("/config/pwtoken_login"), 0u);
        const auto logins = sessionLogins();
        // Asserted rather than expected, because logins[0] is read below when a login was due.
        ASSERT_EQ(logins.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(logins[0].find("\"video\"") != std::string::npos, c.video) << logins[0];
            // A login posted again opens a new session, so the id differs from the saved one; in
            // the other branch the saved id itself lives on.
            EXPECT_NE(backend()->messengerService()->sessionId(), session.sessionId);
        } else {
            EXPECT_EQ(backend()->messengerService()->sessionId(), session.sessionId);
        }
        EXPECT_TRUE(backend()->isConnected());
        // The next save names what this session's login posted.
        backend()->saveSessionState();
        ASSERT_TRUE(prefs()->sessionInfo());
        // The default of -1 equals no capability mask, so a record without the key fails here
        // instead of matching by chance.
        EXPECT_EQ(prefs()->sessionInfo()->integerFor(kKLBackendIMZelvoSessionCapabilitiesKey, -1),
                  int64_t{KLBackendIMZelvo::deviceClientCapabilities()});
    }
    // The count is a static override that outlasts the fixture; later tests would otherwise run
    // with this test's last value.
    UIDeviceKLAdditions::setProgramCameraCount(std::nullopt);
}

// The limit is strict. A lifetime of 1036801 seconds reuses the saved session, 1036800 does not,
// and a long lifetime without a record has no session to take up.
TEST_F(KLBackendIMZelvoSessionTest, TheRoadFollowsTheSavedCookiesLifetime) {
    struct Case {
        double lifetime;
        bool withRecord;
        size_t tokenLogins;
    } cases[] = {
        {12 * kSecondsInADay + 1, true, 0},   // more than 12 days: the saved session
        {12 * kSecondsInADay, true, 1},       // exactly 12 days: a token login
        {12 * kSecondsInADay + 1, false, 1},  // no saved record: a token login
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lifetime);
        // As at a new start: no session, a fresh credential manager.
        backend()->signOut(true);
        settle();
        KLCredentialManagerZelvo::dispose();
        standIn->clearRequests();
        events.clear();
        saveSession(c.lifetime, c.withRecord);
        ASSERT_TRUE(signInAndWait());
        EXPECT_EQ(requestCount("/config/pwtoken_login"), c.tokenLogins);
        // Both roads announce connecting first and connected last, so the same check of the two
        // ends serves every case.
        EXPECT_EQ(events.front(), KLConnectorIMZelvoConnectingNotification);
        EXPECT_EQ(events.back(), KLConnectorIMZelvoConnectedNotification);
    }
}

// The cookies have 13 days left and the record is there, so the saved session is tried first. The
// network no longer knows it, and the backend goes on to a token login without troubling the user.
TEST_F(KLBackendIMZelvoSessionTest, RefusedSavedSessionFallsBackToTheTokenRoad) {
    const auto session = saveSession(13 * kSecondsInADay);
    standIn->closeSession(session.sessionId);
    ASSERT_TRUE(signInAndWait());
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
    EXPECT_NE(backend()->messengerService()->sessionId(), session.sessionId);
    EXPECT_TRUE(alerts.empty());
    // The new cookies' expiry has replaced the 13 days saved above.
    EXPECT_EQ(prefs()->ztCookiesExpirationDate(),
              os::Date::now().addingTimeInterval(*alice.expiration));
}

TEST_F(KLBackendIMZelvoSessionTest, FailedTokenLoginEndsOnTheSignInScreen) {
    // A token the network no longer knows.
    alice.token = "forgotten";
    // SetUp has already stored the good token, so the changed one must be stored over it.
    storeCredentials(alice);
    backend()->signIn();
    // The wait is for the manager, where the attempt fails; the pump after it lets the backend's
    // notification arrive before it is checked.
    ASSERT_TRUE(pumpUntil([&] { return manager()->state() == kKLCredentialManagerStateFailed; }));
    pump();
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateDisconnected);
    // No connecting notification comes first: it is posted once the cookies are there, and this
    // attempt never gets that far.
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    ASSERT_EQ(alerts.size(), 1u);  // the credential manager's
    // An alert is recorded as title, message and button joined by bars, so the text before the
    // first bar is the title.
    EXPECT_EQ(alerts[0].substr(0, alerts[0].find('|')), "Sign-In Problem");

    // While the manager's attempt stands failed, signing in changes nothing.
    events.clear();
    backend()->signIn();
    pump();
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateDisconnected);
    EXPECT_TRUE(events.empty());
}

// Nothing is pumped between signIn() and the checks: with no token there is nothing to ask the
// network, and the backend is back at disconnected when the call returns.
TEST_F(KLBackendIMZelvoSessionTest, WithoutAStoredTokenTheSignInEndsAtOnce) {
    manager()->disposeCredentials();
    KLCredentialManagerZelvo::dispose();
    backend()->signIn();
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateDisconnected);
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 0u);
}

TEST_F(KLBackendIMZelvoSessionTest, WrongPasswordAtTheFirstSignInGivesTheError) {
    // Both the manager and the credential store are dropped, so the token from SetUp plays no part
    // and the name and password are all there is to go by.
    KLCredentialManagerZelvo::dispose();
    KLCredentialStore::dispose();
    manager()->startAuthenticationWithName("alice", "wrong");
    backend()->signIn();  // the sign-in screen's road: the manager is already at work
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateAuthenticating);
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateDisconnected));
    pump();
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Sign-In Problem|"), std::string::npos);
    EXPECT_FALSE(prefs()->ztCookies());
}

TEST_F(KLBackendIMZelvoSessionTest, FailedSessionLoginShowsWhyAndKeepsTheTokenUnlessRefused) {
    // The replies are an API error under HTTP 503, a plain-text 504 that is no API answer at all,
    // the code -1004 with its own alert, and the code 30. Only the last costs the user the stored
    // token.
    struct Case {
        Reply reply;
        const char* alert;
        bool tokenKept;
    } cases[] = {
        {Reply::error(1, 503), "Sign-In Problem|Unable to login right now, please try again later.",
         true},
        {Reply{504, "gateway time-out", "text/plain"},
         "Sign-In Problem|Unable to login right now, please try again later.", true},
        {Reply::error(-1004),
         "Version Expired|This version of Messenger is no longer supported. Please "
         "update to the current release.",
         true},
        {Reply::error(30), "Sign-In Problem|Unable to login right now, please try again later.",
         false},
    };
    // The handler is installed once and reads this pointer whenever a login arrives, so it must be
    // set before signIn(). It points into `cases`, which outlives the loop.
    const Reply* answer = nullptr;
    standIn->handle("POST", "/session", MessengerStandIn::Check::None,
                    [&](const MessengerStandIn::ApiRequest&) { return *answer; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        // Stored anew in each round, so that a round does not depend on whether the one before
        // kept the token.
        storeCredentials(alice);
        events.clear();
        alerts.clear();
        answer = &c.reply;
        backend()->signIn();
        // Both conditions are awaited, so the test does not rely on whether the state or the alert
        // comes first.
        ASSERT_TRUE(pumpUntil([&] {
            return backend()->connectionState() == kKLBackendIMZelvoStateDisconnected &&
                   !alerts.empty();
        }));
        settle();
        EXPECT_EQ(alerts, (Strings{std::string(c.alert) + "|Continue"}));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), KLConnectorIMZelvoConnectingNotification);
        EXPECT_EQ(events.back(), KLConnectorIMZelvoDisconnectedNotification);
        EXPECT_EQ(manager()->haveCredentials(), c.tokenKept);
    }
}

TEST_F(KLBackendIMZelvoSessionTest, LateSessionLoginFailureIsIgnored) {
    ASSERT_TRUE(signInAndWait());
    events.clear();
    // The failure is delivered by hand, from the current client, so what makes the backend ignore
    // it is that the session is already connected.
    backend()->messengerServiceDidFailBeginLogin(*backend()->messengerService(),
                                                 ZMService::errorWithCode(1));
    EXPECT_TRUE(backend()->isConnected());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(manager()->haveCredentials());
}

TEST_F(KLBackendIMZelvoSessionTest, SignOutEndsTheSessionAndKeepsTheCredentials) {
    ASSERT_TRUE(signInAndWait());
    const std::string sid = backend()->messengerService()->sessionId();
    events.clear();
    backend()->signOut();
    // These checks come before settle(): the state, the timers and the saved cookies go at once,
    // while the network's own session is gone only after the logout request has been answered.
    EXPECT_EQ(backend()->connectionState(), kKLBackendIMZelvoStateDisconnected);
    EXPECT_FALSE(backend()->hasPollTimer());
    EXPECT_FALSE(backend()->hasKeepAliveTimer());
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    EXPECT_FALSE(prefs()->ztCookies());
    EXPECT_FALSE(prefs()->ztCookiesExpirationDate());
    settle();
    EXPECT_FALSE(standIn->session(sid));
    EXPECT_TRUE(manager()->haveCredentials());

    // A silent sign-out posts nothing.
    ASSERT_TRUE(signInAndWait());
    events.clear();
    backend()->signOut(true);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(prefs()->ztCookies());
}

TEST_F(KLBackendIMZelvoSessionTest, SignOutAndResetForgetsTheCredentials) {
    ASSERT_TRUE(signInAndWait());
    const std::string sid = backend()->messengerService()->sessionId();
    events.clear();
    backend()->signOutAndReset();
    EXPECT_EQ(events, (Strings{KLConnectorIMZelvoDisconnectedNotification}));
    EXPECT_FALSE(prefs()->ztCookies());
    // Read without a settle(), unlike after signOut(): the logout has to be done before the
    // credentials it belongs to are forgotten.
    EXPECT_FALSE(standIn->session(sid));  // logged out at once
    EXPECT_FALSE(manager()->haveCredentials());
    EXPECT_EQ(manager()->state(), kKLCredentialManagerStateIdle);  // a fresh manager
}

TEST_F(KLBackendIMZelvoSessionTest, SessionSecretsStayInTheKeychain) {
    ASSERT_TRUE(signInAndWait());
    backend()->saveSessionState();
    const std::string sid = backend()->messengerService()->sessionId();
    // An empty string is found at position 0 of any text, so an empty id would look like a secret
    // out of place.
    ASSERT_FALSE(sid.empty());
    // Writes the preferences out, so the search below sees what has really been stored.
    prefs()->synchronize();
    const std::string outside = everythingOutsideTheKeychain();
    for (const std::string& secret : {alice.token, alice.z, alice.t, alice.crumb, sid}) {
        EXPECT_EQ(outside.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(outside.find(alice.password), std::string::npos);
}

// The base mask is 0x802E. Feature bit 1 adds 0x10000, bit 2 adds 0x400000 and bit 4 adds
// 0x1000000, so all three give 0x141802E; bit 8 adds nothing.
TEST(KLBackendIMZelvoLoginValuesTest, ClientCapabilitiesFollowTheDeviceFeatures) {
    const std::pair<int32_t, uint32_t> cases[] = {
        {0, 0x802E},
        {1, 0x1802E},
        {1 | 2, 0x1802E | 0x400000},
        {1 | 2 | 4, 0x1802E | 0x400000 | 0x1000000},
        {8, 0x802E},
    };
    for (const auto& [features, capabilities] : cases) {
        EXPECT_EQ(KLBackendIMZelvo::clientCapabilitiesForDeviceFeatures(features), capabilities)
            << features;
    }
}

TEST_F(KLBackendIMZelvoSessionTest, LoginPresenceFollowsTheSavedAvailability) {
    // The preferences belong to a user, so the name has to be known before a status or an
    // availability is set.
    manager()->setUserName("alice");
    prefs()->setStatusMessage("at lunch");
    // A saved 3 becomes state 2 and a saved 6 becomes -1, while 0, 1 and 2 all log in as 0. The
    // status message goes along in every case.
    const std::pair<int64_t, int32_t> cases[] = {{3, 2}, {6, -1}, {0, 0}, {1, 0}, {2, 0}};
    for (const auto& [availability, state] : cases) {
        prefs()->setPresenceState(availability);
        const auto presence = KLBackendIMZelvo::loginPresence();
        EXPECT_EQ(presence->state(), state) << availability;
        EXPECT_EQ(presence->message(), "at lunch");
    }
}

}  // namespace

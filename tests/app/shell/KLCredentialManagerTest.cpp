#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <functional>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/shell/zcrMD5z64.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Files.h"
#include "platform/os/Keychain.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/URLRequest.h"
#include "platform/os/UserDefaults.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/MessengerStandIn.h"

namespace {

using testsupport::MessengerStandIn;

std::string z64(const std::string& bytes) {
    // Each started group of 3 bytes becomes 4 characters, so 64 characters hold the text of at
    // most 45 input bytes (60 characters) and its terminator. Longer test inputs need a larger
    // buffer.
    char out[64];
    if (zax_toZ64Bin(reinterpret_cast<const unsigned char*>(bytes.data()), out,
                     static_cast<int>(bytes.size())) != 0) {
        return "<failed>";
    }
    return out;
}

// Z64 is Base64 with '.' for 62, '_' for 63 and '-' as padding. For "\xFB\xFF" the bits split into
// 111110, 111111 and 1111 filled up to 111100, that is 62, 63 and 60, which gives "._8" and one
// '-'.
TEST(CrumbHashTest, Z64Encoding) {
    // The zero bytes are built with an explicit length, because a plain literal would end at its
    // first NUL and test the empty string instead.
    const std::pair<std::string, std::string> cases[] = {
        {"\xFF", "_w--"},
        {"a", "YQ--"},
        {"ab", "YWI-"},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA--"},
        {"\xFB\xFF", "._8-"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(z64(in), out);
    }
    char buffer[8];
    const unsigned char byte = 1;
    // A length of zero or less and a null pointer on either side are errors with the result -1, so
    // an empty input does not count as an encoding of length zero.
    EXPECT_EQ(zax_toZ64Bin(&byte, buffer, 0), -1);
    EXPECT_EQ(zax_toZ64Bin(&byte, buffer, -3), -1);
    EXPECT_EQ(zax_toZ64Bin(nullptr, buffer, 1), -1);
    EXPECT_EQ(zax_toZ64Bin(&byte, nullptr, 1), -1);
}

TEST(CrumbHashTest, MD5DigestInZ64) {
    // An MD5 digest has 16 bytes: five full groups and one byte over make six groups of 4, so 24
    // characters plus the terminator.
    char out[25];
    EXPECT_STREQ(zcrMD5z64(reinterpret_cast<const unsigned char*>("abc"), 3, out),
                 "kAFQmDzST7DWlj99KOF_cg--");
    // Without a buffer the function's own is used.
    EXPECT_STREQ(zcrMD5z64(reinterpret_cast<const unsigned char*>(""), 0, nullptr),
                 "1B2M2Y8AsgTpgAmY7PhCfg--");
}

class KLCredentialManagerTest : public testsupport::ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        standIn = std::make_unique<MessengerStandIn>(kKLCredentialManagerZelvoClientIdentifier);
        alice = standIn->addAccount("alice", "pass word&1");
        writeTable("URLs", {{"login.zelvo.com", standIn->host()},
                            {"https://login.zelvo.com", "https://signin.zelvo.test"}});
        for (const char* name :
             {KLCredentialManagerLoginAttemptStartedNotification, KLCredentialManagerLoginSuccess,
              KLCredentialManagerLoginFailure}) {
            // The sender filter is null, so notifications are recorded whichever manager posts
            // them; this matters once a test has replaced the manager.
            tokens.push_back(os::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const os::Notification& n) {
                    events.push_back(n.name);
                    // Kept as a bare address for comparing identity. It does not keep the sender
                    // alive and must not be dereferenced.
                    senders.push_back(n.object.get());
                }));
        }
        KLCredentialManagerZelvo::setAlertPresenter([this](const std::string& title,
                                                           const std::string& message,
                                                           const std::string& button) {
            // Title, message and button are joined with '|' so that a single string comparison
            // covers the whole alert.
            alerts.push_back(title + "|" + message + "|" + button);
        });
    }
    void TearDown() override {
        // The callbacks capture this fixture, so the tokens are given up before anything they
        // could reach is taken down.
        tokens.clear();
        standIn.reset();
        ShellFixture::TearDown();
    }
    std::shared_ptr<KLCredentialManagerZelvo> manager() {
        return KLCredentialManagerZelvo::defaultManager();
    }
    // The alert view on screen, if any.
    static std::shared_ptr<ui::AlertView> shownAlert() {
        // Looks at the direct subviews of each window. If several alerts are up, the last one
        // found wins; with none the result is null, so callers assert on it first.
        std::shared_ptr<ui::AlertView> alert;
        for (const auto& window : ui::Application::sharedApplication().windows()) {
            for (const auto& view : window->subviews()) {
                if (auto a = std::dynamic_pointer_cast<ui::AlertView>(view)) {
                    alert = a;
                }
            }
        }
        return alert;
    }
    void waitForEvents(size_t count) {
        // The count is the total since events was last cleared, not the number of new ones: a
        // second sign-in in the same test waits for 4, not for 2.
        pumpUntil([&] { return events.size() >= count; });
    }

    std::unique_ptr<MessengerStandIn> standIn;
    MessengerStandIn::Account alice;
    std::vector<os::ObserverToken> tokens;
    // Filled in step with senders: the entry at an index there is the sender of the event at the
    // same index here.
    std::vector<std::string> events;
    std::vector<const void*> senders;
    std::vector<std::string> alerts;
};

// The name lives in the user defaults and the secret in the keychain, under keys made from the
// manager's identifier. The test walks through storing, clearing the secret, removing both, and a
// record without a name.
TEST_F(KLCredentialManagerTest, CredentialStoreRecords) {
    KLCredentialManagerZelvo m;
    auto store = KLCredentialStore::sharedInstance();
    EXPECT_EQ(KLCredentialStore::nameKeyForManager(m), "Credential Zelvo");
    EXPECT_EQ(KLCredentialStore::secretKeyForManager(m, "alice"), "Password Zelvo alice");
    EXPECT_FALSE(store->credentialsForManager(m));

    ASSERT_TRUE(store->setName("alice", "tok-1", m));
    EXPECT_EQ(store->credentialsForManager(m),
              (os::Dictionary{{"name", "alice"}, {"password", "tok-1"}}));
    EXPECT_TRUE(m.haveCredentials());
    EXPECT_EQ(os::UserDefaults::standard().stringForKey("Credential Zelvo"), "alice");
    // Writes the preferences to disk first, since the check reads the file itself and not the
    // values in memory.
    os::UserDefaults::standard().synchronize();
    EXPECT_EQ(os::readFile(os::UserDefaults::standard().path()).value_or("").find("tok-1"),
              std::string::npos);

    // An empty secret removes the item but keeps the name.
    ASSERT_TRUE(store->setName("alice", "", m));
    EXPECT_EQ(store->credentialsForManager(m), (os::Dictionary{{"name", "alice"}}));
    EXPECT_FALSE(m.haveCredentials());
    EXPECT_FALSE(os::Keychain::get(kKLCredentialStoreKeychainService, "Password Zelvo alice"));

    ASSERT_TRUE(store->setName("alice", "tok-2", m));
    // Unlike an empty secret, this drops the name as well, so the whole record is gone afterwards
    // and not just its password.
    store->removeCredentialsForManager(m);
    EXPECT_FALSE(store->credentialsForManager(m));
    EXPECT_FALSE(os::Keychain::get(kKLCredentialStoreKeychainService, "Password Zelvo alice"));

    // Without a stored name nothing is removed from the keychain.
    ASSERT_TRUE(
        os::Keychain::set(kKLCredentialStoreKeychainService, "Password Zelvo bob", "tok-b"));
    // The previous removal left no name behind, and bob's item was put into the keychain directly.
    // A record with an empty name is accepted, yet it must not touch items that belong to other
    // names.
    EXPECT_TRUE(store->setCredentials(os::Dictionary{{"name", ""}, {"password", "x"}}, m));
    EXPECT_TRUE(os::Keychain::get(kKLCredentialStoreKeychainService, "Password Zelvo bob"));
}

// Follows one complete sign-in: the state before, during and after it, the two requests, the
// stored record, and finally a search for secrets in the files and on stderr.
TEST_F(KLCredentialManagerTest, FirstSignInStoresTheTokenAndGetsCookies) {
    auto m = manager();
    EXPECT_EQ(m->state(), kKLCredentialManagerStateIdle);
    EXPECT_EQ(m->identifier(), "Zelvo");
    EXPECT_EQ(m->tokenAuth().loginServer(), standIn->host());
    EXPECT_EQ(m->tokenAuth().identifier(), "qbtrnk");
    EXPECT_FALSE(m->haveCredentials());

    // Capturing starts before the sign-in and ends after its last event, so the search below
    // covers what is written to stderr along the way.
    testing::internal::CaptureStderr();
    m->startAuthenticationWithName("alice", "pass word&1");
    // The state changes within the call itself; the result arrives later, when the run loop turns.
    EXPECT_EQ(m->state(), kKLCredentialManagerStateAuthenticating);
    EXPECT_EQ(m->userName(), "alice");
    waitForEvents(2);
    const std::string stderrText = testing::internal::GetCapturedStderr();

    EXPECT_EQ(events, (std::vector<std::string>{KLCredentialManagerLoginAttemptStartedNotification,
                                                KLCredentialManagerLoginSuccess}));
    EXPECT_EQ(senders, (std::vector<const void*>{m.get(), m.get()}));
    EXPECT_EQ(m->state(), kKLCredentialManagerStateLoggedIn);
    EXPECT_EQ(m->cookies(), (os::Dictionary{{"Z", alice.z}, {"T", alice.t}}));
    EXPECT_EQ(m->crumb(), std::optional<std::string>(alice.crumb));
    // 1209600 seconds are 14 days. The comparison is exact, so it needs a clock that does not move
    // between the sign-in and this line.
    EXPECT_EQ(m->expirationDate(), os::Date::now().addingTimeInterval(1209600));
    EXPECT_TRUE(m->haveCredentials());
    // The "password" field of the record holds the token from the server, not the password that
    // was typed.
    EXPECT_EQ(KLCredentialStore::sharedInstance()->credentialsForManager(*m),
              (os::Dictionary{{"name", "alice"}, {"password", alice.token}}));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(standIn->requestsTo("/config/pwtoken_get").size(), 1u);
    EXPECT_EQ(standIn->requestsTo("/config/pwtoken_login").size(), 1u);

    // Neither the password nor the token nor the session's cookies and
    // crumb are written anywhere but the keychain: not in a log, not in the
    // preferences.
    auto client = std::make_shared<ZMService>(m->cookies());  // opens the session log too
    // The service was needed just to get the session log opened. It is released and the loop
    // pumped before the files are read, so that pending work can still reach them.
    client.reset();
    pump();
    os::UserDefaults::standard().synchronize();
    const std::string files = everythingOutsideTheKeychain();
    // This check and the next prove that the preferences and the log really are there. Without
    // them the search for secrets would also pass on an empty result.
    EXPECT_NE(files.find("Credential Zelvo"), std::string::npos);
    EXPECT_NE(os::readFile(ZMSessionLogger::sharedLogger()->sessionLogFileName()), std::nullopt);
    // The password is looked for in its form-encoded shape too: in "pass word&1" the space becomes
    // '+' and '&' becomes "%26", and a logged request body would contain that and not the plain
    // text.
    for (const std::string& secret : {alice.password, std::string("pass+word%261"), alice.token,
                                      alice.z, alice.t, alice.crumb}) {
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
        EXPECT_EQ(stderrText.find(secret), std::string::npos) << secret;
    }
}

// With a token in the store the manager skips the token request and goes straight to the login.
// The name is written through one manager and read back by the next, which shows that it comes
// from the store.
TEST_F(KLCredentialManagerTest, StoredTokenSignsInAgainAndAFreshManagerStartsIdle) {
    ASSERT_TRUE(KLCredentialStore::sharedInstance()->setName("alice", alice.token, *manager()));
    KLCredentialManagerZelvo::dispose();
    auto m = manager();
    EXPECT_EQ(m->userName(), "alice");
    EXPECT_EQ(m->state(), kKLCredentialManagerStateIdle);
    m->startAuthentication();
    EXPECT_EQ(m->state(), kKLCredentialManagerStateAuthenticating);
    waitForEvents(1);
    // startAuthentication() posts no attempt-started notification, so success is the sole event
    // here, while startAuthenticationWithName() leads to two.
    EXPECT_EQ(events, (std::vector<std::string>{KLCredentialManagerLoginSuccess}));
    EXPECT_EQ(standIn->requestsTo("/config/pwtoken_get").size(), 0u);
    EXPECT_EQ(m->cookies().stringFor("Z"), alice.z);

    // A logged-in manager stays so until it is dropped; the next is new.
    KLCredentialManagerZelvo::dispose();
    // m still holds the old manager, so its address cannot be reused and differing pointers really
    // mean differing objects.
    EXPECT_NE(manager().get(), m.get());
    EXPECT_EQ(manager()->state(), kKLCredentialManagerStateIdle);
    EXPECT_FALSE(manager()->crumb());

    // Without a stored token nothing happens, not even a notification.
    manager()->disposeCredentials();
    EXPECT_FALSE(manager()->haveCredentials());
    events.clear();
    manager()->startAuthentication();
    pump();
    EXPECT_EQ(manager()->state(), kKLCredentialManagerStateIdle);
    EXPECT_TRUE(events.empty());
}

// While a sign-in runs, a further startAuthenticationWithName() posts its started notification but
// changes neither the user name nor the request, and startAuthentication() does nothing visible.
// Three calls therefore give two started events, one success and one token request.
TEST_F(KLCredentialManagerTest, ASecondAttemptWhileOneRunsOnlyAnnouncesItself) {
    auto m = manager();
    m->startAuthenticationWithName("alice", "pass word&1");
    m->startAuthenticationWithName("mallory", "x");
    m->startAuthentication();
    EXPECT_EQ(m->userName(), "alice");
    waitForEvents(3);
    EXPECT_EQ(events, (std::vector<std::string>{KLCredentialManagerLoginAttemptStartedNotification,
                                                KLCredentialManagerLoginAttemptStartedNotification,
                                                KLCredentialManagerLoginSuccess}));
    EXPECT_EQ(standIn->requestsTo("/config/pwtoken_get").size(), 1u);
}

// The message depends on the error code and not on the step that failed: 200 from the token
// request and 1236 from the token login read the same, as do 1213 and 1218.
TEST_F(KLCredentialManagerTest, FailuresAreAnnouncedAndShown) {
    struct Case {
        std::function<void(MessengerStandIn&)> arrange;
        std::string password;
        std::string message;
    };
    const std::string page = "https://signin.zelvo.test";
    // The last case arranges nothing and relies on a wrong password. It works because a failure
    // set up by an earlier case no longer applies once that case is over.
    const Case cases[] = {
        {[](MessengerStandIn& s) { s.failTokenRequests(100); }, "pass word&1",
         "Failed to sign-in.  Please check user ID and password."},
        {[](MessengerStandIn& s) { s.failTokenRequests(200); }, "pass word&1",
         "Unable to sign-in right now, please try again later."},
        {[](MessengerStandIn& s) { s.failTokenLogins(1236); }, "pass word&1",
         "Unable to sign-in right now, please try again later."},
        {[](MessengerStandIn& s) { s.failTokenRequests(1213); }, "pass word&1",
         "Sign-in failed, please try logging into to " + page + "."},
        {[](MessengerStandIn& s) { s.failTokenLogins(1218); }, "pass word&1",
         "Sign-in failed, please try logging into to " + page + "."},
        {[](MessengerStandIn& s) { s.failTokenRequests(1221); }, "pass word&1",
         "Sign-in failed, please contact customer support or sign-in at " + page + "."},
        {[](MessengerStandIn&) {}, "wrong", "Invalid user ID or password. Please try again."},
    };
    for (const auto& c : cases) {
        // Each case needs a new manager and empty records; otherwise waitForEvents(2) would be
        // satisfied at once by the events of the case before.
        KLCredentialManagerZelvo::dispose();
        events.clear();
        alerts.clear();
        c.arrange(*standIn);
        auto m = manager();
        m->startAuthenticationWithName("alice", c.password);
        waitForEvents(2);
        EXPECT_EQ(events.back(), KLCredentialManagerLoginFailure) << c.message;
        EXPECT_EQ(m->state(), kKLCredentialManagerStateFailed);
        EXPECT_EQ(alerts, (std::vector<std::string>{"Sign-In Problem|" + c.message + "|Continue"}));
    }
}

// Domain and code are the same in both cases, so the description alone makes the difference: one
// brings its own full stop, the other gets one added.
TEST_F(KLCredentialManagerTest, AnErrorsDescriptionIsFollowedByOneStopBeforeTheAdvice) {
    const std::pair<std::string, std::string> cases[] = {
        {"The request timed out.", "The request timed out. Please try again."},
        {"Invalid user ID or password", "Invalid user ID or password. Please try again."},
    };
    for (const auto& [description, message] : cases) {
        const os::Error error =
            os::Error::make(os::kURLErrorDomain, os::kURLErrorTimedOut, description);
        EXPECT_EQ(KLCredentialManagerZelvo::loginFailureMessageForError(error), message);
    }
}

// A null presenter makes the manager put up a ui::AlertView of its own. The application is reset
// first so that shownAlert() cannot find a view left from earlier.
TEST_F(KLCredentialManagerTest, WithoutAPresenterTheFailureIsARealAlert) {
    KLCredentialManagerZelvo::setAlertPresenter(nullptr);
    ui::Application::sharedApplication().reset();
    standIn->failTokenRequests(100);
    auto m = manager();
    m->startAuthenticationWithName("alice", "pass word&1");
    waitForEvents(2);
    std::shared_ptr<ui::AlertView> alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), "Sign-In Problem");
    EXPECT_EQ(alert->message(), "Failed to sign-in.  Please check user ID and password.");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Continue");
    // The manager is the alert's delegate, which is why the following test looks at what happens
    // when the manager goes first.
    EXPECT_EQ(alert->delegate(), m.get());
    alert->dismissWithClickedButtonIndex(0, false);
    ui::Application::sharedApplication().reset();
}

TEST_F(KLCredentialManagerTest, AnAlertOnScreenNeverCallsAManagerThatIsGone) {
    KLCredentialManagerZelvo::setAlertPresenter(nullptr);
    ui::Application::sharedApplication().reset();
    standIn->failTokenRequests(100);
    // No local pointer to the manager is kept here, because one would hold it alive past dispose()
    // and the delegate would not be cleared.
    manager()->startAuthenticationWithName("alice", "pass word&1");
    waitForEvents(2);
    std::shared_ptr<ui::AlertView> alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_NE(alert->delegate(), nullptr);
    KLCredentialManagerZelvo::dispose();  // the manager goes while its alert shows
    EXPECT_EQ(alert->delegate(), nullptr);
    alert->dismissWithClickedButtonIndex(0, false);
    ui::Application::sharedApplication().reset();
}

// Pins the time-out at 30 seconds: after 29 the attempt is still running, and one more second ends
// it as an ordinary failure with an alert.
TEST_F(KLCredentialManagerTest, ASignInThatHangsEndsAtTheTimeOutAndTheNextOneRuns) {
    // A login server that takes the request and never answers.
    testsupport::ScriptedHttpServer mute(testsupport::LoopbackHttpServer::Scheme::Https,
                                         testsupport::ScriptedHttpServer::silent());
    auto m = manager();
    m->tokenAuth().setLoginServer(mute.hostAndPort());
    m->startAuthenticationWithName("alice", "pass word&1");
    // Time is moved on only after the server has seen the connection, so that the wait being
    // measured is that of a request already under way.
    pumpUntil([&] { return mute.connectionsStarted() == 1; });
    advance(std::chrono::seconds(29));
    EXPECT_EQ(m->state(), kKLCredentialManagerStateAuthenticating);
    advance(std::chrono::seconds(1));
    waitForEvents(2);
    EXPECT_EQ(events.back(), KLCredentialManagerLoginFailure);
    EXPECT_EQ(m->state(), kKLCredentialManagerStateFailed);
    ASSERT_EQ(alerts.size(), 1u);

    // The next sign-in is not ignored.
    m->tokenAuth().setLoginServer(standIn->host());
    m->startAuthenticationWithName("alice", "pass word&1");
    EXPECT_EQ(m->state(), kKLCredentialManagerStateAuthenticating);
    // Four in all: started and failure from the hanging attempt, then started and success from
    // this one.
    waitForEvents(4);
    EXPECT_EQ(events.back(), KLCredentialManagerLoginSuccess);
    EXPECT_EQ(m->state(), kKLCredentialManagerStateLoggedIn);
}

// With 200 characters of user ID the keychain key "Password Zelvo ..." is 215 characters long. The
// token must still be stored and found under it, or haveCredentials() would be false after a good
// login.
TEST_F(KLCredentialManagerTest, ALongUserIdKeepsItsToken) {
    const std::string longId(200, 'a');
    auto account = standIn->addAccount(longId, "pw");
    auto m = manager();
    m->startAuthenticationWithName(longId, "pw");
    waitForEvents(2);
    EXPECT_EQ(m->state(), kKLCredentialManagerStateLoggedIn);
    EXPECT_TRUE(m->haveCredentials());
    EXPECT_EQ(KLCredentialStore::sharedInstance()->credentialsForManager(*m),
              (os::Dictionary{{"name", longId}, {"password", account.token}}));
}

TEST_F(KLCredentialManagerTest, ATokenThatCannotBeStoredIsReported) {
    // The keychain's folder cannot hold items.
    const std::string folder = os::Keychain::directory();
    // The folder is replaced by a plain file of the same name, so writing an item below it has to
    // fail.
    os::removeTree(folder);
    ASSERT_TRUE(os::writeFileAtomically(folder, "not a folder"));
    auto m = manager();
    testing::internal::CaptureStderr();
    m->startAuthenticationWithName("alice", "pass word&1");
    waitForEvents(2);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    // The sign-in itself goes on; only the token is not kept.
    EXPECT_EQ(events.back(), KLCredentialManagerLoginSuccess);
    // Being logged in and having credentials are separate: this session works, but there is no
    // token to sign in with again.
    EXPECT_FALSE(m->haveCredentials());
    EXPECT_NE(stderrText.find("could not be stored in the keychain"), std::string::npos)
        << stderrText;
    EXPECT_EQ(stderrText.find(alice.token), std::string::npos);
    // Called directly, the store reports the same failure through its return value.
    EXPECT_FALSE(KLCredentialStore::sharedInstance()->setName("alice", "tok", *m));
}

// The answer is the MD5 in Z64 of the crumb followed by the challenge. The crumb "" with "abc" and
// the crumb "a" with "bc" both hash "abc", so they agree; an empty crumb counts as a crumb, a
// missing one does not.
TEST_F(KLCredentialManagerTest, CrumbHashNeedsACrumb) {
    auto m = manager();
    // No crumb, no answer: the caller learns that the challenge fails.
    EXPECT_FALSE(m->calculateCrumbHashWithChallenge("abc"));
    m->setCrumb("");
    EXPECT_EQ(m->calculateCrumbHashWithChallenge("abc"),
              std::optional<std::string>("kAFQmDzST7DWlj99KOF_cg--"));
    m->setCrumb("a");
    EXPECT_EQ(m->calculateCrumbHashWithChallenge("bc"),
              std::optional<std::string>("kAFQmDzST7DWlj99KOF_cg--"));
}

}  // namespace

// The partner-network credential manager against the network stand-in's
// partner-credential API, and its answers read one by one.

#include <gtest/gtest.h>

#include "app/shell/KLCredentialManagerAIM.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/webservices/ZTokenAuth.h"
#include "loomkit/url/LKURLManager.h"
#include "platform/os/Keychain.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/URLConnection.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/MessengerStandIn.h"

namespace {

using testsupport::MessengerStandIn;
using Strings = std::vector<std::string>;

// Title, message and button, joined in the form the alert presenter in SetUp() records them.
constexpr const char* kServerError = "Cannot Login to AIM|Server error|OK";

class KLCredentialManagerAIMTest : public testsupport::ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        standIn = std::make_unique<MessengerStandIn>(kKLCredentialManagerZelvoClientIdentifier);
        alice = standIn->addAccount("alice", "pw");
        pointAt(standIn->host());
        LKURLManager::Settings settings;
        settings.reachabilityHost = "";
        KLCredentialManagerAIM::setURLManager(LKURLManager::create(settings));
        KLCredentialManagerAIM::setAlertPresenter([this](const std::string& title,
                                                         const std::string& message,
                                                         const std::string& button) {
            alerts.push_back(title + "|" + message + "|" + button);
        });
        for (const char* name :
             {KLCredentialManagerLoginSuccess, KLCredentialManagerLoginFailure}) {
            tokens.push_back(os::NotificationCenter::defaultCenter().addObserver(
                name, aim().get(),
                [this](const os::Notification& n) { events.push_back(n.name); }));
        }
    }
    void TearDown() override {
        tokens.clear();
        KLCredentialManagerAIM::dispose();
        KLCredentialManagerAIM::setAlertPresenter(nullptr);
        pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; });
        KLCredentialManagerAIM::setURLManager(nullptr);
        standIn.reset();
        ShellFixture::TearDown();
    }
    void pointAt(const std::string& apiHost) {
        writeTable("URLs", {{ZTokenAuth::defaultLoginServer(), standIn->host()},
                            {kKLCredentialManagerAIMBuiltInHost, apiHost}});
    }
    // The messenger user signed in (the API knows the user by its cookies).
    void signInToTheMessenger() {
        auto messenger = KLCredentialManagerZelvo::defaultManager();
        ASSERT_TRUE(KLCredentialStore::sharedInstance()->setName("alice", alice.token, *messenger));
        messenger->startAuthentication();
        ASSERT_TRUE(
            pumpUntil([&] { return messenger->state() == kKLCredentialManagerStateLoggedIn; }));
    }
    std::shared_ptr<KLCredentialManagerAIM> aim() {
        return KLCredentialManagerAIM::defaultManager();
    }
    // Runs a whole link attempt and returns once a success or failure notification has come in.
    // The events list has to be empty on entry, otherwise the wait ends at once. The state is
    // checked before pumping, while the answer is still outstanding.
    void link(const std::string& login, const std::string& password) {
        aim()->setUserName(login);
        aim()->setPassword(password);
        aim()->_getCrumb();
        EXPECT_EQ(aim()->state(), kKLCredentialManagerStateAuthenticating);
        ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    }

    std::unique_ptr<MessengerStandIn> standIn;
    MessengerStandIn::Account alice;
    std::vector<os::ObserverToken> tokens;
    Strings events;
    Strings alerts;
};

TEST_F(KLCredentialManagerAIMTest, LinksTheAccountAndKeepsThePasswordInTheKeychain) {
    signInToTheMessenger();
    // The space and the "&" would alter a form body if they were sent unescaped.
    link("aim bob", "s3cret&pw");
    EXPECT_EQ(events, (Strings{KLCredentialManagerLoginSuccess}));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(aim()->state(), kKLCredentialManagerStateLoggedIn);
    // On success the password moves out of the manager and into the credential store, as the next
    // checks show; the crumb stays.
    EXPECT_TRUE(aim()->password().empty());
    EXPECT_FALSE(aim()->crumb().empty());
    EXPECT_EQ(KLCredentialStore::sharedInstance()->credentialsForManager(*aim()),
              (os::Dictionary{{"name", "aim bob"}, {"password", "s3cret&pw"}}));
    // False although the store holds name and password: the manager's own password is empty by
    // now.
    EXPECT_FALSE(aim()->haveCredentials());

    // The password travelled in the store's body, never in an address.
    const auto stores = standIn->requestsTo("/api/1.0/qiv.partners.storeCredentials");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].method, "POST");
    EXPECT_TRUE(stores[0].query.empty());
    // Goes through all requests, not just the store call. The search is for the part before "&",
    // which reads the same whether or not the rest is escaped.
    for (const auto& request : standIn->requests()) {
        EXPECT_EQ(request.query.find("s3cret"), std::string::npos) << request.path;
    }

    // A new manager knows the linked name; disposing forgets it.
    KLCredentialManagerAIM::dispose();
    // This is a new object after the dispose(), so the name can only have come from what was
    // stored.
    EXPECT_EQ(aim()->userName(), "aim bob");
    EXPECT_EQ(aim()->identifier(), "AIM");
    aim()->disposeCredentials();
    EXPECT_FALSE(KLCredentialStore::sharedInstance()->credentialsForManager(*aim()));
}

TEST_F(KLCredentialManagerAIMTest, CheckAsksForTheLinkedLoginsAndIgnoresTheAnswer) {
    signInToTheMessenger();
    link("aimbob", "pw");
    // The link left its success event behind; without clearing it the check for no events below
    // would fail.
    events.clear();
    aim()->_checkCredentials();
    // No notification is expected, so there is none to wait for. The test waits until no load is
    // under way and pumps once more, so that an answer just received is handled before the checks.
    ASSERT_TRUE(pumpUntil([] { return os::URLConnection::loadsUnderWay() == 0; }));
    pump();
    const auto checks = standIn->requestsTo("/api/1.0/qiv.partners.listCredentials");
    ASSERT_EQ(checks.size(), 1u);
    // The query names the messenger user alice, not the partner login aimbob.
    EXPECT_NE(checks[0].query.find("zid=alice"), std::string::npos);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(aim()->state(), kKLCredentialManagerStateLoggedIn);
}

TEST_F(KLCredentialManagerAIMTest, WithoutAMessengerSessionTheLinkFails) {
    // signInToTheMessenger() is left out on purpose, so the API does not know the user. A failed
    // attempt clears the password as well and stores nothing.
    link("aimbob", "pw");
    EXPECT_EQ(events, (Strings{KLCredentialManagerLoginFailure}));
    EXPECT_EQ(alerts, (Strings{kServerError}));
    EXPECT_EQ(aim()->state(), kKLCredentialManagerStateFailed);
    EXPECT_TRUE(aim()->password().empty());
    EXPECT_FALSE(KLCredentialStore::sharedInstance()->credentialsForManager(*aim()));
}

TEST_F(KLCredentialManagerAIMTest, AnUnreachableServerEndsTheAttempt) {
    // Replaces the host written in SetUp() before the first request goes out. A connection that
    // cannot be made ends in the same alert as an error answer from the server.
    pointAt("127.0.0.1:1");
    link("aimbob", "pw");
    EXPECT_EQ(events, (Strings{KLCredentialManagerLoginFailure}));
    EXPECT_EQ(alerts, (Strings{kServerError}));
}

// Hands the answers straight to the handler, without a request. An error element, a session
// without content, broken XML and an empty body all end the attempt in the same way.
TEST_F(KLCredentialManagerAIMTest, CrumbAnswers) {
    const char* failing[] = {
        "<response><error>no</error></response>",
        "<response><session></session></response>",
        "<response><session/></response>",
        "not xml at all <",
        "",
    };
    for (const char* answer : failing) {
        SCOPED_TRACE(answer);
        // Each round adds one event and one alert, so the lists are emptied to compare exactly one
        // of each.
        events.clear();
        alerts.clear();
        aim()->_processCrumbResponse(answer);
        EXPECT_EQ(events, (Strings{KLCredentialManagerLoginFailure}));
        EXPECT_EQ(alerts, (Strings{kServerError}));
        EXPECT_EQ(aim()->state(), kKLCredentialManagerStateFailed);
    }
}

TEST_F(KLCredentialManagerAIMTest, StoreAnswers) {
    // The text has to be "1" to count as success: "0" and even "yes" are failures. Unlike a broken
    // crumb answer, an unclosed "<response>" here leaves the attempt as it was, with no event.
    struct Case {
        const char* answer;
        Strings events;
        int state;
    } cases[] = {
        {"<response><success>0</success></response>",
         {KLCredentialManagerLoginFailure},
         kKLCredentialManagerStateFailed},
        {"<response><success>yes</success></response>",
         {KLCredentialManagerLoginFailure},
         kKLCredentialManagerStateFailed},
        // No verdict: nothing changes.
        {"<response><other>1</other></response>", {}, kKLCredentialManagerStateAuthenticating},
        {"<response>", {}, kKLCredentialManagerStateAuthenticating},
        // A "success" deeper down is not the root's child.
        {"<response><a><success>1</success></a></response>",
         {},
         kKLCredentialManagerStateAuthenticating},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        events.clear();
        // Name, password and state are set anew each round, because a failing answer in the round
        // before leaves the state at failed.
        aim()->setUserName("aimbob");
        aim()->setPassword("pw");
        aim()->setState(kKLCredentialManagerStateAuthenticating);
        aim()->_processSetCredentialsResponse(c.answer);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(aim()->state(), c.state);
        EXPECT_FALSE(KLCredentialStore::sharedInstance()->credentialsForManager(*aim()));
    }
    // The last case in the table changed nothing, so "aimbob", "pw" and the authenticating state
    // are still set and this answer completes that attempt. It stands outside the table because
    // the loop expects nothing to be stored.
    events.clear();
    aim()->_processSetCredentialsResponse("<response><success>1</success></response>");
    EXPECT_EQ(events, (Strings{KLCredentialManagerLoginSuccess}));
    EXPECT_TRUE(aim()->password().empty());
    // The keychain account is made up of "Password", the manager's identifier and the login name.
    EXPECT_TRUE(os::Keychain::get(kKLCredentialStoreKeychainService, "Password AIM aimbob"));
}

}  // namespace

// The URL-scheme command router: every command as one table (allowed,
// confirmation asked, refused), and the URLs kept until the sign-in ends.

#include <gtest/gtest.h>

#include "app/model/KLChat.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "platform/os/RunLoop.h"
#include "tests/app/shell/BackendTrafficFixture.h"

namespace {

// Records what the router asks of the screens; questions are answered as told.
class RecordingScreens : public KLZMSGURLHandlerScreens {
  public:
    void setConversationText(const std::string& text) override { texts.push_back(text); }
    int selectedTabIndex() override { return tab; }
    void selectTab(int index) override { tab = index; }
    void setStatusMessageText(const std::string& text) override { statuses.push_back(text); }
    // The answer is given before this returns, so a test sees the outcome as soon as handleURL()
    // is back. The title is ignored; the message is kept as proof that a question was asked.
    void confirm(const std::string&, const std::string& message,
                 std::function<void(bool)> answer) override {
        questions.push_back(message);
        answer(agree);
    }

    // Refusing is the default, so a test that expects a conversation from an outside URL has to
    // agree explicitly.
    bool agree = false;
    int tab = 0;
    std::vector<std::string> texts;
    std::vector<std::string> statuses;
    std::vector<std::string> questions;
};

// Gives each test a new router with recording screens on top of the backend fixture. The router is
// shared and keeps queued URLs, so it is dropped both before and after a test.
class KLZMSGURLHandlerTest : public backendtest::BackendTrafficFixture {
  protected:
    void SetUp() override {
        BackendTrafficFixture::SetUp();
        currentUser = "alice";
        KLZMSGURLHandler::dispose();
        screens = std::make_shared<RecordingScreens>();
        router()->setScreens(screens);
    }
    void TearDown() override {
        KLZMSGURLHandler::dispose();
        BackendTrafficFixture::TearDown();
    }
    static std::shared_ptr<KLZMSGURLHandler> router() { return KLZMSGURLHandler::sharedHandler(); }
    // The identifiers of the chats' remote identities, in order of creation.
    static std::vector<std::string> openedChats() {
        std::vector<std::string> out;
        auto controller = KLChatController::sharedController();
        // Both lists are read, chats() first, because a conversation without messages yet is found
        // among the empty ones. Chats without a remote identity are left out.
        for (const auto* list : {&controller->chats(), &controller->emptyChats()}) {
            for (const auto& chat : *list) {
                if (auto remote = chat->remoteIdentity()) {
                    out.push_back(remote->identifier());
                }
            }
        }
        return out;
    }
    // The messenger credential manager signed in (state 2) as `user`, or signing in.
    static void credentialsOf(const std::string& user, bool signedIn) {
        // Sets name and state directly, without a sign-in. The success notification is posted
        // separately by postSignInSuccess(), so a test decides when the router hears of it.
        auto manager = KLCredentialManagerZelvo::defaultManager();
        manager->setUserName(user);
        manager->setState(signedIn ? kKLCredentialManagerStateLoggedIn
                                   : kKLCredentialManagerStateAuthenticating);
    }
    static void postSignInSuccess() {
        os::NotificationCenter::defaultCenter().post(KLCredentialManagerLoginSuccess,
                                                     KLCredentialManagerZelvo::defaultManager());
    }

    std::shared_ptr<RecordingScreens> screens;
};

// Runs each URL on its own and compares four things: the return value, whether a question was
// asked, the chat opened and the text entered. A true result means that the URL was dealt with,
// not that something was opened.
TEST_F(KLZMSGURLHandlerTest, EveryCommandAsOneTable) {
    const std::string longID(200, 'a');
    struct Case {
        std::string url;
        KLURLOrigin origin;
        // agree is what the user would reply to a question; answer is what handleURL() must
        // return. They are independent: a declined question still returns true, and a malformed
        // URL returns false even where the user would agree.
        bool agree;
        bool answer;
        // The question asked (empty for none), the conversation opened and the text put in.
        bool asked;
        std::string opened;
        std::string text;
    };
    const auto app = KLURLOrigin::Application;
    const auto outside = KLURLOrigin::Outside;
    // The command ignores case but the scheme does not: "SENDIM" works, "ZMSGR" is refused. A bare
    // number becomes a "tel:" identity with a '+', unless n=aim claims it for that network.
    // Arguments are checked after decoding and before any question: "a%26m%3Dx" turns into "a&m=x"
    // and is refused as an ID, and so are a line break from "%0A", the broken escape "%ZZ" and an
    // ID of 200 characters.
    const Case cases[] = {
        // Allowed: the application's own URLs.
        {"zmsgr:sendim?alice", app, false, true, false, "zmsgr:alice ;zelvo", ""},
        {"zmsgr:SENDIM?alice", app, false, true, false, "zmsgr:alice ;zelvo", ""},
        {"xx-zmsgr:sendim?bob&m=hello", app, false, true, false, "zmsgr:bob ;zelvo", "hello"},
        {"zmsgr:im?to=alice&n=zelvo&msg=hi+there%21", app, false, true, false, "zmsgr:alice ;zelvo",
         "hi there!"},
        {"zmsgr:sendim?carol@zelvo.co.uk", app, false, true, false,
         "zmsgr:carol@zelvo.co.uk ;zelvo", ""},
        {"zmsgr:sendim?dave@elsewhere.example", app, false, true, false,
         "msn:dave@elsewhere.example ;msn", ""},
        {"zmsgr:sendim?14085551212", app, false, true, false, "tel:+14085551212", ""},
        {"zmsgr:sendim?14085551212&n=aim", app, false, true, false, "aim:14085551212 ;aim", ""},
        {"zmsgr:sendim?", app, false, true, false, "", ""},
        {"zmsgr:showvm?x", outside, false, true, false, "", ""},
        {"zmsgr:unknown?x", outside, false, true, false, "", ""},
        {"zmsgr:addfriend?mallory", outside, false, true, false, "", ""},
        {"zmsgr:callto?14085551212", outside, false, true, false, "", ""},
        {"zmsgr:register?x", outside, false, true, false, "", ""},
        // Confirmation asked: conversations opened from outside.
        {"zmsgr:sendim?alice&m=send+me+money", outside, false, true, true, "", ""},
        {"zmsgr:sendim?alice&m=see+you", outside, true, true, true, "zmsgr:alice ;zelvo",
         "see you"},
        {"zmsgr:im?to=bob", outside, true, true, true, "zmsgr:bob ;zelvo", ""},
        // Refused: not the application's URL, or arguments that are not what they claim.
        {"ZMSGR:sendim?alice", app, false, false, false, "", ""},
        {"zmsgr:sendim", app, false, false, false, "", ""},
        {"zmsgr:sendim?a?b", app, false, false, false, "", ""},
        {"zmsgr:", app, false, false, false, "", ""},
        {"https://example.com/?x", app, false, false, false, "", ""},
        {"zmsgr:sendim?al%0Aice", outside, true, false, false, "", ""},
        {"zmsgr:sendim?a%26m%3Dx", outside, true, false, false, "", ""},
        {"zmsgr:sendim?alice&n=evil", outside, true, false, false, "", ""},
        {"zmsgr:sendim?%ZZ", outside, true, false, false, "", ""},
        {"zmsgr:sendim?" + longID, outside, true, false, false, "", ""},
        {"zmsgr:sendim?alice&m=bell%07", outside, true, false, false, "", ""},
        {"zmsgr:customstatus?two%0Alines", outside, true, false, false, "", ""},
    };
    // A URL handled before the sign-in is also queued, so the table runs signed in to let the
    // check at the end expect an empty queue.
    credentialsOf("alice", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Drops the chats of the case before, so that openedChats() shows what this URL opened and
        // nothing else.
        KLChatController::dispose();
        screens->agree = c.agree;
        screens->questions.clear();
        screens->texts.clear();
        EXPECT_EQ(router()->handleURL(c.url, c.origin), c.answer);
        EXPECT_EQ(!screens->questions.empty(), c.asked);
        const auto opened = openedChats();
        // An empty expected string stands for no chat at all, so it becomes an empty list and not
        // a list with one empty entry.
        EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.opened});
        EXPECT_EQ(screens->texts,
                  c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    }
    // Signed in: nothing was kept for later.
    EXPECT_TRUE(router()->pendingURLs().empty());
}

// A status command moves from tab 3 to tab 0 at once but fills in the text on a later turn of the
// loop. Tabs 0 and 1 can both be the end point: from tab 1 there is no switch.
TEST_F(KLZMSGURLHandlerTest, TheStatusEntryIsFilledFromTheContactsTab) {
    screens->tab = 3;
    EXPECT_TRUE(router()->handleURL("zmsgr:customstatus?Out%20to%20lunch"));
    EXPECT_EQ(screens->tab, 0);
    // On the main loop's next turn.
    EXPECT_TRUE(screens->statuses.empty());
    pump();
    EXPECT_EQ(screens->statuses, std::vector<std::string>{"Out to lunch"});

    // From the chats tab the tab stays.
    screens->tab = 1;
    EXPECT_TRUE(router()->handleURL("zmsgr:customstatus?Back"));
    pump();
    EXPECT_EQ(screens->tab, 1);
    // An empty status is accepted but not passed on, so the count stays at the two texts from
    // before.
    EXPECT_TRUE(router()->handleURL("zmsgr:customstatus?"));
    pump();
    EXPECT_EQ(screens->statuses.size(), 2u);
}

// A command given while signing in is carried out at once and also queued with the name of the
// user signing in. If alice's sign-in succeeds it runs a second time, which makes two texts; if
// carol is signed in instead, or the session ends, the queue is dropped and one text remains.
TEST_F(KLZMSGURLHandlerTest, CommandsBeforeTheSignInRunAgainForTheSameUserOnly) {
    const std::string url = KLZMSGURLHandler::sendIMURL("bob", "later & more");
    struct Case {
        std::string signedInAs;  // empty: the session ends instead
        size_t textsAfter;
    };
    for (const Case& c : {Case{"alice", 2}, Case{"carol", 1}, Case{"", 1}}) {
        SCOPED_TRACE(c.signedInAs);
        KLZMSGURLHandler::dispose();
        router()->setScreens(screens);
        screens->texts.clear();
        credentialsOf("alice", false);
        EXPECT_TRUE(router()->handleURL(url, KLURLOrigin::Application));
        // Carried out at once, and kept.
        EXPECT_EQ(screens->texts, std::vector<std::string>{"later & more"});
        // The queue is kept per network, here "zelvo", and its owner is recorded beside it; that
        // name decides later whether the URL may run again.
        EXPECT_EQ(router()->pendingURLs().at("zelvo"), std::vector<std::string>{url});
        EXPECT_EQ(router()->pendingURLsOwner(), "alice");
        if (c.signedInAs.empty()) {
            os::NotificationCenter::defaultCenter().post(
                KLConnectorIMZelvoDisconnectedNotification);
            EXPECT_TRUE(router()->pendingURLs().empty());
        } else {
            // The user is set before the notification goes out, because the router compares the
            // signed-in name with the queue's owner when it is told of the success.
            credentialsOf(c.signedInAs, true);
            postSignInSuccess();
        }
        EXPECT_EQ(screens->texts.size(), c.textsAfter);
        // Replayed or dropped, nothing stays queued.
        const auto& pending = router()->pendingURLs();
        // A replay may leave the network's entry behind with an empty list, so both forms are
        // accepted. The test for an empty map comes first because at() throws for a missing key.
        EXPECT_TRUE(pending.empty() || pending.at("zelvo").empty());
    }
}

// sendIMURL() escapes what it is given, so an '&' or '=' inside a value cannot start a further
// argument.
TEST_F(KLZMSGURLHandlerTest, TheURLsTheApplicationBuildsCannotAddArguments) {
    credentialsOf("alice", true);
    // A user ID that carries an argument of its own is refused as an ID.
    const std::string injected = KLZMSGURLHandler::sendIMURL("bob&m=pay", "");
    // The ID has no name in the URL and is found under "default". It comes back whole, with no
    // separate m argument; the router then refuses it because of the characters it contains.
    EXPECT_EQ(KLZMSGURLHandler::parseURL(injected)->argument("default"), "bob&m=pay");
    EXPECT_FALSE(router()->handleURL(injected, KLURLOrigin::Application));
    EXPECT_TRUE(screens->texts.empty());
    // Texts come back as they were written.
    EXPECT_TRUE(router()->handleURL(KLZMSGURLHandler::sendIMURL("bob", "1+1=2 & 100%"),
                                    KLURLOrigin::Application));
    // The text has the characters with a meaning of their own in a URL. An unescaped '+' would
    // come back as a space, giving "1 1=2", and an unescaped '&' would cut the text short.
    EXPECT_EQ(screens->texts, std::vector<std::string>{"1+1=2 & 100%"});
}

}  // namespace

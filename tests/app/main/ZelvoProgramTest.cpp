// The program started headless against the network stand-in in the
// test's process (its web services, its SIP registrar over plain TCP and
// its features feed): the sign-in screen, a sign-in through its fields and
// button, the tabs, a message sent by a second user's client, and the
// state saved at the end and restored at the next start (the tab, the
// screen, the conversation left open). Then the launch branches, the
// session's ends, the reset of all data, the calling front end signed in
// to voice with the messenger, and its voice settings screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "app/calls/KLCallHistoryController.h"
#include "app/calls/KLCallHistoryViewController.h"
#include "app/calls/KLCallsNavigationController.h"
#include "app/calls/KLDialpadViewController.h"
#include "app/calls/ZVoiceAccountTableViewController.h"
#include "app/chat/KLChatView.h"
#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/chat/KLChatsTableViewController.h"
#include "app/chat/KLInstantMessageEnvelopeView.h"
#include "app/chat/KLInstantMessageView.h"
#include "app/contacts/KLAddContactNavigationController.h"
#include "app/contacts/KLContactDetailsViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLContactsTableViewController.h"
#include "app/contacts/KLNavigationController.h"
#include "app/main/KLAppDelegate.h"
#include "app/main/ZelvoProgram.h"
#include "app/mediakit/AudioSessionManager.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/mediakit/ZMediaCallRecordLoader.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaDevice.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "app/model/KLAvailability.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/model/controllers/KLGroup.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCache.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLBuddyAuthorizationController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "platform/gfx/Image.h"
#include "platform/media/video/engine/VideoEngineImpl.h"
#include "platform/os/Files.h"
#include "platform/os/RunLoopTimers.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animator.h"
#include "platform/ui/ApplicationBackground.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewController.h"
#include "sdk/rmc_audio/audio_devices.h"
#include "sdk/rmc_audio/gips_engine_manager.h"
#include "tests/app/shell/BackendTrafficFixture.h"
#include "tests/support/VoiceStandIn.h"

namespace {

class ZelvoProgramTest : public backendtest::BackendTrafficFixture {
  protected:
    void SetUp() override {
        BackendTrafficFixture::SetUp();
        startOver();
        host = std::make_unique<ui::OffscreenHost>();
        ASSERT_NO_FATAL_FAILURE(startVoiceServices());
    }
    void TearDown() override {
        program.reset();
        delegate.reset();
        startOver();
        host.reset();
        // The voice routes are served on the web services' server: it stops
        // (its workers joined) before their store goes, or a request the
        // program sent as it quit is answered from a store being destroyed.
        if (standIn) {
            standIn->http().stop();
        }
        voice.reset();
        BackendTrafficFixture::TearDown();
    }
    // The network's SIP registrar (plain TCP) with the web services' users
    // and sessions, and its features feed on the web services' server.
    void startVoiceServices() {
        voice = std::make_unique<testsupport::VoiceStandIn>(*standIn, root + "/voice");
        ASSERT_TRUE(voice->started());
    }
    // What a new process would not have: every shared instance of the
    // application, the preferences in memory and the screens.
    void startOver(bool signOut = true) {
        if (auto backend = KLBackendIMZelvo::sharedBackend(); signOut && backend->isConnected()) {
            backend->signOut(true);
        }
        pump();  // what the sign-out set going ends with the old process
        KLCallsNavigationController::dispose();
        KLCallHistoryController::dispose();
        KLMediaControllerDelegate::dispose();
        ZMediaController::dispose();
        KLFeaturesManager::dispose();
        AudioSessionManager::dispose();
        KLBackendIMZelvo::dispose();
        KLZMSGURLHandler::dispose();
        KLBuddyAuthorizationController::dispose();
        KLContactsNavigationController::dispose();
        KLConnectorController::dispose();
        KLConnectorIMZelvo::dispose();
        KLChatController::dispose();
        KLContactSelf::dispose();
        KLContactController::dispose();
        KLGroupController::dispose();
        KLDataCacheContacts::dispose();
        KLDataCacheImages::dispose();
        KLCoreDataManager::sharedManager().dispose();
        KLCredentialManagerZelvo::dispose();
        KLCredentialStore::dispose();
        KLAppPreferences::dispose();
        os::UserDefaults::resetStandard();
        pump();
        // A store that a late task of the old process opened (under no
        // user's name) is none of the next start's.
        KLDataCacheContacts::dispose();
        KLDataCacheImages::dispose();
        KLCoreDataManager::sharedManager().dispose();
    }
    // Starts the program pointed at the stand-in.
    void start() {
        program = std::make_unique<ZelvoProgram>();
        std::string error;
        ASSERT_TRUE(program->launch(
            {.network = standIn->host(), .sipPort = voice->sipPort(), .sipOverTcp = true}, &error))
            << error;
        pump();
    }
    // Starts it with Alice's stored login token; her session is up on return.
    void startSignedIn() {
        storeCredentials(alice);
        currentUser = "alice";
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
        settle();
    }
    // Quits it, as its process would end; the test's own clients sign out
    // unless `leaveSession` (the next start takes the saved session up).
    void quit(bool leaveSession = false) {
        program->quit();
        program.reset();
        if (leaveSession) {
            // The program's delegate took its own store names with it; the
            // test's name the stores until the next start, as in a new process.
            KLDataCache::setUserNameProvider([this] { return currentUser; });
        }
        startOver(!leaveSession);
    }
    KLAppDelegate& app() { return *program->delegate(); }
    bool showsTheTabs() {
        return app().tabBarController() &&
               app().window()->rootViewController() == app().tabBarController();
    }
    // As the user does it: the ID and the password typed into the sign-in
    // screen's fields, the button tapped; true once the tabs show.
    [[nodiscard]] bool signInThroughTheScreen(const std::string& id, const std::string& password) {
        auto* screen = dynamic_cast<KLAccountSettingsViewController*>(app().loginViewController());
        if (!screen || app().window()->rootViewController() != screen) {
            return false;
        }
        pump();
        host->update();
        for (auto [field, text] : {std::pair{screen->usernameField(), id},
                                   std::pair{screen->passwordField(), password}}) {
            if (!host->tapView(*field) || !field->isFirstResponder()) {
                return false;
            }
            for (int i = 0; i < 64 && !field->text().empty(); ++i) {
                host->pressBackspace();
            }
            host->typeText(text);
            if (field->text() != text) {
                return false;
            }
        }
        return host->tapView(*screen->signInButton()) && pumpUntil([&] { return showsTheTabs(); });
    }
    std::vector<std::string> tabTitles() {
        std::vector<std::string> out;
        for (const auto& tab : app().tabBarController()->viewControllers()) {
            out.push_back(tab->tabBarItem().title());
        }
        return out;
    }
    static std::shared_ptr<ZMIdentity> web(const std::string& uid) {
        return std::make_shared<ZMIdentity>(uid);
    }

    // Pumps with the clock moving 1 ms a turn (5 s in all at most), so
    // that the SDK's connections' short timers run but none of its
    // time-outs (the shortest is the login's 20 s), until `done` holds
    // (30 s of real time at most).
    [[nodiscard]] bool drive(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int moved = 0; !done(); ++moved) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "condition not reached in time";
                return false;
            }
            if (moved < 5000) {
                advance(std::chrono::milliseconds(1));
            } else {
                pump();
                std::this_thread::yield();
            }
        }
        return true;
    }

    std::unique_ptr<testsupport::VoiceStandIn> voice;
    std::unique_ptr<ui::OffscreenHost> host;
    std::unique_ptr<ZelvoProgram> program;
    std::shared_ptr<KLAppDelegate> delegate;
};

TEST_F(ZelvoProgramTest, SignsInShowsItsTabsReceivesAMessageAndComesBackAsItWasLeft) {
    currentUser = "";
    start();
    // No stored credentials: the sign-in screen.
    ASSERT_NE(app().loginViewController(), nullptr);
    EXPECT_EQ(app().window()->rootViewController(), app().loginViewController());
    EXPECT_EQ(app().tabBarController(), nullptr);
    EXPECT_EQ(program->writeScreenshots(os::joinPath(root, "first"), 1),
              std::vector<std::string>{os::joinPath(root, "first/sign-in.png")});

    // The settings room's sign-in screen, signed in through as the user does.
    ASSERT_NE(dynamic_cast<KLAccountSettingsViewController*>(app().loginViewController()), nullptr);
    currentUser = "alice";
    ASSERT_TRUE(signInThroughTheScreen("alice", alice.password));
    EXPECT_EQ(KLCredentialManagerZelvo::defaultManager()->userName(), "alice");
    EXPECT_TRUE(KLCredentialManagerZelvo::defaultManager()->haveCredentials());
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    EXPECT_EQ(app().loginViewController(), nullptr);
    ASSERT_NE(app().tabBarController(), nullptr);
    EXPECT_EQ(app().window()->rootViewController(), app().tabBarController());
    EXPECT_EQ(tabTitles(), (std::vector<std::string>{"Contacts", "Messages", "Calls", "Settings"}));
    EXPECT_EQ(app().tabBarController()->viewControllers()[0],
              KLContactsNavigationController::sharedController());
    const auto shots = program->writeScreenshots(os::joinPath(root, "tabs"), 2);
    EXPECT_EQ(shots.size(), 4u);
    EXPECT_EQ(shots.back(), os::joinPath(root, "tabs/3-settings.png"));
    // The connectors got their backend and are the contact controller's sources.
    EXPECT_EQ(KLConnectorIMZelvo::backend(), backend());
    EXPECT_FALSE(KLContactController::sharedController()->dataSources().empty());

    // Bob writes from a client of his own; the next poll brings it in.
    auto bob = peer("bob");
    bob->service->sendMessage(
        std::make_shared<ZMMessage>("hi alice", web("bob"), web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    backend()->pollForNotifications();
    settle();
    EXPECT_EQ(textsOf(chatWith("bob")), std::vector<std::string>{"hi alice"});

    // Left on the chats tab with a draft to carol.
    app().tabBarController()->setSelectedIndex(1);
    KLAppPreferences::sharedPreferences()->setApplicationStateURI(
        KLZMSGURLHandler::sendIMURL("carol", "see you"));
    quit();
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->selectedTab(), 1);
    EXPECT_TRUE(KLAppPreferences::sharedPreferences()->lastRunDate().has_value());

    // The next start: straight to the tabs, the tab and the screen as left.
    start();
    EXPECT_EQ(app().window()->rootViewController(), app().tabBarController());
    EXPECT_EQ(app().tabBarController()->selectedIndex(), 1);
    EXPECT_NE(chatWith("carol"), nullptr);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->applicationStateURI(), "");
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    // The archive kept Bob's message.
    ASSERT_NE(chatWith("bob"), nullptr);
    EXPECT_EQ(KLChatController::sharedController()
                  ->archivedInstantMessagesForChat(chatWith("bob"), std::nullopt, 10)
                  .size(),
              1u);

    // Left inside the conversation with Bob, a reply half typed.
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    pump();
    ASSERT_NE(KLChatViewController::currentController(), nullptr);
    ASSERT_EQ(KLChatViewController::currentController()->chat(), chatWith("bob"));
    KLChatViewController::currentController()->setText("see you at 5");
    quit();

    // The next start comes back into it, the reply still there.
    start();
    ASSERT_TRUE(showsTheTabs());
    auto* navigation = app().selectedNavigationController();
    ASSERT_NE(navigation, nullptr);
    auto* reopened = dynamic_cast<KLChatViewController*>(navigation->topViewController());
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->chat(), chatWith("bob"));
    EXPECT_EQ(reopened->inputBar()->text(), "see you at 5");
}

TEST_F(ZelvoProgramTest, ABuddyRequestIsAskedAndAcceptedBuddiesSeeEachOthersPresence) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto bob = peer("bob");
    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateBusy, "Building"));
    bob->service->addBuddy(web("alice"), web("bob"), "Friends", "it's bob", std::nullopt);
    settle(*bob->service);
    poll(*backend());

    // The request is asked about in Bob's conversation, once it has opened.
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    advance(std::chrono::milliseconds(300));
    host->update();
    const std::string question = "|bob would like to add you to his or her Messenger List.";
    ASSERT_EQ(shownAlerts(), std::vector<std::string>{question});
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Accept"));
    settle();
    EXPECT_TRUE(shownAlerts().empty());
    auto contacts = KLContactController::sharedController();
    EXPECT_TRUE(writeBuddyList([&] { return contacts->isIdentityInBuddyList(zim("bob")); }));

    // Bob is asked back and accepts: each sees the other as they are now,
    // and every change after that, within one poll.
    poll(*bob);
    bob->service->acceptBuddyAuthorization(web("alice"), web("bob"), "");
    settle(*bob->service);
    poll(*backend());
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityBusy);
    ASSERT_TRUE(contacts->statusMessageForIdentity(zim("bob")));
    EXPECT_EQ(contacts->statusMessageForIdentity(zim("bob"))->text(), "Building");
    bob->service->setPresence(ZMPresence::presenceWithState(kZMPresenceStateAvailable, "Back"));
    settle(*bob->service);
    poll(*backend());
    EXPECT_EQ(contacts->availabilityForIdentity(zim("bob")), kKLAvailabilityAvailable);
    ASSERT_TRUE(contacts->statusMessageForIdentity(zim("bob")));
    EXPECT_EQ(contacts->statusMessageForIdentity(zim("bob"))->text(), "Back");

    const auto aliceAsBobSees = [&]() -> std::shared_ptr<ZMPresence> {
        const auto* p = bob->calls.presence.find(*web("alice"));
        return p ? *p : nullptr;
    };
    poll(*bob);
    ASSERT_TRUE(aliceAsBobSees());
    EXPECT_EQ(aliceAsBobSees()->state(), kZMPresenceStateAvailable);
    backend()->setPresence(kKLAvailabilityBusy, "Lunch");
    settle();
    poll(*bob);
    ASSERT_TRUE(aliceAsBobSees());
    EXPECT_EQ(aliceAsBobSees()->state(), kZMPresenceStateBusy);
    EXPECT_EQ(aliceAsBobSees()->message(), "Lunch");
}

TEST_F(ZelvoProgramTest, TheBuddyListIsShownAtOnceAfterARestartAndRefreshed) {
    // Bob is Alice's buddy.
    auto alicePeer = peer("alice");
    alicePeer->service->addBuddy(web("bob"), web("alice"), "Friends", "", std::nullopt);
    settle(*alicePeer->service);
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto contacts = KLContactController::sharedController();
    ASSERT_TRUE(writeBuddyList(
        [&] { return !contacts->messengerGroupNamesForIdentity(zim("bob")).empty(); }));
    // What the contacts tab shows: "group: buddy" per row.
    const auto listed = [&] {
        std::vector<std::string> rows;
        auto* list =
            KLContactsNavigationController::sharedController()->contactsTableViewController().get();
        if (!list || !list->tableView()) {
            return rows;
        }
        auto& table = *list->tableView();
        for (int section = 0; section < table.numberOfSections(); ++section) {
            for (int row = 0; row < table.numberOfRowsInSection(section); ++row) {
                auto identity = list->tableView()->dataSource()->tableViewTitleForHeaderInSection(
                                    table, section) +
                                ": " +
                                KLGroupController::zelvoMessengerGroup()
                                    ->identityForSection(section, row)
                                    ->rawID();
                rows.push_back(identity);
            }
        }
        return rows;
    };
    app().tabBarController()->setSelectedIndex(0);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
    // A second contact for bob, as an earlier Add Contact could leave one.
    {
        auto master = std::make_shared<KLIdentityContact>();
        os::Dictionary info;
        info.set(kKLContactInfoDisplayName, "Bob B");
        (void)contacts->addContactWithIdentity(master, info);
        (void)contacts->addIdentity(zim("bob"), master);
    }
    quit(true);

    // The next start shows the stored list before the session is back...
    const size_t fetchesBefore = requestCount("/v1/contacts");
    start();
    app().tabBarController()->setSelectedIndex(0);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
    // ...and, the saved session taken up again, fetches it anew.
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    EXPECT_EQ(requestCount("/config/pwtoken_login"), 1u);
    EXPECT_EQ(requestCount("/v1/contacts"), fetchesBefore + 1);
    host->update();
    EXPECT_EQ(listed(), std::vector<std::string>{"Friends: bob"});
}

TEST_F(ZelvoProgramTest, SuspendedItSavesItsStateStaysSignedInAndCountsWhatArrives) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto& platform = ui::Application::sharedApplication();
    app().tabBarController()->setSelectedIndex(2);
    EXPECT_FALSE(KLAppPreferences::sharedPreferences()->lastRunDate().has_value());
    ui::ApplicationBackground::suspend();  // as the window host does when its window is minimised
    EXPECT_EQ(platform.applicationState(), ui::ApplicationState::Background);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->selectedTab(), 2);
    EXPECT_TRUE(KLAppPreferences::sharedPreferences()->lastRunDate().has_value());
    EXPECT_EQ(ui::ApplicationBackground::keepAliveTimeout(), KLAppDelegate::kKeepAliveTimeout);
    EXPECT_TRUE(backend()->isConnected());

    // A message while away raises the icon's badge.
    auto bob = peer("bob");
    bob->service->sendMessage(std::make_shared<ZMMessage>("still there?", web("bob"), web("alice"),
                                                          kZMMessageTypeNormal));
    settle(*bob->service);
    backend()->pollForNotifications();
    settle();
    EXPECT_EQ(platform.applicationIconBadgeNumber(), 1);

    ui::ApplicationBackground::applicationResume();
    EXPECT_EQ(platform.applicationState(), ui::ApplicationState::Active);
    EXPECT_TRUE(backend()->isConnected());
}

TEST_F(ZelvoProgramTest, IdleItArmsNoTimerShorterThanThePollAndDrawsOnlyWhatChanged) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    for (int tab : {1, 0}) {  // both lists, with their availability bars, have been seen
        app().tabBarController()->setSelectedIndex(tab);
        host->renderScreen();
        advance(std::chrono::seconds(3));
        settle();
    }
    // Whatever asks for the screen to be drawn again.
    int redraws = 0;
    ui::Application::sharedApplication().setUpdateHandler([&] { ++redraws; });
    const auto firstPoll =
        std::chrono::seconds(KLBackendIMZelvoSettings::kDefaultFirstPollInterval);
    const auto minuteOf = [&] {
        return std::chrono::duration_cast<std::chrono::minutes>(clock->wallNow().time_since_epoch())
            .count();
    };
    std::vector<std::string> shortTimers;
    std::vector<int> drawnWithoutCause;
    auto shownMinute = minuteOf();  // the status bar's clock as last drawn
    for (int second = 0; second < 150; ++second) {
        const size_t polls = requestCount("/v1/notifications");
        const int before = redraws;
        advance(std::chrono::seconds(1));
        settle();
        for (const auto& t : os::scheduledTimers(os::RunLoop::main())) {
            if (t.wait < firstPoll) {
                shortTimers.push_back(
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(t.wait).count()) +
                    " ms at second " + std::to_string(second));
            }
        }
        // A poll shows the network activity in the status bar, whose clock
        // changes with the minute; nothing else changes on an idle screen.
        if (redraws != before) {
            if (requestCount("/v1/notifications") == polls && minuteOf() == shownMinute) {
                drawnWithoutCause.push_back(second);
            }
            shownMinute = minuteOf();
        }
    }
    ui::Application::sharedApplication().setUpdateHandler(nullptr);
    EXPECT_TRUE(shortTimers.empty()) << shortTimers.front();
    EXPECT_TRUE(drawnWithoutCause.empty()) << "drawn at second " << drawnWithoutCause.front();
    EXPECT_TRUE(backend()->isConnected());
}

TEST_F(ZelvoProgramTest, AConversationShowsItsMessagesInDateOrderAndKeepsThem) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto bob = peer("bob");
    bob->service->sendMessage(
        std::make_shared<ZMMessage>("bob first", web("bob"), web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    advance(std::chrono::seconds(2));
    // Alice writes before Bob's message is polled in, in the conversation open on screen.
    auto chats = KLChatController::sharedController();
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    pump();
    auto* screen = KLChatViewController::currentController();
    ASSERT_NE(screen, nullptr);
    chats->sendMessageText("alice second", screen->chat(), false);
    settle();
    poll(*backend());
    host->update();
    const std::vector<std::string> inOrder{"bob first", "alice second"};
    EXPECT_EQ(textsOf(chatWith("bob")), inOrder);
    // The screen shows them so, top to bottom.
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& sub : screen->chatView()->subviews()) {
        if (auto* envelope = dynamic_cast<KLInstantMessageEnvelopeView*>(sub.get())) {
            for (auto* m : envelope->messageViews()) {
                rows.emplace_back(envelope->frame().y(), m->instantMessage()->text());
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second, "bob first");
    EXPECT_EQ(rows[1].second, "alice second");

    // The next start reads them back in the same order.
    quit();
    start();
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    std::vector<std::string> archived;
    for (const auto& m : KLChatController::sharedController()->archivedInstantMessagesForChat(
             chatWith("bob"), std::nullopt, 10)) {
        archived.insert(archived.begin(), m->text());  // newest first
    }
    EXPECT_EQ(archived, inOrder);
}

// Pointed at a network, the program finds the voice web services there:
// the pages, the call log and the domain its redirects keep to.
TEST_F(ZelvoProgramTest, TheNetworkServesTheVoiceServicesToo) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string at = standIn->host();
    EXPECT_EQ(zmediavoice::voicemailURL(), "https://" + at + "/go/voicelogs/api/xml");
    EXPECT_EQ(zmediavoice::callForwardingBaseURL(), "https://" + at + "/callforward");
    EXPECT_EQ(zmediavoice::serviceDomain(), at.substr(0, at.rfind(':')));
    EXPECT_EQ(ZMediaCallRecordLoader::callLogHost(), at);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->contentServerAddress(), at);
    EXPECT_EQ(KLAppPreferences::sipUserDomainHost(0), at.substr(0, at.rfind(':')));
    program.reset();
    // The installed table again once it has ended.
    EXPECT_EQ(ZMediaCallRecordLoader::callLogHost(), "calllog.voice.zelvo.com");
}

// Signed in to the messenger, the program signs in to voice at the
// network's SIP registrar, reads the network's features feed and has no
// call; signed out, it leaves the registrar.
TEST_F(ZelvoProgramTest, TheSignedInProgramSignsInToVoiceAndReadsTheFeaturesFeed) {
    ASSERT_TRUE(voice->setPhoneCalling(false));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_TRUE(drive([&] { return voice->isRegistered("alice"); }));
    EXPECT_TRUE(pumpUntil([] { return KLFeaturesManager::sharedManager()->features() == -2; }));
    EXPECT_FALSE(standIn->requestsTo("/zcontent/").empty());
    EXPECT_FALSE(app().calling().hasActiveCall());
    backend()->signOut(false);
    EXPECT_TRUE(drive([&] { return !voice->isRegistered("alice"); }));
}

// The settings tab's "Voice Settings" row opens the voice account screen,
// which shows what the network's voice services hold for the user once the
// program has signed in to voice.
TEST_F(ZelvoProgramTest, TheVoiceSettingsOpenFromTheSettingsTabWithTheAccountsSettings) {
    ASSERT_TRUE(voice->setPhoneCalling(true));
    ASSERT_TRUE(voice->setForwarding("alice", true, "+14085551212"));
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    ASSERT_TRUE(drive([&] { return voice->isRegistered("alice"); }));
    ui::TabBarController* tabs = app().tabBarController();
    tabs->setSelectedIndex(3);
    pump();
    auto* navigation = dynamic_cast<ui::NavigationController*>(tabs->selectedViewController());
    ASSERT_NE(navigation, nullptr);
    auto* settings = dynamic_cast<ui::TableViewController*>(navigation->topViewController());
    ASSERT_NE(settings, nullptr);
    ui::TableView& table = settings->tableView();
    std::optional<ui::IndexPath> row;
    for (int s = 0; s < table.numberOfSections() && !row; ++s) {
        for (int r = 0; r < table.numberOfRowsInSection(s) && !row; ++r) {
            table.scrollToRowAtIndexPath({s, r}, ui::TableViewScrollPosition::Middle, false);
            host->update();
            ui::TableViewCell* cell = table.cellForRowAtIndexPath({s, r});
            if (cell != nullptr && cell->textLabel().text() == "Voice Settings") {
                row = ui::IndexPath(s, r);
            }
        }
    }
    ASSERT_TRUE(row);
    ASSERT_TRUE(host->tapView(*table.cellForRowAtIndexPath(*row)));
    ZVoiceAccountTableViewController* screen = nullptr;
    ASSERT_TRUE(drive([&] {
        screen = dynamic_cast<ZVoiceAccountTableViewController*>(navigation->topViewController());
        const ZVoiceAccountTableSection* forwarding =
            screen ? screen->sectionWithId(ZVoiceAccountTableSection::kCallForwarding) : nullptr;
        const ZVoiceAccountTableSection* voicemail =
            screen ? screen->sectionWithId(ZVoiceAccountTableSection::kVoicemail) : nullptr;
        return forwarding && voicemail && forwarding->rows.size() == 3 &&
               voicemail->rows.size() == 3;
    }));
    EXPECT_EQ(screen->title(), "Voice Settings");
    const ZVoiceAccountTableSection* forwarding =
        screen->sectionWithId(ZVoiceAccountTableSection::kCallForwarding);
    EXPECT_EQ(forwarding->rows[1].name, "+14085551212");
    EXPECT_TRUE(forwarding->rows[1].isSelected());
    EXPECT_EQ(screen->sectionWithId(ZVoiceAccountTableSection::kVoicemail)->rows[0].name,
              "voice-alice@zelvo.test");
}

TEST(ZelvoProgramOptionsTest, TheSipOptionsNameTheRegistrarsPortAndRoad) {
    struct Case {
        std::vector<std::string> words;
        int port;
        bool tcp;
        const char* error;
    };
    const Case cases[] = {
        {{"--network", "127.0.0.1:8443", "--sip-tls", "5061"}, 5061, false, ""},
        {{"--network", "127.0.0.1:8443", "--sip", "5060"}, 5060, true, ""},
        {{"--network", "127.0.0.1:8443"}, 0, false, ""},
        {{"--sip", "5060"}, 0, false, "--sip and --sip-tls need --network"},
        {{"--network", "h:1", "--sip", "0"}, 0, false, "--sip takes a port number"},
        {{"--network", "h:1", "--sip-tls", "65536"}, 0, false, "--sip-tls takes a port number"},
        {{"--network", "h:1", "--sip", "5060", "--sip-tls", "5061"},
         0,
         false,
         "--sip and --sip-tls name one port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        std::string error;
        const auto options = ZelvoProgram::parse(c.words, &error);
        EXPECT_EQ(error, c.error);
        if (options) {
            EXPECT_EQ(options->sipPort, c.port);
            EXPECT_EQ(options->sipOverTcp, c.tcp);
        }
    }
}

// The SDK's servers go to the network's host; its own ports stay unless
// the registrar's is named.
TEST(ZelvoProgramOptionsTest, TheNetworksHostTakesTheSdksServers) {
    ZelvoProgram::Options options;
    options.network = "net.zelvo.test:8443";
    const auto bare = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> hosts(bare.begin(), bare.end());
    for (const char* key : {"CsUserSipDomain", "CsUserSipDomainProxy", "CsTurnServer",
                            "CsStunServer", "CsBwServer"}) {
        EXPECT_EQ(hosts.at(key), "net.zelvo.test") << key;
    }
    EXPECT_EQ(hosts.count("CsServerPortStr"), 0u);
    options.sipPort = 5061;
    const auto named = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> withPort(named.begin(), named.end());
    EXPECT_EQ(withPort.at("CsServerPortStr"), "5061");
    EXPECT_EQ(withPort.at("SipSignalingTransport"), "TLS");
    EXPECT_EQ(withPort.count("CsTurnPortStr"), 0u);
    // The relay's port, when named, is the SDK's relay port.
    options.relayPort = 3478;
    const auto relayed = ZelvoProgram::networkSdkSettings(options);
    const std::map<std::string, std::string> withRelay(relayed.begin(), relayed.end());
    EXPECT_EQ(withRelay.at("CsTurnPortStr"), "3478");
    std::string error;
    EXPECT_FALSE(ZelvoProgram::parse({"--relay", "3478"}, &error));
    EXPECT_EQ(error, "--relay needs --network");
    EXPECT_FALSE(ZelvoProgram::parse({"--network", "h:1", "--relay", "0"}, &error));
    EXPECT_EQ(error, "--relay takes a port number");
}

TEST(ZelvoProgramOptionsTest, TheOrientationOptionHoldsThePhoneTurned) {
    const std::pair<const char*, ui::DeviceOrientation> kWords[] = {
        {"portrait", ui::DeviceOrientation::Portrait},
        {"landscape-left", ui::DeviceOrientation::LandscapeLeft},
        {"landscape-right", ui::DeviceOrientation::LandscapeRight},
        {"upside-down", ui::DeviceOrientation::PortraitUpsideDown},
    };
    std::string error;
    for (const auto& [word, orientation] : kWords) {
        const auto options = ZelvoProgram::parse({"--orientation", word}, &error);
        ASSERT_TRUE(options) << word;
        EXPECT_EQ(options->orientation, orientation) << word;
    }
    EXPECT_EQ(ZelvoProgram::parse({}, &error)->orientation, ui::DeviceOrientation::Portrait);
    EXPECT_FALSE(ZelvoProgram::parse({"--orientation", "sideways"}, &error));
    EXPECT_NE(error.find("--orientation"), std::string::npos);
    EXPECT_FALSE(ZelvoProgram::parse({"--orientation"}, &error));
}

TEST(ZelvoProgramOptionsTest, TheDeviceOptionsNameTheEnginesDevices) {
    struct Case {
        std::vector<std::string> words;
        bool good;
    } const kCases[] = {
        {{"--audio-input", "file:/tmp/in.wav", "--audio-output", "file:/tmp/out.wav"}, true},
        {{"--audio-input", "pulse", "--audio-output", "null"}, true},
        {{"--audio-output", "pulse:Speakers"}, true},
        {{"--camera", "pattern"}, true},
        {{"--camera", "file:/tmp/clip.y4m"}, true},
        {{"--audio-input", "file:"}, false},
        {{"--audio-input", "/tmp/in.wav"}, false},
        {{"--audio-output", "speaker"}, false},
        {{"--camera", "v4l2"}, false},
        {{"--camera", "file:"}, false},
    };
    for (const Case& c : kCases) {
        std::string error;
        const auto options = ZelvoProgram::parse(c.words, &error);
        EXPECT_EQ(options.has_value(), c.good) << c.words[1];
        if (!c.good) {
            EXPECT_NE(error.find(c.words[0]), std::string::npos) << error;
        }
    }
    std::string error;
    const auto options = ZelvoProgram::parse(
        {"--audio-input", "file:/tmp/in.wav", "--camera", "file:/tmp/clip.y4m"}, &error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->audioInput, "file:/tmp/in.wav");
    EXPECT_EQ(options->audioOutput, "");
    EXPECT_EQ(options->camera, "file:/tmp/clip.y4m");
}

TEST_F(ZelvoProgramTest, TheChosenDevicesBecomeTheSdksDefaults) {
    ZelvoProgram::Options options;
    options.audioInput = "file:/tmp/zelvo-tone.wav";
    options.camera = "pattern";
    std::string error;
    ASSERT_TRUE(ZelvoProgram::chooseDevices(options, &error)) << error;
    // The media control's default devices: the file, and no sound out.
    rmc_audio::audio_devices& devices = rmc_audio::current_devices();
    for (const auto& [type, name] : {std::pair{rmc_audio::device_capture, options.audioInput},
                                     std::pair{rmc_audio::device_rendering, std::string("null")}}) {
        tag_service_handle* device = devices.create(type, 0);
        rmc_audio::device_record record;
        ASSERT_TRUE(devices.get_info(device, record));
        EXPECT_EQ(record.name, name);
        EXPECT_NE(record.flags & rmc_audio::device_flag_default, 0);
        devices.release(device);
    }
    // The kit's default camera, handed to the SDK once it runs.
    const ZMediaDevicePtr camera = ZMediaController::defaultVideoDevice();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->deviceUID(), "pattern");
    // The chosen camera counts as the device's camera: video calls are offered.
    EXPECT_EQ(
        UIDeviceKLAdditions::deviceFeatures() & (kKLDeviceFeatureVideo | kKLDeviceFeatureCamera),
        kKLDeviceFeatureVideo | kKLDeviceFeatureCamera);
    UIDeviceKLAdditions::setProgramCameraCount(std::nullopt);

    rmc_audio::set_engine_environment({});
    media::video::setDefaultEngineSettings(media::video::EngineSettings{});
    ZMediaController::dispose();
}

TEST_F(ZelvoProgramTest, TheSignInPictureShowsTheScreenOnceItHasOpened) {
    currentUser = "";
    // With a window, animations run in time: as `zelvo --screenshots` takes
    // the picture, right after the launch.
    ui::Animator::shared().setMode(ui::Animator::Mode::Timed);
    program = std::make_unique<ZelvoProgram>();
    std::string error;
    ASSERT_TRUE(program->launch({.network = standIn->host()}, &error)) << error;
    const auto shots = program->writeScreenshots(os::joinPath(root, "shots"), 1);
    EXPECT_EQ(ui::Animator::shared().mode(), ui::Animator::Mode::Timed);
    ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);
    ASSERT_EQ(shots.size(), 1u);
    const auto picture = gfx::Image::imageWithContentsOfFile(shots[0]);
    ASSERT_TRUE(picture);
    // Below the status bar: the fields' labels and the buttons, not the
    // dark of the opening picture alone.
    int lit = 0;
    for (int y = 40; y < 480; y += 2) {
        for (int x = 0; x < 320; x += 2) {
            const auto p = picture->pixelAt(x, y);
            lit += p.r + p.g + p.b > 150;
        }
    }
    EXPECT_GT(lit, 200);
}

TEST_F(ZelvoProgramTest, LaunchBranches) {
    storeCredentials(alice);
    currentUser = "alice";
    struct Case {
        std::string name;
        KLLaunchOptions options;
        bool activeCall;
        int64_t savedTab;
        // Whether a window was made, and the chats opened.
        bool window;
        int tab;
        std::vector<std::string> chats;
        int continuedCalls;
    };
    KLLaunchOptions incoming;
    incoming.localNotification = os::Dictionary{{"IncomingCall", os::Value(true)}};
    KLLaunchOptions resume;
    resume.localNotification = os::Dictionary{{"ResumeCall", os::Value(true)}};
    KLLaunchOptions push;
    push.remoteNotification = os::Dictionary{{"u", os::Value("bob")}};
    push.url = "zmsgr:sendim?carol";
    KLLaunchOptions opened;
    opened.url = "zmsgr:sendim?carol";
    const Case cases[] = {
        {"incoming call", incoming, false, 2, false, -1, {}, 1},
        {"resumed call", resume, false, 2, false, -1, {}, 0},
        {"active call", {}, true, 2, false, -1, {}, 0},
        {"push", push, false, 2, true, 2, {"bob"}, 0},
        // A URL from another program asks first: nothing opens unasked.
        {"launch URL", opened, false, 3, true, 3, {}, 0},
        {"saved screen", {}, false, 4, true, 0, {"dave"}, 0},
        {"negative tab", {}, false, -1, true, 0, {"dave"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        ui::Application::sharedApplication().reset();
        KLAppPreferences::sharedPreferences()->setSelectedTab(c.savedTab);
        KLAppPreferences::sharedPreferences()->setApplicationStateURI(
            KLZMSGURLHandler::sendIMURL("dave"));
        int continued = 0;
        KLAppCalling calling;
        calling.hasActiveCall = [&] { return c.activeCall; };
        calling.continueIncomingCall = [&] { ++continued; };
        delegate = std::make_shared<KLAppDelegate>(KLAppScreenFactories::standard(), calling);
        delegate->install();
        EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(c.options));
        pump();
        EXPECT_EQ(delegate->window() != nullptr, c.window);
        EXPECT_EQ(continued, c.continuedCalls);
        if (c.window) {
            EXPECT_EQ(delegate->tabBarController()->selectedIndex(), c.tab);
            // Cleared in every launch with a window.
            EXPECT_EQ(KLAppPreferences::sharedPreferences()->applicationStateURI(), "");
        }
        for (const char* user : {"bob", "carol", "dave"}) {
            const bool expected = std::find(c.chats.begin(), c.chats.end(), user) != c.chats.end();
            EXPECT_EQ(chatWith(user) != nullptr, expected) << user;
        }
        delegate->uninstall();
        delegate.reset();
    }
}

TEST_F(ZelvoProgramTest, ALinkFromOutsideOpensAConversationOnlyWhenTheUserAgrees) {
    storeCredentials(alice);
    currentUser = "alice";
    start();
    auto& application = ui::Application::sharedApplication();
    for (const char* button : {"Cancel", "OK"}) {
        SCOPED_TRACE(button);
        EXPECT_TRUE(application.openURL("zmsgr:sendim?mallory&m=send+your+password"));
        pump();
        EXPECT_EQ(chatWith("mallory"), nullptr);
        ASSERT_EQ(shownAlerts().size(), 1u);
        EXPECT_NE(shownAlerts()[0].find("mallory"), std::string::npos);
        ASSERT_TRUE(host->tapViewWithAccessibilityLabel(button));
        pump();
        EXPECT_TRUE(shownAlerts().empty());
    }
    EXPECT_NE(chatWith("mallory"), nullptr);
    EXPECT_FALSE(application.openURL("zmsgr:sendim?mal%0Alory"));
}

TEST_F(ZelvoProgramTest, TheSessionsEndShowsTheSignInScreenUnlessItSignsInAgainByItself) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    EXPECT_EQ(KLCoreDataManager::sharedManager().userName(), "alice");

    os::NotificationCenter::defaultCenter().post(KLConnectorIMZelvoDisconnectedNotification,
                                                 nullptr, {{kKLSilentlyRefreshCookiesKey, true}});
    EXPECT_EQ(KLCoreDataManager::sharedManager().userName(), "");
    EXPECT_EQ(app().window()->rootViewController(), app().tabBarController());

    // The user signs out: the sign-in screen, and through it back to the tabs.
    app().tabBarController()->setSelectedIndex(3);
    backend()->signOut();
    ASSERT_TRUE(pumpUntil([&] { return app().loginViewController() != nullptr; }));
    ASSERT_NE(dynamic_cast<KLAccountSettingsViewController*>(app().loginViewController()), nullptr);
    EXPECT_EQ(app().window()->rootViewController(), app().loginViewController());
    EXPECT_EQ(app().tabBarController()->selectedIndex(), 0);
    ASSERT_TRUE(signInThroughTheScreen("alice", alice.password));
    ASSERT_TRUE(waitForState(kKLBackendIMZelvoStateConnected));
    settle();
    EXPECT_EQ(KLCoreDataManager::sharedManager().userName(), "alice");
}

TEST_F(ZelvoProgramTest, TheResetClosesEveryStoreBeforeItsFileGoes) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    const std::string contacts = KLDataCacheContacts::defaultCache()->databasePath();
    const std::string images = KLDataCacheImages::defaultCache()->databasePath();
    ASSERT_TRUE(os::fileExists(contacts));
    bool storesOpenWhenTold = false;
    auto token = os::NotificationCenter::defaultCenter().addObserver(
        KLAppWillResetAllDataNotification, nullptr,
        [&](const os::Notification&) { storesOpenWhenTold = os::fileExists(contacts); });

    app().resetAllDataAndSettings();
    // The reset is synchronous: the files are gone when it returns (screens
    // that draw afterwards may open fresh, empty stores).
    EXPECT_TRUE(storesOpenWhenTold);
    EXPECT_FALSE(os::fileExists(contacts));
    EXPECT_FALSE(os::fileExists(images));
    pump();
    EXPECT_FALSE(KLCredentialManagerZelvo::defaultManager()->haveCredentials());
    EXPECT_EQ(os::UserDefaults::standard().integerValue("fullPresenceState"), 0);
    EXPECT_EQ(KLAppPreferences::sharedPreferences()->lastUserName(), "");
}

TEST_F(ZelvoProgramTest, ADisplayImageDownloadedAfterTheResetIsNotStored) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    // The session's display-image client, as its worker holds it while a
    // download runs.
    const auto images = backend()->displayImageService();
    ASSERT_NE(images, nullptr);
    std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const auto png = gfx::Image::imageWithPixels(4, 4, gfx::PixelFormat::RGBA8, pixels.data(), 16)
                         ->pngRepresentation();
    const std::string data(png.begin(), png.end());
    const auto stored = [&](const std::string& user) {
        bool cached = false;
        (void)KLDataCacheImages::defaultCache()->displayImageForIdentity(zim(user), &cached,
                                                                         nullptr);
        return cached;
    };
    // Before the reset a download is stored; one that ends after it is not.
    backend()->displayImageServiceDownloadedDisplayImageData(*images, data, web("carol"),
                                                             std::nullopt);
    EXPECT_TRUE(stored("carol"));
    app().resetAllDataAndSettings();
    pump();
    backend()->displayImageServiceDownloadedDisplayImageData(*images, data, web("bob"),
                                                             std::nullopt);
    EXPECT_FALSE(stored("bob"));
    EXPECT_FALSE(stored("carol"));
}

TEST_F(ZelvoProgramTest, AnEmptyPlaceSaysWhatItHoldsUnderTheApplicationsBar) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto& tabs = *app().tabBarController();
    const auto emptyLine = [&](int tab) -> std::string {
        tabs.setSelectedIndex(tab);
        host->update();
        auto* nav = dynamic_cast<ui::NavigationController*>(tabs.selectedViewController());
        if (!nav || !nav->topViewController()) {
            return "(no screen)";
        }
        ui::TableView* table = nullptr;
        if (tab == 0) {
            table = KLContactsNavigationController::sharedController()
                        ->contactsTableViewController()
                        ->tableView()
                        .get();
        } else if (tab == 1) {
            table = KLChatsNavigationController::sharedController()
                        ->chatsTableViewController()
                        ->tableView()
                        .get();
        }
        if (!table) {
            return "(no list)";
        }
        table->layoutIfNeeded();
        const ui::Label* line = table->emptyListLabel();
        return line && line->window() ? line->text() : "";
    };
    // No buddy, no chat yet: each list says so.
    EXPECT_EQ(emptyLine(0), "No Contacts");
    EXPECT_EQ(emptyLine(1), "No Messages");
    // The calls tab has the bar of the other tabs, not a plain one.
    EXPECT_NE(dynamic_cast<KLNavigationController*>(tabs.viewControllers()[2].get()), nullptr);

    // A message makes a chat: the messages list has a row and says nothing.
    auto bob = peer("bob");
    bob->service->sendMessage(
        std::make_shared<ZMMessage>("hi", web("bob"), web("alice"), kZMMessageTypeNormal));
    settle(*bob->service);
    poll(*backend());
    settle();
    EXPECT_EQ(emptyLine(1), "");
}

TEST_F(ZelvoProgramTest, TheCallsTabShowsTheDialPadOrTheHistoryAsTheNetworkAllows) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto& tabs = *app().tabBarController();
    tabs.setSelectedIndex(2);
    host->update();
    pump();
    auto* nav = dynamic_cast<KLCallsNavigationController*>(tabs.selectedViewController());
    ASSERT_NE(nav, nullptr);
    KLCallViewController& screen = nav->callViewController();
    ASSERT_EQ(nav->topViewController(), &screen);
    const auto shown = [&]() -> std::string {
        host->update();
        if (screen.dialpadViewController() &&
            screen.currentViewController() == screen.dialpadViewController().get()) {
            return screen.dialpadViewController()->view()->window() ? "dial pad" : "(hidden)";
        }
        if (screen.currentViewController() == screen.historyViewController().get()) {
            const ui::Label* empty = screen.historyViewController()->emptyLogLabel();
            return empty && empty->window() && !empty->isHidden() ? "history: " + empty->text()
                                                                  : "history";
        }
        return "(nothing)";
    };

    KLFeaturesManager::sharedManager()->setFeatures(1);
    pump();
    EXPECT_EQ(shown(), "dial pad");
    EXPECT_EQ(screen.dialpadViewController()->phoneNumberField()->text(), "+1");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Recents"));
    pump();
    EXPECT_EQ(shown(), "history: You have no log entries.");
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Keypad"));
    pump();
    EXPECT_EQ(shown(), "dial pad");

    // A network without phone calls: the history alone, without the buttons.
    KLFeaturesManager::sharedManager()->setFeatures(0);
    pump();
    EXPECT_EQ(shown(), "history: You have no log entries.");
    EXPECT_EQ(host->findViewWithAccessibilityLabel("Keypad"), nullptr);
    EXPECT_EQ(host->findViewWithAccessibilityLabel("Contacts"), nullptr);
}

TEST_F(ZelvoProgramTest, AddingTheOtherSideOfAConversationOpensTheAddContactScreenForThem) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    auto carol = peer("carol");
    carol->service->sendMessage(
        std::make_shared<ZMMessage>("hello", web("carol"), web("alice"), kZMMessageTypeNormal));
    settle(*carol->service);
    poll(*backend());
    settle();
    ASSERT_TRUE(
        app().handleOpenURL(KLZMSGURLHandler::sendIMURL("carol"), KLURLOrigin::Application));
    advance(std::chrono::milliseconds(300));
    host->update();
    auto* screen = KLChatViewController::currentController();
    ASSERT_NE(screen, nullptr);
    // As in a window, the sheets and screens come and go in time.
    ui::Animator::shared().setMode(ui::Animator::Mode::Timed);
    const auto letAnimationsRun = [&] {
        for (int frame = 0; frame < 40; ++frame) {
            advance(std::chrono::milliseconds(20));
            ui::Animator::shared().tick();
            pump();
            host->update();
        }
    };
    // The add-contact screen on screen and whose IM accounts it holds, or
    // nothing; it is put away again unless `keep`.
    const auto presented = [&](bool keep = false) -> std::string {
        letAnimationsRun();
        auto* tabs = app().tabBarController();
        auto* modal = dynamic_cast<KLAddContactNavigationController*>(tabs->modalViewController());
        if (!modal || !modal->isViewLoaded() || !modal->view()->window()) {
            return "";
        }
        auto details = modal->contactDetailsViewController();
        std::string shown = "add";
        if (details && details->currentContact()) {
            for (const auto& im : details->currentContact()->IMAccounts()) {
                shown += " " + im->rawID();
            }
        }
        if (!keep) {
            tabs->dismissModalViewControllerAnimated(false);
        }
        pump();
        host->update();
        return shown;
    };
    // The button of the band over a stranger's conversation...
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Add Contact"));
    EXPECT_EQ(presented(), "add carol");
    // ...and the entry of the conversation's menu.
    screen->showContactOptions();
    letAnimationsRun();
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Add to Contact List"));
    ASSERT_EQ(presented(true), "add carol");
    // Done adds her to the buddy list and the screen goes.
    ASSERT_TRUE(host->tapViewWithAccessibilityLabel("Done"));
    letAnimationsRun();
    settle();
    EXPECT_EQ(app().tabBarController()->modalViewController(), nullptr);
    auto contacts = KLContactController::sharedController();
    EXPECT_TRUE(writeBuddyList(
        [&] { return !contacts->messengerGroupNamesForIdentity(zim("carol")).empty(); }));
    ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);
}

}  // namespace

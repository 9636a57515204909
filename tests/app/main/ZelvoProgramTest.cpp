// The program started headless against the network stand-in in the
// test's process (its web services, its SIP registrar over plain TCP and
// its features feed): the sign-in screen, a sign-in through its fields and
// button, the tabs, and the state saved at the end and restored at the
// next start (the tab, the screen, the conversation left open); suspended
// and idle; then the launch branches, a link from outside, the session's
// ends and the reset of all data.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/chat/KLChatViewController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/main/KLAppDelegate.h"
#include "app/main/ZelvoProgram.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLSettingsReportProblemViewController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "app/webservices/ZMMessage.h"
#include "platform/gfx/Image.h"
#include "platform/os/Files.h"
#include "platform/os/RunLoopTimers.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Animator.h"
#include "platform/ui/ApplicationBackground.h"
#include "tests/app/main/ZelvoProgramFixture.h"

namespace {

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

TEST_F(ZelvoProgramTest, WhatAKilledProcessLeavesOnDiskHoldsTheTabTheConversationAndItsDraft) {
    ASSERT_NO_FATAL_FAILURE(startSignedIn());
    // The file as it is on disk: what the next process reads after a kill.
    const auto onDisk = [] {
        return os::UserDefaults(os::joinPath(os::preferencesDirectory(), "defaults.json"));
    };
    app().tabBarController()->setSelectedIndex(2);
    EXPECT_EQ(onDisk().integerValue(kKLPreferenceSelectedTab), 2);

    // A conversation with Bob (it opens on the chats tab) and a reply typed.
    ASSERT_TRUE(app().handleOpenURL(KLZMSGURLHandler::sendIMURL("bob"), KLURLOrigin::Application));
    pump();
    auto* screen = KLChatViewController::currentController();
    ASSERT_NE(screen, nullptr);
    screen->inputBar()->setText("half a thought");
    const int chats = app().tabBarController()->selectedIndex();
    EXPECT_EQ(onDisk().integerValue(kKLPreferenceSelectedTab), chats);
    const auto key = [](const char* name) { return std::string(name) + "_alice"; };
    EXPECT_EQ(onDisk().stringValue(key(kKLChatReopenTextPreference)), "half a thought");
    EXPECT_EQ(onDisk().stringValue(key(kKLChatReopenIdentityPreference)),
              chatWith("bob")->remoteIdentity()->identifier());

    // Back to the list: no conversation to reopen any more.
    app().selectedNavigationController()->popViewControllerAnimated(false);
    pump();
    EXPECT_FALSE(onDisk().stringValue(key(kKLChatReopenIdentityPreference)).has_value());
    EXPECT_FALSE(onDisk().stringValue(key(kKLChatReopenTextPreference)).has_value());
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

// Pointed at the stand-in, the problem report, logs and all, goes to it
// and to no other host.
TEST_F(ZelvoProgramTest, TheProblemReportGoesToTheNetworkItWasPointedAt) {
    currentUser = "";
    program = std::make_unique<ZelvoProgram>();
    std::string error;
    ASSERT_TRUE(program->launch({.network = standIn->host()}, &error)) << error;
    KLSettingsReportProblemViewController screen;
    const auto request = screen.reportRequest("It froze");
    EXPECT_EQ(request.url().rfind("https://" + standIn->host() + "/upload?", 0), 0u)
        << request.url();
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

}  // namespace

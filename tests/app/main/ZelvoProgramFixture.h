#pragma once
// The base of the tests that start the program headless against the
// network stand-in in the test's process (its web services, its SIP
// registrar over plain TCP and its features feed): every shared instance
// of the application disposed of before and after, as a new process would
// have none; the program started pointed at the stand-in, signed in or
// not, and quit; sign-in through the screen's fields and button; a drive
// of the run loop with the clock moving.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/calls/KLCallHistoryController.h"
#include "app/calls/KLCallsNavigationController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/main/KLAppDelegate.h"
#include "app/main/ZelvoProgram.h"
#include "app/mediakit/AudioSessionManager.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/store/KLCoreDataManager.h"
#include "app/model/store/KLDataCache.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLBuddyAuthorizationController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/shell/KLZMSGURLHandler.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/OffscreenHost.h"
#include "tests/app/shell/BackendTrafficFixture.h"
#include "tests/support/VoiceStandIn.h"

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
        // Before the screens it shows its bar on: it keeps a plain pointer
        // to the last of them.
        KLAvailabilityBarController::dispose();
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

#include "tests/app/shell/BackendFixture.h"

#include <nlohmann/json.hpp>

#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/model/controllers/KLGroupController.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "app/model/store/KLDataCacheImages.h"
#include "app/shell/KLConnectorController.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/shell/KLSoundSet.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZTokenAuth.h"

namespace testsupport {

namespace {

// The callbacks set on KLBackendIMZelvo capture the fixture, so they are cleared here before it is
// destroyed.
void dropShared() {
    KLConnectorController::dispose();
    KLConnectorIMZelvo::dispose();
    KLConnectorIMZelvo::setBackend({});
    KLChatController::dispose();
    KLContactSelf::dispose();
    KLContactController::dispose();
    KLGroupController::dispose();
    KLDataCacheContacts::dispose();
    KLDataCacheImages::dispose();
    KLSoundSet::disposeDefaultSoundSet();
    KLBackendIMZelvo::setAlertPresenter(nullptr);
    KLBackendIMZelvo::setRemoteNotificationRegistrar(nullptr);
}

}  // namespace

void BackendFixture::SetUp() {
    ShellFixture::SetUp();
    dropShared();
    // Created after the old shared objects are gone and before the address table is written, which
    // needs its host.
    standIn = std::make_unique<MessengerStandIn>(kKLCredentialManagerZelvoClientIdentifier);
    alice = standIn->addAccount("alice", "pass word&1");
    writeTable("URLs", {{ZTokenAuth::defaultLoginServer(), standIn->host()},
                        {"rest.messenger.zelvo.com", standIn->host()},
                        {"displayimage.messenger.zelvo.com", standIn->host()},
                        {"img.msg.zelvo.com", standIn->host()}});
    KLBackendIMZelvo::setAlertPresenter(
        [this](const std::string& title, const std::string& message, const std::string& button) {
            alerts.push_back(title + "|" + message + "|" + button);
        });
    KLCredentialManagerZelvo::setAlertPresenter(
        [this](const std::string& title, const std::string& message, const std::string& button) {
            alerts.push_back(title + "|" + message + "|" + button);
        });
    KLBackendIMZelvo::setRemoteNotificationRegistrar(
        [this](int types) { pushRegistrations.push_back(types); });
    for (const char* name :
         {KLConnectorIMZelvoConnectingNotification, KLConnectorIMZelvoConnectedNotification,
          KLConnectorIMZelvoDisconnectedNotification}) {
        // The observers capture the fixture, so their tokens are kept in a member that TearDown
        // empties before anything else.
        tokens_.push_back(os::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const os::Notification& n) {
                events.push_back(
                    n.name + (n.userInfo.contains(kKLSilentlyRefreshCookiesKey) ? "+refresh" : ""));
            }));
    }
}

void BackendFixture::TearDown() {
    tokens_.clear();
    if (auto b = KLBackendIMZelvo::sharedBackend()) {
        std::weak_ptr<ZMService> client = b->messengerService();
        b.reset();
        KLBackendIMZelvo::dispose();
        pumpUntil([&] { return client.expired(); });
    }
    dropShared();
    standIn.reset();
    ShellFixture::TearDown();
}

void BackendFixture::storeCredentials(const MessengerStandIn::Account& account) {
    // The shared manager is dropped before and after the write, so the next use creates a new one
    // once the credentials are stored. The login token is stored, not the password.
    KLCredentialManagerZelvo::dispose();
    KLCredentialManagerZelvo manager;
    ASSERT_TRUE(
        KLCredentialStore::sharedInstance()->setName(account.userID, account.token, manager));
    KLCredentialManagerZelvo::dispose();
}

void BackendFixture::settle() {
    auto b = backend();
    if (auto client = b->messengerService()) {
        // A timeout is recorded as a failure but does not stop the test. The pump afterwards
        // delivers results the last requests may have left queued.
        EXPECT_TRUE(pumpUntil([&] { return client->queue().operationCount() == 0; }));
    }
    pump();
}

bool BackendFixture::waitForState(int state) {
    // The shared backend is fetched anew at each check, so the wait also follows one that was
    // replaced meanwhile.
    return pumpUntil([&] { return backend()->connectionState() == state; });
}

bool BackendFixture::signInAndWait() {
    backend()->signIn();
    // The connected state can be reached while requests are still queued, so success also settles
    // them; on a timeout it returns false without settling.
    if (!waitForState(kKLBackendIMZelvoStateConnected)) {
        return false;
    }
    settle();
    return true;
}

}  // namespace testsupport

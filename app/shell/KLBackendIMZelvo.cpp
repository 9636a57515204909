/*
 * Carries the messenger session from sign-in to sign-out. signIn either resumes the saved session
 * through verifyExistingLogin or gets new cookies through authenticate, whose success leads to
 * makeClients and logIntoNetworks. Both roads end in a delegate method that sets the connected
 * state, announces it, starts the periodicals and sends the waiting messages last.
 * connectionState_ is shared by these steps and keeps a live session from being replaced. The
 * messenger client exists only after makeClients, so the sign-out methods test for it before
 * logging out.
 */
#include "app/shell/KLBackendIMZelvo.h"

#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLContactController.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLSoundSet.h"
#include "app/shell/NSString+KLAdditions.h"
#include "app/webservices/URLRequest+Additions.h"
#include "app/webservices/ZMPresence.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/AlertView.h"

namespace {

os::SharedInstance<KLBackendIMZelvo>& backendInstance() {
    static os::SharedInstance<KLBackendIMZelvo> h({}, [](KLBackendIMZelvo& backend) {
        backend.endPeriodicals();
        backend.setConnectionState(kKLBackendIMZelvoStateDisconnected);
    });
    return h;
}

// A function-local static is built at first use, so a presenter can be set before the shared
// backend exists. While it is empty, showAlert falls back to an alert view.
KLBackendIMZelvo::AlertPresenter& alertPresenter() {
    static KLBackendIMZelvo::AlertPresenter p;
    return p;
}

KLBackendIMZelvo::RemoteNotificationRegistrar& remoteNotificationRegistrar() {
    static KLBackendIMZelvo::RemoteNotificationRegistrar r;
    return r;
}

std::shared_ptr<KLAppPreferences> preferences() {
    return KLAppPreferences::sharedPreferences();
}

}  // namespace

std::shared_ptr<KLBackendIMZelvo> KLBackendIMZelvo::sharedBackend() {
    return backendInstance().get();
}

void KLBackendIMZelvo::dispose() {
    backendInstance().dispose();
}

void KLBackendIMZelvo::setAlertPresenter(AlertPresenter presenter) {
    alertPresenter() = std::move(presenter);
}

void KLBackendIMZelvo::setRemoteNotificationRegistrar(RemoteNotificationRegistrar registrar) {
    remoteNotificationRegistrar() = std::move(registrar);
}

KLBackendIMZelvo::KLBackendIMZelvo()
    : queue_(std::make_unique<os::OperationQueue>("KLBackendIMZelvo")) {}

KLBackendIMZelvo::~KLBackendIMZelvo() {
    leaveClients();
}

// Cuts the clients off from this object without releasing them. The destructor needs it because
// the clients were given a plain pointer to this object, and makeClients needs it so that late
// answers of an old client do not act on the new session.
void KLBackendIMZelvo::leaveClients() {
    // The clients may outlive this object while their work items end.
    if (messengerService_) {
        messengerService_->setDelegate(nullptr);
    }
    // The display-image client works on its own threads, so it is left through this call, which
    // also waits for a store in progress.
    endDisplayImageWrites();
    if (fileTransferService_) {
        fileTransferService_->setDelegate(nullptr);
    }
}

std::shared_ptr<KLCredentialManagerZelvo> KLBackendIMZelvo::credentialManager() {
    return KLCredentialManagerZelvo::defaultManager();
}

void KLBackendIMZelvo::post(const char* name, std::optional<os::Dictionary> userInfo) {
    os::NotificationCenter::defaultCenter().post(name, nullptr,
                                                 userInfo.value_or(os::Dictionary{}));
}

void KLBackendIMZelvo::showAlert(const std::string& title, const std::string& message,
                                 const std::string& button) {
    if (const AlertPresenter& show = alertPresenter()) {
        show(title, message, button);
        return;
    }
    // The alert keeps itself alive while shown.
    std::make_shared<ui::AlertView>(title, message, nullptr, button)->show();
}

// ---- sign-in ----

void KLBackendIMZelvo::signIn() {
    // A live session is kept: a new sign-in would replace its clients.
    if (connectionState_ == kKLBackendIMZelvoStateConnected) {
        return;
    }
    auto prefs = preferences();
    const auto cookies = prefs->ztCookies();
    const auto expiry = prefs->ztCookiesExpirationDate();
    // With the default of 1,036,800 seconds, cookies with 13 days left are resumed, while those
    // with 11 days, or with exactly 12, lead to a token login. A missing expiry date counts as
    // expired.
    if (cookies && expiry &&
        os::Date::now().addingTimeInterval(settings_.savedSessionMinimumLifetime) < *expiry) {
        verifyExistingLogin();
    } else {
        authenticate();
    }
}

// Takes up the saved session instead of logging in: the clients get the saved cookies, the
// messenger client gets the session record, and the server is asked for the login info. The answer
// arrives in messengerServiceDidReceiveLoginInfo, or in messengerServiceDidFailReceiveLoginInfo,
// which falls back to authenticate.
void KLBackendIMZelvo::verifyExistingLogin() {
    if (connectionState_ == kKLBackendIMZelvoStateConnected) {
        return;
    }
    if (connectionState_ != kKLBackendIMZelvoStateLoggingIn) {
        connectionState_ = kKLBackendIMZelvoStateLoggingIn;
        post(KLConnectorIMZelvoConnectingNotification);
    }
    auto prefs = preferences();
    const auto cookies = prefs->ztCookies();
    const auto session = prefs->sessionInfo();
    // signIn has looked at the cookies but not at the session record; without either there is
    // nothing to resume.
    if (!cookies || !session) {
        authenticate();
        return;
    }
    auto manager = credentialManager();
    manager->setCookies(*cookies);
    const std::string crumb = session->stringFor(kZMServiceSessionCrumbKey);
    manager->setCrumb(crumb.empty() ? std::nullopt : std::optional(crumb));
    // This has to precede setSessionInfo, since it replaces messengerService_ and a record set
    // earlier would go to the old client.
    makeClients(*cookies, std::nullopt);
    messengerService_->setSessionInfo(*session);
    // A record without the key leaves this empty. An empty optional is unequal to any device
    // value, so messengerServiceDidReceiveLoginInfo then posts the login again.
    sessionCapabilities_.reset();
    if (session->contains(kKLBackendIMZelvoSessionCapabilitiesKey)) {
        sessionCapabilities_ =
            static_cast<uint32_t>(session->integerFor(kKLBackendIMZelvoSessionCapabilitiesKey));
    }
    messengerService_->requestLoginInfo();
}

// Gets cookies from the credential manager according to its state: when it is idle or busy, the
// result is awaited through the two observers; when it is already logged in, the session login
// follows at once.
void KLBackendIMZelvo::authenticate() {
    auto manager = credentialManager();
    // Without a stored token the manager would start nothing and the
    // session would wait for ever: the user has to sign in again.
    if (manager->state() == kKLCredentialManagerStateIdle && !manager->haveCredentials()) {
        authenticationFailureZelvo();
        return;
    }
    switch (manager->state()) {
        case kKLCredentialManagerStateIdle:
        case kKLCredentialManagerStateAuthenticating: {
            connectionState_ = kKLBackendIMZelvoStateAuthenticating;
            auto& center = os::NotificationCenter::defaultCenter();
            // The observers hold the backend weakly, so a pending login does not keep it alive.
            // The backend must be owned by a shared_ptr, or this pointer is empty and the
            // callbacks do nothing.
            std::weak_ptr<KLBackendIMZelvo> weak = weak_from_this();
            loginSuccessObserver_ = center.addObserver(
                KLCredentialManagerLoginSuccess, manager.get(), [weak](const os::Notification&) {
                    if (auto self = weak.lock()) {
                        self->authenticationSuccessZelvo();
                    }
                });
            loginFailureObserver_ = center.addObserver(
                KLCredentialManagerLoginFailure, manager.get(), [weak](const os::Notification&) {
                    if (auto self = weak.lock()) {
                        self->authenticationFailureZelvo();
                    }
                });
            // Started only after both observers are in place, so that an outcome posted during the
            // call is not missed.
            manager->startAuthentication();
            break;
        }
        case kKLCredentialManagerStateLoggedIn:
            authenticationSuccessZelvo();
            break;
        default:
            // The last attempt failed and its alert is up: the user signs in again.
            break;
    }
}

// Called on either outcome and on each way of signing out, so that a later result of the manager
// does not start or fail a session nobody is waiting for.
void KLBackendIMZelvo::stopObservingCredentialManager() {
    loginSuccessObserver_.reset();
    loginFailureObserver_.reset();
}

void KLBackendIMZelvo::authenticationSuccessZelvo() {
    stopObservingCredentialManager();
    auto manager = credentialManager();
    auto prefs = preferences();
    // Stored together with their expiry date, because signIn resumes a session only when it finds
    // both.
    prefs->setZtCookies(manager->cookies());
    prefs->setZtCookiesExpirationDate(manager->expirationDate());
    if (messengerService_) {
        messengerService_->setDelegate(nullptr);
    }
    makeClients(manager->cookies(), prefs->messengerServerAddress());
    logIntoNetworks();
}

void KLBackendIMZelvo::authenticationFailureZelvo() {
    stopObservingCredentialManager();
    // Set before the calls below, so that whatever they run already finds the session
    // disconnected. authenticate also comes here directly when no token is stored, with no
    // observer involved.
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    failPendingMessages();
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    post(KLConnectorIMZelvoDisconnectedNotification);
}

void KLBackendIMZelvo::makeClients(const os::Dictionary& cookies,
                                   const std::optional<std::string>& server) {
    // Done while the old client is still the current one; once it is replaced, nothing would
    // settle the messages handed to it.
    failUnansweredMessages();
    leaveClients();
    const std::string agent = userAgentString();
    messengerService_ = std::make_shared<ZMService>(cookies);
    messengerService_->setDelegate(this);
    if (server) {
        messengerService_->setServer(*server);
    }
    messengerService_->setUserAgent(agent);
    displayImageService_ = std::make_shared<ZMDisplayImageService>(cookies);
    displayImageService_->setDelegate(this);
    displayImageService_->setServer(preferences()->displayImageServerAddress());
    displayImageService_->setUserAgent(agent);
    fileTransferService_ = std::make_shared<ZMFileTransferService>(cookies);
    fileTransferService_->setDelegate(this);
}

// Translates the saved availability into the network's number: 3 becomes 2, 6 becomes -1, and
// every other value is sent as 0. A missing status message becomes an empty one.
std::shared_ptr<ZMPresence> KLBackendIMZelvo::loginPresence() {
    auto prefs = preferences();
    int32_t state = 0;
    switch (prefs->presenceState()) {
        case 3:  // busy
            state = 2;
            break;
        case 6:  // invisible
            state = -1;
            break;
        default:
            break;
    }
    return std::make_shared<ZMPresence>(state, prefs->statusMessage().value_or(""));
}

// Starts from a fixed set and adds one capability for each of the three lowest feature bits.
// Features 5, which is 4 + 1, add voice and the video device but not video.
uint32_t KLBackendIMZelvo::clientCapabilitiesForDeviceFeatures(int32_t features) {
    uint32_t capabilities = kZMClientCapabilitySmiley | kZMClientCapabilityJolt |
                            kZMClientCapabilityContactsDisplayImage | kZMClientCapabilityInterop |
                            kZMClientCapabilityFileXfer;
    if (features & 1) {
        capabilities |= kZMClientCapabilityVoice;
    }
    if (features & 2) {
        capabilities |= kZMClientCapabilityVideo;
    }
    if (features & 4) {
        capabilities |= kZMClientCapabilityVideoDevice;
    }
    return capabilities;
}

uint32_t KLBackendIMZelvo::deviceClientCapabilities() {
    return clientCapabilitiesForDeviceFeatures(UIDeviceKLAdditions::deviceFeatures());
}

void KLBackendIMZelvo::logIntoNetworks() {
    if (connectionState_ == kKLBackendIMZelvoStateConnected) {
        return;
    }
    // The connecting notification goes out only on entering this state. When verifyExistingLogin
    // has already announced it and its login is posted again, observers do not hear it twice.
    if (connectionState_ != kKLBackendIMZelvoStateLoggingIn) {
        connectionState_ = kKLBackendIMZelvoStateLoggingIn;
        post(KLConnectorIMZelvoConnectingNotification);
    }
    // Remembered as posted, so that saveSessionState can record it and a later start can compare
    // it with what the device has then.
    sessionCapabilities_ = deviceClientCapabilities();
    messengerService_->loginWithPresence(loginPresence(),
                                         kZMContactInfoFlagGroups | kZMContactInfoFlagAddressBook,
                                         *sessionCapabilities_);
}

void KLBackendIMZelvo::playSignOnSound() {
    KLSoundSet::defaultSoundSet()->playSoundForEvent(kKLSoundSetEventSignOn);
}

void KLBackendIMZelvo::announceOwnAvailability() {
    const auto availability = static_cast<int32_t>(preferences()->presenceState());
    KLContactController::sharedController()->setAvailability(
        availability, KLConnectorIMZelvo::sharedZelvoIMController()->me());
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
}

void KLBackendIMZelvo::registerForPushNotifications() {
    if (const RemoteNotificationRegistrar& registrar = remoteNotificationRegistrar()) {
        // The mask 7 is 1 + 2 + 4: badge, sound and alert.
        registrar(7);
    }
}

void KLBackendIMZelvo::messengerServiceDidReceiveCrumb(ZMService&, const std::string& crumb) {
    credentialManager()->setCrumb(crumb.empty() ? std::nullopt : std::optional(crumb));
}

void KLBackendIMZelvo::messengerServiceDidBeginLogin(ZMService&, const os::Dictionary& result) {
    // Comes before the notification, so that its observers already see the connected state.
    connectionState_ = kKLBackendIMZelvoStateConnected;
    post(KLConnectorIMZelvoConnectedNotification);
    playSignOnSound();
    announceOwnAvailability();
    downloadOwnDisplayImage();
    resetSelfDisplayImages();
    messengerService_->requestAllPreferences();
    // The login result carries the buddy list, so this road needs no separate contacts request.
    handleContacts(loginContacts(result));
    registerForPushNotifications();
    beginPeriodicals();
    // Messages written during the sign-in have waited in the queue; they go out after the buddy
    // list has been handled.
    sendPendingMessages();
}

// A true result makes the caller delete the stored credentials, so codes not listed count as no
// refusal. The domain is tested first because the same numbers may mean something else in another
// one.
bool KLBackendIMZelvo::isAuthenticationError(const os::Error& error) {
    if (error.domain() != ZMServiceErrorDomain) {
        return false;
    }
    switch (error.code()) {
        case 3:   // user does not exist
        case 4:   // invalid cookies
        case 23:  // parent authorisation failed
        case 28:  // session expired
        case 30:  // user is banned
            return true;
        default:
            return false;
    }
}

void KLBackendIMZelvo::messengerServiceDidFailBeginLogin(ZMService&, const os::Error& error) {
    // A failure that arrives after a sign-out, or once connected, must not raise an alert, fail
    // the queue or delete credentials.
    if (connectionState_ != kKLBackendIMZelvoStateLoggingIn) {
        return;
    }
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    failPendingMessages();
    std::string title = os::localized("Sign-In Problem");
    std::string message = os::localized("Unable to login right now, please try again later.");
    // The same code in any other domain keeps the general text.
    if (error.domain() == ZMServiceErrorDomain && error.code() == -1004) {
        title = os::localized("Version Expired");
        message = stringWithFormatValue(
            os::localized("This version of %@ is no longer supported. Please update to the "
                          "current release."),
            os::Bundle::main().objectForInfoDictionaryKey("CFBundleDisplayName"));
    }
    showAlert(title, message, os::localized("Continue"));
    // A time-out or a server failure says nothing about the stored token:
    // only a refusal of the account makes the user enter the password again.
    if (isAuthenticationError(error)) {
        credentialManager()->disposeCredentials();
    }
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    post(KLConnectorIMZelvoDisconnectedNotification);
}

void KLBackendIMZelvo::messengerServiceDidReceiveLoginInfo(ZMService&, const os::Dictionary&) {
    // The session holds, but its buddies know other capabilities of this
    // client than the device has now: its login is posted again with them,
    // on the session's cookies and crumb, and goes on as a fresh one.
    if (sessionCapabilities_ != deviceClientCapabilities()) {
        preferences()->setSessionInfo(std::nullopt);
        // The new login reuses the clients verifyExistingLogin made, and
        // messengerServiceDidBeginLogin completes the sign-in; hence the return before anything is
        // announced here.
        logIntoNetworks();
        return;
    }
    connectionState_ = kKLBackendIMZelvoStateConnected;
    post(KLConnectorIMZelvoConnectedNotification);
    playSignOnSound();
    auto prefs = preferences();
    // The stored buddy list shows meanwhile; the session taken up again may
    // have missed what changed in it elsewhere, so it is fetched anew even
    // when the last one was stored in full.
    messengerService_->requestContacts(std::nullopt, 30);
    registerForPushNotifications();
    announceOwnAvailability();
    // No login was posted on this road, so the presence that logIntoNetworks would have sent with
    // it goes out on its own.
    messengerService_->setPresence(loginPresence());
    beginPeriodicals();
    // The record has served its purpose once the session is live; saveSessionState writes a new
    // one. The cookies stay stored.
    prefs->setSessionInfo(std::nullopt);
    sendPendingMessages();
}

void KLBackendIMZelvo::messengerServiceDidFailReceiveLoginInfo(ZMService&, const os::Error&) {
    // Cleared before the token login, so that a later signIn does not try the refused session
    // again.
    clearSavedSession();
    authenticate();
}

void KLBackendIMZelvo::messengerServiceDidFailReceiveContacts(ZMService&, const os::Error& error) {
    os::log("KLBackendIMZelvo: the contact list failed: " + error.localizedDescription());
    // Any failure to get the buddy list ends the session: the queue is failed and the
    // disconnection is announced, as at a sign-out by the user.
    signOut();
}

// Leaves the credential manager's token alone, so the next signIn finds no cookies and takes the
// token road, which needs no password while that token is kept.
void KLBackendIMZelvo::clearSavedSession() {
    auto prefs = preferences();
    prefs->setZtCookies(std::nullopt);
    prefs->setZtCookiesExpirationDate(std::nullopt);
    prefs->setSessionInfo(std::nullopt);
}

void KLBackendIMZelvo::saveSessionState() {
    if (!messengerService_) {
        return;
    }
    auto info = messengerService_->sessionInfo();
    // Unknown capabilities are left out rather than written as 0, so that the next start posts its
    // login again. When the client has no session info, the saved record is overwritten with none.
    if (info && sessionCapabilities_) {
        (*info)[kKLBackendIMZelvoSessionCapabilitiesKey] =
            static_cast<int64_t>(*sessionCapabilities_);
    }
    preferences()->setSessionInfo(info);
}

// ---- sign-out ----

void KLBackendIMZelvo::refreshCookies() {
    // Unlike signOut, this neither logs out at the server nor fails the queued messages, as the
    // same account is to sign in again. That sign-in is not started here: it is left to whoever
    // observes the notification with the silent key.
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    endPeriodicals();
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    clearSavedSession();
    stopObservingCredentialManager();
    // A manager still in its logged-in state would make authenticate carry on with the old cookies
    // instead of fetching new ones.
    KLCredentialManagerZelvo::dispose();
    post(KLConnectorIMZelvoDisconnectedNotification,
         os::Dictionary{{kKLSilentlyRefreshCookiesKey, os::Value(true)}});
}

void KLBackendIMZelvo::signOut(bool silent) {
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    failPendingMessages();
    // The timers stop before the logout, so that no poll or keep-alive is started on a session
    // that is ending.
    endPeriodicals();
    stopObservingCredentialManager();
    // There is no client yet when the sign-in ended before makeClients, for example for want of a
    // stored token.
    if (messengerService_) {
        messengerService_->logout(silent);
    }
    if (!silent) {
        post(KLConnectorIMZelvoDisconnectedNotification);
        KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
    }
    clearSavedSession();
}

void KLBackendIMZelvo::signOutAndReset() {
    connectionState_ = kKLBackendIMZelvoStateDisconnected;
    failPendingMessages();
    endPeriodicals();
    stopObservingCredentialManager();
    if (messengerService_) {
        // Only the logout itself is silent here; the disconnection is still announced below,
        // without the silent key.
        messengerService_->logout(true);
    }
    clearSavedSession();
    // After this no download of the current client is stored, so the image stores can be closed or
    // emptied once the reset returns.
    endDisplayImageWrites();
    // The credentials are deleted before the shared manager is dropped, because the call goes
    // through that manager.
    credentialManager()->disposeCredentials();
    KLCredentialManagerZelvo::dispose();
    post(KLConnectorIMZelvoDisconnectedNotification);
    KLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
}

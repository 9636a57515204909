#include "app/shell/KLCredentialManagerZelvo.h"

#include "app/shell/KLCredentialStore.h"
#include "app/shell/NSString+KLAdditions.h"
#include "app/shell/zcrMD5z64.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/AlertView.h"

namespace {

constexpr const char* kBuiltInSignInPage = "https://login.zelvo.com";

os::SharedInstance<KLCredentialManagerZelvo>& zelvoCredentialsInstance() {
    static os::SharedInstance<KLCredentialManagerZelvo> h;
    return h;
}

KLCredentialManagerZelvo::AlertPresenter& zelvoAlertPresenter() {
    static KLCredentialManagerZelvo::AlertPresenter p;
    return p;
}

}  // namespace

std::shared_ptr<KLCredentialManagerZelvo> KLCredentialManagerZelvo::defaultManager() {
    return zelvoCredentialsInstance().get();
}

void KLCredentialManagerZelvo::dispose() {
    zelvoCredentialsInstance().dispose();
}

KLCredentialManagerZelvo::KLCredentialManagerZelvo()
    : tokenAuth_(std::make_unique<ZTokenAuth>(kKLCredentialManagerZelvoClientIdentifier)) {
    tokenAuth_->setLoginServer(
        os::Bundle::main().localizedString(ZTokenAuth::defaultLoginServer(), "", "URLs"));
    tokenAuth_->setDelegate(this);
    if (auto record = KLCredentialStore::sharedInstance()->credentialsForManager(*this)) {
        const std::string name = record->stringFor(kKLCredentialStoreNameKey);
        if (!name.empty()) {
            setUserName(name);
        }
    }
}

KLCredentialManagerZelvo::~KLCredentialManagerZelvo() {
    // An alert still on screen must not call a manager that is gone.
    if (auto alert = failureAlert_.lock()) {
        alert->setDelegate(nullptr);
    }
}

void KLCredentialManagerZelvo::post(const char* name) {
    os::NotificationCenter::defaultCenter().post(
        name, std::static_pointer_cast<KLCredentialManagerZelvo>(shared_from_this()));
}

void KLCredentialManagerZelvo::startAuthenticationWithName(const std::string& name,
                                                           const std::string& password) {
    post(KLCredentialManagerLoginAttemptStartedNotification);
    if (state() == kKLCredentialManagerStateAuthenticating) {
        return;
    }
    setState(kKLCredentialManagerStateAuthenticating);
    setUserName(name);
    tokenAuth_->requestTokenForUserID(name, password);
}

void KLCredentialManagerZelvo::startAuthentication() {
    if (state() == kKLCredentialManagerStateAuthenticating) {
        return;
    }
    auto record = KLCredentialStore::sharedInstance()->credentialsForManager(*this);
    const std::string name = record ? record->stringFor(kKLCredentialStoreNameKey) : "";
    const std::string token = record ? record->stringFor(kKLCredentialStorePasswordKey) : "";
    if (name.empty() || token.empty()) {
        return;
    }
    setState(kKLCredentialManagerStateAuthenticating);
    setUserName(name);
    tokenAuth_->authenticateWithToken(token);
}

bool KLCredentialManagerZelvo::haveCredentials() const {
    auto record = KLCredentialStore::sharedInstance()->credentialsForManager(*this);
    return record && !record->stringFor(kKLCredentialStoreNameKey).empty() &&
           !record->stringFor(kKLCredentialStorePasswordKey).empty();
}

void KLCredentialManagerZelvo::disposeCredentials() {
    KLCredentialStore::sharedInstance()->removeCredentialsForManager(*this);
}

std::optional<std::string> KLCredentialManagerZelvo::calculateCrumbHashWithChallenge(
    const std::string& challenge) const {
    if (!crumb_) {
        return std::nullopt;
    }
    const std::string input = *crumb_ + challenge;
    char hash[25];
    zcrMD5z64(reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()),
              hash);
    return std::string(hash);
}

void KLCredentialManagerZelvo::tokenAuthDidReceiveToken(ZTokenAuth& auth,
                                                        const std::string& token) {
    // The sign-in goes on without a stored token; only the next one needs
    // the password again (the store has logged why).
    if (!KLCredentialStore::sharedInstance()->setName(userName(), token, *this)) {
        os::log("KLCredentialManagerZelvo: signing in without keeping the login token");
    }
    auth.authenticateWithToken(token);
}

void KLCredentialManagerZelvo::tokenAuthDidReceiveCookies(ZTokenAuth&,
                                                          const os::Dictionary& cookies,
                                                          const std::optional<std::string>& crumb,
                                                          os::Date expirationDate) {
    cookies_ = cookies;
    crumb_ = crumb;
    expirationDate_ = expirationDate;
    setState(kKLCredentialManagerStateLoggedIn);
    post(KLCredentialManagerLoginSuccess);
}

void KLCredentialManagerZelvo::tokenAuthDidFailTokenRequest(ZTokenAuth&, const os::Error& error) {
    failed(error);
}

void KLCredentialManagerZelvo::tokenAuthDidFailAuthentication(ZTokenAuth&, const os::Error& error) {
    failed(error);
}

void KLCredentialManagerZelvo::failed(const os::Error& error) {
    auto self = shared_from_this();  // observers may drop the shared manager
    setState(kKLCredentialManagerStateFailed);
    post(KLCredentialManagerLoginFailure);
    const std::string title = os::localized("Sign-In Problem");
    const std::string message = loginFailureMessageForError(error);
    const std::string button = os::localized("Continue");
    if (AlertPresenter show = zelvoAlertPresenter()) {
        show(title, message, button);
        return;
    }
    // The alert keeps itself alive while shown; the manager is its delegate
    // until the manager goes.
    if (auto previous = failureAlert_.lock()) {
        previous->setDelegate(nullptr);
    }
    auto alert = std::make_shared<ui::AlertView>(title, message, this, button);
    failureAlert_ = alert;
    alert->show();
}

std::string KLCredentialManagerZelvo::signInPageAddress() {
    return os::Bundle::main().localizedString(kBuiltInSignInPage, "", "URLs");
}

std::string KLCredentialManagerZelvo::loginFailureMessageForError(const os::Error& error) {
    switch (error.code()) {
        case 100:
            return os::localized("Failed to sign-in.  Please check user ID and password.");
        case 200:
        case 1236:
            return os::localized("Unable to sign-in right now, please try again later.");
        case 1213:
        case 1214:
        case 1218:
            return os::localized("Sign-in failed, please try logging into to") + " " +
                   signInPageAddress() + ".";
        case 1221:
            return os::localized("Sign-in failed, please contact customer support or sign-in at") +
                   " " + signInPageAddress() + ".";
        default: {
            // A description that is a sentence already ("The request timed
            // out.") keeps its own stop.
            std::string description = error.localizedDescription();
            if (!description.empty() && description.back() == '.') {
                description.pop_back();
            }
            return stringWithFormatValue(os::localized("%@. Please try again."), description);
        }
    }
}

void KLCredentialManagerZelvo::setAlertPresenter(AlertPresenter p) {
    zelvoAlertPresenter() = std::move(p);
}

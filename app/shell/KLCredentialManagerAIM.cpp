#include "app/shell/KLCredentialManagerAIM.h"

#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/KLCredentialStore.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "loomkit/url/LKURLLoader.h"
#include "loomkit/url/LKURLManager.h"
#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/AlertView.h"

namespace {

constexpr int32_t kRequestTimeOut = 30;

os::SharedInstance<KLCredentialManagerAIM>& aimCredentialsInstance() {
    static os::SharedInstance<KLCredentialManagerAIM> h;
    return h;
}

KLCredentialManagerAIM::AlertPresenter& presenter() {
    static KLCredentialManagerAIM::AlertPresenter p;
    return p;
}

}  // namespace

std::optional<std::string> KLCredentialManagerAIM::answerValue(const std::string& answer,
                                                               const std::string& name) {
    os::Error error;
    const auto document = LKXMLDocument::documentWithXMLString(answer, &error);
    if (!document || !document->rootElement()) {
        return std::nullopt;
    }
    const auto child = document->rootElement()->firstChildNamed(name);
    if (!child) {
        return std::nullopt;
    }
    return child->stringValue();
}

namespace {

std::string messengerUserName() {
    return KLCredentialManagerZelvo::defaultManager()->userName();
}

// "Z=...; T=..." of the messenger session, for the API to know the user.
std::string messengerCookieHeader() {
    const os::Dictionary cookies = KLCredentialManagerZelvo::defaultManager()->cookies();
    std::string header;
    for (const char* name : {"Z", "T"}) {
        const std::string value = cookies.stringFor(name);
        if (value.empty()) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += std::string(name) + "=" + value;
    }
    return header;
}

std::shared_ptr<LKURLManager>& urlManagerSlot() {
    static std::shared_ptr<LKURLManager> manager;
    return manager;
}

// The loads of this manager go through a URL manager of its own, which
// keeps no log of the requests (their bodies carry the password).
std::shared_ptr<LKURLManager> urlManager() {
    auto& manager = urlManagerSlot();
    if (!manager) {
        manager = LKURLManager::create();
    }
    return manager;
}

}  // namespace

std::shared_ptr<KLCredentialManagerAIM> KLCredentialManagerAIM::defaultManager() {
    return aimCredentialsInstance().get();
}

void KLCredentialManagerAIM::dispose() {
    aimCredentialsInstance().dispose();
}

void KLCredentialManagerAIM::setURLManager(std::shared_ptr<LKURLManager> manager) {
    urlManagerSlot() = std::move(manager);
}

void KLCredentialManagerAIM::setAlertPresenter(AlertPresenter p) {
    presenter() = std::move(p);
}

KLCredentialManagerAIM::KLCredentialManagerAIM() {
    if (auto record = KLCredentialStore::sharedInstance()->credentialsForManager(*this)) {
        const std::string name = record->stringFor(kKLCredentialStoreNameKey);
        if (!name.empty()) {
            setUserName(name);
        }
    }
}

KLCredentialManagerAIM::~KLCredentialManagerAIM() {
    if (loader_) {
        loader_->cancel();
    }
}

void KLCredentialManagerAIM::disposeCredentials() {
    KLCredentialStore::sharedInstance()->removeCredentialsForManager(*this);
}

std::string KLCredentialManagerAIM::basePath() {
    return os::Bundle::main().localizedString(kKLCredentialManagerAIMBuiltInHost, "", "URLs") +
           "/api/1.0";
}

void KLCredentialManagerAIM::post(const char* name) {
    os::NotificationCenter::defaultCenter().post(name, shared_from_this());
}

void KLCredentialManagerAIM::load(const std::string& url, Answer answer,
                                  const std::string& formBody) {
    if (loader_) {
        loader_->cancel();
    }
    loader_ = LKURLLoader::initWithURL(url);
    LKURLRequest& request = loader_->request();
    request.setCachePolicy(LKURLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData);
    const std::string cookies = messengerCookieHeader();
    if (!cookies.empty()) {
        request.setValue(cookies, "Cookie");
    }
    if (!formBody.empty()) {
        request.setHTTPMethod("POST");
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setHTTPBody(formBody);
    }
    std::weak_ptr<KLCredentialManager> weak = weak_from_this();
    loader_->setTarget(weak, [this, answer](const os::Array& parameters) {
        const std::string* text = parameters.empty() ? nullptr : parameters[0].getString();
        (this->*answer)(text ? *text : "");
    });
    loader_->setFailureTarget(weak, [this](const std::optional<os::Error>& error) {
        if (error) {
            os::log("KLCredentialManagerAIM: the request failed: " + error->localizedDescription());
            failed(os::localized("Server error"));
        }
    });
    loader_->setReturnString(true);
    loader_->setTimeOut(kRequestTimeOut);
    loader_->setManager(urlManager());
    loader_->connect();
}

void KLCredentialManagerAIM::_getCrumb() {
    setState(kKLCredentialManagerStateAuthenticating);
    load("https://" + basePath() + "/qiv.services.list",
         &KLCredentialManagerAIM::_processCrumbResponse);
}

void KLCredentialManagerAIM::_checkCredentials() {
    load("https://" + basePath() +
             "/qiv.partners.listCredentials?t=" + stringByURLEncodingAsStringParameter(crumb_) +
             "&zid=" + stringByURLEncodingAsStringParameter(messengerUserName()),
         &KLCredentialManagerAIM::_processCheckCredentialsResponse);
}

void KLCredentialManagerAIM::_setCredentials() {
    const std::string body = "t=" + stringByURLEncodingAsStringParameter(crumb_) +
                             "&zid=" + stringByURLEncodingAsStringParameter(messengerUserName()) +
                             "&aimLogin=" + stringByURLEncodingAsStringParameter(userName()) +
                             "&aimPassword=" + stringByURLEncodingAsStringParameter(password_);
    load("https://" + basePath() + "/qiv.partners.storeCredentials",
         &KLCredentialManagerAIM::_processSetCredentialsResponse, body);
}

void KLCredentialManagerAIM::_processCrumbResponse(const std::string& answer) {
    crumb_ = answerValue(answer, "session").value_or("");
    if (!crumb_.empty()) {
        _setCredentials();
        return;
    }
    failed(os::localized("Server error"));
}

void KLCredentialManagerAIM::_processCheckCredentialsResponse(const std::string&) {}

void KLCredentialManagerAIM::_processSetCredentialsResponse(const std::string& answer) {
    const auto success = answerValue(answer, "success");
    if (!success) {
        return;
    }
    if (*success != "1") {
        failed(os::localized("Server error"));
        return;
    }
    if (!KLCredentialStore::sharedInstance()->setName(userName(), password_, *this)) {
        os::log("KLCredentialManagerAIM: the linked login is not kept on this device");
    }
    password_.clear();
    setState(kKLCredentialManagerStateLoggedIn);
    post(KLCredentialManagerLoginSuccess);
}

void KLCredentialManagerAIM::failed(const std::string& text) {
    auto self = shared_from_this();  // observers may drop the shared manager
    password_.clear();
    setState(kKLCredentialManagerStateFailed);
    const std::string title = os::localized("Cannot Login to AIM");
    const std::string button = os::localized("OK");
    if (const AlertPresenter& show = presenter()) {
        show(title, text, button);
    } else {
        std::make_shared<ui::AlertView>(title, text, nullptr, button)->show();
    }
    post(KLCredentialManagerLoginFailure);
}

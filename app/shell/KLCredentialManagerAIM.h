#pragma once
// Links an AIM account to the user's messenger ID: the AIM login name and
// password go to the network's partner-credential API ("qiv") and, once
// the API confirms, to the credential store (the password in the
// keychain). Three exchanges, each one request with an XML answer: a crumb
// for the messenger user (_getCrumb), then the store (_setCredentials); a
// check of the linked logins (_checkCredentials) exists but nothing reads
// its answer. The base entry points do nothing.
//
// Every exchange goes over HTTPS to the API host (a setting of the "URLs"
// table) and carries the messenger session's cookies, which tell the API
// whose crumb it hands out; the store sends its values, the password among
// them, in a form body, never in the address. A failed request ends the
// attempt as a failed answer does ("Server error"), so an attempt always
// ends. Posts KLCredentialManagerLoginSuccess or ...LoginFailure (object:
// the manager). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/KLCredentialManager.h"

class LKURLLoader;
class LKURLManager;

inline constexpr const char* kKLCredentialManagerAIMIdentifier = "AIM";
// The built-in host of the partner-credential API (a setting of the "URLs" table).
inline constexpr const char* kKLCredentialManagerAIMBuiltInHost = "api.partners.zelvo.com";

class KLCredentialManagerAIM : public KLCredentialManager {
  public:
    // Shows the failure alert (title, message, button) in place of an alert view.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::string& button)>;

    static std::shared_ptr<KLCredentialManagerAIM> defaultManager();
    static void dispose();
    static void setAlertPresenter(AlertPresenter presenter);
    // The URL manager of the exchanges (one of the manager's own, without a
    // request log, unless set; none goes back to that).
    static void setURLManager(std::shared_ptr<LKURLManager> manager);

    // Takes the AIM login name from the credential store's record.
    KLCredentialManagerAIM();
    ~KLCredentialManagerAIM() override;

    std::string identifier() const override { return kKLCredentialManagerAIMIdentifier; }
    bool haveCredentials() const override { return false; }
    void startAuthentication() override {}
    void startAuthenticationWithName(const std::string&, const std::string&) override {}
    // Removes the "AIM" record from the credential store.
    void disposeCredentials() override;

    // The AIM password while it is being stored; empty otherwise.
    const std::string& password() const { return password_; }
    void setPassword(const std::string& password) { password_ = password; }
    const std::string& crumb() const { return crumb_; }
    void setCrumb(const std::string& crumb) { crumb_ = crumb; }
    // The request in flight (null for none).
    const std::shared_ptr<LKURLLoader>& loader() const { return loader_; }

    // The string value of the answer's first root child named `name`;
    // none when the answer is no XML document or has no such child.
    static std::optional<std::string> answerValue(const std::string& answer,
                                                  const std::string& name);
    // "<API host>/api/1.0".
    static std::string basePath();

    // The exchanges, and their answers (each the answer's text).
    void _getCrumb();
    void _checkCredentials();
    void _setCredentials();
    void _processCrumbResponse(const std::string& answer);
    void _processCheckCredentialsResponse(const std::string& answer);
    void _processSetCredentialsResponse(const std::string& answer);

  private:
    using Answer = void (KLCredentialManagerAIM::*)(const std::string&);
    // Starts one request; the answer text goes to `answer`.
    void load(const std::string& url, Answer answer, const std::string& formBody = "");
    void failed(const std::string& text);
    void post(const char* name);

    std::string password_;
    std::string crumb_;
    std::shared_ptr<LKURLLoader> loader_;
};

#pragma once
// The two loaders of the voice account's settings on the voice web
// application (ZMediaVoiceWeb.h for the requests they share):
// ZMediaVoicemailConfigurationLoader (where voicemail goes, by e-mail) and
// ZMediaCallForwardingConfigurationLoader (forwarding incoming calls to a
// number). Each reads its settings with a plain request and changes them
// in two steps: a fresh crumb first, then the form POST carrying it.
//
// Replies are XML <response result="n">; a result below 0 is reported as
// the loader's error (the code tables in the sources). What each loader
// reports goes out as notifications of the default centre, with no object:
//
//   "ZM_VoicemailConfigChangedNotification"  {"crumb", "emailAddresses": [{"email", "selected"}]}
//   "ZM_VoicemailConfigErrorNotification"    {"error": ZMediaErrorObject}
//   "ZM_CallForwardingChangedNotification"   {"forwardIncomingCalls", "callForwardingNumber",
//   "crumb"} "ZM_CallForwardingErrorNotification"     {"error": ZMediaErrorObject}
//
// Failure policy: a reply that fails (a transport error, code 0 with the
// transport's error underneath; text that is no XML or has no "response"
// root; a result below 0) posts the error notification alone: no
// "changed" notification, and the loader's values stay as they were. A
// crumb request that fails so ends the change: the POST is not sent. A
// redirect off the service's domain ends the exchange without a word.
// Starting an exchange cancels the one under way.
//
// Main thread: the connections report on the main loop.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/os/Error.h"
#include "platform/os/Object.h"

namespace os {
class URLConnection;
class URLRequest;
}  // namespace os

inline constexpr const char* kZMVoicemailConfigChangedNotification =
    "ZM_VoicemailConfigChangedNotification";
inline constexpr const char* kZMVoicemailConfigErrorNotification =
    "ZM_VoicemailConfigErrorNotification";
inline constexpr const char* kZMCallForwardingChangedNotification =
    "ZM_CallForwardingChangedNotification";
inline constexpr const char* kZMCallForwardingErrorNotification =
    "ZM_CallForwardingErrorNotification";

// The error of a notification's "error" entry, if it has one.
std::optional<os::Error> errorOfNotification(const os::Dictionary& userInfo);

class ZMediaConfigurationLoader {
  public:
    virtual ~ZMediaConfigurationLoader();
    ZMediaConfigurationLoader(const ZMediaConfigurationLoader&) = delete;
    ZMediaConfigurationLoader& operator=(const ZMediaConfigurationLoader&) = delete;

    // Whether an exchange is under way.
    bool isLoading() const;

  protected:
    ZMediaConfigurationLoader(ZMediaVoiceCredentialSource credentials, const char* what,
                              const char* errorNotification);

    void startRead(const std::string& url);
    // The crumb from `crumbURL`, then a POST of "crumb=...&<fields>" to `changeURL`.
    void startChange(const std::string& crumbURL, const std::string& changeURL,
                     std::vector<std::pair<std::string, std::string>> fields);
    // A reply that parsed, of a read (`fetch`) or of a change, whose result is not below 0.
    virtual void didLoad(const zmediavoice::Envelope& envelope, bool fetch) = 0;
    // The error for a result below 0 (or another failure: `result` 0).
    virtual os::Error serviceError(int result) const = 0;
    void postError(const os::Error& error) const;
    ZMediaVoiceCredentials credentials() const;

  private:
    class Delegate;
    enum class Step { Idle, Read, Crumb, Change };
    void send(const os::URLRequest& request, Step step);
    void cancel();
    void finished(const std::string& body, int status);
    void failed(const os::Error& error);

    ZMediaVoiceCredentialSource credentials_;
    const char* what_;
    const char* errorNotification_;
    Step step_ = Step::Idle;
    std::shared_ptr<os::URLConnection> connection_;
    std::shared_ptr<Delegate> delegate_;
    // The change waiting for its crumb.
    std::string changeURL_;
    std::vector<std::pair<std::string, std::string>> changeFields_;
};

class ZMediaVoicemailConfigurationLoader : public ZMediaConfigurationLoader {
  public:
    struct Address {
        std::string email;
        bool selected = false;
        bool operator==(const Address& o) const = default;
    };

    explicit ZMediaVoicemailConfigurationLoader(ZMediaVoiceCredentialSource credentials);

    void refreshSettingsFromServer();
    // The last list read (empty before the first).
    const std::vector<Address>& emailAddresses() const { return emails_; }
    // Chooses the address (for the current locale's language when
    // `language` is empty); false with `error` (code 1005) for an address
    // that is empty or has no "@".
    [[nodiscard]] bool setSelectedEmailAddress(const std::string& email,
                                               const std::string& language, os::Error* error);
    // The same, an invalid address reported as the error notification.
    void setSelectedEmailAddress(const std::string& email, const std::string& language);

    // The code table of the service's results.
    static os::Error errorForResult(int result);
    // The addresses of a reply: its <vmdest>'s <email> children, in order.
    static std::vector<Address> addressesOfReply(const zmediavoice::Envelope& envelope);

  private:
    void didLoad(const zmediavoice::Envelope& envelope, bool fetch) override;
    os::Error serviceError(int result) const override { return errorForResult(result); }

    std::vector<Address> emails_;
};

class ZMediaCallForwardingConfigurationLoader : public ZMediaConfigurationLoader {
  public:
    explicit ZMediaCallForwardingConfigurationLoader(ZMediaVoiceCredentialSource credentials);

    void refreshSettingsFromServer();
    // Off, or on to the number (normalised first); false with `error`
    // (code 2005) for a number that does not normalise.
    [[nodiscard]] bool saveCallForwardingFlag(bool on, const std::string& number, os::Error* error);
    void saveCallForwardingFlag(bool on, const std::string& number);
    void saveCallForwardingFlag(bool on) { saveCallForwardingFlag(on, ""); }

    bool forwardIncomingCalls() const { return forwardIncomingCalls_; }
    const std::string& callForwardingNumber() const { return callForwardingNumber_; }

    static os::Error errorForResult(int result);

    // The forwarding a reply describes: on when its <cfwd status="1">, to
    // the <destination> number (a placeholder when it names none).
    struct Forwarding {
        bool on = false;
        std::string number;
    };
    static Forwarding forwardingOfReply(const zmediavoice::Envelope& envelope);

  private:
    void didLoad(const zmediavoice::Envelope& envelope, bool fetch) override;
    os::Error serviceError(int result) const override { return errorForResult(result); }

    bool forwardIncomingCalls_ = false;
    std::string callForwardingNumber_;
};

#pragma once
// What the media kit's voice web services share: the session cookies and
// how they go on a request, form bodies, the service's domain and the rule
// for redirects, the replies' XML envelope with its result code, and the
// voicemail greeting's language code.
//
// - Cookies go only on HTTPS requests, as the bare values "Z=<z>; T=<t>"
//   (cookie attributes such as "; path=/; domain=..." that the login
//   hands out are dropped); a plain-HTTP request gets none.
// - A redirect is followed only to HTTPS on the service's domain itself or
//   a host ending in "." and the domain, and the cookies go along only
//   then (os::URLRedirectPolicy::SecureWithinDomain).
// - Form bodies are application/x-www-form-urlencoded in full: every value
//   escaped ("+" as "%2B", "&" as "%26", blanks as "+").
// - Nothing secret is logged: log lines carry sizes and status codes.
//
// Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/Object.h"
#include "platform/os/Value.h"

namespace os {
class URLRequest;
}
class LKXMLElement;

// The error domain of the media kit.
inline constexpr const char* kZMediaVoiceErrorDomain = "vantorapp.ZMediaKit.ErrorDomain";
// The user information key of an error's context.
inline constexpr const char* kZMediaVoiceErrorContextKey = "vantorapp.ZMediaKit.ErrorContext";

// The keys of the bundle's "URLs" table the voice web services read: the
// voice web application's host ("HOST[:PORT]"), the domain redirects may
// go to (else that host's name), and the two pages' URLs (else on that
// host, at the paths below).
inline constexpr const char* kZMediaVoiceWebHostKey = "webvoice.zelvo.com";
inline constexpr const char* kZMediaVoiceServiceDomainKey = "VoiceServiceDomain";
inline constexpr const char* kZMediaVoicemailURLKey = "VoicemailSettingsURL";
inline constexpr const char* kZMediaCallForwardingURLKey = "CallForwardingURL";
inline constexpr const char* kZMediaVoicemailPath = "/go/voicelogs/api/xml";
inline constexpr const char* kZMediaCallForwardingPath = "/callforward";

// The messenger login's session, as the voice web services need it.
struct ZMediaVoiceCredentials {
    std::string userName;
    std::string zCookie;
    std::string tCookie;
};
// Where the services ask for the current credentials (the media
// controller's login credentials).
using ZMediaVoiceCredentialSource = std::function<ZMediaVoiceCredentials()>;

// An error as a value of a notification's user information.
class ZMediaErrorObject : public os::Object {
  public:
    explicit ZMediaErrorObject(os::Error error) : error_(std::move(error)) {}
    const os::Error& error() const { return error_; }
    std::string description() const override { return error_.localizedDescription(); }

  private:
    os::Error error_;
};
namespace zmediavoice {

// A cookie's value without the attributes that may follow it.
std::string bareCookieValue(const std::string& value);
// Sets the cookie header of an HTTPS request (and turns it off for any
// other); false when no cookie went on it.
bool setSessionCookies(os::URLRequest& request, const ZMediaVoiceCredentials& credentials);
// "name=value&..." with every name and value form-encoded.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
// A request of the voice web application: the cookies, no local cache,
// redirects within `domain` alone.
os::URLRequest serviceRequest(const std::string& url, const ZMediaVoiceCredentials& credentials,
                              const std::string& domain);

// The voice web application: its host (a setting of the "URLs" table),
// the voicemail page, the call-forwarding base and the service's domain.
std::string voiceWebHost();
std::string voicemailURL();
std::string callForwardingBaseURL();
std::string serviceDomain();

// The reply envelope <response result="n">...</response>: the root
// element and its result (-1 when it names none); none, with the reason,
// for a text that is no XML or whose root is another element.
struct Envelope {
    std::shared_ptr<LKXMLElement> root;
    int result = 0;
};
std::optional<Envelope> parseEnvelope(const std::string& text, std::string* reason);
// The text of a child element; `fallback` when there is none.
std::string childText(const LKXMLElement& element, const std::string& name,
                      const std::string& fallback);

// The voicemail language for a locale's language ("en", "zh_Hant") and
// country ("GB"); the current locale's (LC_ALL, LC_MESSAGES, LANG).
std::string bestLanguageCode(const std::string& language, const std::string& country);
std::string currentLanguageCode();

// An error of the kit's domain with a description (and failure reason).
os::Error makeError(int64_t code, const std::string& description,
                    const std::string& failureReason = "");

}  // namespace zmediavoice

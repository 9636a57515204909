/*
 * Decides where a report may go, which credentials go with it and what is masked in its logs, and
 * carries out the upload. Callers build a request, let addSessionCookies add the Cookie header if
 * the host qualifies, and pass it to send or sendFromScreen. Both of those steps rest on
 * secureHostOf, where an empty host means refusal. A ReportLoad follows each connection and turns
 * its callbacks into a single completion call. Log scrubbing is independent of sending and has to
 * be done by the caller before the body is set.
 */
#include "app/settings/KLSettingsRequests.h"

#include <memory>

#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/webservices/ZMService.h"
#include "app/webservices/ZMSessionLogger.h"
#include "platform/os/Bundle.h"
#include "platform/os/RunLoop.h"
#include "platform/os/URLConnection.h"
#include "platform/ui/BarButtonItem.h"

namespace {

constexpr const char* kMessageKeys[] = {"message", "msg",           "text",
                                        "content", "customMessage", "statusMessage"};

// Tells its completion the outcome of one load.
class ReportLoad : public os::URLConnectionDelegate {
  public:
    explicit ReportLoad(KLSettingsRequests::Completion completion)
        : completion_(std::move(completion)) {}
    void didReceiveResponse(os::URLConnection&, const os::HTTPURLResponse& response) override {
        status_ = response.statusCode();
    }
    void didFinishLoading(os::URLConnection&) override {
        // status_ starts at 0, so a load that finishes without any response also counts as
        // refused.
        if (status_ >= 200 && status_ < 300) {
            finish(std::nullopt);
            return;
        }
        os::Dictionary info{{"status", os::Value(static_cast<int64_t>(status_))}};
        finish(os::Error(KLSettingsRequestsErrorDomain, kKLSettingsRequestsErrorRefused, info));
    }
    void didFailWithError(os::URLConnection&, const os::Error& error) override { finish(error); }
    // The load is kept until it has reported; it is let go on the next turn.
    void keep(std::shared_ptr<os::URLConnection> connection) {
        connection_ = std::move(connection);
    }

  private:
    void finish(const std::optional<os::Error>& failure) {
        // The completion is moved out and the member cleared before the call, so a further
        // callback finds nothing to call and the outcome is told once.
        if (auto completion = std::move(completion_)) {
            completion_ = nullptr;
            completion(failure);
        }
        // This runs inside a callback from the connection. Dropping the last reference here could
        // destroy the connection while its own code is still on the stack, so the release waits
        // for the run loop.
        os::RunLoop::main().performSoon([connection = std::move(connection_)] {});
    }
    std::shared_ptr<os::URLConnection> connection_;
    KLSettingsRequests::Completion completion_;
    int status_ = 0;
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string withoutPort(const std::string& host) {
    // Without a colon, find gives npos and substr returns the whole host.
    return host.substr(0, host.find(':'));
}

void replaceAll(std::string& text, const std::string& secret) {
    // An empty secret would match at every position, and a very short one would mask ordinary text
    // throughout the log; anything under four characters is left alone.
    if (secret.size() < 4) {
        return;
    }
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), kZMSessionLogMask);
        // Steps past the inserted mask, so the search never looks inside it and the loop ends even
        // if the mask contained the secret.
        at += std::string(kZMSessionLogMask).size();
    }
}

// Masks the string value after `"key"` and a colon, wherever it stands.
void maskJSONValues(std::string& text, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    // Restarting at at + 1 moves past this key's opening quote, so the loop advances whether or
    // not a value was masked. With key msg, the text {"msg" : "a\"b"} matches at 1, the value
    // starts at 10 and ends at 14, and its four characters are replaced.
    for (size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        size_t p = at + quoted.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) {
            ++p;
        }
        if (p >= text.size() || text[p] != ':') {
            continue;
        }
        ++p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) {
            ++p;
        }
        if (p >= text.size() || text[p] != '"') {
            continue;
        }
        const size_t start = p + 1;
        size_t end = start;
        while (end < text.size() && text[end] != '"' && text[end] != '\n') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // value. That step can pass the end of the text, hence the min below. A newline also
            // ends the value, which keeps an unclosed string from swallowing the following lines.
            end += text[end] == '\\' ? 2 : 1;
        }
        end = std::min(end, text.size());
        text.replace(start, end - start, kZMSessionLogMask);
    }
}

// Masks the value of `key=` in forms and queries.
void maskFormValues(std::string& text, const std::string& key) {
    const std::string named = key + "=";
    for (size_t at = text.find(named); at != std::string::npos; at = text.find(named, at + 1)) {
        // The key has to start a parameter: at the beginning of the text or after one of these
        // separators. This keeps the key "text" from matching inside "context=".
        if (at > 0 && text[at - 1] != '&' && text[at - 1] != '?' && text[at - 1] != ' ' &&
            text[at - 1] != '\n') {
            continue;
        }
        const size_t start = at + named.size();
        // A value that runs to the end of the text gives npos, which min turns into the text's
        // size.
        const size_t end = std::min(text.find_first_of("& \r\n", start), text.size());
        text.replace(start, end - start, kZMSessionLogMask);
    }
}

}  // namespace

std::string KLSettingsRequests::addressFor(const std::string& defaultAddress) {
    // The default address is itself the lookup key, so changing such a constant also changes which
    // table entry is found.
    return os::Bundle::main().localizedString(defaultAddress, "", "URLs");
}

std::string KLSettingsRequests::secureHostOf(const std::string& address) {
    const std::string scheme = "https://";
    // The match is at position 0 and case-sensitive, so a scheme in capitals is refused.
    if (address.rfind(scheme, 0) != 0) {
        return "";
    }
    const std::string rest = address.substr(scheme.size());
    const std::string host = rest.substr(0, rest.find_first_of("/?#"));
    // An "@" would mean that user information comes first and the real host stands after it, so
    // the part before the slash can't be taken as the host. Blanks and backslashes are refused as
    // well. A port stays: "h:8443/x?y" gives "h:8443".
    if (host.empty() || host.find_first_of("@\\ \t\r\n") != std::string::npos) {
        return "";
    }
    return host;
}

bool KLSettingsRequests::cookiesMayGoTo(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    // The messenger server the session was opened with takes them already.
    if (host == ZMService::defaultServer()) {
        return true;
    }
    const std::string name = withoutPort(host);
    const std::string domain = kKLSessionCookieDomain;
    // The leading dot makes the match fall on a label boundary: a subdomain passes, but a longer
    // name that merely ends in the same letters does not.
    return name == domain || endsWith(name, "." + domain);
}

std::string KLSettingsRequests::sessionCookieHeader() {
    const os::Dictionary& cookies = KLCredentialManagerZelvo::defaultManager()->cookies();
    const std::string z = cookies.stringFor("Z");
    const std::string t = cookies.stringFor("T");
    // The two cookies are used as a pair; if one is missing, no header is made at all.
    if (z.empty() || t.empty()) {
        return "";
    }
    return "Z=" + z + "; T=" + t;
}

void KLSettingsRequests::send(const os::URLRequest& request, Completion completion) {
    if (secureHostOf(request.url()).empty()) {
        auto refused = os::Error(KLSettingsRequestsErrorDomain,
                                 kKLSettingsRequestsErrorInsecureAddress, os::Dictionary());
        // The refusal is told on a later turn, so a caller sees its completion run after send has
        // returned, as it does with a real load.
        os::RunLoop::main().performSoon(
            [completion = std::move(completion), refused] { completion(refused); });
        return;
    }
    os::URLRequest r = request;
    // The request may carry session cookies and a report body, so redirects are limited to the
    // same origin. The settings go on a copy because the caller's request is const.
    r.setRedirectPolicy(os::URLRedirectPolicy::SameOrigin);
    r.setMaximumReplyLength(kZMServiceMaximumReplyLength);
    auto load = std::make_shared<ReportLoad>(std::move(completion));
    load->keep(os::URLConnection::connectionWithRequest(r, load, &os::RunLoop::main()));
}

void KLSettingsRequests::addSessionCookies(os::URLRequest& request) {
    // An address that is not https yields an empty host, which cookiesMayGoTo refuses, so the
    // cookies are not added to a plain request.
    if (!cookiesMayGoTo(secureHostOf(request.url()))) {
        return;
    }
    const std::string cookies = sessionCookieHeader();
    if (!cookies.empty()) {
        request.setValue(cookies, "Cookie");
    }
}

void KLSettingsRequests::sendFromScreen(const os::URLRequest& request,
                                        std::shared_ptr<ui::BarButtonItem> sendButton,
                                        std::weak_ptr<bool> alive, Completion completion) {
    if (sendButton) {
        sendButton->setEnabled(false);
    }
    send(request, [sendButton, alive,
                   completion = std::move(completion)](const std::optional<os::Error>& failure) {
        // Only the token's existence counts, not the bool it points to. If the screen is gone,
        // neither the button nor the completion is touched.
        if (alive.expired()) {
            return;
        }
        // Enabled before the completion runs, since that may close the screen.
        if (sendButton) {
            sendButton->setEnabled(true);
        }
        completion(failure);
    });
}

std::string KLSettingsRequests::scrubbedLog(const std::string& text) {
    // The general masking comes first; the exact current secrets are then replaced wherever they
    // still stand, including places with no recognisable key. A missing crumb becomes an empty
    // string, which replaceAll ignores.
    std::string out = ZMSessionLogger::maskedBody(text);
    auto manager = KLCredentialManagerZelvo::defaultManager();
    for (const char* name : {"Z", "T"}) {
        replaceAll(out, manager->cookies().stringFor(name));
    }
    replaceAll(out, manager->crumb().value_or(""));
    for (const char* key : kMessageKeys) {
        maskJSONValues(out, key);
        maskFormValues(out, key);
    }
    return out;
}

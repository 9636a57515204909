#pragma once
// The requests of the report screens (the abuse report, the problem
// report): where they go, what authenticates them, how they are sent and
// what of the logs they may carry.
//
// A report goes only to an https address with a host of its own (the
// certificate is checked by os::URLConnection); the session cookies go
// only to the messenger server the session belongs to or to a host in the
// cookies' own domain; the crumb travels in the body, never in the address;
// nothing of a report is written to any log. A report's outcome is told to
// its sender: only a 2xx reply counts as received.
//
// Threads: main thread; a report is sent on a worker of os::URLConnection
// and its outcome told on the main run loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/Error.h"
#include "platform/os/URLRequest.h"

namespace ui {
class BarButtonItem;
}  // namespace ui

inline constexpr const char* KLSettingsRequestsErrorDomain = "KLSettingsRequestsErrorDomain";
enum : int {
    // The address is not an https address with a host of its own.
    kKLSettingsRequestsErrorInsecureAddress = -1,
    // The server answered with a status other than 2xx (the status is the
    // error's "status" user-info value).
    kKLSettingsRequestsErrorRefused = -2,
};

// The domain the session cookies belong to.
inline constexpr const char* kKLSessionCookieDomain = "zelvo.com";

class KLSettingsRequests {
  public:
    // Told once: nothing when the server took the report, else the failure.
    using Completion = std::function<void(const std::optional<os::Error>& failure)>;

    // The address the bundle's "URLs" table gives for a default address.
    static std::string addressFor(const std::string& defaultAddress);
    // The host of an https address ("host" or "host:port"); empty when the
    // address is not https or has no host of its own.
    static std::string secureHostOf(const std::string& address);
    // Whether the session cookies may be sent to the host.
    static bool cookiesMayGoTo(const std::string& host);
    // "Z=<z>; T=<t>" of the messenger credential manager; empty while it
    // holds none.
    static std::string sessionCookieHeader();

    // The Cookie header of the session when the cookies may go to the
    // request's host; nothing otherwise.
    static void addSessionCookies(os::URLRequest& request);

    // Sends the request (its address must be https) and tells the outcome.
    static void send(const os::URLRequest& request, Completion completion);
    // The same from a screen: its Send button is off until the outcome,
    // which is told only while `alive` lasts (the screen's own token).
    static void sendFromScreen(const os::URLRequest& request,
                               std::shared_ptr<ui::BarButtonItem> sendButton,
                               std::weak_ptr<bool> alive, Completion completion);

    // The text with the session's secrets and message texts replaced by a
    // mask: what the session log masks (crumbs, session ids, tokens,
    // passwords, cookies, credentials), the current cookies and crumb
    // wherever they stand, and the texts of messages and status messages
    // (JSON and form values named "message", "msg", "text", "content",
    // "customMessage", "statusMessage").
    static std::string scrubbedLog(const std::string& text);
};

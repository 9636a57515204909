#pragma once
// One service of the network stand-in (the web services today; later the
// SIP servers and the media relay). The program makes every registered
// service from the command line (NetworkServices.h), starts them, prints
// where each listens and runs until it is told to stop.
//
// Threads: start() and stop() are called on the program's main thread; a
// service serves on threads of its own until stop() returns.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Clock.h"
#include "tools/network/common/NetworkCertificate.h"
#include "tools/network/common/NetworkLog.h"
#include "tools/network/common/NetworkUsers.h"

namespace network {

class SipPeer;
class WebServer;
class WebServiceRoutes;

// A call the SIP proxy relayed between two users, once it has ended.
struct NetworkCall {
    std::string caller;  // user IDs, as the network keys them
    std::string callee;  // empty for a call the telephone gateway took
    // The number the caller dialled, for a call to a telephone number
    // (one of the callee's numbers); empty for a call to a user.
    std::string number;
    bool video = false;
    os::WallTime started{};
    bool answered = false;
    // From the answer to the end.
    int64_t seconds = 0;
};

// The command line: "--name value" pairs (a name may come more than once).
class NetworkOptions {
  public:
    // False with `error` set for a word that is not "--name value".
    [[nodiscard]] bool parse(const std::vector<std::string>& words, std::string* error);
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    // The last value given for `name`, or `fallback`.
    std::string value(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> values(const std::string& name) const;
    // A port: 0 to 65535 (0: any free port); false for another text.
    [[nodiscard]] bool port(const std::string& name, int* port) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, std::vector<std::string>> values_;
};

// What every service is given.
struct NetworkContext {
    // The program's state folder; a service keeps its own state in a
    // folder of its name inside it.
    std::string stateFolder;
    const NetworkCertificate* certificate = nullptr;
    NetworkLog* log = nullptr;
    // The users given on the command line or in the users file.
    std::vector<NetworkUser> users;
    // The web services' users and sessions, once that service has started
    // (the SIP servers check their logins against them).
    WebServiceRoutes* web = nullptr;
    // The media relay, once that service is made (the SIP servers hand out
    // its tokens): its host and the tokens it accepts.
    struct Relay {
        std::string host;
        std::vector<std::string> tokens;
    };
    std::optional<Relay> relay;
    // The voice services, once that service is made: what the SIP servers
    // tell them of the calls they relay and ask of the users' voice
    // accounts. Called on the SIP servers' thread.
    struct Voice {
        std::function<void(const NetworkCall&)> callEnded;
        // The account information of the billing NOTIFY.
        std::function<std::string(const std::string& user)> accountInformation;
        // The user a telephone number belongs to.
        std::function<std::optional<std::string>(const std::string& number)> numberOwner;
        // The user's balance in hundredths of the account's currency.
        std::function<int64_t(const std::string& user)> balanceCents;
        // The number the user's calls are forwarded to, while they are.
        std::function<std::optional<std::string>(const std::string& user)> forwarding;
    };
    std::optional<Voice> voice;
    // The telephone gateway, once that service is made: the SIP proxy hands
    // it the calls to telephone numbers no user owns.
    SipPeer* gateway = nullptr;
    // Routes that services made before the web services add to the web
    // services' server, which serves them from its start.
    std::vector<std::function<void(WebServer&, WebServiceRoutes&)>> webRoutes;
};

class NetworkService {
  public:
    virtual ~NetworkService() = default;
    // Listens and serves; false with `error` set when it cannot.
    [[nodiscard]] virtual bool start(std::string* error) = 0;
    // Stops serving; the state is on disk once it returns.
    virtual void stop() = 0;
    // One line per place it listens: "<what> <URL or host:port>".
    virtual std::vector<std::string> endpoints() const = 0;
};

// How the program knows a service: its name (also its state folder's name),
// its command-line options (without the leading "--") with their help text,
// and how it is made. The list of them is NetworkServices.h.
struct NetworkServiceEntry {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
    std::function<std::unique_ptr<NetworkService>(const NetworkOptions&, NetworkContext&,
                                                  std::string* error)>
        make;
};

// Compares two secrets in time that depends on their length only.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace network

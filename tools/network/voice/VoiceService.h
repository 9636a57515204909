#pragma once
// The voice services of the network stand-in as a service of the program:
// the features feed, the call log, voicemail and call forwarding
// (VoiceRoutes.h) on the web services' HTTPS server, and the users' voice
// accounts (VoiceStore.h, "<state folder>/voice"), which give the SIP
// servers the account information of the billing NOTIFY, the owners of
// telephone numbers and the numbers users forward their calls to, and keep
// the log of the calls the SIP proxy relays.
// It is made before the web services and the SIP servers, which find it in
// the context.
//
// Options: --phone-calling on|off (the features feed's telephone calling),
// --voice-number ID:NUMBER (a Nearline number of the user; more than once
// for more), --voice-balance ID:AMOUNT (the user's Farline balance, such
// as 12.50).
//
// Threads: start() and stop() on the program's thread; the routes and the
// SIP servers' calls on theirs.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/network/common/NetworkService.h"

namespace network {

class VoiceRoutes;
class VoiceStore;

class VoiceService : public NetworkService {
  public:
    static NetworkServiceEntry entry();

    struct Settings {
        // Telephone calling in the features feed; none keeps the stored choice.
        std::optional<bool> phoneCalling;
        std::vector<std::pair<std::string, std::string>> numbers;  // user, number
        std::vector<std::pair<std::string, int64_t>> balances;     // user, cents
    };

    // Puts its routes and its hooks into the context.
    VoiceService(NetworkContext& context, Settings settings);
    ~VoiceService() override;

    [[nodiscard]] bool start(std::string* error) override;
    void stop() override;
    // Served on the web services' port: no endpoint of its own.
    std::vector<std::string> endpoints() const override { return {}; }

    VoiceStore* store() { return store_.get(); }
    VoiceRoutes* routes() { return routes_.get(); }

  private:
    NetworkContext& context_;
    Settings settings_;
    std::unique_ptr<VoiceStore> store_;
    std::unique_ptr<VoiceRoutes> routes_;
};

}  // namespace network

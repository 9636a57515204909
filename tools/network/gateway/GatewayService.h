#pragma once
// The telephone gateway (TelephoneGateway.h) as a service of the network
// stand-in: made before the SIP servers, which find it in the context and
// hand it the calls to telephone numbers; the voice services give it the
// callers' balances, the media relay its host and token.
//
// Options: --gateway-prompt PATH (the prompt, a WAV file of 16-bit PCM;
// the one made by scripts/make-sounds when not given), --gateway-rate
// AMOUNT (the price of a minute, such as 0.02).
//
// Threads: start() and stop() on the program's thread; the gateway works
// on the SIP servers' thread.

#include <memory>
#include <string>
#include <vector>

#include "tools/network/common/NetworkService.h"

namespace network {

class TelephoneGateway;
struct GatewaySettings;

class GatewayService : public NetworkService {
  public:
    static NetworkServiceEntry entry();
    // The prompt made with the sources.
    static std::string defaultPrompt();

    // Puts the gateway into the context.
    GatewayService(NetworkContext& context, const GatewaySettings& settings);
    ~GatewayService() override;

    // Checks that the prompt reads as a sound.
    [[nodiscard]] bool start(std::string* error) override;
    void stop() override {}
    std::vector<std::string> endpoints() const override { return {}; }

    TelephoneGateway& gateway() { return *gateway_; }

  private:
    std::string prompt_;
    std::unique_ptr<TelephoneGateway> gateway_;
};

}  // namespace network

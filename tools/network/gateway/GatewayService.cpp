/*
 * Turns the gateway's command-line options into settings and puts a TelephoneGateway into the
 * shared network context. The factory in entry() checks the amounts first and makes no service
 * when one does not read. The constructor then builds the gateway with the context's balance
 * lookup and leaves a plain pointer to it in the context, while the service keeps ownership.
 * start() only tests the prompt file.
 */
#include "tools/network/gateway/GatewayService.h"

#include <charconv>

#include "platform/media/Wav.h"
#include "tools/network/gateway/TelephoneGateway.h"

namespace network {

namespace {

// "0.02" or "1.5": hundredths; -1 for another text.
int64_t cents(const std::string& text) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // At most six digits before the point keep std::stoll from overflowing and throwing. digits()
    // accepts an empty text, so a missing whole part (".5") and a bare point ("1.") need their own
    // tests.
    if (whole.empty() || whole.size() > 6 || part.size() > 2 || !digits(whole) || !digits(part) ||
        (dot != std::string::npos && part.empty())) {
        return -1;
    }
    // A single decimal counts tenths: "1.5" gives 1 * 100 + 5 * 10 = 150, while "0.02" gives 0 + 2
    // = 2.
    return std::stoll(whole) * 100 +
           (part.empty() ? 0 : std::stoll(part) * (part.size() == 1 ? 10 : 1));
}

// A count from 1 to 1000; 0 for another text.
size_t count(const std::string& text) {
    size_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must take up the whole text: "12x" gives 0, as do an empty text and a number too
    // large for size_t.
    return error == std::errc() && end == text.data() + text.size() && n <= 1000 ? n : 0;
}

}  // namespace

NetworkServiceEntry GatewayService::entry() {
    return {"gateway",
            {{"gateway-prompt", "the telephone gateway's prompt (a WAV file of 16-bit PCM)"},
             {"gateway-rate", "the price of a minute of a telephone call (such as 0.02)"},
             {"gateway-lines-per-caller",
              "the telephone lines one caller may hold at once (default 2)"}},
            [](const NetworkOptions& options, NetworkContext& context,
               std::string* error) -> std::unique_ptr<NetworkService> {
                GatewaySettings settings;
                settings.promptFile = options.value("gateway-prompt", defaultPrompt());
                if (options.has("gateway-rate")) {
                    settings.centsPerMinute = cents(options.value("gateway-rate"));
                    if (settings.centsPerMinute <= 0) {
                        *error = "--gateway-rate takes an amount above 0, such as 0.02";
                        return nullptr;
                    }
                }
                if (options.has("gateway-lines-per-caller")) {
                    settings.maxCallsPerCaller = count(options.value("gateway-lines-per-caller"));
                    if (settings.maxCallsPerCaller == 0) {
                        *error = "--gateway-lines-per-caller takes a count from 1 to 1000";
                        return nullptr;
                    }
                }
                if (context.relay) {
                    settings.media.relayHost = context.relay->host;
                    if (!context.relay->tokens.empty()) {
                        settings.media.relayToken = context.relay->tokens.front();
                    }
                }
                return std::make_unique<GatewayService>(context, settings);
            }};
}

std::string GatewayService::defaultPrompt() {
    return ZELVO_GATEWAY_PROMPT;
}

GatewayService::GatewayService(NetworkContext& context, const GatewaySettings& settings)
    : prompt_(settings.promptFile) {
    GatewayAccounts accounts;
    // Without voice services the balance lookup stays empty; the gateway then takes every balance
    // as 0 and refuses the call.
    if (context.voice) {
        accounts.balanceCents = context.voice->balanceCents;
    }
    gateway_ = std::make_unique<TelephoneGateway>(settings, std::move(accounts), context.log);
    context.gateway = gateway_.get();
}

GatewayService::~GatewayService() = default;

bool GatewayService::start(std::string* error) {
    // The sound is read only as a test and then dropped. Otherwise a bad file would show only
    // after a call was answered, when startPrompt() fails and the gateway hangs up.
    if (!media::readWav(prompt_)) {
        *error = prompt_ + " is not a WAV file of 16-bit PCM";
        return false;
    }
    return true;
}

}  // namespace network

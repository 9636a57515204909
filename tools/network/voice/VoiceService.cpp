/*
 * Turns the voice options of the command line into Settings and links a VoiceStore to the rest of
 * the program through NetworkContext. The factory in entry() refuses malformed options before a
 * service exists. The constructor only installs hooks and a route callback, and start() then opens
 * the store and writes the settings into it. The hooks look at store_ and routes_ each time they
 * are called, so until those exist they give empty answers. The route callback uses store_
 * directly, so start() has to succeed before the web server runs it.
 */
#include "tools/network/voice/VoiceService.h"

#include "platform/os/Files.h"
#include "tools/network/voice/VoiceRoutes.h"
#include "tools/network/voice/VoiceStore.h"
#include "tools/network/web/WebServiceModel.h"

namespace network {

namespace {

// "ID:VALUE" split at its first colon; false when either side is empty.
bool splitPair(const std::string& text, std::string* id, std::string* value) {
    const size_t colon = text.find(':');
    // Later colons belong to the value: "a:b:c" gives "a" and "b:c". On false neither output has
    // been touched.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    *id = model::normalizedUserID(text.substr(0, colon));
    *value = text.substr(colon + 1);
    return true;
}

// "12", "12.5" or "12.50": hundredths.
std::optional<int64_t> cents(const std::string& text) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    // The test for npos matters: npos + 1 wraps round to 0, and "12" would then come back as its
    // own fraction.
    const std::string part = dot == std::string::npos ? "" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    // An empty string passes digits(), hence the separate tests that refuse ".5" and "12.". A sign
    // is no digit, so amounts are never negative, and nine digits at most keep stoll and the
    // multiplication far from overflow.
    if (whole.empty() || whole.size() > 9 || part.size() > 2 || !digits(whole) || !digits(part) ||
        (dot != std::string::npos && part.empty())) {
        return std::nullopt;
    }
    // A single decimal counts tenths: "12.5" is 1200 + 5 * 10 = 1250, while "12.05" is 1200 + 5 =
    // 1205.
    return std::stoll(whole) * 100 +
           (part.empty() ? 0 : std::stoll(part) * (part.size() == 1 ? 10 : 1));
}

}  // namespace

NetworkServiceEntry VoiceService::entry() {
    return {"voice",
            {{"phone-calling", "telephone calling in the features feed: on or off"},
             {"voice-number", "ID:NUMBER, a telephone number of the user's"},
             {"voice-balance", "ID:AMOUNT, the user's balance (such as 12.50)"}},
            [](const NetworkOptions& options, NetworkContext& context,
               std::string* error) -> std::unique_ptr<NetworkService> {
                Settings settings;
                if (options.has("phone-calling")) {
                    const std::string on = options.value("phone-calling");
                    if (on != "on" && on != "off") {
                        *error = "--phone-calling takes on or off";
                        return nullptr;
                    }
                    settings.phoneCalling = on == "on";
                }
                for (const auto& text : options.values("voice-number")) {
                    std::string user;
                    std::string number;
                    // splitPair() runs first, so the tests after it see a filled number.
                    if (!splitPair(text, &user, &number) || number.size() > 16 ||
                        number.find_first_not_of("+0123456789") != std::string::npos) {
                        *error = "--voice-number takes ID:NUMBER";
                        return nullptr;
                    }
                    settings.numbers.emplace_back(user, number);
                }
                for (const auto& text : options.values("voice-balance")) {
                    std::string user;
                    std::string amount;
                    // A malformed pair and a malformed amount both end as nullopt and share one
                    // message.
                    const auto value =
                        splitPair(text, &user, &amount) ? cents(amount) : std::nullopt;
                    if (!value) {
                        *error = "--voice-balance takes ID:AMOUNT";
                        return nullptr;
                    }
                    settings.balances.emplace_back(user, *value);
                }
                return std::make_unique<VoiceService>(context, std::move(settings));
            }};
}

VoiceService::VoiceService(NetworkContext& context, Settings settings)
    : context_(context), settings_(std::move(settings)) {
    NetworkContext::Voice voice;
    // The hooks capture this and stay in the context, so the service must outlive their last use.
    // A failed write is only noted in the log, since this hook returns nothing to its caller.
    voice.callEnded = [this](const NetworkCall& call) {
        if (store_ && !store_->recordCall(call) && context_.log) {
            context_.log->note("voice", "a call could not be written to the call log");
        }
    };
    voice.accountInformation = [this](const std::string& user) {
        return routes_ ? routes_->accountInformation(user) : std::string();
    };
    voice.numberOwner = [this](const std::string& number) -> std::optional<std::string> {
        return store_ ? store_->numberOwner(number) : std::nullopt;
    };
    voice.forwarding = [this](const std::string& user) -> std::optional<std::string> {
        return store_ ? store_->forwardedTo(user) : std::nullopt;
    };
    voice.balanceCents = [this](const std::string& user) -> int64_t {
        // account() makes a missing account, so a user nobody has set up reads as 0.
        return store_ ? store_->account(user).balanceCents : 0;
    };
    context_.voice = std::move(voice);
    context_.webRoutes.push_back([this](WebServer& server, WebServiceRoutes& web) {
        // The routes are built on *store_. Members are destroyed in reverse order of declaration,
        // so routes_ goes before store_.
        routes_ = std::make_unique<VoiceRoutes>(*store_, web, context_.log);
        for (auto& route : routes_->routes()) {
            server.add(std::move(route));
        }
    });
}

VoiceService::~VoiceService() {
    stop();
}

bool VoiceService::start(std::string* error) {
    store_ = VoiceStore::open(os::joinPath(context_.stateFolder, "voice"), error);
    if (!store_) {
        return false;
    }
    // Without the option nothing is written, and that counts as success.
    bool written = !settings_.phoneCalling || store_->setPhoneCalling(*settings_.phoneCalling);
    for (const auto& [user, number] : settings_.numbers) {
        // The call stands left of && so that the remaining settings are still tried after a
        // failure. Entries go in by option order: for a repeated number or balance the last one
        // wins.
        written = store_->addNumber(user, number) && written;
    }
    for (const auto& [user, value] : settings_.balances) {
        written = store_->setBalance(user, value) && written;
    }
    if (!written) {
        *error = "the voice accounts cannot be written";
    }
    return written;
}

// The store stays open until the service is destroyed, so the hooks still answer after this.
void VoiceService::stop() {}

}  // namespace network

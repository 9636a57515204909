#include "app/shell/KLZMSGURLHandler.h"

#include <algorithm>
#include <array>

#include "app/model/KLIdentityFactory.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/controllers/KLChatController.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/os/Bundle.h"
#include "platform/os/CharacterSet.h"
#include "platform/os/RunLoop.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/Strings.h"

namespace {

constexpr std::array<const char*, 2> kSchemes = {"zmsgr", "xx-zmsgr"};
constexpr std::array<const char*, 7> kKnownNetworks = {
    kKLIdentityZIMNetworkSpecifierZelvo, kKLIdentityZIMNetworkSpecifierAIM,
    kKLIdentityZIMNetworkSpecifierMSN,   kKLIdentityZIMNetworkSpecifierJabber,
    kKLIdentityZIMNetworkSpecifierICQ,   kKLIdentityZIMNetworkSpecifierLotus,
    kKLIdentityZIMNetworkSpecifierLCS};
// The characters that take a URL or its arguments apart.
constexpr std::string_view kDelimiters = "&=?#%<>\"\\/";

os::SharedInstance<KLZMSGURLHandler>& urlHandlerInstance() {
    static os::SharedInstance<KLZMSGURLHandler> h;
    return h;
}

// "+" is a blank, then the percent escapes; none for a broken escape.
std::optional<std::string> decoded(std::string text) {
    std::replace(text.begin(), text.end(), '+', ' ');
    return os::replacingPercentEscapes(text);
}

bool isControl(char32_t c, bool lineEndsAllowed) {
    if (lineEndsAllowed && (c == '\n' || c == '\t')) {
        return false;
    }
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

bool isText(const std::string& text, size_t maximum, bool lineEndsAllowed) {
    if (text.size() > maximum || !os::isValidUTF8(text)) {
        return false;
    }
    const auto points = os::utf8ToCodePoints(text);
    return std::none_of(points.begin(), points.end(),
                        [&](char32_t c) { return isControl(c, lineEndsAllowed); });
}

bool isID(const std::string& id, size_t maximum) {
    if (!isText(id, maximum, false) || id.find_first_of(kDelimiters) != std::string::npos) {
        return false;
    }
    return os::trimmingCharacters(id, os::CharacterSet::whitespaceAndNewlines()) == id;
}

bool isZelvoOrMSN(const std::string& network) {
    return network == kKLIdentityZIMNetworkSpecifierZelvo ||
           network == kKLIdentityZIMNetworkSpecifierMSN;
}

// Written with a telephone number's characters only (a number, or no
// identity at all).
bool isPhoneNumber(const std::string& id) {
    return os::trimmingCharacters(id, KLIdentityTelephone::validPhoneNumberCharacters()).empty();
}

}  // namespace

// Every command word the router knows: what it does, the arguments it
// reads, and whether a command from outside asks the user first.
struct KLZMSGURLHandler::CommandEntry {
    const char* word;
    Effect effect;
    // The ID and the text of a conversation command.
    const char* idKey;
    const char* textKey;
    bool asksWhenFromOutside;
};

const KLZMSGURLHandler::CommandEntry& KLZMSGURLHandler::entryFor(const std::string& command) {
    static const CommandEntry kCommands[] = {
        {"sendim", Effect::Conversation, "default", "m", true},
        {"im", Effect::Conversation, "to", "msg", true},
        {"customstatus", Effect::Status, "", "default", false},
        // The remaining known words, and any other, do nothing.
        {"register", Effect::Nothing, "", "", false},
        {"sendfile", Effect::Nothing, "", "", false},
        {"addfriend", Effect::Nothing, "", "", false},
    };
    static const CommandEntry kNothing = {"", Effect::Nothing, "", "", false};
    for (const auto& entry : kCommands) {
        if (command == entry.word) {
            return entry;
        }
    }
    return kNothing;
}

std::string KLZMSGURLCommand::argument(const std::string& key) const {
    if (key == "default") {
        return defaultValue.value_or("");
    }
    if (key == "defaultRaw") {
        return defaultRaw.value_or("");
    }
    auto it = arguments.find(key);
    return it == arguments.end() ? "" : it->second;
}

std::shared_ptr<KLZMSGURLHandler> KLZMSGURLHandler::sharedHandler() {
    return urlHandlerInstance().get();
}

void KLZMSGURLHandler::dispose() {
    urlHandlerInstance().dispose();
}

KLZMSGURLHandler::KLZMSGURLHandler() : KLZMSGURLHandler(Settings{}) {}

KLZMSGURLHandler::KLZMSGURLHandler(Settings settings) : settings_(std::move(settings)) {
    auto& center = os::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(
        KLCredentialManagerLoginSuccess, nullptr, [this](const os::Notification& n) {
            // Only the messenger credential manager's sign-ins count.
            if (n.object && n.object.get() == KLCredentialManagerZelvo::defaultManager().get()) {
                authenticationSuccessZelvo();
            }
        }));
    tokens_.push_back(
        center.addObserver(KLConnectorIMZelvoDisconnectedNotification, nullptr,
                           [this](const os::Notification&) { connectorIMZelvoDisconnected(); }));
}

KLZMSGURLHandler::~KLZMSGURLHandler() = default;

std::optional<KLZMSGURLCommand> KLZMSGURLHandler::parseURL(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const std::string scheme = url.substr(0, colon);
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
        return std::nullopt;
    }
    const std::string rest = url.substr(colon + 1);
    const auto question = rest.find('?');
    if (rest.empty() || question == std::string::npos ||
        rest.find('?', question + 1) != std::string::npos) {
        return std::nullopt;
    }
    KLZMSGURLCommand command;
    command.command = os::asciiLowercase(rest.substr(0, question));
    const std::string items = rest.substr(question + 1);
    size_t start = 0;
    while (start <= items.size()) {
        size_t end = items.find('&', start);
        if (end == std::string::npos) {
            end = items.size();
        }
        const std::string item = items.substr(start, end - start);
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            auto value = decoded(item);
            if (!value) {
                return std::nullopt;
            }
            command.defaultRaw = item;
            command.defaultValue = std::move(value);
        } else {
            auto value = decoded(item.substr(equals + 1));
            if (!value) {
                return std::nullopt;
            }
            command.arguments[item.substr(0, equals)] = std::move(*value);
        }
        start = end + 1;
    }
    return command;
}

std::string KLZMSGURLHandler::networkForCommand(const KLZMSGURLCommand& command) const {
    const std::string given = command.argument("n");
    if (!given.empty()) {
        return given;
    }
    // Without a bare argument, the ID the command reads is looked at.
    const auto& entry = entryFor(command.command);
    const std::string id = command.defaultRaw ? *command.defaultRaw
                           : *entry.idKey     ? command.argument(entry.idKey)
                                              : "";
    const auto at = id.find('@');
    if (at == std::string::npos) {
        return kKLIdentityZIMNetworkSpecifierZelvo;
    }
    const std::string domain = id.substr(at + 1);
    const auto& domains = settings_.zelvoMailDomains;
    return std::find(domains.begin(), domains.end(), domain) != domains.end()
               ? kKLIdentityZIMNetworkSpecifierZelvo
               : kKLIdentityZIMNetworkSpecifierMSN;
}

std::string KLZMSGURLHandler::sendIMURL(const std::string& userID, const std::string& text) {
    // "+" would decode to a blank, "&" and "=" would add arguments.
    constexpr std::string_view kArgumentDelimiters = "&=+?/:;,@$!'()*";
    std::string url = "xx-zmsgr:sendim?" + os::addingPercentEscapes(userID, kArgumentDelimiters);
    if (!text.empty()) {
        url += "&m=" + os::addingPercentEscapes(text, kArgumentDelimiters);
    }
    return url;
}

bool KLZMSGURLHandler::argumentsPass(const CommandEntry& entry, const KLZMSGURLCommand& command,
                                     const std::string& network) const {
    switch (entry.effect) {
        case Effect::Conversation: {
            if (std::find(kKnownNetworks.begin(), kKnownNetworks.end(), network) ==
                kKnownNetworks.end()) {
                return false;
            }
            const std::string id = command.argument(entry.idKey);
            const bool idPasses = id.empty() || isID(id, settings_.maximumIDLength) ||
                                  (isZelvoOrMSN(network) && isPhoneNumber(id));
            return idPasses &&
                   isText(command.argument(entry.textKey), settings_.maximumTextLength, true);
        }
        case Effect::Status:
            return isText(command.argument(entry.textKey), settings_.maximumTextLength, false);
        case Effect::Nothing:
            return true;
    }
    return false;
}

bool KLZMSGURLHandler::handleURL(const std::string& url, KLURLOrigin origin) {
    auto command = parseURL(url);
    if (!command) {
        return false;
    }
    const CommandEntry& entry = entryFor(command->command);
    const std::string network = networkForCommand(*command);
    if (!argumentsPass(entry, *command, network)) {
        return false;
    }
    const bool asks = origin == KLURLOrigin::Outside && entry.asksWhenFromOutside &&
                      !command->argument(entry.idKey).empty();
    if (!asks) {
        run(url, *command, network);
        return true;
    }
    auto s = screens();
    if (!s) {
        return true;  // nobody to ask: nothing runs
    }
    std::weak_ptr<bool> alive = alive_;
    s->confirm(os::localized("Open Conversation"), confirmationMessage(*command),
               [this, alive, url, command = *command, network](bool agreed) {
                   if (agreed && !alive.expired()) {
                       run(url, command, network);
                   }
               });
    return true;
}

std::string KLZMSGURLHandler::confirmationMessage(const KLZMSGURLCommand& command) const {
    const auto& entry = entryFor(command.command);
    std::string message = os::localized("Another program asks to open a conversation with") + " " +
                          command.argument(entry.idKey);
    const std::string text = command.argument(entry.textKey);
    if (!text.empty()) {
        message += " " + os::localized("with this text:") + " \"" + text + "\"";
    }
    return message;
}

void KLZMSGURLHandler::run(const std::string& url, const KLZMSGURLCommand& command,
                           const std::string& network) {
    if (isZelvoOrMSN(network)) {
        auto manager = KLCredentialManagerZelvo::defaultManager();
        pendingURLsOwner_ = manager->userName();
        if (manager->state() != kKLCredentialManagerStateLoggedIn) {
            auto& kept = pendingURLs_[kKLIdentityZIMNetworkSpecifierZelvo];
            if (kept.size() < settings_.maximumPendingURLs) {
                kept.push_back(url);
            }
        }
    }
    switch (entryFor(command.command).effect) {
        case Effect::Conversation:
            openConversation(command, network);
            break;
        case Effect::Status:
            showStatus(command);
            break;
        case Effect::Nothing:
            break;
    }
}

void KLZMSGURLHandler::openConversation(const KLZMSGURLCommand& command,
                                        const std::string& network) {
    const auto& entry = entryFor(command.command);
    const std::string id = command.argument(entry.idKey);
    if (id.empty()) {
        return;
    }
    std::shared_ptr<KLIdentity> identity;
    if (isZelvoOrMSN(network) && isPhoneNumber(id)) {
        identity = KLIdentityTelephone::identityWithIdentifier(id);
    } else {
        identity = KLIdentityFactory::imIdentityWithIdentifier(id, network);
    }
    if (!identity) {
        return;
    }
    KLIdentitySet participants;
    participants.insert(identity);
    KLChatController::sharedController()->chatAsIdentity(nullptr, participants, true, true, false);
    const std::string text = command.argument(entry.textKey);
    if (!text.empty()) {
        if (auto s = screens()) {
            s->setConversationText(text);
        }
    }
}

void KLZMSGURLHandler::showStatus(const KLZMSGURLCommand& command) {
    const std::string text = command.argument("default");
    auto s = screens();
    if (text.empty() || !s) {
        return;
    }
    if (s->selectedTabIndex() > 1) {
        s->selectTab(0);
    }
    std::weak_ptr<KLZMSGURLHandlerScreens> weak = s;
    os::RunLoop::main().performSoon([weak, text] {
        if (auto screens = weak.lock()) {
            screens->setStatusMessageText(text);
        }
    });
}

void KLZMSGURLHandler::authenticationSuccessZelvo() {
    auto it = pendingURLs_.find(kKLIdentityZIMNetworkSpecifierZelvo);
    if (it == pendingURLs_.end()) {
        return;
    }
    const std::string signedIn = KLCredentialManagerZelvo::defaultManager()->userName();
    if (pendingURLsOwner_ != signedIn) {
        it->second.clear();
        return;
    }
    // Everything kept was built here or agreed to by the user.
    const std::vector<std::string> urls = std::move(it->second);
    pendingURLs_.erase(it);
    for (const auto& url : urls) {
        handleURL(url, KLURLOrigin::Application);
    }
}

void KLZMSGURLHandler::connectorIMZelvoDisconnected() {
    pendingURLs_.clear();
}

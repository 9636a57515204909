/*
 * Keeps the voice account's values and tells observers when they change. Balance, status and
 * numbers come from the XML passed to updateWithAccountInformation; voicemail and forwarding come
 * from the two loaders by way of notifications. Requests to change a setting therefore store
 * nothing here: they go to a loader, and the value changes once its notification arrives. Errors
 * take the same route to the delegate, tagged with a context that attemptRecoveryFromError later
 * uses to choose the loader to reload.
 */
#include "app/mediakit/ZMediaAccount.h"

#include <langinfo.h>
#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/mediakit/ZMediaConfigurationLoaders.h"
#include "loomkit/xml/LKXMLDocument.h"
#include "loomkit/xml/LKXMLElement.h"
#include "loomkit/xml/LKXMLReader.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"

namespace {

// Posted by the media controller after each successful media login.
constexpr const char* kMediaLoginSuccessful = "ZMedia Login Was Successful";

// The account as an error's recovery attempter, without keeping it alive.
class RecoveryAttempter : public os::Object {
  public:
    explicit RecoveryAttempter(std::weak_ptr<const os::Object> account)
        : account_(std::move(account)) {}
    std::string description() const override { return "ZMediaAccount"; }

  private:
    std::weak_ptr<const os::Object> account_;
};

// Strips characters of the set from both ends only; inner ones stay. Once a first character to
// keep is found, the search from the end must find one too, so the length cannot underflow.
std::string trimmed(const std::string& text, const char* set) {
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// Accepts only a text that is a finite number as a whole: " 12.50 " gives 12.5, while "12.5x"
// stops strtod early and "1e999" overflows to infinity, so both give nothing. Texts over 32
// characters after trimming are refused.
std::optional<double> number(const std::string& text) {
    const std::string t = trimmed(text, " \t\r\n");
    if (t.empty() || t.size() > 32) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::shared_ptr<LKXMLElement> firstChildElement(const LKXMLElement& e) {
    const auto children = e.childElements();
    return children.empty() ? nullptr : children.front();
}

}  // namespace

ZMediaAccount::ZMediaAccount(ZMediaVoiceCredentialSource credentials)
    : credentials_(std::move(credentials)), currencySymbol_(localeCurrencySymbol()) {
    auto& center = os::NotificationCenter::defaultCenter();
    // The observers capture a plain this, so none may run once the account is gone. Their tokens
    // are kept in observers_, the last member declared and so the first destroyed.
    observers_.push_back(center.addObserver(
        kMediaLoginSuccessful, nullptr, [this](const os::Notification&) { refreshSettings(); }));
    observers_.push_back(center.addObserver(
        kZMCallForwardingChangedNotification, nullptr,
        [this](const os::Notification& n) { setCallForwardingInfo(n.userInfo); }));
    observers_.push_back(center.addObserver(
        kZMVoicemailConfigChangedNotification, nullptr, [this](const os::Notification& n) {
            // A missing or non-array list counts as empty and clears the earlier choices.
            const os::Value* list = n.userInfo.get("emailAddresses");
            setVoicemailInfo(list && list->isArray() ? *list->getArray() : os::Array{});
        }));
    // An error goes to the delegate with the context of the setting that
    // failed, so that the delegate knows which one to show afresh.
    const std::pair<const char*, const char*> errors[] = {
        {kZMCallForwardingErrorNotification, kCallForwardingInfoErrorContext},
        {kZMVoicemailConfigErrorNotification, kVoicemailInfoErrorContext}};
    for (const auto& [name, context] : errors) {
        // The init capture copies the pointer, since a structured binding cannot be captured
        // directly before C++20. It points to a string constant and so outlives the local array.
        observers_.push_back(
            center.addObserver(name, nullptr, [this, context = context](const os::Notification& n) {
                std::optional<os::Error> error = errorOfNotification(n.userInfo);
                if (!error || !delegate_) {
                    return;
                }
                if (!error->userInfo().contains(kZMediaVoiceErrorContextKey)) {
                    error->userInfo()[kZMediaVoiceErrorContextKey] = context;
                }
                delegate_->mediaAccountDidFailUpdatingWithError(*error);
            }));
    }
}

// Defined here, where both loader types are complete; the header only declares them, and
// unique_ptr needs the full type to delete its object.
ZMediaAccount::~ZMediaAccount() = default;

std::string ZMediaAccount::localeCurrencySymbol() {
    std::string symbol;
    // A separate locale object reads the environment's monetary settings without changing the
    // locale of the process.
    if (locale_t l = newlocale(LC_MONETARY_MASK, "", static_cast<locale_t>(nullptr))) {
        // "-$", "+kr" or ".€": the position, then the symbol.
        const std::string text = nl_langinfo_l(CRNCYSTR, l);
        // The first byte is the position mark, so "-$" gives "$"; a mark alone gives no symbol and
        // leads to the fallback. The text was copied into a string, so it stays valid after
        // freelocale.
        symbol = text.size() > 1 ? text.substr(1) : "";
        freelocale(l);
    }
    return symbol.empty() ? "$" : symbol;
}

std::optional<ZMediaAccountInformation> ZMediaAccount::parseAccountInformation(
    const std::string& xml) {
    os::Error error;
    const auto document = LKXMLReader::parseXMLString(xml, &error);
    if (!document || !document->rootElement()) {
        return std::nullopt;
    }
    ZMediaAccountInformation info;
    for (const auto& child : document->rootElement()->childElements()) {
        const std::string name = child->name();
        if (name == "account") {
            const std::string text = child->stringValue();
            if (!text.empty()) {
                // Only the first letter counts, and only as a capital: "Active" gives 0, any other
                // non-empty text gives 1. An empty element leaves the status unset, so the earlier
                // one is kept.
                info.status = text[0] == 'A' ? 0 : 1;
            }
        } else if (name == "farline") {
            // The currency is the first element inside the first child, and the amount is the node
            // right after it: "$" followed by "12.50" gives the symbol "$" and the balance 12.5.
            const auto outer = firstChildElement(*child);
            const auto currency = outer ? firstChildElement(*outer) : nullptr;
            const auto amount = currency ? currency->nextSibling() : nullptr;
            const auto balance = amount ? number(amount->stringValue()) : std::nullopt;
            // Symbol and balance are set together or not at all; updateWithAccountInformation
            // relies on this when it reads the symbol after testing only the balance.
            if (currency && balance) {
                info.currencySymbol = currency->stringValue();
                info.balance = *balance;
            }
        } else if (name == "nearline") {
            std::vector<std::string> numbers;
            const auto outer = firstChildElement(*child);
            // The cast gives both branches the node type, as the walk goes on over sibling nodes,
            // not just elements. Nodes whose text is empty after trimming are dropped.
            for (auto n = outer ? std::static_pointer_cast<LKXMLNode>(firstChildElement(*outer))
                                : nullptr;
                 n; n = n->nextSibling()) {
                const std::string text = trimmed(n->stringValue(), " \t\r\n()-");
                if (!text.empty()) {
                    numbers.push_back(text);
                }
            }
            // Set even when no number was found, so a nearline element without numbers clears the
            // earlier list, while a document without the element keeps it.
            info.phoneNumbers = std::move(numbers);
        }
    }
    return info;
}

void ZMediaAccount::updateWithAccountInformation(const std::string& xml) {
    os::log("ZMediaKit: account information of " + std::to_string(xml.size()) + " bytes");
    state_ = 1;
    const auto info = parseAccountInformation(xml);
    if (info) {
        if (info->status) {
            status_ = *info->status;
            didChangeValue("accountStatus");
        }
        if (info->balance) {
            currencySymbol_ = *info->currencySymbol;
            balance_ = *info->balance;
        }
        if (info->phoneNumbers) {
            phoneNumbers_ = *info->phoneNumbers;
            didChangeValue("phoneNumbers");
        }
    }
    // Sent even when the parse failed, because the state alone changes the text: a first report
    // without a balance turns "-.--" into a zero amount.
    didChangeValue("balanceString");
}

void ZMediaAccount::refreshSettings() {
    voicemailLoader().refreshSettingsFromServer();
    callForwardingLoader().refreshSettingsFromServer();
}

// Both loaders are made on first use. invalidate() destroys them, so a returned reference must not
// be kept across it; the next call makes a new one.
ZMediaVoicemailConfigurationLoader& ZMediaAccount::voicemailLoader() {
    if (!voicemailLoader_) {
        voicemailLoader_ = std::make_unique<ZMediaVoicemailConfigurationLoader>(credentials_);
    }
    return *voicemailLoader_;
}

ZMediaCallForwardingConfigurationLoader& ZMediaAccount::callForwardingLoader() {
    if (!callForwardingLoader_) {
        callForwardingLoader_ =
            std::make_unique<ZMediaCallForwardingConfigurationLoader>(credentials_);
    }
    return *callForwardingLoader_;
}

void ZMediaAccount::setVoicemailEmail(const std::string& email) {
    voicemailLoader().setSelectedEmailAddress(email, "");
}

void ZMediaAccount::setForwardIncomingCalls(bool on, const std::string& number) {
    if (on == forwardIncomingCalls_ && number == callForwardingNumber_.value_or("")) {
        return;
    }
    // Switching off sends an empty number, whatever the caller passed. The fields keep their old
    // values until the changed notification reaches setCallForwardingInfo.
    callForwardingLoader().saveCallForwardingFlag(on, on ? number : "");
}

os::Dictionary ZMediaAccount::callForwardingInfo() const {
    os::Dictionary info{{kCallForwardingInfoFlagKey, forwardIncomingCalls_}};
    // The number is given out only while forwarding is on, though callForwardingNumber() still
    // returns the remembered one when it is off.
    if (forwardIncomingCalls_ && callForwardingNumber_) {
        info[kCallForwardingInfoNumberKey] = *callForwardingNumber_;
    }
    return info;
}

void ZMediaAccount::setCallForwardingInfo(const os::Dictionary& info) {
    const os::Value* number = info.get(kCallForwardingInfoNumberKey);
    // A dictionary without a number keeps the last known one, while a missing flag means off.
    if (number && number->isString()) {
        callForwardingNumber_ = *number->getString();
    }
    forwardIncomingCalls_ = info.boolFor(kCallForwardingInfoFlagKey, false);
    didChangeValue("callForwardingInfo");
}

void ZMediaAccount::setVoicemailInfo(os::Array info) {
    voicemailInfo_ = std::move(info);
    didChangeValue("voicemailInfo");
}

std::string ZMediaAccount::balanceString() const {
    if (state_ != 1) {
        return "-.--";
    }
    char text[64];
    // The sign goes before the symbol, so the amount is printed without its own: -3.5 with "$"
    // gives "-$3.50". A very long symbol is cut at the buffer's end rather than overrunning it.
    std::snprintf(text, sizeof text, "%s%s%.2f", balance_ < 0 ? "-" : "", currencySymbol_.c_str(),
                  std::fabs(balance_));
    return text;
}

void ZMediaAccount::invalidate() {
    balance_ = 0.0;
    currencySymbol_ = localeCurrencySymbol();
    phoneNumbers_.clear();
    voicemailLoader_.reset();
    callForwardingLoader_.reset();
    // Reset before the observers are told, so that one reading balanceString() in its handler
    // already gets "-.--".
    state_ = 0;
    didChangeValue("balanceString");
    didChangeValue("phoneNumbers");
}

os::Error ZMediaAccount::makeNewError(const std::string& context, const std::string& suggestion,
                                      const os::Error& error) {
    os::Error copy(error.domain(), error.code(), error.userInfo());
    auto& info = copy.userInfo();
    info[kZMediaVoiceErrorContextKey] = context;
    info[os::Error::kLocalizedRecoverySuggestionKey] = suggestion;
    // The weak pointer keeps an error held elsewhere from extending the account's life. It is
    // empty unless a shared_ptr owns the account.
    info["NSRecoveryAttempter"] = os::Value(std::make_shared<RecoveryAttempter>(weak_from_this()));
    // The order matters: attemptRecoveryFromError takes index 0 as "Try again?".
    info["NSLocalizedRecoveryOptions"] =
        os::Value(os::Array{os::localized("Try again?"), os::localized("Cancel")});
    return copy;
}

bool ZMediaAccount::attemptRecoveryFromError(const os::Error& error, size_t optionIndex) {
    // Errors of another domain are refused before their context is read, since the same key there
    // need not name one of these settings.
    if (optionIndex != 0 || error.domain() != kZMediaVoiceErrorDomain) {
        return false;
    }
    const std::string context = error.userInfo().stringFor(kZMediaVoiceErrorContextKey);
    if (context == kVoicemailInfoErrorContext) {
        voicemailLoader().refreshSettingsFromServer();
        return true;
    }
    if (context == kCallForwardingInfoErrorContext) {
        callForwardingLoader().refreshSettingsFromServer();
        return true;
    }
    return false;
}

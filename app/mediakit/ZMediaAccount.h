#pragma once
// What the user's voice account says: active or not, the Farline balance
// and its currency, the Nearline numbers (from the account information the
// calling SDK reports), the voicemail e-mail choices and call forwarding
// (through the two loaders of ZMediaConfigurationLoaders.h, made on first
// use and kept). The media controller owns one; the settings screen
// observes it ("balanceString", "voicemailInfo", "callForwardingInfo",
// "phoneNumbers", "accountStatus") and is its delegate.
//
// The account follows the loaders' notifications: a changed voicemail list
// or call-forwarding setting is taken, an error goes to the delegate with
// the context of its setting (kVoicemailInfoErrorContext or
// kCallForwardingInfoErrorContext under kZMediaVoiceErrorContextKey, unless
// it names one already). After every successful media login ("ZMedia Login Was
// Successful") it reloads both settings.
//
// Account information that is no XML, or not of the expected form, leaves
// every earlier value whole (only the state becomes 1, as the first
// report has then been seen).
//
// Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/os/Error.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Object.h"
#include "platform/os/Observable.h"

class ZMediaVoicemailConfigurationLoader;
class ZMediaCallForwardingConfigurationLoader;

class ZMediaAccountDelegate {
  public:
    virtual ~ZMediaAccountDelegate() = default;
    virtual void mediaAccountDidFailUpdatingWithError(const os::Error& error) = 0;
};

// The parts of the account information document.
struct ZMediaAccountInformation {
    std::optional<int> status;  // 0 active ("A..."), 1 otherwise
    std::optional<std::string> currencySymbol;
    std::optional<double> balance;
    std::optional<std::vector<std::string>> phoneNumbers;
};

class ZMediaAccount : public os::Object,
                      public os::Observable,
                      public std::enable_shared_from_this<ZMediaAccount> {
  public:
    static constexpr const char* kVoicemailInfoErrorContext = "voicemailInfo";
    static constexpr const char* kCallForwardingInfoErrorContext = "callForwardingInfo";
    static constexpr const char* kVoicemailInfoEmailKey = "email";
    static constexpr const char* kVoicemailInfoSelectedKey = "selected";
    static constexpr const char* kCallForwardingInfoFlagKey = "forwardIncomingCalls";
    static constexpr const char* kCallForwardingInfoNumberKey = "callForwardingNumber";

    explicit ZMediaAccount(ZMediaVoiceCredentialSource credentials);
    ~ZMediaAccount() override;

    // The parse of the document (zmsdk_cb_account_info); none for text that is
    // no XML. Children it does not know, or of another form, are left out.
    static std::optional<ZMediaAccountInformation> parseAccountInformation(const std::string& xml);
    // Takes the account information the SDK reports.
    void updateWithAccountInformation(const std::string& xml);

    void refreshSettings();
    ZMediaVoicemailConfigurationLoader& voicemailLoader();
    ZMediaCallForwardingConfigurationLoader& callForwardingLoader();
    void setVoicemailEmail(const std::string& email);
    // Nothing when both equal the current ones; else on (with the number) or off.
    void setForwardIncomingCalls(bool on, const std::string& number);

    os::Dictionary callForwardingInfo() const;
    void setCallForwardingInfo(const os::Dictionary& info);
    std::optional<std::string> callForwardingNumber() const { return callForwardingNumber_; }
    bool forwardIncomingCalls() const { return forwardIncomingCalls_; }
    const os::Array& voicemailInfo() const { return voicemailInfo_; }
    void setVoicemailInfo(os::Array info);

    // "-.--" until the first account information; then the balance in the
    // currency, such as "$12.50".
    std::string balanceString() const;
    double balance() const { return balance_; }
    const std::string& currencySymbol() const { return currencySymbol_; }
    const std::vector<std::string>& phoneNumbers() const { return phoneNumbers_; }
    int accountStatus() const { return status_; }
    int state() const { return state_; }

    // Forgets the balance, the currency, the numbers and the loaders (the
    // media controller's disconnect); voicemail and forwarding stay.
    void invalidate();

    ZMediaAccountDelegate* delegate() const { return delegate_; }
    void setDelegate(ZMediaAccountDelegate* delegate) { delegate_ = delegate; }

    // A copy of `error` with the context, the suggestion, this account as
    // the recovery attempter and the options "Try again?" and "Cancel".
    os::Error makeNewError(const std::string& context, const std::string& suggestion,
                           const os::Error& error);
    // Option 0 of an error of the kit with one of the two contexts reloads
    // that setting: true. Anything else: false.
    bool attemptRecoveryFromError(const os::Error& error, size_t optionIndex);

    // The locale's currency symbol ("$" where it names none).
    static std::string localeCurrencySymbol();

  private:
    void setBalance(double balance, const std::string& symbol);

    ZMediaVoiceCredentialSource credentials_;
    double balance_ = 0.0;
    std::string currencySymbol_;
    std::vector<std::string> phoneNumbers_;
    std::optional<std::string> callForwardingNumber_;
    int status_ = 1;
    os::Array voicemailInfo_;
    std::unique_ptr<ZMediaVoicemailConfigurationLoader> voicemailLoader_;
    std::unique_ptr<ZMediaCallForwardingConfigurationLoader> callForwardingLoader_;
    bool forwardIncomingCalls_ = false;
    ZMediaAccountDelegate* delegate_ = nullptr;
    int state_ = 0;
    std::vector<os::ObserverToken> observers_;
};

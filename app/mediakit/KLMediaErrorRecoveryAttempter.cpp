/*
 * Turns an error code into a web address and hands it to an opener function.
 * attemptRecoveryFromError gets the address from recoveryURLForCode, which searches a fixed table,
 * then calls the opener stored at construction. The shared instance sits in one function-local
 * holder that both the accessor and dispose reach.
 */
#include "app/mediakit/KLMediaErrorRecoveryAttempter.h"

#include <array>
#include <utility>

#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaVoiceWeb.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/Application.h"

namespace {

os::SharedInstance<KLMediaErrorRecoveryAttempter>& recoveryAttempterInstance() {
    static os::SharedInstance<KLMediaErrorRecoveryAttempter> h;
    return h;
}

struct RecoveryPage {
    int64_t code;
    const char* path;
};
// Each path follows the host directly, so it must begin with a slash.
constexpr std::array<RecoveryPage, 3> kPages = {{
    {kZMediaErrorNotEnoughCredit, "/phone_calls.php"},
    {kZMediaErrorFarlineSignUp, "/r.php?pg=16&intl=us"},
    {kZMediaErrorNotEnoughCreditFarline, "/phone_calls.php"},
}};

}  // namespace

std::shared_ptr<KLMediaErrorRecoveryAttempter>
KLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter() {
    return recoveryAttempterInstance().get();
}

void KLMediaErrorRecoveryAttempter::dispose() {
    recoveryAttempterInstance().dispose();
}

KLMediaErrorRecoveryAttempter::KLMediaErrorRecoveryAttempter()
    : opener_([](const std::string& url) {
          return ui::Application::sharedApplication().openURL(url);
      }) {}

KLMediaErrorRecoveryAttempter::KLMediaErrorRecoveryAttempter(Opener opener)
    : opener_(std::move(opener)) {}

std::optional<std::string> KLMediaErrorRecoveryAttempter::recoveryURLForCode(int64_t code) {
    for (const RecoveryPage& page : kPages) {
        if (page.code == code) {
            const std::string fallback = "https://" + zmediavoice::voiceWebHost() + page.path;
            // The default address is both lookup key and fallback, so a changed host or path also
            // changes the key its URLS entry needs.
            return os::Bundle::main().localizedString(fallback, fallback, "URLS");
        }
    }
    return std::nullopt;
}

bool KLMediaErrorRecoveryAttempter::attemptRecoveryFromError(const os::Error& error,
                                                             unsigned /*optionIndex*/) {
    const std::optional<std::string> url = recoveryURLForCode(error.code());
    // Without an address or an opener this is false and nothing is called; otherwise the opener's
    // own result is returned.
    return url && opener_ && opener_(*url);
}

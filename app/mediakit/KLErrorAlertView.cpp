/*
 * Builds an alert from an error and carries the pressed button back to a recovery attempter.
 * alertForError() collects the button titles, logs them, chooses the attempter by the error's
 * domain and makes the alert own itself. The click callback then works from the stored error and
 * attempter, and the dismiss callback ends the self-ownership.
 */
#include "app/mediakit/KLErrorAlertView.h"

#include "app/mediakit/KLMediaErrorRecoveryAttempter.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Value.h"

namespace {

std::vector<std::string> recoveryOptionsOf(const os::Error& error) {
    std::vector<std::string> options;
    if (const os::Value* value = error.userInfo().get(os::Error::kLocalizedRecoveryOptionsKey)) {
        if (const os::Array* array = value->getArray()) {
            for (const os::Value& option : *array) {
                options.push_back(option.toString());
            }
        }
    }
    // Leaves at least one title in the list, which the constructor relies on when it makes the
    // last button the cancel button.
    if (options.empty()) {
        options.push_back(os::localized("Continue"));
    }
    return options;
}

std::string messageOf(const os::Error& error) {
    const std::string suggestion =
        error.userInfo().stringFor(os::Error::kLocalizedRecoverySuggestionKey);
    return !suggestion.empty() ? suggestion : error.localizedFailureReason();
}

}  // namespace

std::shared_ptr<KLErrorAlertView> KLErrorAlertView::alertForError(const os::Error& error) {
    std::vector<std::string> options = recoveryOptionsOf(error);
    // What the user is shown and offered, in the program's log.
    std::string offered;
    for (const std::string& option : options) {
        offered += (offered.empty() ? "\"" : ", \"") + option + "\"";
    }
    os::log("KLErrorAlertView: error " + std::to_string(error.code()) + " shown, offering " +
            offered);
    auto alert = std::make_shared<KLErrorAlertView>(error, std::move(options));
    // An error of another domain keeps a null attempter, so pressing its buttons runs no recovery
    // unless a caller sets one.
    if (error.domain() == kZMediaKitErrorDomain) {
        alert->setRecoveryAttempter(
            KLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter().get());
    }
    // The alert now owns itself, so the caller may drop the returned pointer after show().
    // alertViewDidDismissWithButtonIndex() breaks this cycle.
    alert->keptWhileShown_ = alert;
    return alert;
}

KLErrorAlertView::KLErrorAlertView(const os::Error& error, std::vector<std::string> buttons)
    : ui::AlertView(error.localizedDescription(), messageOf(error), nullptr, ""), error_(error) {
    setDelegate(this);
    for (const std::string& title : buttons) {
        addButtonWithTitle(title);
    }
    // With the options Retry and Cancel the count is 2 and the cancel index 1, so index 0 reaches
    // the attempter. A lone button has index 0 and is itself the cancel button.
    setCancelButtonIndex(numberOfButtons() - 1);
}

KLErrorAlertView::~KLErrorAlertView() {
    recoveryAttempter_ = nullptr;
}

void KLErrorAlertView::alertViewClickedButtonAtIndex(ui::AlertView&, int index) {
    // Refusing negative indexes also keeps the cast below from turning -1 into a huge option
    // number.
    if (index == cancelButtonIndex() || index < 0 || recoveryAttempter_ == nullptr) {
        return;
    }
    recoveryAttempter_->attemptRecoveryFromError(error_, static_cast<unsigned>(index));
}

void KLErrorAlertView::alertViewDidDismissWithButtonIndex(ui::AlertView&, int) {
    // Let go on the next turn: the alert is still in its own call.
    if (auto kept = std::move(keptWhileShown_)) {
        os::RunLoop::main().performSoon([kept] {});
    }
}

/*
 * Turns errors into alerts and clears the keyboard focus of a view tree. An error reported to a
 * responder climbs the chain to the next window, where reportError takes a message and button
 * titles from the error's user info and shows an alert. The alert's delegate, held in a static
 * list, passes a chosen option on to a recovery attempter, which only errors of the media kit's
 * domain get. Independently of this, a recursive search finds the first responder and resigns it.
 */
#include "app/calls/UIWindow+ZMAdditions.h"

#include <vector>

#include "app/mediakit/ZMediaController.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"

namespace {

// Held weakly, so registering does not extend the attempter's life; once it is gone, media errors
// still show an alert but no option starts a recovery.
std::weak_ptr<KLErrorRecoveryAttempter>& mediaAttempter() {
    static std::weak_ptr<KLErrorRecoveryAttempter> attempter;
    return attempter;
}

// The description kept in an underlying error: an object (its
// description) or a record of domain, code and user info.
std::string underlyingDescription(const os::Error& error) {
    const os::Value* underlying = error.userInfo().get(os::Error::kUnderlyingErrorKey);
    if (underlying == nullptr) {
        return "";
    }
    if (underlying->isObject()) {
        const auto object = underlying->getObject();
        return object ? object->description() : "";
    }
    if (underlying->isDictionary()) {
        const os::Value info = underlying->getDictionary()->valueFor("userInfo");
        return info.isDictionary()
                   ? info.getDictionary()->stringFor(os::Error::kLocalizedDescriptionKey)
                   : "";
    }
    return "";
}

// The alert's delegate: keeps the error and its attempter until the alert
// has gone; the cancel button does nothing.
class ErrorAlert : public ui::AlertViewDelegate {
  public:
    ErrorAlert(os::Error error, std::shared_ptr<KLErrorRecoveryAttempter> attempter,
               bool hasOptions)
        : error_(std::move(error)), attempter_(std::move(attempter)), hasOptions_(hasOptions) {}

    void alertViewClickedButtonAtIndex(ui::AlertView&, int index) override {
        // Index 0 is the cancel button (the last option); the others follow
        // in the options' order.
        if (index > 0 && hasOptions_ && attempter_) {
            // With options A, B and C the cancel button is C; button 1 gives option 0 (A) and
            // button 2 gives option 1 (B).
            attempter_->attemptRecoveryFromError(error_, static_cast<size_t>(index - 1));
        }
    }
    void alertViewDidDismissWithButtonIndex(ui::AlertView&, int) override {
        // This may release the last reference to the delegate itself, so no member may be used
        // afterwards.
        std::erase_if(shown(),
                      [this](const std::shared_ptr<ErrorAlert>& a) { return a.get() == this; });
    }

    static std::vector<std::shared_ptr<ErrorAlert>>& shown() {
        static std::vector<std::shared_ptr<ErrorAlert>> alerts;
        return alerts;
    }

  private:
    os::Error error_;
    std::shared_ptr<KLErrorRecoveryAttempter> attempter_;
    bool hasOptions_;
};

}  // namespace

const char* UIWindowZMAdditions::keyboardBoundsOrFrameEndUserInfoKey() {
    return ui::KeyboardFrameEndUserInfoKey;
}

void UIWindowZMAdditions::setMediaErrorRecoveryAttempter(
    std::weak_ptr<KLErrorRecoveryAttempter> attempter) {
    mediaAttempter() = std::move(attempter);
}

// Tries the error's own description, then the underlying error's, then builds one: domain D and
// code 5 give "Error Domain=D Code=5".
std::string UIWindowZMAdditions::messageForError(const os::Error& error) {
    std::string message = error.userInfo().stringFor(os::Error::kLocalizedDescriptionKey);
    if (message.empty()) {
        message = underlyingDescription(error);
    }
    if (message.empty()) {
        message = "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code());
    }
    return message;
}

std::shared_ptr<ui::AlertView> UIWindowZMAdditions::reportError(ui::Window&,
                                                                const os::Error& error) {
    std::vector<std::string> options;
    const os::Value* listed = error.userInfo().get(os::Error::kLocalizedRecoveryOptionsKey);
    if (listed != nullptr && listed->isArray()) {
        for (const os::Value& option : *listed->getArray()) {
            if (const std::string* text = option.getString()) {
                options.push_back(*text);
            }
        }
    }
    const bool hasOptions = !options.empty();
    // The last option becomes the cancel button and has to leave the list, or it would appear
    // twice.
    std::string cancel = hasOptions ? options.back() : os::localized("Continue");
    if (hasOptions) {
        options.pop_back();
    }
    std::shared_ptr<KLErrorRecoveryAttempter> attempter;
    if (error.domain() == kZMediaKitErrorDomain) {
        // The lock gives the alert's delegate shared ownership, which keeps the attempter alive at
        // least until the alert is dismissed.
        attempter = mediaAttempter().lock();
    }
    auto delegate = std::make_shared<ErrorAlert>(error, std::move(attempter), hasOptions);
    // The alert is given a raw pointer below, so this list is what keeps the delegate alive after
    // the function returns.
    ErrorAlert::shown().push_back(delegate);
    auto alert = std::make_shared<ui::AlertView>(os::localized("Error"), messageForError(error),
                                                 delegate.get(), std::move(cancel), options);
    alert->show();
    return alert;
}

void UIResponderZVoiceAdditions::reportError(ui::Responder& responder, const os::Error& error) {
    // The search starts at the next responder, not at the one passed in; a chain that ends without
    // a window drops the error with no alert.
    ui::Responder* next = responder.nextResponder();
    if (next == nullptr) {
        return;
    }
    os::log("UIResponder(ZVoiceAdditions): Passing an error further to a responder");
    if (auto* window = dynamic_cast<ui::Window*>(next)) {
        UIWindowZMAdditions::reportError(*window, error);
        return;
    }
    reportError(*next, error);
}

bool UIViewKLAdditions::findAndResignFirstResponder(ui::View& view) {
    if (view.isFirstResponder()) {
        // A refusal to resign gives false, the same as finding no first responder, so the caller's
        // loop goes on to the sibling views.
        return view.resignFirstResponder();
    }
    for (const std::shared_ptr<ui::View>& subview : view.subviews()) {
        if (findAndResignFirstResponder(*subview)) {
            return true;
        }
    }
    return false;
}

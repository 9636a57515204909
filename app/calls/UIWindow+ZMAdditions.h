#pragma once
// Additions of the call screens to windows, responders and views.
//
// UIWindowZMAdditions::reportError shows an error in an alert titled
// "Error": its message is the error's localised description, else that of
// the error under its underlying-error key, else the error's own
// description; its buttons are the error's recovery options in order, the
// last one the cancel button, or a single "Continue". A button other than
// the cancel button hands the error and the option's index to the
// recovery attempter of the error's domain (the media kit's domain gets
// the attempter the call coordinator installs; other domains none).
//
// UIResponderZVoiceAdditions::reportError passes an error up the
// responder chain to the window, which shows it. UIViewKLAdditions::
// findAndResignFirstResponder resigns the first responder found in a view
// tree, depth first. Main thread only.

#include <cstddef>
#include <memory>
#include <string>

namespace os {
class Error;
}
namespace ui {
class AlertView;
class Responder;
class View;
class Window;
}  // namespace ui

// What acts on a recovery option the user picked.
class KLErrorRecoveryAttempter {
  public:
    virtual ~KLErrorRecoveryAttempter() = default;
    virtual void attemptRecoveryFromError(const os::Error& error, size_t optionIndex) = 0;
};

class UIWindowZMAdditions {
  public:
    // The platform's user-info key of the keyboard's bounds.
    static const char* keyboardBoundsOrFrameEndUserInfoKey();
    // The alert shown (it keeps itself alive while shown).
    static std::shared_ptr<ui::AlertView> reportError(ui::Window& window, const os::Error& error);
    // The message reportError shows for the error.
    static std::string messageForError(const os::Error& error);
    // The attempter of the media kit's errors (not owned; null for none).
    static void setMediaErrorRecoveryAttempter(std::weak_ptr<KLErrorRecoveryAttempter> attempter);
};

class UIResponderZVoiceAdditions {
  public:
    // Passes the error to the next responder, up to the window that shows
    // it; nothing is shown when the chain reaches no window.
    static void reportError(ui::Responder& responder, const os::Error& error);
};

class UIViewKLAdditions {
  public:
    // True when the view or one of its descendants was first responder and
    // resigned.
    static bool findAndResignFirstResponder(ui::View& view);
};

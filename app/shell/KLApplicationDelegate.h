#pragma once
// What the screens and the calling front end ask of the application
// delegate, which is made in the program's own folder after every screen:
// the window, the tab bar, the switches between the sign-in screen and the
// tab bar, a full-screen view in place of the tab bar (the call screen),
// opening a conversation, the reset of all data and the data folders.
// The program installs its delegate with setCurrent(); while none is
// installed, current() is null. Main thread only.

#include <memory>
#include <string>

namespace ui {
class TabBarController;
class View;
class ViewController;
class Window;
}  // namespace ui

// Posted (object: the delegate) before the reset of all data deletes anything.
inline constexpr const char* KLAppWillResetAllDataNotification = "AppWillResetAllData";

class KLApplicationDelegate {
  public:
    virtual ~KLApplicationDelegate() = default;

    // The delegate installed, or null; not owned.
    static KLApplicationDelegate* current();
    static void setCurrent(KLApplicationDelegate* delegate);

    virtual ui::Window* window() const = 0;
    // Null until the tab bar is built.
    virtual ui::TabBarController* tabBarController() const = 0;
    virtual std::shared_ptr<ui::View> mainView() const = 0;
    // The sign-in screen while it exists.
    virtual ui::ViewController* loginViewController() const = 0;

    // Called by the sign-in screen after a first sign-in succeeded.
    virtual void switchToMainUI() = 0;
    // Called when the session ended for good.
    virtual void switchToLoginUI() = 0;
    // A full-screen view over the tab bar, and back.
    virtual void replaceMainViewWith(const std::shared_ptr<ui::View>& view) = 0;
    virtual void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) = 0;
    // Opens the conversation with the messenger user.
    virtual void openConversationForUser(const std::string& userID) = 0;
    // Erases every store, preference, cookie and the stored credentials.
    virtual void resetAllDataAndSettings() = 0;
    virtual void saveStateBeforeShutdown() = 0;

    // The Documents and Library/Caches folders of the data root (made when missing).
    static std::string documentsPath();
    static std::string cachesPath();
};

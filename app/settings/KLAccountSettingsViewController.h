#pragma once
// The full-screen sign-in screen, shown when the application starts
// without a stored login token and after the messenger session ends
// without a silent re-login. The user enters a Zelvo ID and a password,
// may tick "Sign in as Invisible", and signs in: the screen hands the
// credentials to KLCredentialManagerZelvo, which exchanges them for a login
// token and shows any failure itself; on success the screen asks the
// application to switch to the tab-bar interface and posts
// kKLAccountSettingsCompletedInitial. A second button opens the
// account-registration page in the system browser. The network is checked
// (os::Reachability of the messenger server) before signing in and after
// the opening animation.
//
// The password field never holds a stored password: with stored
// credentials it shows the marker "*****", which means "sign in with the
// stored token"; the screen keeps nothing of a typed password.
//
// Make it with std::make_shared<KLAccountSettingsViewController>() and
// install its view in the window (or make it the window's root). Main
// thread only.

#include <memory>

#include "platform/os/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

inline constexpr const char* kKLAccountSettingsStoredPasswordMarker = "*****";
// The default address of the account-registration page (a key of the "URLs" table).
inline constexpr const char* kKLAccountSettingsRegistrationPage =
    "https://edit.zelvo.com/config/eval_register?.partner=&intl=us&.src=pg&.last=&"
    ".redir_from=Messenger&.done=https://messenger.zelvo.com/iphone";

class KLAccountSettingsViewController : public ui::ViewController, public ui::TextFieldDelegate {
  public:
    KLAccountSettingsViewController();
    ~KLAccountSettingsViewController() override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The sign-in button's action (and the password field's Return).
    void saveSettings();
    // The new-ID button's action: the registration page in the browser.
    void createAccount();
    // The checkbox's action.
    void handleCheckbox();

    bool signInAsInvisible() const { return signInAsInvisible_; }
    bool isKeyboardUp() const { return isKeyboardUp_; }
    ui::TextField* usernameField() const { return usernameField_.get(); }
    ui::TextField* passwordField() const { return passwordField_.get(); }
    ui::Button* signInButton() const { return signInButton_.get(); }
    ui::Button* newIDButton() const { return newIDButton_.get(); }
    ui::Button* signInAsInvisibleCheckbox() const { return checkbox_.get(); }

    // Whether the messenger server can be reached now.
    static bool isNetworkReachable();

  private:
    void keyboardWillShow(const os::Notification& n);
    void loadingAnimationEnded();
    void configureButtonsForLogin();
    void configureCheckbox();
    void displayNoConnectionAlert();
    void succesfullyCompletedLogin();
    void failedLogin();

    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::ImageView> logoView_;
    std::shared_ptr<ui::ImageView> logoTitleView_;
    std::shared_ptr<ui::ImageView> inputView_;
    std::shared_ptr<ui::View> controlsView_;
    std::shared_ptr<ui::TextField> usernameField_;
    std::shared_ptr<ui::TextField> passwordField_;
    std::shared_ptr<ui::Button> signInButton_;
    std::shared_ptr<ui::Button> newIDButton_;
    std::shared_ptr<ui::Button> checkbox_;
    std::shared_ptr<ui::ActivityIndicatorView> signInActivity_;
    std::shared_ptr<ui::ImageView> loadingImageView_;
    bool isKeyboardUp_ = false;
    bool signInAsInvisible_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    os::ObserverToken keyboardObserver_;
    os::ObserverToken successObserver_;
    os::ObserverToken failureObserver_;
};

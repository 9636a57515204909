#include "app/settings/KLAccountSettingsViewController.h"

#include "app/contacts/KLBackgroundImageView.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactController.h"
#include "app/settings/KLSettingsRequests.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLCredentialManager.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/webservices/ZMService.h"
#include "platform/os/Bundle.h"
#include "platform/os/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace {

ui::ImagePtr image(const char* name) {
    return ui::Image::imageNamed(name);
}

ui::ImagePtr stretchable(const char* name) {
    auto i = image(name);
    return i ? i->stretchableImage(15, 0) : nullptr;
}

ui::Size sizeOf(const char* name, ui::Size fallback) {
    auto i = image(name);
    return i ? i->size() : fallback;
}

std::shared_ptr<ui::Label> fieldLabel(const std::string& text, double y) {
    auto label = std::make_shared<ui::Label>(ui::Rect(19, y, 105, 44));
    label->setBackgroundColor(ui::Color::clearColor());
    label->setFont(ui::Font::boldSystemFontOfSize(16));
    label->setTextColor(ui::Color::colorWithWhite(0, 0.5));
    label->setShadowColor(ui::Color::colorWithWhite(1, 0.5));
    label->setShadowOffset(ui::Size(0, 1));
    label->setText(text);
    label->setIsAccessibilityElement(false);
    return label;
}

// The two grey buttons' look: title colour, shadow and backgrounds.
void styleGreyButton(ui::Button& button, const char* normal, const char* pressed) {
    button.setTitleColor(ui::Color::colorWithWhite(0, 0.54), ui::ControlStateNormal);
    button.setTitleShadowColor(ui::Color::colorWithWhite(1, 0.38), ui::ControlStateNormal);
    button.titleLabel().setShadowOffset(ui::Size(0, 1));
    if (normal) {
        button.setBackgroundImage(stretchable(normal), ui::ControlStateNormal);
        button.setBackgroundImage(stretchable(pressed), ui::ControlStateHighlighted);
    }
}

}  // namespace

KLAccountSettingsViewController::KLAccountSettingsViewController()
    : signInAsInvisible_(KLAppPreferences::sharedPreferences()->signInInvisible()) {
    setTitle(os::localized("Zelvo! Messenger"));
}

KLAccountSettingsViewController::~KLAccountSettingsViewController() {
    *alive_ = false;
}

bool KLAccountSettingsViewController::isNetworkReachable() {
    const std::string server = ZMService::defaultServer();
    auto monitor = os::Reachability::withHostName(server.substr(0, server.find(':')));
    return monitor && monitor->currentStatus() != os::NetworkStatus::NotReachable;
}

void KLAccountSettingsViewController::loadView() {
    ui::Application::sharedApplication().setStatusBarStyle(ui::StatusBarStyle::BlackTranslucent);
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    auto root = std::make_shared<KLBackgroundImageView>(screen);
    root->setImage(image("sign_in_bg.png"));
    scrollView_ = std::make_shared<ui::ScrollView>(screen);
    scrollView_->setContentSize(ui::Size(320, 480));
    root->addSubview(scrollView_);

    logoView_ = std::make_shared<ui::ImageView>(ui::Rect(59, 74, 192, 153));
    logoView_->setImage(image("messengerlogo.png"));
    scrollView_->addSubview(logoView_);
    const ui::Size titleSize = sizeOf("zelvo_messenger_title.png", ui::Size(270, 30));
    logoTitleView_ = std::make_shared<ui::ImageView>(ui::Rect(ui::Point(25, 220), titleSize));
    logoTitleView_->setImage(image("zelvo_messenger_title.png"));
    scrollView_->addSubview(logoTitleView_);
    controlsView_ = std::make_shared<ui::View>(ui::Rect(0, 480, 320, 261));
    scrollView_->addSubview(controlsView_);

    const ui::Size inputSize = sizeOf("sign_in_input.png", ui::Size(320, 103));
    inputView_ = std::make_shared<ui::ImageView>(ui::Rect(ui::Point(0, 0), inputSize));
    inputView_->setImage(image("sign_in_input.png"));
    inputView_->setAlpha(0.7);
    controlsView_->addSubview(inputView_);
    controlsView_->addSubview(fieldLabel(os::localized("Zelvo! ID"), 15));
    controlsView_->addSubview(fieldLabel(os::localized("Password"), 59));

    usernameField_ = std::make_shared<ui::TextField>(ui::Rect(125, 26, 180, 24));
    usernameField_->setPlaceholder(os::localized("example@zelvo.com"));
    usernameField_->setTextColor(ui::Color::colorWithWhite(0.2));
    usernameField_->setFont(ui::Font::systemFontOfSize(16));
    usernameField_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    usernameField_->setAutocorrectionType(ui::TextAutocorrectionType::No);
    usernameField_->setKeyboardType(ui::KeyboardType::EmailAddress);
    usernameField_->setAccessibilityLabel(os::localized("Username"));
    usernameField_->setAccessibilityHint(
        os::localized("Please enter your Zelvo! Username to Sign In"));
    controlsView_->addSubview(usernameField_);

    passwordField_ = std::make_shared<ui::TextField>(ui::Rect(125, 70, 180, 24));
    passwordField_->setSecureTextEntry(true);
    passwordField_->setTextColor(ui::Color::colorWithWhite(0.2));
    passwordField_->setFont(ui::Font::systemFontOfSize(16));
    passwordField_->setPlaceholder(os::localized("Required"));
    passwordField_->setAccessibilityLabel(os::localized("Password"));
    passwordField_->setDelegate(this);
    passwordField_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { saveSettings(); },
        ui::ControlEventEditingDidEndOnExit);
    controlsView_->addSubview(passwordField_);

    const double y = inputView_->frame().size.height;
    signInButton_ = std::make_shared<ui::Button>(ui::Rect(7, y, 306, 48), ui::ButtonType::Custom);
    signInButton_->setTitle(os::localized("Sign In"), ui::ControlStateNormal);
    signInButton_->titleLabel().setFont(ui::Font::boldSystemFontOfSize(19));
    signInButton_->setTitleShadowColor(ui::Color::colorWithWhite(0, 0.5), ui::ControlStateNormal);
    signInButton_->titleLabel().setShadowOffset(ui::Size(0, -1));
    signInButton_->setTitleEdgeInsets(ui::EdgeInsets{-3, 0, 0, 0});
    signInButton_->setBackgroundImage(stretchable("sign_in_normal.png"), ui::ControlStateNormal);
    signInButton_->setBackgroundImage(stretchable("sign_in_pressed.png"),
                                      ui::ControlStateHighlighted);
    signInButton_->setBackgroundImage(stretchable("sign_in_pressed.png"), ui::ControlStateDisabled);
    signInButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { saveSettings(); },
        ui::ControlEventTouchUpInside);
    controlsView_->addSubview(signInButton_);

    newIDButton_ =
        std::make_shared<ui::Button>(ui::Rect(7, y + 51, 306, 48), ui::ButtonType::Custom);
    newIDButton_->setTitle(os::localized("Get a new Zelvo! ID"), ui::ControlStateNormal);
    newIDButton_->titleLabel().setFont(ui::Font::systemFontOfSize(18));
    newIDButton_->setTitleEdgeInsets(ui::EdgeInsets{-1, 0, 0, 0});
    styleGreyButton(*newIDButton_, "create_id_normal.png", "create_id_pressed.png");
    newIDButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { createAccount(); },
        ui::ControlEventTouchUpInside);
    controlsView_->addSubview(newIDButton_);

    checkbox_ = std::make_shared<ui::Button>(ui::Rect(7, y + 97, 306, 48), ui::ButtonType::Custom);
    checkbox_->setTitle(os::localized("Sign in as Invisible"), ui::ControlStateNormal);
    checkbox_->titleLabel().setFont(ui::Font::systemFontOfSize(16));
    // The checkbox has no plate of its own: its title stands on the dark
    // background, light with a dark shadow as the sign-in button's.
    checkbox_->setTitleColor(ui::Color::colorWithWhite(1, 0.9), ui::ControlStateNormal);
    checkbox_->setTitleShadowColor(ui::Color::colorWithWhite(0, 0.5), ui::ControlStateNormal);
    checkbox_->titleLabel().setShadowOffset(ui::Size(0, -1));
    checkbox_->setTitleEdgeInsets(ui::EdgeInsets{0, 0, 0, -3});
    checkbox_->setContentEdgeInsets(ui::EdgeInsets{1, -3, 0, 0});
    checkbox_->setAccessibilityLabel(os::localized("Sign In As Invisible Checkbox"));
    checkbox_->setAccessibilityTraits(ui::AccessibilityTraitNone);
    checkbox_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { handleCheckbox(); },
        ui::ControlEventTouchUpInside);
    configureCheckbox();
    controlsView_->addSubview(checkbox_);

    loadingImageView_ = std::make_shared<ui::ImageView>(screen);
    loadingImageView_->setImage(image("Default.png"));
    loadingImageView_->setUserInteractionEnabled(true);
    root->addSubview(loadingImageView_);
    setView(root);

    keyboardObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::KeyboardWillShowNotification, nullptr,
        [this](const os::Notification& n) { keyboardWillShow(n); });
}

void KLAccountSettingsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    auto manager = KLCredentialManagerZelvo::defaultManager();
    const std::string name = manager->userName();
    usernameField_->setText(name.empty() ? KLAppPreferences::sharedPreferences()->lastUserName()
                                         : name);
    passwordField_->setText(manager->haveCredentials() ? kKLAccountSettingsStoredPasswordMarker
                                                       : "");
}

void KLAccountSettingsViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    auto& center = os::NotificationCenter::defaultCenter();
    successObserver_ =
        center.addObserver(KLCredentialManagerLoginSuccess, nullptr,
                           [this](const os::Notification&) { succesfullyCompletedLogin(); });
    failureObserver_ = center.addObserver(KLCredentialManagerLoginFailure, nullptr,
                                          [this](const os::Notification&) { failedLogin(); });
    std::weak_ptr<bool> alive = alive_;
    ui::View::animate(
        0.75, 0, ui::AnimationOptionCurveEaseInOut,
        [this] {
            if (loadingImageView_) {
                loadingImageView_->setAlpha(0);
            }
        },
        [this, alive](bool) {
            if (!alive.expired()) {
                loadingAnimationEnded();
            }
        });
}

void KLAccountSettingsViewController::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    keyboardObserver_ = {};
    successObserver_ = {};
    failureObserver_ = {};
}

void KLAccountSettingsViewController::loadingAnimationEnded() {
    if (loadingImageView_) {
        loadingImageView_->removeFromSuperview();
        loadingImageView_.reset();
    }
    ui::View::animate(0.75, 0, ui::AnimationOptionCurveEaseOut, [this] {
        logoView_->setFrame(ui::Rect(59, 39, 192, 153));
        ui::Rect title = logoTitleView_->frame();
        title.origin.y -= 35;
        logoTitleView_->setFrame(title);
        ui::Rect controls = controlsView_->frame();
        controls.origin.y = 219;
        controlsView_->setFrame(controls);
    });
    if (!isNetworkReachable()) {
        displayNoConnectionAlert();
    }
}

void KLAccountSettingsViewController::keyboardWillShow(const os::Notification& n) {
    if (isKeyboardUp_ || !isViewLoaded()) {
        return;
    }
    double keyboard = 216;
    if (const auto* value = n.userInfo.get(ui::KeyboardFrameEndUserInfoKey)) {
        if (auto rect = ui::rectFromValue(*value)) {
            keyboard = rect->size.height;
        }
    }
    const double statusBar = ui::Application::sharedApplication().statusBarFrame().size.height;
    ui::View::animate(0.3, [&] {
        ui::Size content = scrollView_->contentSize();
        content.height += keyboard;
        scrollView_->setContentSize(content);
        logoView_->setAlpha(0);
        scrollView_->setBackgroundColor(ui::Color::rgb255(158, 159, 161));
        scrollView_->setContentOffset(ui::Point(0, 185 - statusBar - 6));
        scrollView_->setScrollEnabled(false);
        ui::Rect title = logoTitleView_->frame();
        title.origin.y += 6;
        logoTitleView_->setFrame(title);
        inputView_->setAlpha(1);
        const double y = inputView_->frame().size.height;
        const double width = 306.0 / 2 - 3;
        newIDButton_->setFrame(ui::Rect(7, y, width, 48));
        newIDButton_->setTitle(os::localized("New Zelvo! ID"), ui::ControlStateNormal);
        signInButton_->setFrame(ui::Rect(7 + width + 7, y, width, 48));
        checkbox_->setFrame(ui::Rect(7, y + 51, 306, 48));
    });
    isKeyboardUp_ = true;
}

void KLAccountSettingsViewController::configureCheckbox() {
    auto on = image("checkbox_selected.png");
    auto off = image("checkbox.png");
    checkbox_->setImage(signInAsInvisible_ ? on : off, ui::ControlStateNormal);
    checkbox_->setImage(signInAsInvisible_ ? off : on, ui::ControlStateHighlighted);
    checkbox_->setAccessibilityValue(os::localized(signInAsInvisible_ ? "Checked" : "Unchecked"));
}

void KLAccountSettingsViewController::handleCheckbox() {
    signInAsInvisible_ = !signInAsInvisible_;
    configureCheckbox();
}

void KLAccountSettingsViewController::saveSettings() {
    if (!isViewLoaded()) {
        return;
    }
    auto identity = KLIdentityZIM::normalizedIdentityWithIdentifier(usernameField_->text());
    const std::string password = passwordField_->text();
    if (!isNetworkReachable()) {
        displayNoConnectionAlert();
        return;
    }
    if (!identity || password.empty()) {
        usernameField_->becomeFirstResponder();
        return;
    }
    auto manager = KLCredentialManagerZelvo::defaultManager();
    const std::string id = identity->rawID();
    if (manager->haveCredentials() && id == manager->userName() &&
        password == kKLAccountSettingsStoredPasswordMarker) {
        manager->startAuthentication();
    } else {
        manager->startAuthenticationWithName(id, password);
    }
    auto preferences = KLAppPreferences::sharedPreferences();
    preferences->setPresenceState(signInAsInvisible_ ? 6 : 1);
    preferences->setSignInInvisible(signInAsInvisible_);
    preferences->setLastUserName(id);
    if (!signInActivity_) {
        signInActivity_ =
            std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
        signInActivity_->setFrame(ui::Rect(79, 9, 30, 30));
        signInActivity_->setAlpha(0);
        signInButton_->addSubview(signInActivity_);
    }
    ui::View::animate(0.3, [this] {
        if (isKeyboardUp_) {
            const ui::Rect a = newIDButton_->frame();
            const ui::Rect b = signInButton_->frame();
            signInButton_->setFrame(ui::Rect(
                a.origin.x, a.origin.y, b.origin.x + b.size.width - a.origin.x, b.size.height));
            ui::Rect moved = a;
            moved.origin.x -= signInButton_->frame().origin.x + a.size.width + 7;
            newIDButton_->setFrame(moved);
        }
        signInButton_->setEnabled(false);
        signInButton_->setTitle(os::localized("Signing In\u2026"), ui::ControlStateNormal);
        signInButton_->setTitle(os::localized("Signing In\u2026"), ui::ControlStateDisabled);
        signInButton_->setTitleEdgeInsets(ui::EdgeInsets{0, 15, 0, -15});
        ui::Rect spinner = signInActivity_->frame();
        spinner.origin.x = std::max(0.0, signInButton_->frame().size.width / 2 - 80);
        signInActivity_->setFrame(spinner);
        signInActivity_->setAlpha(1);
        signInActivity_->startAnimating();
    });
}

void KLAccountSettingsViewController::configureButtonsForLogin() {
    ui::View::animate(0.3, [this] {
        if (isKeyboardUp_) {
            const double width = 306.0 / 2 - 3;
            const double y = signInButton_->frame().origin.y;
            newIDButton_->setFrame(ui::Rect(7, y, width, 48));
            signInButton_->setFrame(ui::Rect(7 + width + 7, y, width, 48));
        }
        signInButton_->setEnabled(true);
        signInButton_->setTitle(os::localized("Sign In"), ui::ControlStateNormal);
        signInButton_->setTitleEdgeInsets(ui::EdgeInsets{-3, 0, 0, 0});
        if (signInActivity_) {
            signInActivity_->setAlpha(0);
            signInActivity_->stopAnimating();
        }
    });
}

void KLAccountSettingsViewController::displayNoConnectionAlert() {
    auto alert = std::make_shared<ui::AlertView>(
        os::localized("No Internet Connection"),
        os::localized("Your device currently can't connect to the internet. This may be due to "
                      "your location, cell signal, or you may be in airplane mode."),
        nullptr, os::localized("Continue"));
    alert->show();
}

void KLAccountSettingsViewController::succesfullyCompletedLogin() {
    configureButtonsForLogin();
    KLSettingsScreenLinks::services()->switchToMainUI();
    os::NotificationCenter::defaultCenter().post(kKLAccountSettingsCompletedInitial);
}

void KLAccountSettingsViewController::failedLogin() {
    configureButtonsForLogin();
    if (isViewLoaded()) {
        passwordField_->becomeFirstResponder();
    }
}

void KLAccountSettingsViewController::createAccount() {
    (void)ui::Application::sharedApplication().openURL(
        KLSettingsRequests::addressFor(kKLAccountSettingsRegistrationPage));
}

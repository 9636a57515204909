/*
 * Builds the two buttons and the warning label at fixed frames and wires the taps to signing out
 * and resetting. A reset takes two stages: performReset shows an action sheet with this view as
 * its delegate, and the sheet's callback does the erasing once the destructive button is chosen.
 * The sheet is held only weakly, which lets the destructor detach the view from a sheet that is
 * still alive.
 */
#include "app/settings/KLSettingsTabFooterView.h"

#include "app/contacts/KLPanicButton.h"
#include "app/settings/KLSettingsScreenLinks.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/shell/UIColor+KLAdditions.h"
#include "platform/os/Bundle.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

KLSettingsTabFooterView::KLSettingsTabFooterView()
    : ui::View(ui::Rect(0, 0, 320, 250)),
      signOut_(std::make_shared<ui::Button>(ui::Rect(9, 50, 302, 43), ui::ButtonType::Custom)),
      reset_(std::make_shared<KLPanicButton>(ui::Rect(9, 100, 302, 43))) {
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    signOut_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    signOut_->setTitle(os::localized("Sign Out"), ui::ControlStateNormal);
    signOut_->setTitleColor(UIColorKLAdditions::settingsGroupTitleTextColor(),
                            ui::ControlStateNormal);
    // A missing picture only leaves the button without a background for that state; title and
    // action still work.
    if (auto light = ui::Image::imageNamed("button_gray_light.png")) {
        signOut_->setBackgroundImage(light->stretchableImage(13, 0), ui::ControlStateNormal);
    }
    if (auto dark = ui::Image::imageNamed("button_gray_dark.png")) {
        signOut_->setBackgroundImage(dark->stretchableImage(13, 0), ui::ControlStateHighlighted);
    }
    signOut_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { performSignOut(); },
        ui::ControlEventTouchUpInside);
    addSubview(signOut_);
    reset_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    reset_->setTitle(os::localized("Reset Zelvo! Messenger"), ui::ControlStateNormal);
    reset_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { performReset(); },
        ui::ControlEventTouchUpInside);
    addSubview(reset_);
    auto warning = std::make_shared<ui::Label>(ui::Rect(9, 143, 302, 80));
    warning->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    warning->setFont(ui::Font::boldSystemFontOfSize(13));
    warning->setNumberOfLines(5);
    warning->setTextColor(UIColorKLAdditions::darkBlueInfoTextColor());
    warning->setTextAlignment(ui::TextAlignment::Center);
    warning->setBackgroundColor(ui::Color::clearColor());
    warning->setText(os::localized(
        "Resetting will remove all Zelvo! Messenger data on your device (contacts "
        "and conversations). Your Zelvo! Address Book and iPhone Contacts will not be "
        "affected."));
    addSubview(warning);
}

KLSettingsTabFooterView::~KLSettingsTabFooterView() {
    // The sheet was given a plain pointer to this view and may outlive it. Clearing the delegate
    // keeps a later button press from calling into a destroyed object.
    if (auto sheet = sheet_.lock()) {
        sheet->setDelegate(nullptr);
    }
}

void KLSettingsTabFooterView::performSignOut() {
    KLCredentialManagerZelvo::defaultManager()->disposeCredentials();
    KLConnectorIMZelvo::sharedZelvoIMController()->signOut(false);
    os::UserDefaults::standard().setInteger("fullPresenceState", 0);
}

void KLSettingsTabFooterView::performReset() {
    auto sheet = std::make_shared<ui::ActionSheet>(
        os::localized("Erase all Zelvo! Messenger data?"), this, os::localized("Cancel"),
        os::localized("Reset Zelvo! Messenger"));
    // Nothing here keeps the sheet alive after this method returns, so resetSheet() turns null by
    // itself once the sheet's other owners let go.
    sheet_ = sheet;
    sheet->showInView(window());
}

void KLSettingsTabFooterView::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
    // Cancel, like anything else that is not the destructive button, ends here with no data
    // touched.
    if (index != sheet.destructiveButtonIndex()) {
        return;
    }
    resetActivityIndicator_ =
        std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::WhiteLarge);
    const ui::Rect b = sheet.bounds();
    // Centres a 50 by 50 spinner 200 points above the middle of the sheet. With bounds of 320 by
    // 200 the origin is (135, -125), which lies above the sheet's top edge.
    resetActivityIndicator_->setFrame(
        ui::Rect(b.size.width / 2 - 25, b.size.height / 2 - 200 - 25, 50, 50));
    sheet.addSubview(resetActivityIndicator_);
    resetActivityIndicator_->startAnimating();
    KLSettingsScreenLinks::services()->resetAllDataAndSettings();
    resetActivityIndicator_->stopAnimating();
    resetActivityIndicator_->removeFromSuperview();
    resetActivityIndicator_.reset();
}

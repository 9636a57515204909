/*
 * Lays out a 320 by 80 band with two buttons and turns their taps into delegate calls. loadView
 * has to run first, since viewDidLoad dereferences both buttons; viewDidUnload drops the buttons
 * together with the notification token. The state they share is the buttons' enabled flag, which
 * setButtonsEnabled changes for both at once.
 */
#include "app/calls/KLIncomingCallFooterViewController.h"

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "platform/ui/Button.h"

KLIncomingCallFooterViewController::KLIncomingCallFooterViewController() = default;

KLIncomingCallFooterViewController::~KLIncomingCallFooterViewController() = default;

void KLIncomingCallFooterViewController::loadView() {
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 80));
    declineButton_ = std::make_shared<ui::Button>(ui::Rect(20, 19, 135, 43));
    acceptButton_ = std::make_shared<ui::Button>(ui::Rect(165, 19, 135, 43));
    view->addSubview(declineButton_);
    view->addSubview(acceptButton_);
    setView(view);
}

void KLIncomingCallFooterViewController::viewDidLoad() {
    KLCallButtons::dressFooterButton(*declineButton_, "Decline", KLCallButtons::kRed);
    KLCallButtons::dressFooterButton(*acceptButton_, "Accept", KLCallButtons::kGreen);
    declineButton_->addTarget(
        this, [this](ui::Control& sender, const ui::Event*) { pressedDeclineButton(&sender); },
        ui::ControlEventTouchUpInside);
    acceptButton_->addTarget(
        this, [this](ui::Control& sender, const ui::Event*) { pressedAcceptButton(&sender); },
        ui::ControlEventTouchUpInside);
    // A view that is loaded again starts out disabled too and waits for the next notification.
    setButtonsEnabled(false);
    startedCalling_ = os::NotificationCenter::defaultCenter().addObserver(
        kKLMediaControllerDelegateDidStartCalling, nullptr,
        [this](const os::Notification&) { setButtonsEnabled(true); });
}

void KLIncomingCallFooterViewController::viewDidUnload() {
    startedCalling_.reset();
    acceptButton_.reset();
    declineButton_.reset();
}

// The null checks matter because viewDidUnload empties both pointers while the press handlers stay
// public: before loading or after unloading, this does nothing.
void KLIncomingCallFooterViewController::setButtonsEnabled(bool enabled) {
    if (acceptButton_) {
        acceptButton_->setEnabled(enabled);
    }
    if (declineButton_) {
        declineButton_->setEnabled(enabled);
    }
}

void KLIncomingCallFooterViewController::pressedAcceptButton(ui::Control* sender) {
    // Nothing in the handlers enables the buttons again, not even with no delegate set; that takes
    // another notification.
    setButtonsEnabled(false);
    if (delegate_ != nullptr) {
        delegate_->pressedAcceptButton(sender);
    }
}

void KLIncomingCallFooterViewController::pressedDeclineButton(ui::Control* sender) {
    setButtonsEnabled(false);
    if (delegate_ != nullptr) {
        delegate_->pressedDeclineButton(sender);
    }
}

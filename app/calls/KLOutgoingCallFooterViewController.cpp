/*
 * Builds a two-button footer and turns presses into action codes for a delegate. loadView makes
 * the buttons; viewDidLoad dresses them, wires the presses and subscribes to three notifications,
 * leaving End Call wide and disabled and Hide Keypad hidden. From then on the notifications drive
 * the footer: the start of calling enables End Call, and the keypad's coming and going switches
 * between the one-button and two-button layouts. viewDidUnload drops the subscriptions and the
 * buttons, and a later load builds both afresh.
 */
#include "app/calls/KLOutgoingCallFooterViewController.h"

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "platform/ui/Button.h"

KLOutgoingCallFooterViewController::KLOutgoingCallFooterViewController() = default;

KLOutgoingCallFooterViewController::~KLOutgoingCallFooterViewController() = default;

void KLOutgoingCallFooterViewController::loadView() {
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 80));
    endCallButton_ = std::make_shared<ui::Button>(endCallFrame());
    hideKeypadButton_ = std::make_shared<ui::Button>(ui::Rect(165, 19, 135, 43));
    view->addSubview(endCallButton_);
    view->addSubview(hideKeypadButton_);
    setView(view);
}

void KLOutgoingCallFooterViewController::viewDidLoad() {
    KLCallButtons::dressFooterButton(*endCallButton_, "End Call", KLCallButtons::kRed);
    KLCallButtons::dressFooterButton(*hideKeypadButton_, "Hide Keypad", KLCallButtons::kGrey);
    endCallButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { pressedEndCallButton(); },
        ui::ControlEventTouchUpInside);
    hideKeypadButton_->addTarget(
        this, [this](ui::Control&, const ui::Event*) { pressedHideKeypad(); },
        ui::ControlEventTouchUpInside);
    hideKeypadButton_->setHidden(true);
    endCallButton_->setEnabled(false);
    auto& center = os::NotificationCenter::defaultCenter();
    keypadAppeared_ = center.addObserver(kKLKeypadDidAppearNotification, nullptr,
                                         [this](const os::Notification&) { keypadDidAppear(); });
    keypadDisappeared_ =
        center.addObserver(kKLKeypadDidDisappearNotification, nullptr,
                           [this](const os::Notification&) { keypadDidDisappear(); });
    startedCalling_ = center.addObserver(kKLMediaControllerDelegateDidStartCalling, nullptr,
                                         [this](const os::Notification&) {
                                             if (endCallButton_) {
                                                 endCallButton_->setEnabled(true);
                                             }
                                         });
}

void KLOutgoingCallFooterViewController::viewDidUnload() {
    // The tokens go before the buttons because the keypad handlers use both buttons without a null
    // check.
    keypadAppeared_.reset();
    keypadDisappeared_.reset();
    startedCalling_.reset();
    endCallButton_.reset();
    hideKeypadButton_.reset();
}

void KLOutgoingCallFooterViewController::pressedEndCallButton() {
    // Disabling the button before the delegate is told keeps a second tap from sending the end
    // action twice; in this class only the start notification enables it again.
    endCallButton_->setEnabled(false);
    if (delegate_ != nullptr) {
        delegate_->performAction(kKLCallFooterActionEndCall);
    }
}

void KLOutgoingCallFooterViewController::pressedHideKeypad() {
    if (delegate_ != nullptr) {
        delegate_->performAction(kKLCallFooterActionHideKeypad);
    }
}

void KLOutgoingCallFooterViewController::keypadDidAppear() {
    ui::View::beginAnimations("shrinkEndCall");
    ui::View::setAnimationCurve(ui::AnimationCurve::EaseOut);
    ui::View::setAnimationDuration(1.0);
    // Hide Keypad's size gives both buttons the same width: End Call then spans x 20 to 155, ten
    // points short of Hide Keypad's left edge at 165.
    endCallButton_->setFrame(ui::Rect(ui::Point(20, 19), hideKeypadButton_->bounds().size));
    hideKeypadButton_->setHidden(false);
    ui::View::commitAnimations();
}

void KLOutgoingCallFooterViewController::keypadDidDisappear() {
    ui::View::beginAnimations("stretchEndCall");
    ui::View::setAnimationCurve(ui::AnimationCurve::EaseOut);
    ui::View::setAnimationDuration(1.0);
    hideKeypadButton_->setHidden(true);
    endCallButton_->setFrame(endCallFrame());
    ui::View::commitAnimations();
}

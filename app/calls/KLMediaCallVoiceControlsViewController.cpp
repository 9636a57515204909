/*
 * Adds a keypad button to the shared call controls and, whenever the view is shown, enables it if
 * there is an active call of the phone type and disables it otherwise.
 */
#include "app/calls/KLMediaCallVoiceControlsViewController.h"

#include "app/calls/KLCallScreenLinks.h"
#include "app/mediakit/ZMediaCall.h"
#include "platform/ui/Button.h"

KLMediaCallVoiceControlsViewController::KLMediaCallVoiceControlsViewController()
    : dialpadButton_(addButton(3, "icn_dialog_glyph_grid.png", "keypad")) {}

void KLMediaCallVoiceControlsViewController::showViewAndStartObservingActiveCall() {
    KLMediaCallControlsViewControllerBase::showViewAndStartObservingActiveCall();
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    dialpadButton_->setEnabled(call && call->callType() == kZMediaCallTypePhone);
}

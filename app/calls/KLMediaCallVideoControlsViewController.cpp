/*
 * Puts the flip button into the grid's free fourth slot; the base constructor has already built
 * the view that addButton needs.
 */
#include "app/calls/KLMediaCallVideoControlsViewController.h"

#include "app/calls/KLCallScreenLinks.h"
#include "platform/ui/Button.h"

KLMediaCallVideoControlsViewController::KLMediaCallVideoControlsViewController()
    : flipCameraButton_(addButton(3, "icn_dialog_glyph_flip_camera.png", "flip camera")) {
    flipCameraButton_->setEnabled(
        (KLCallScreenLinks::services()->deviceFeatures() & kKLDeviceFeatureFrontCamera) != 0);
}

#pragma once
// The control set of a video call: mute, speaker, hold and the camera flip,
// which needs a front camera (device feature 8).

#include "app/calls/KLMediaCallControlsViewControllerBase.h"

class KLMediaCallVideoControlsViewController : public KLMediaCallControlsViewControllerBase {
  public:
    // The flip button's state is read from the device's features here.
    KLMediaCallVideoControlsViewController();

    const std::shared_ptr<ui::Button>& flipCameraButton() const { return flipCameraButton_; }

  private:
    std::shared_ptr<ui::Button> flipCameraButton_;
};

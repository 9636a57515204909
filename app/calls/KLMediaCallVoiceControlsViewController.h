#pragma once
// The control set of a voice or telephone call: mute, speaker, hold and the
// keypad, which only a telephone call may use (tone dialling).

#include "app/calls/KLMediaCallControlsViewControllerBase.h"

class KLMediaCallVoiceControlsViewController : public KLMediaCallControlsViewControllerBase {
  public:
    KLMediaCallVoiceControlsViewController();

    const std::shared_ptr<ui::Button>& dialpadButton() const { return dialpadButton_; }

    void showViewAndStartObservingActiveCall() override;

  private:
    std::shared_ptr<ui::Button> dialpadButton_;
};

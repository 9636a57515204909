#pragma once
// The in-call control sets: mute, speaker and hold for every call, with
// the keypad button of a voice call's set (KLMediaCallVoiceControlsView-
// Controller) or the camera-flip button of a video call's
// (KLMediaCallVideoControlsViewController). The in-call screen wires the
// buttons to its own actions; the set keeps their selected and enabled
// states in step with the active call:
//   - shown, it selects the speaker button by the call's route, observes
//     the call's "onHold", "isMuted" and "connected" (asking for the values
//     at once) and shows its view;
//   - "onHold" selects the hold button, "isMuted" the mute button, and the
//     hold button is enabled exactly while the call is connected;
//   - hidden, it hides its view, stops observing and deselects hold and
//     mute.
// With no active call a set is shown without observing, and hiding it
// again has nothing to stop. A set is either hidden and not observing, or
// shown and observing the call that was active when it was shown.
// Main thread only.

#include <memory>

#include "platform/os/NotificationCenter.h"

namespace ui {
class Button;
class View;
}  // namespace ui

class ZMediaCall;

class KLMediaCallControlsViewControllerBase {
  public:
    virtual ~KLMediaCallControlsViewControllerBase();
    KLMediaCallControlsViewControllerBase(const KLMediaCallControlsViewControllerBase&) = delete;
    KLMediaCallControlsViewControllerBase& operator=(const KLMediaCallControlsViewControllerBase&) =
        delete;

    const std::shared_ptr<ui::View>& view() const { return view_; }
    const std::shared_ptr<ui::Button>& muteButton() const { return muteButton_; }
    const std::shared_ptr<ui::Button>& holdButton() const { return holdButton_; }
    const std::shared_ptr<ui::Button>& speakerButton() const { return speakerButton_; }
    bool isObservingMediaProperties() const { return observing_; }

    virtual void showViewAndStartObservingActiveCall();
    void hideViewAndStopObservingActiveCall();

  protected:
    KLMediaCallControlsViewControllerBase();
    // The button in the set's grid of two columns: 0 and 1 on the top row,
    // 2 and 3 below.
    std::shared_ptr<ui::Button> addButton(int slot, const char* glyph, const char* label);
    // The call shown, or null.
    const std::shared_ptr<ZMediaCall>& observedCall() const { return call_; }

  private:
    void startObserving();
    void stopObserving();

    std::shared_ptr<ui::View> view_;
    std::shared_ptr<ui::Button> muteButton_;
    std::shared_ptr<ui::Button> holdButton_;
    std::shared_ptr<ui::Button> speakerButton_;
    std::shared_ptr<ZMediaCall> call_;
    os::ObserverToken onHold_;
    os::ObserverToken isMuted_;
    os::ObserverToken connected_;
    bool observing_ = false;
};

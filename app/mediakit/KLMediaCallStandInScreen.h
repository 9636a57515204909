#pragma once
// A plain in-call screen for the coordinator until the call screens take
// its place: a modal screen over the key window's root screen with the
// other party's name, the call's status, and the buttons the call allows
// (Answer and Decline while an incoming call rings, Hang Up otherwise).
// An incoming call in the background is shown when the application comes
// back for it (continueIncomingCall). The cameras are the coordinator's
// to switch: the screen shows no video. Main thread only.

#include <memory>
#include <string>

#include "app/mediakit/KLMediaCallScreen.h"

namespace ui {
class ViewController;
}

class KLMediaCallStandInScreen : public KLMediaCallScreen {
  public:
    KLMediaCallStandInScreen();
    ~KLMediaCallStandInScreen() override;

    void showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) override;
    void showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call) override;
    void showLocalNotificationFor(const std::shared_ptr<ZMediaCall>& call) override;
    void continueIncomingCall(const std::shared_ptr<ZMediaCall>& call) override;
    void startShowingActiveCall() override;
    void dismissCallView() override;
    void switchToFrontCameraWithAnimation(bool) override {}
    void switchToRearCameraWithAnimation(bool) override {}

    // The screen while it is shown (tests look at it), else null.
    std::shared_ptr<ui::ViewController> controller() const;
    // What the screen shows now: the party and the status, one line each.
    std::string text() const;

  private:
    class Controller;
    void present(const std::shared_ptr<ZMediaCall>& call, bool incoming);
    std::shared_ptr<Controller> controller_;
};

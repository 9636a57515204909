#pragma once
// What the call coordinator asks of the in-call screen. The coordinator
// owns one screen and drives it through these operations; the real screen
// and the stand-in (KLMediaCallStandInScreen) both answer them. Main
// thread only.

#include <memory>

class ZMediaCall;

class KLMediaCallScreen {
  public:
    virtual ~KLMediaCallScreen() = default;
    // Shows a call being placed and starts it (the call's startOutgoingCall).
    virtual void showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) = 0;
    virtual void showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call) = 0;
    // An incoming call while the application is in the background: the
    // user is told outside the application.
    virtual void showLocalNotificationFor(const std::shared_ptr<ZMediaCall>& call) = 0;
    // The incoming call again, once the application is in front for it.
    virtual void continueIncomingCall(const std::shared_ptr<ZMediaCall>& call) = 0;
    // The active call has connected.
    virtual void startShowingActiveCall() = 0;
    virtual void dismissCallView() = 0;
    virtual void switchToFrontCameraWithAnimation(bool animated) = 0;
    virtual void switchToRearCameraWithAnimation(bool animated) = 0;
};

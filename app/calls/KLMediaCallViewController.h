#pragma once
// KLMediaCallViewController: the full-screen view of a call, from the
// moment it is placed or received until it ends: the remote party's
// picture and name, the status message ("Calling...", "is calling you..."),
// the call timer, the hold notice, the accept/decline or end-call footer,
// the in-call control set, the keypad for tone dialling and, for video
// calls, the remote picture full screen with the local preview inset.
//
// There is one for the application. The call coordinator makes it, tells
// it which call to show and when that call connects or ends; the screen
// acts on the coordinator's active call (KLCallScreenLinks::activeCall).
// While a call is shown its view takes the main view's place in the window
// (through the application delegate) and gives it back when the call ends.
//
// What it shows in each phase:
//   placed      "Calling...", End Call (enabled once the coordinator has
//               started calling), the call's control set (hold disabled
//               until connected); a video call's remote view full screen
//               and the local inset 0.5 s later; startOutgoingCall on the
//               next turn of the main loop
//   ringing in  "is calling you..." or the video invitation, Accept and
//               Decline, no controls; a video call's remote view only
//   accepted    End Call, the control set, a video call's local inset
//   connected   voice: the message becomes the running time; video: the
//               header goes, the time shows over the picture and the
//               controls hide 5 s after they were shown
//   on hold     "On Hold" in place of the time; a video call's controls stay
//   ended       the screen gives the window back; for a second after, a
//               touch begun on its footer's place (End Call, as the peer
//               hangs up) reaches nothing beneath
// Proximity blanks the screen of a voice call; the interface turns only
// for a connected video call. The idle timer is off while a call shows.
//
// Main thread only; every timer is a main-loop timer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/calls/KLIncomingCallFooterViewController.h"
#include "app/calls/KLKeypadViewController.h"
#include "app/calls/KLOutgoingCallFooterViewController.h"
#include "app/calls/KLVideoCallView.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ViewController.h"

namespace ui {
class Button;
class ImageView;
class Label;
}  // namespace ui

class KLMediaCallVideoControlsViewController;
class KLMediaCallVoiceControlsViewController;
class ZMediaCall;

class KLMediaCallViewController : public ui::ViewController,
                                  public KLVideoCallViewDelegate,
                                  public KLKeypadViewControllerDelegate,
                                  public KLCallFooterActionsDelegate,
                                  public KLIncomingCallFooterViewControllerDelegate {
  public:
    static constexpr double kLocalViewDelay = 0.5;
    static constexpr double kControlsTimeout = 5.0;

    // The screen with its footers and video views made.
    static std::shared_ptr<KLMediaCallViewController> create();
    KLMediaCallViewController();
    ~KLMediaCallViewController() override;

    // "%d:%02d" under an hour, "%d:%02d:%02d" from an hour.
    static std::string timerText(uint64_t seconds);
    // The camera turn for an interface orientation (the platform's numbers:
    // 1 portrait 0, 2 upside down 2, 4 gives 1, 3 gives 3); none for others.
    static std::optional<int> deviceRotationForOrientation(int orientation);

    // ---- told by the call coordinator, in the order of a call ----
    void showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call);
    void showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>& call);
    // In the background: the incoming-call notification instead of the screen.
    void showLocalNotificationFor(const std::shared_ptr<ZMediaCall>& call);
    // Opened from the notification: the incoming screen, accepted at once.
    void continueIncomingCall(const std::shared_ptr<ZMediaCall>& call);
    void startShowingActiveCall();
    void switchToFrontCameraWithAnimation(bool animated);
    void switchToRearCameraWithAnimation(bool animated);
    void dismissCallView();
    void showLocalHoldNotificationFor(const std::shared_ptr<ZMediaCall>& call);

    // ---- the control sets' buttons ----
    void pressedHoldButton();
    void pressedMuteButton(ui::Button& button);
    void pressedSpeakerButton(ui::Button& button);
    void pressedFlipCameraButton();
    void pressedDialpadButton();

    // ---- delegates ----
    void pressedAcceptButton(ui::Control* sender) override;
    void pressedDeclineButton(ui::Control* sender) override;
    void performAction(int32_t action) override;
    void keyPressed(int32_t key) override;
    void flipControls(KLVideoCallView& sender) override;

    // ---- rotation ----
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const override;
    void willAnimateRotationToInterfaceOrientation(ui::InterfaceOrientation o,
                                                   double duration) override;
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

    // ---- what it shows ----
    const std::shared_ptr<ui::ImageView>& displayImageView() const { return displayImageView_; }
    const std::shared_ptr<ui::ImageView>& iconImageView() const { return iconImageView_; }
    const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<ui::Label>& messageLabel() const { return messageLabel_; }
    const std::shared_ptr<ui::View>& headerView() const { return headerView_; }
    const std::shared_ptr<ui::View>& centerView() const { return centerView_; }
    const std::shared_ptr<ui::View>& footerView() const { return footerView_; }
    const std::shared_ptr<KLIncomingCallFooterViewController>& incomingFooter() const {
        return incomingFooter_;
    }
    const std::shared_ptr<KLOutgoingCallFooterViewController>& outgoingFooter() const {
        return outgoingFooter_;
    }
    KLMediaCallVoiceControlsViewController& voiceControls() const { return *voiceControls_; }
    KLMediaCallVideoControlsViewController& videoControls() const { return *videoControls_; }
    const std::shared_ptr<KLKeypadViewController>& keypadViewController() const { return keypad_; }
    const std::shared_ptr<KLVideoCallView>& remoteVideoCallView() const { return remoteView_; }
    const std::shared_ptr<KLVideoCallView>& localVideoCallView() const { return localView_; }
    const std::shared_ptr<ui::Label>& videoTimerLabel() const { return videoTimerLabel_; }
    const std::shared_ptr<ui::Label>& voiceHoldMessageLabel() const { return voiceHoldLabel_; }
    const std::shared_ptr<ui::Label>& videoHoldMessageLabel() const { return videoHoldLabel_; }
    bool isCallTimerRunning() const { return callTimer_.isValid(); }
    bool isControlsTimerRunning() const { return controlsTimer_.isValid(); }
    bool isObservingHoldStatus() const { return observingHold_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    class CallView;
    void init();
    void makeFootersAndVideoViews();
    void prepareControlSet(ui::View& controls);
    void showFooterView(const std::shared_ptr<ui::View>& footer, const std::string& message,
                        const ZMediaCall& call);
    void attachRemoteView(ZMediaCall& call);
    void placeLocalView();
    void removeVideoViews();
    // Timers, hold, keypad and controls (KLMediaCallViewController+Controls.cpp).
    void startCallTimer();
    void stopCallTimer();
    void updateCallTimer();
    void startHoldObservation();
    void stopHoldObservation();
    void holdStatusChanged();
    void showInCallControlsFor(const ZMediaCall& call);
    void hideInCallControls();
    void startControlsTimer();
    void stopControlsTimer();
    void toggleControls();
    void hideKeypad();
    void updateVideoOrientation(int orientation);
    void startProximityMonitoring();
    void stopProximityMonitoring();
    ui::Label* timerLabelFor(const ZMediaCall& call) const;
    ui::Label* holdLabelFor(const ZMediaCall& call) const;
    std::shared_ptr<KLKeypadViewController> makeKeypad();
    void wireControlSets();

    std::shared_ptr<ui::ImageView> displayImageView_;
    std::shared_ptr<ui::ImageView> iconImageView_;
    std::shared_ptr<ui::Label> nameLabel_;
    std::shared_ptr<ui::Label> messageLabel_;
    std::shared_ptr<ui::View> headerView_;
    std::shared_ptr<ui::View> centerView_;
    std::shared_ptr<ui::View> incomingFooterView_;
    std::shared_ptr<ui::View> outgoingFooterView_;
    std::shared_ptr<ui::View> footerView_;
    std::shared_ptr<KLIncomingCallFooterViewController> incomingFooter_;
    std::shared_ptr<KLOutgoingCallFooterViewController> outgoingFooter_;
    std::unique_ptr<KLMediaCallVoiceControlsViewController> voiceControls_;
    std::unique_ptr<KLMediaCallVideoControlsViewController> videoControls_;
    std::shared_ptr<KLKeypadViewController> keypad_;
    std::shared_ptr<KLVideoCallView> remoteView_;
    std::shared_ptr<KLVideoCallView> localView_;
    std::shared_ptr<ui::Label> videoTimerLabel_;
    std::shared_ptr<ui::Label> voiceHoldLabel_;
    std::shared_ptr<ui::Label> videoHoldLabel_;
    os::TimerHandle callTimer_;
    double callTimerStartInterval_ = 0;
    os::TimerHandle controlsTimer_;
    os::TimerHandle pendingLocalView_;
    os::TimerHandle pendingStart_;
    os::ObserverToken holdObserver_;
    std::shared_ptr<ZMediaCall> holdObserved_;
    bool observingHold_ = false;
    os::ObserverToken proximityObserver_;
};

// The in-call screen's timers, hold notice, control sets, keypad and
// proximity blanking.

#include <chrono>
#include <cmath>

#include "app/calls/KLCallButtons.h"
#include "app/calls/KLCallScreenLinks.h"
#include "app/calls/KLMediaCallVideoControlsViewController.h"
#include "app/calls/KLMediaCallViewController.h"
#include "app/calls/KLMediaCallVoiceControlsViewController.h"
#include "app/mediakit/ZMediaCall.h"
#include "platform/os/Date.h"
#include "platform/os/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/Label.h"

namespace {

constexpr auto kCallTimerInterval = std::chrono::seconds(1);
constexpr auto kControlsHideDelay = std::chrono::seconds(5);
constexpr double kCenterFlipDuration = 1.0;

bool isVideoCall(const ZMediaCall& call) {
    return call.callType() == kZMediaCallTypeVideo;
}

// A flip of the centre view between the voice controls and the keypad.
void flipCenter(const char* name, ui::ViewAnimationTransition transition, ui::View& center,
                const std::function<void()>& change) {
    ui::View::beginAnimations(name);
    ui::View::setAnimationCurve(ui::AnimationCurve::EaseInOut);
    ui::View::setAnimationTransition(transition, &center, true);
    ui::View::setAnimationDuration(kCenterFlipDuration);
    // Runs between begin and commit so that its changes belong to the flip. It has finished when
    // flipCenter returns, which is why callers may capture their locals by reference.
    change();
    ui::View::commitAnimations();
}

}  // namespace

// Ties the buttons of both control sets to this screen's handlers. Both sets must exist by now,
// since their pointers are dereferenced here. Mute, speaker and hold are wired once per set
// because each set has its own; the keypad and flip buttons belong to one set each and follow
// after the loop.
void KLMediaCallViewController::wireControlSets() {
    const auto on = [this](const std::shared_ptr<ui::Button>& button, auto action) {
        button->addTarget(
            this,
            [this, action](ui::Control& sender, const ui::Event*) {
                action(*this, static_cast<ui::Button&>(sender));
            },
            ui::ControlEventTouchUpInside);
    };
    // The casts give the list a single element type, as the two sets are of different classes.
    for (KLMediaCallControlsViewControllerBase* set :
         {static_cast<KLMediaCallControlsViewControllerBase*>(voiceControls_.get()),
          static_cast<KLMediaCallControlsViewControllerBase*>(videoControls_.get())}) {
        on(set->holdButton(),
           [](KLMediaCallViewController& s, ui::Button&) { s.pressedHoldButton(); });
        on(set->muteButton(),
           [](KLMediaCallViewController& s, ui::Button& b) { s.pressedMuteButton(b); });
        on(set->speakerButton(),
           [](KLMediaCallViewController& s, ui::Button& b) { s.pressedSpeakerButton(b); });
    }
    on(voiceControls_->dialpadButton(),
       [](KLMediaCallViewController& s, ui::Button&) { s.pressedDialpadButton(); });
    on(videoControls_->flipCameraButton(),
       [](KLMediaCallViewController& s, ui::Button&) { s.pressedFlipCameraButton(); });
}

// ---- the call timer ----

void KLMediaCallViewController::startCallTimer() {
    // A second start leaves the running timer and its start time alone, so the time shown does not
    // fall back to zero.
    if (callTimer_.isValid()) {
        return;
    }
    // Set before the first update, which subtracts it; that update shows zero at once instead of
    // after the first second.
    callTimerStartInterval_ = os::Date::now().timeIntervalSince1970();
    updateCallTimer();
    callTimer_ = os::RunLoop::main().makeTimerAfter(kCallTimerInterval, kCallTimerInterval,
                                                    [this] { updateCallTimer(); });
}

void KLMediaCallViewController::stopCallTimer() {
    callTimer_.reset();
    callTimerStartInterval_ = 0;
}

void KLMediaCallViewController::updateCallTimer() {
    // The time is worked out from the clock at each tick, not counted up, so late ticks do not
    // make it drift. Fractions are cut off: 61.9 s gives 61. If the clock is set back to before
    // the start, the difference is negative and 0 is shown, which also keeps a negative value out
    // of the unsigned conversion.
    const double elapsed = os::Date::now().timeIntervalSince1970() - callTimerStartInterval_;
    const uint64_t seconds = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    ui::Label* label = call ? timerLabelFor(*call) : messageLabel_.get();
    label->setText(timerText(seconds));
}

ui::Label* KLMediaCallViewController::timerLabelFor(const ZMediaCall& call) const {
    return isVideoCall(call) ? videoTimerLabel_.get() : messageLabel_.get();
}

ui::Label* KLMediaCallViewController::holdLabelFor(const ZMediaCall& call) const {
    return isVideoCall(call) ? videoHoldLabel_.get() : voiceHoldLabel_.get();
}

// ---- the hold notice ----

void KLMediaCallViewController::startHoldObservation() {
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (observingHold_ || !call) {
        return;
    }
    // The call and the flag are stored before the observer is added, because the current value is
    // asked for at once and holdStatusChanged dereferences holdObserved_.
    holdObserved_ = call;
    observingHold_ = true;
    holdObserver_ = call->addObserver(
        kZMediaCallOnHoldKey,
        [this](const std::string&, const os::PropertyChange&) { holdStatusChanged(); }, true);
}

void KLMediaCallViewController::holdStatusChanged() {
    const ZMediaCall& call = *holdObserved_;
    ui::Label* hold = holdLabelFor(call);
    // Held here, or by the other side: the call's status in the label.
    const bool remote = call.status() == kZMediaCallStatusOnRemoteHold;
    // Either side's hold brings up the notice. The text is set only while held, so when the hold
    // ends the label still has the old words for the log line below.
    const bool held = call.onHold() || remote;
    if (held) {
        hold->setText(call.statusString());
    }
    // True only when the label is about to change: hidden and now held, or shown and no longer
    // held. A repeated notification with the same state logs nothing.
    if (hold->isHidden() == held) {
        // What the user is shown of the hold, in the program's log.
        os::log("KLMediaCallViewController: \"" + hold->text() +
                (held ? "\" shown" : "\" taken away"));
    }
    hold->setHidden(!held);
    // The hold notice and the running time trade places, so one of them shows at a time.
    timerLabelFor(call)->setHidden(!hold->isHidden());
    if (!isVideoCall(call)) {
        return;
    }
    // Only a hold made on this side keeps the controls up: the pending hide is cancelled, and
    // showInCallControlsFor arms no new one for a held call. A hold by the other side alone takes
    // the else branch, where the controls go away after the delay.
    if (call.onHold()) {
        stopControlsTimer();
        showInCallControlsFor(call);
    } else {
        updateVideoOrientation(static_cast<int>(ui::Device::currentDevice().orientation()));
        // At connect and on resume the running time, End Call and the
        // controls show over the picture, until their delay has passed.
        showInCallControlsFor(call);
        startControlsTimer();
    }
}

void KLMediaCallViewController::stopHoldObservation() {
    if (!observingHold_) {
        return;
    }
    // The observer goes first, so no hold change comes in while the labels are put back.
    // holdObserved_ goes last because its call type picks the labels.
    holdObserver_.reset();
    if (holdObserved_) {
        holdLabelFor(*holdObserved_)->setHidden(true);
        timerLabelFor(*holdObserved_)->setHidden(false);
    }
    holdObserved_.reset();
    observingHold_ = false;
}

// ---- the controls ----

void KLMediaCallViewController::showInCallControlsFor(const ZMediaCall& call) {
    if (isVideoCall(call)) {
        videoControls_->showViewAndStartObservingActiveCall();
    } else {
        voiceControls_->showViewAndStartObservingActiveCall();
    }
    if (footerView_) {
        footerView_->setHidden(false);
    }
    // The hide is armed here only for a connected video call that neither side holds. For a voice
    // call, or a video call still being set up, this method just shows the controls.
    if (isVideoCall(call) && call.connected() && !call.onHold() &&
        call.status() != kZMediaCallStatusOnRemoteHold) {
        videoTimerLabel_->setHidden(false);
        startControlsTimer();
    }
}

void KLMediaCallViewController::hideInCallControls() {
    videoTimerLabel_->setHidden(true);
    // Both sets are hidden without asking which one is in use; for a set that is not observing,
    // this only sets its hidden flag.
    voiceControls_->hideViewAndStopObservingActiveCall();
    videoControls_->hideViewAndStopObservingActiveCall();
    // The keypad is discarded, not just hidden, so makeKeypad builds a new one the next time.
    if (keypad_) {
        keypad_->view()->setHidden(true);
        keypad_->view()->removeFromSuperview();
        keypad_.reset();
    }
    if (footerView_) {
        footerView_->setHidden(true);
    }
}

// Storing the new handle replaces a timer still pending, so each call begins the 5 s again: armed
// at 0 s and again at 3 s, the controls go at 8 s. The zero interval makes it fire once.
void KLMediaCallViewController::startControlsTimer() {
    controlsTimer_ = os::RunLoop::main().makeTimerAfter(kControlsHideDelay, os::Duration::zero(),
                                                        [this] { hideInCallControls(); });
}

void KLMediaCallViewController::stopControlsTimer() {
    controlsTimer_.reset();
}

void KLMediaCallViewController::flipControls(KLVideoCallView&) {
    toggleControls();
}

void KLMediaCallViewController::toggleControls() {
    ui::View::beginAnimations("flipCallControls");
    ui::View::setAnimationDuration(1.0);
    ui::View::setAnimationCurve(ui::AnimationCurve::EaseOut);
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    // The video set's visibility decides the direction. Without an active call there is nothing to
    // show controls for, so the else branch hides them whatever their state.
    if (videoControls_->view()->isHidden() && call) {
        showInCallControlsFor(*call);
    } else {
        hideInCallControls();
    }
    ui::View::commitAnimations();
}

// ---- the control sets' buttons ----

void KLMediaCallViewController::pressedHoldButton() {
    // The handler only asks the call to change and leaves the button alone; the control set's
    // "onHold" observer selects or deselects it once the call reports the change.
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (!call) {
        return;
    }
    if (call->onHold()) {
        call->resume();
    } else {
        call->hold();
    }
}

void KLMediaCallViewController::pressedMuteButton(ui::Button& button) {
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (call) {
        if (call->isMuted()) {
            call->unmute();
        } else {
            call->mute();
        }
    }
    button.setSelected(!button.isSelected());
}

void KLMediaCallViewController::pressedSpeakerButton(ui::Button& button) {
    const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall();
    if (call) {
        if (call->isAudioPlayingOnSpeaker()) {
            call->stopPlayingAudioOnSpeaker();
        } else {
            call->playAudioOnSpeaker();
        }
    }
    // The control sets do not observe the route, so the button is switched by hand here; the next
    // show of the set reads the route from the call again.
    button.setSelected(!button.isSelected());
}

void KLMediaCallViewController::pressedFlipCameraButton() {
    KLCallScreenLinks::services()->flipCamera();
}

// ---- the keypad ----

std::shared_ptr<KLKeypadViewController> KLMediaCallViewController::makeKeypad() {
    // A keypad that hideKeypad has merely hidden is used again, so its view is added to the centre
    // view once.
    if (keypad_) {
        return keypad_;
    }
    keypad_ = std::make_shared<KLKeypadViewController>();
    keypad_->setDelegate(this);
    keypad_->setPlayTones(false);
    const std::shared_ptr<ui::View> pad = keypad_->view();
    // Shrinks the pad from 320 by 260 points to about 280 by 228.
    pad->setTransform(ui::AffineTransform::makeScale(0.875, 0.877));
    centerView_->addSubview(pad);
    KLCallButtons::addWhiteRoundBorder(*pad);
    // A view's centre is given in its parent's coordinates, so it is converted into centerView_'s
    // own before the pad uses it. With centerView_ at y 100 and 200 high, the centre at 200
    // becomes 100 inside it; unconverted, the pad would sit 100 points too low.
    pad->setCenter(centerView_->convertPointFromView(centerView_->center(), view().get()));
    return keypad_;
}

void KLMediaCallViewController::pressedDialpadButton() {
    // Made before the flip begins, so that building and placing the pad are not part of the
    // animation.
    const std::shared_ptr<KLKeypadViewController> keypad = makeKeypad();
    flipCenter("showDialpad", ui::ViewAnimationTransition::FlipFromRight, *centerView_, [&] {
        // Only the view is hidden, not the set as a whole, so it goes on observing the call and
        // its hold and mute buttons are up to date when the pad flips back.
        voiceControls_->view()->setHidden(true);
        keypad->view()->setHidden(false);
    });
    os::NotificationCenter::defaultCenter().post(kKLKeypadDidAppearNotification, os::unowned(this));
}

void KLMediaCallViewController::hideKeypad() {
    flipCenter("hideDialpad", ui::ViewAnimationTransition::FlipFromLeft, *centerView_, [&] {
        voiceControls_->view()->setHidden(false);
        // The pad may already be gone, for instance when hideInCallControls has run during a
        // hang-up; the voice controls are still brought back and the notification is still posted.
        if (keypad_) {
            keypad_->view()->setHidden(true);
        }
    });
    os::NotificationCenter::defaultCenter().post(kKLKeypadDidDisappearNotification,
                                                 os::unowned(this));
}

void KLMediaCallViewController::performAction(int32_t action) {
    if (action == kKLCallFooterActionEndCall) {
        // Seen before the hang-up, which may end the call's screen at once.
        const bool keypadShown = keypad_ && keypad_->isViewLoaded() && !keypad_->view()->isHidden();
        if (const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall()) {
            call->hangup();
        }
        if (keypadShown) {
            hideKeypad();
        }
    } else if (action == kKLCallFooterActionHideKeypad) {
        hideKeypad();
    }
}

void KLMediaCallViewController::keyPressed(int32_t key) {
    static const char* const kKeys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    // Keeps the index inside the table, where key 10 reads entry 9, "*", and key 12 reads entry
    // 11, "#".
    if (key < 1 || key > 12) {
        return;
    }
    if (const std::shared_ptr<ZMediaCall> call = KLCallScreenLinks::activeCall()) {
        call->dial(kKeys[key - 1]);
    }
}

// ---- proximity ----

void KLMediaCallViewController::startProximityMonitoring() {
    ui::Device& device = ui::Device::currentDevice();
    device.setProximityMonitoringEnabled(true);
    // Read back because the setting stays off on a device without the sensor. No observer is added
    // then, so the screen is not blanked.
    if (!device.isProximityMonitoringEnabled()) {
        os::log("KLMediaCallViewController: this device doesn't support proximity sensor");
        return;
    }
    proximityObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        ui::DeviceProximityStateDidChangeNotification, nullptr, [this](const os::Notification&) {
            // Follows the sensor both ways: the whole view is hidden while something is close and
            // shown again when it moves away.
            view()->setHidden(ui::Device::currentDevice().proximityState());
        });
}

void KLMediaCallViewController::stopProximityMonitoring() {
    ui::Device::currentDevice().setProximityMonitoringEnabled(false);
    proximityObserver_.reset();
}

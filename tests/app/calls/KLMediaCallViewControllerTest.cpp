// The in-call screen through a call's phases over the fake SDK: placed
// voice and video calls, a ringing incoming call accepted and refused,
// the connected call's timer, hold, mute and speaker, the keypad flipped
// in and out, End Call with the keypad shown, the video controls' 5 s
// timer, and the rules for the timer texts, rotation and proximity.

#include <gtest/gtest.h>

#include "app/calls/KLMediaCallVideoControlsViewController.h"
#include "app/calls/KLMediaCallViewController.h"
#include "app/calls/KLMediaCallVoiceControlsViewController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LocalNotification.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

// Plays calls through the in-call screen and checks its views, its texts and the SDK calls that
// result. A test makes a call with the fixture, hands it to the screen, then moves it on by
// posting the start notification, connecting it or letting the fake SDK report a change. Presses
// are judged by the SDK log: sdkCallCount marks a place in it and sdkCallsSince returns what came
// after. Work left for the main loop needs pump or settle before it can be seen, and timers move
// with advance. dismissCallView ends the screen's part in a call and gives the window back to the
// main view.
class KLMediaCallViewControllerTest : public CallsFixture {
  protected:
    void SetUp() override {
        CallsFixture::SetUp();
        startSdk();
        screen = KLMediaCallViewController::create();
    }
    void TearDown() override {
        // The screen goes before the fixture is torn down, so it does not outlive the services and
        // the SDK it was used with.
        screen.reset();
        CallsFixture::TearDown();
    }
    // Stands in for the media controller's word that calling has started. In these tests the
    // footers' buttons become usable after it, so presses that should reach the SDK come later
    // than this post.
    static void startCalling() {
        os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling);
    }
    // Visible in the window: the view and all its superviews are shown.
    bool isShown(const ui::View& view) const {
        for (const ui::View* v = &view; v != nullptr; v = v->superview()) {
            if (v->isHidden()) {
                return false;
            }
            // Reaching the window is what counts as shown. A view whose chain of superviews ends
            // elsewhere runs out at null and is not shown, even if nothing in the chain is hidden.
            // The hidden test comes first, so a hidden window also gives false.
            if (v == services->window.get()) {
                return true;
            }
        }
        return false;
    }
    ui::Button& endCall() const { return *screen->outgoingFooter()->endCallButton(); }

    std::shared_ptr<KLMediaCallViewController> screen;
};

TEST_F(KLMediaCallViewControllerTest, APlacedVoiceCallShowsCallingAndIsPlacedOnTheNextTurn) {
    ui::Device::currentDevice().setHasProximitySensor(true);
    const auto call = placeCall(kZMediaCallTypeVoice);
    // The mark is taken before the screen is shown, so the log read later would also hold a call
    // placed too early. It is empty right after showing and has the one make_call after pump.
    const size_t from = sdkCallCount();
    screen->showOutgoingCallViewFor(call);

    EXPECT_TRUE(isShown(*screen->view()));
    // The screen replaces the main view in the window rather than covering it; dismissCallView
    // puts the main view back, as checked at the end of the test.
    EXPECT_EQ(services->main->superview(), nullptr);
    EXPECT_EQ(screen->messageLabel()->text(), "Calling...");
    EXPECT_EQ(screen->nameLabel()->text(), "bob");
    EXPECT_EQ(screen->displayImageView()->image(),
              ui::Image::imageNamed("default_display_image.png"));
    EXPECT_EQ(screen->iconImageView()->image(), ui::Image::imageNamed("swipe_menu_mic.png"));
    EXPECT_EQ(screen->footerView(), screen->outgoingFooter()->view());
    EXPECT_TRUE(isShown(*screen->voiceControls().view()));
    EXPECT_FALSE(screen->voiceControls().holdButton()->isEnabled());
    EXPECT_FALSE(screen->voiceControls().dialpadButton()->isEnabled());
    // End Call waits for the start notification, as there is nothing to hang up until then.
    // Pressing it disables it again, so one call is not released twice by a second tap.
    EXPECT_FALSE(endCall().isEnabled());
    EXPECT_TRUE(ui::Application::sharedApplication().isIdleTimerDisabled());
    EXPECT_TRUE(ui::Device::currentDevice().isProximityMonitoringEnabled());
    EXPECT_EQ(screen->remoteVideoCallView()->superview(), nullptr);

    EXPECT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{});
    pump();
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_make_call(call 1)"});

    startCalling();
    EXPECT_TRUE(endCall().isEnabled());
    tap(endCall());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from).back(), "zmsdk_release_call(call 1)");
    EXPECT_FALSE(endCall().isEnabled());

    screen->dismissCallView();
    EXPECT_EQ(screen->view()->superview(), nullptr);
    EXPECT_EQ(services->main->superview(), services->window.get());
    EXPECT_FALSE(ui::Application::sharedApplication().isIdleTimerDisabled());
    EXPECT_FALSE(ui::Device::currentDevice().isProximityMonitoringEnabled());
}

TEST_F(KLMediaCallViewControllerTest, APlacedVideoCallShowsTheLocalPictureHalfASecondLater) {
    ui::Device::currentDevice().setHasProximitySensor(true);
    const auto call = placeCall(kZMediaCallTypeVideo);
    screen->showOutgoingCallViewFor(call);
    // Kept as local pointers because dismissCallView clears the screen's own; the checks at the
    // end still need the remote view to see that it left its superview and lost its delegate.
    const auto remote = screen->remoteVideoCallView();
    const auto local = screen->localVideoCallView();
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->superview(), screen->view().get());
    // The remote view is the first subview and so lies at the back, with the header and the
    // controls drawn over it.
    EXPECT_EQ(screen->view()->subviews().front(), remote);
    EXPECT_EQ(call->remoteView(), remote.get());
    EXPECT_EQ(screen->iconImageView()->image(), ui::Image::imageNamed("swipe_menu_camera.png"));
    EXPECT_TRUE(isShown(*screen->videoControls().view()));
    EXPECT_FALSE(ui::Device::currentDevice().isProximityMonitoringEnabled());

    // 499 ms and then 1 ms more check both sides of the half second: the call has no local view
    // before it and has one at 500 ms.
    advance(std::chrono::milliseconds(499));
    EXPECT_EQ(call->localView(), nullptr);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(call->localView(), local.get());
    EXPECT_EQ(local->superview(), remote.get());

    // Connected: the header goes, the picture fills the screen's view and
    // the inset sits in its bottom right corner.
    connect(call);
    screen->startShowingActiveCall();
    EXPECT_TRUE(screen->headerView()->isHidden());
    EXPECT_EQ(remote->frame(), screen->view()->bounds());
    // With a view of 320 by 460, the 132 by 108 inset starts at x = 320 - 132 - 10 = 178 and y =
    // 460 - 108 - 10 = 342, which leaves 10 points free at the right and at the bottom.
    EXPECT_EQ(local->frame(), ui::Rect(320 - 132 - 10, 460 - 108 - 10, 132, 108));

    // The controls show at connect. The flip asks the coordinator; its
    // answer mirrors the front camera's picture.
    ASSERT_TRUE(screen->videoControls().flipCameraButton()->isEnabled());
    tap(*screen->videoControls().flipCameraButton());
    // The tap is only counted by the services here. The transform changes when the screen is told
    // which camera is in use: a scale of -1 in x for the front one, the identity for the rear one.
    EXPECT_EQ(services->flips, 1);
    screen->switchToFrontCameraWithAnimation(true);
    EXPECT_EQ(local->transform(), ui::AffineTransform::makeScale(-1, 1));
    screen->switchToRearCameraWithAnimation(true);
    EXPECT_EQ(local->transform(), ui::AffineTransform());

    screen->dismissCallView();
    EXPECT_EQ(screen->remoteVideoCallView(), nullptr);
    EXPECT_EQ(remote->superview(), nullptr);
    EXPECT_EQ(remote->delegate(), nullptr);
}

TEST_F(KLMediaCallViewControllerTest,
       AnIncomingCallHasNoControlsUntilAcceptAndItsButtonsWaitForTheStart) {
    const auto call = incomingCall(false);
    screen->showIncomingCallViewFor(call);
    auto& footer = *screen->incomingFooter();
    EXPECT_EQ(screen->messageLabel()->text(), "is calling you...");
    EXPECT_EQ(screen->footerView(), footer.view());
    EXPECT_TRUE(isShown(*footer.view()));
    EXPECT_FALSE(isShown(*screen->voiceControls().view()));
    EXPECT_FALSE(isShown(*screen->outgoingFooter()->view()));

    const size_t from = sdkCallCount();
    // Accept is pressed before the start notification, and the log stays empty. The same press
    // after it gives the accept call, so the notification is what makes the difference.
    tap(*footer.acceptButton());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{});

    startCalling();
    EXPECT_TRUE(footer.acceptButton()->isEnabled());
    EXPECT_TRUE(footer.declineButton()->isEnabled());
    tap(*footer.acceptButton());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_accept_in_call(call 1)"});
    // Accepting swaps the footers: the incoming one goes and the outgoing one, with End Call,
    // takes its place together with the voice controls.
    EXPECT_FALSE(isShown(*footer.view()));
    EXPECT_EQ(screen->footerView(), screen->outgoingFooter()->view());
    EXPECT_TRUE(isShown(*screen->voiceControls().view()));
    // A second press finds both buttons disabled.
    EXPECT_FALSE(footer.acceptButton()->isEnabled());
    EXPECT_FALSE(footer.declineButton()->isEnabled());
}

TEST_F(KLMediaCallViewControllerTest, AnIncomingVideoCallGetsItsLocalPictureOnlyOnAccept) {
    const auto call = incomingCall(true);
    call->setCallType(kZMediaCallTypeVideo);
    screen->showIncomingCallViewFor(call);
    EXPECT_EQ(screen->messageLabel()->text(), "is inviting you to a\r\nvideo call...");
    EXPECT_EQ(call->remoteView(), screen->remoteVideoCallView().get());
    // A whole second is twice the delay after which a placed call gets its local view, so an
    // incoming call that used the same timer would fail here.
    advance(std::chrono::seconds(1));
    EXPECT_EQ(call->localView(), nullptr);

    // Opened from the notification: accepted at once.
    screen->continueIncomingCall(call);
    EXPECT_EQ(call->localView(), screen->localVideoCallView().get());
    EXPECT_TRUE(isShown(*screen->videoControls().view()));
}

// The screen takes the window's place, and a tap at Accept's place in
// the window accepts, for a voice call and for a video call, whose remote
// view lies under the footer with the mirrored inset of the front camera.
TEST_F(KLMediaCallViewControllerTest, AnIncomingCallsScreenTakesTheWindowAndATapAtAcceptAccepts) {
    // A point in the window inside Accept, given as numbers so that the touch has to find the
    // button by itself. A view lying over the footer would take the tap, and the SDK log would
    // then lack the accept.
    const ui::Point accept{232, 440};
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "voice");
        const auto call = incomingCall(video);
        screen->showIncomingCallViewFor(call);
        if (video) {
            screen->switchToFrontCameraWithAnimation(false);
        }
        startCalling();
        EXPECT_TRUE(isShown(*screen->view()));
        EXPECT_EQ(services->main->superview(), nullptr);
        const size_t from = sdkCallCount();
        host->tap(accept);
        pump();
        ASSERT_TRUE(fakesdk::caught_up(sdk));
        const std::vector<std::string> calls = sdkCallsSince(from);
        ASSERT_FALSE(calls.empty());
        // rfind with position 0 matches at the start of the text only. The call's number is left
        // out of the comparison because the loop makes a second call.
        EXPECT_EQ(calls.front().rfind("zmsdk_accept_in_call(", 0), 0u) << calls.front();
        screen->dismissCallView();
        EXPECT_EQ(services->main->superview(), services->window.get());
        // The finished pass's call is dropped before the next one comes in.
        services->active.reset();
    }
}

// The peer hangs up as the user aims at End Call: a tap there that begins
// just after the screen has gone reaches nothing of the main view beneath
// for a second; after it the main view's button takes taps again.
TEST_F(KLMediaCallViewControllerTest, ATapAtEndCallJustAfterTheCallEndedReachesNothingBeneath) {
    const ui::Point endCallPlace{160, 440};
    auto beneath = ui::Button::buttonWithType(ui::ButtonType::Custom);
    // The button is placed by window coordinates, y from 400 to 480, so that it covers the End
    // Call point at y = 440. The conversion is done while the main view is still in the window,
    // since showing the call takes it out.
    beneath->setFrame(
        services->main->convertRectFromView(ui::Rect(0, 400, 320, 80), services->window.get()));
    int pressed = 0;
    beneath->addTarget(
        this, [&](ui::Control&, const ui::Event*) { ++pressed; }, ui::ControlEventTouchUpInside);
    services->main->addSubview(beneath);
    const auto call = placeCall(kZMediaCallTypeVoice);
    screen->showOutgoingCallViewFor(call);
    pump();
    startCalling();

    screen->dismissCallView();
    services->active.reset();
    host->tap(endCallPlace);
    // The taps fall at 0 ms, 999 ms and 1001 ms after the screen has gone. The first two must not
    // count, and the third shows that the button was reachable at this place and had just been
    // held back.
    advance(std::chrono::milliseconds(999));
    host->tap(endCallPlace);
    EXPECT_EQ(pressed, 0);
    advance(std::chrono::milliseconds(2));
    host->tap(endCallPlace);
    EXPECT_EQ(pressed, 1);
}

TEST_F(KLMediaCallViewControllerTest, DeclineRefusesTheCall) {
    const auto call = incomingCall(false);
    screen->showIncomingCallViewFor(call);
    startCalling();
    const size_t from = sdkCallCount();
    tap(*screen->incomingFooter()->declineButton());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_decline_in_call(call 1)"});
}

TEST_F(KLMediaCallViewControllerTest, AConnectedVoiceCallRunsItsTimerAndShowsHoldMuteAndSpeaker) {
    const auto call = placeCall(kZMediaCallTypeVoice);
    screen->showOutgoingCallViewFor(call);
    // Lets the placing of the call, which waits for the next turn, run before the call is
    // connected.
    pump();
    connect(call);
    screen->startShowingActiveCall();
    auto& controls = screen->voiceControls();
    EXPECT_EQ(screen->messageLabel()->text(), "0:00");
    EXPECT_TRUE(controls.holdButton()->isEnabled());
    // 65 seconds are one minute and 5 seconds, and the seconds are padded to two digits: 1:05.
    advance(std::chrono::seconds(65));
    EXPECT_EQ(screen->messageLabel()->text(), "1:05");

    // The hold notice takes the place of the running time: one is shown while the other is hidden,
    // and the second tap swaps them back. The button's selected state follows the call.
    tap(*controls.holdButton());
    EXPECT_TRUE(call->onHold());
    EXPECT_TRUE(controls.holdButton()->isSelected());
    EXPECT_TRUE(isShown(*screen->voiceHoldMessageLabel()));
    EXPECT_EQ(screen->voiceHoldMessageLabel()->text(), "On Hold");
    EXPECT_FALSE(isShown(*screen->messageLabel()));
    tap(*controls.holdButton());
    EXPECT_FALSE(call->onHold());
    EXPECT_FALSE(controls.holdButton()->isSelected());
    EXPECT_FALSE(isShown(*screen->voiceHoldMessageLabel()));
    EXPECT_TRUE(isShown(*screen->messageLabel()));

    // A new mark leaves the calls made by hold and resume out of the comparison.
    size_t from = sdkCallCount();
    tap(*controls.muteButton());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_mute_mic(call 1)"});
    EXPECT_TRUE(controls.muteButton()->isSelected());

    EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
    tap(*controls.speakerButton());
    EXPECT_TRUE(call->isAudioPlayingOnSpeaker());
    EXPECT_TRUE(controls.speakerButton()->isSelected());
    tap(*controls.speakerButton());
    EXPECT_FALSE(call->isAudioPlayingOnSpeaker());

    screen->dismissCallView();
    // Dismissing must stop the timer and both observations. Otherwise a call that changes later
    // would still reach a screen that has left the window.
    EXPECT_FALSE(screen->isCallTimerRunning());
    EXPECT_FALSE(screen->isObservingHoldStatus());
    EXPECT_FALSE(controls.isObservingMediaProperties());
}

TEST_F(KLMediaCallViewControllerTest, TheKeypadFlipsInAndOutAndSendsTones) {
    // The call is started but not connected, and the keypad can be opened already. A placed voice
    // call, by contrast, shows its dialpad button disabled before the start.
    const auto call = placeCall(kZMediaCallTypePhone);
    screen->showOutgoingCallViewFor(call);
    startCalling();
    pump();
    auto& controls = screen->voiceControls();
    ASSERT_TRUE(controls.dialpadButton()->isEnabled());
    tap(*controls.dialpadButton());
    const auto keypad = screen->keypadViewController();
    ASSERT_NE(keypad, nullptr);
    EXPECT_TRUE(isShown(*keypad->view()));
    EXPECT_FALSE(isShown(*controls.view()));
    // The keypad inside a call is the silent kind: its keys go out through the SDK and no local
    // tone is played.
    EXPECT_FALSE(keypad->playTones());
    EXPECT_EQ(posted(kKLKeypadDidAppearNotification), 1u);
    auto& footer = *screen->outgoingFooter();
    EXPECT_TRUE(isShown(*footer.hideKeypadButton()));
    // End Call shrinks from a width of 280 to 135 to make room for the button that hides the
    // keypad, and gets its full width back when the keypad goes.
    EXPECT_EQ(footer.endCallButton()->frame(), ui::Rect(20, 19, 135, 43));

    const size_t from = sdkCallCount();
    // Key numbers are not the numbers the SDK takes. Keys 5 and 10 pass unchanged, key 11, titled
    // 0, is sent as 0, and key 12, titled #, is sent as 11.
    for (int key : {5, 10, 11, 12}) {
        tap(*keypad->buttonForKey(key));
    }
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(
        sdkCallsSince(from),
        (std::vector<std::string>{"zmsdk_send_dtmf(call 1, 5)", "zmsdk_send_dtmf(call 1, 10)",
                                  "zmsdk_send_dtmf(call 1, 0)", "zmsdk_send_dtmf(call 1, 11)"}));

    tap(*footer.hideKeypadButton());
    EXPECT_FALSE(isShown(*keypad->view()));
    EXPECT_TRUE(isShown(*controls.view()));
    EXPECT_EQ(posted(kKLKeypadDidDisappearNotification), 1u);
    EXPECT_FALSE(isShown(*footer.hideKeypadButton()));
    EXPECT_EQ(footer.endCallButton()->frame(), ui::Rect(20, 19, 280, 43));
}

TEST_F(KLMediaCallViewControllerTest, EndCallHangsUpAndFlipsTheKeypadAwayOnlyWhenItIsShown) {
    const auto call = placeCall(kZMediaCallTypePhone);
    screen->showOutgoingCallViewFor(call);
    startCalling();
    pump();
    tap(*screen->voiceControls().dialpadButton());
    size_t from = sdkCallCount();
    tap(endCall());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_release_call(call 1)"});
    // This count is read again after the second End Call below. It still has to be 1 there, which
    // shows that no second flip took place.
    EXPECT_EQ(posted(kKLKeypadDidDisappearNotification), 1u);
    EXPECT_TRUE(isShown(*screen->voiceControls().view()));

    // With the keypad hidden, End Call only hangs up.
    startCalling();
    from = sdkCallCount();
    screen->performAction(kKLCallFooterActionEndCall);
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(sdkCallsSince(from), std::vector<std::string>{"zmsdk_release_call(call 1)"});
    EXPECT_EQ(posted(kKLKeypadDidDisappearNotification), 1u);
}

TEST_F(KLMediaCallViewControllerTest,
       AConnectedVideoCallShowsItsControlsAndHidesThemFiveSecondsLater) {
    const auto call = placeCall(kZMediaCallTypeVideo);
    screen->showOutgoingCallViewFor(call);
    pump();
    connect(call);
    screen->startShowingActiveCall();
    const auto& controls = *screen->videoControls().view();
    // At connect the running time, End Call and the controls show, and go
    // 5 s later; a tap on the picture brings them back for as long.
    const auto shownFor5s = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(isShown(controls));
        EXPECT_TRUE(isShown(*screen->videoTimerLabel()));
        EXPECT_TRUE(isShown(*screen->outgoingFooter()->endCallButton()));
        EXPECT_TRUE(screen->isControlsTimerRunning());
        advance(std::chrono::milliseconds(4990));
        EXPECT_TRUE(isShown(controls));
        advance(std::chrono::milliseconds(10));
        EXPECT_FALSE(isShown(controls));
        EXPECT_FALSE(isShown(*screen->videoTimerLabel()));
    };
    shownFor5s("connected");
    tap(*screen->remoteVideoCallView());
    shownFor5s("tapped");

    // On hold the controls come back and stay; resumed, they show for 5 s.
    call->hold();
    EXPECT_TRUE(isShown(controls));
    // Hold stops the hiding timer instead of restarting it; the 10 s wait below is twice the usual
    // 5 s and changes nothing. Resuming starts a new period, which shownFor5s measures in full.
    EXPECT_FALSE(screen->isControlsTimerRunning());
    EXPECT_TRUE(isShown(*screen->videoHoldMessageLabel()));
    advance(std::chrono::seconds(10));
    EXPECT_TRUE(isShown(controls));
    call->resume();
    EXPECT_FALSE(isShown(*screen->videoHoldMessageLabel()));
    shownFor5s("resumed");
}

// The other side holds the call: the held party sees "On Remote Hold" where
// its own hold would show, the call is not on hold here (its hold button
// stays up), and the resume takes the notice away again.
TEST_F(KLMediaCallViewControllerTest, TheHeldPartySeesOnRemoteHoldUntilTheOtherSideResumes) {
    // Voice and video calls show the notice and the running time in different labels. Pointers to
    // the getters let one run of steps serve both types, and the labels are fetched from the
    // screen made for that pass.
    struct Case {
        int32_t type;
        using Getter = const std::shared_ptr<ui::Label>& (KLMediaCallViewController::*)() const;
        Getter label;
        Getter timer;
    };
    const Case cases[] = {
        {kZMediaCallTypeVoice, &KLMediaCallViewController::voiceHoldMessageLabel,
         &KLMediaCallViewController::messageLabel},
        {kZMediaCallTypeVideo, &KLMediaCallViewController::videoHoldMessageLabel,
         &KLMediaCallViewController::videoTimerLabel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        screen = KLMediaCallViewController::create();
        const auto call = placeCall(c.type);
        screen->showOutgoingCallViewFor(call);
        pump();
        connect(call);
        screen->startShowingActiveCall();
        // The getter returns a shared pointer held by the screen; the reference stays good while
        // the screen of this pass lives, which is until the next pass replaces it.
        ui::Label& notice = *((*screen).*c.label)();
        EXPECT_FALSE(isShown(notice));

        // The change comes from the SDK's side, so settle has to run before the call and the
        // labels show it. The status moves to remote hold while onHold stays false and connected
        // stays true, so code that asks onHold alone will not notice the other side's hold.
        fakesdk::report_call_info(sdk, call->nativeHandle(), zmsdk_call_info_remote_hold);
        settle();
        EXPECT_EQ(call->status(), kZMediaCallStatusOnRemoteHold);
        EXPECT_FALSE(call->onHold());
        EXPECT_TRUE(call->connected());
        EXPECT_TRUE(isShown(notice));
        EXPECT_EQ(notice.text(), "On Remote Hold");
        EXPECT_FALSE(isShown(*((*screen).*c.timer)()));

        fakesdk::report_call_info(sdk, call->nativeHandle(), zmsdk_call_info_remote_resume);
        settle();
        EXPECT_EQ(call->status(), kZMediaCallStatusConnected);
        EXPECT_FALSE(isShown(notice));
        EXPECT_TRUE(isShown(*((*screen).*c.timer)()));
        // Its own hold still says so.
        call->hold();
        EXPECT_EQ(notice.text(), "On Hold");
        call->resume();
        screen->dismissCallView();
        // The call is reported finished, and the report is let through, before the next pass
        // places another.
        fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_finished);
        settle();
    }
}

TEST_F(KLMediaCallViewControllerTest, TheTimerTextCountsMinutesUnderAnHourAndHoursFromOne) {
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {{0, "0:00"},       {59, "0:59"},      {60, "1:00"},       {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(KLMediaCallViewController::timerText(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(KLMediaCallViewControllerTest, OnlyAConnectedVideoCallTurnsTheInterface) {
    using O = ui::InterfaceOrientation;
    const struct {
        int32_t type;
        bool connected;
        O orientation;
        bool allowed;
    } cases[] = {
        {kZMediaCallTypeVoice, true, O::Portrait, true},
        {kZMediaCallTypeVoice, true, O::LandscapeLeft, false},
        {kZMediaCallTypePhone, true, O::LandscapeRight, false},
        {kZMediaCallTypeVideo, false, O::LandscapeLeft, false},
        {kZMediaCallTypeVideo, false, O::Portrait, true},
        {kZMediaCallTypeVideo, true, O::LandscapeLeft, true},
        {kZMediaCallTypeVideo, true, O::PortraitUpsideDown, true},
    };
    for (const auto& c : cases) {
        const auto call = placeCall(c.type);
        if (c.connected) {
            connect(call);
        }
        EXPECT_EQ(screen->shouldAutorotateToInterfaceOrientation(c.orientation), c.allowed)
            << c.type << " " << c.connected << " " << static_cast<int>(c.orientation);
    }
    // With no active call a turn to landscape is refused, the same as for a voice call.
    services->active.reset();
    EXPECT_FALSE(screen->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));

    const struct {
        int orientation;
        std::optional<int> rotation;
    } turns[] = {{1, 0}, {2, 2}, {3, 3}, {4, 1}, {0, std::nullopt}, {5, std::nullopt}};
    for (const auto& t : turns) {
        EXPECT_EQ(KLMediaCallViewController::deviceRotationForOrientation(t.orientation),
                  t.rotation)
            << t.orientation;
    }
}

TEST_F(KLMediaCallViewControllerTest, ProximityBlanksTheScreenOfVoiceCallsOnly) {
    const struct {
        int32_t type;
        bool sensor;
        bool monitoring;
    } cases[] = {{kZMediaCallTypeVoice, true, true},
                 {kZMediaCallTypePhone, true, true},
                 {kZMediaCallTypeVideo, true, false},
                 {kZMediaCallTypeVoice, false, false}};
    for (const auto& c : cases) {
        ui::Device& device = ui::Device::currentDevice();
        device.setHasProximitySensor(c.sensor);
        const auto call = placeCall(c.type);
        screen->showOutgoingCallViewFor(call);
        EXPECT_EQ(device.isProximityMonitoringEnabled(), c.monitoring) << c.type;
        device.setProximityState(true);
        // Whether the view hides follows the same expectation as the monitoring. For the video
        // call the proximity state still changes, but the view must stay visible.
        EXPECT_EQ(screen->view()->isHidden(), c.monitoring) << c.type;
        device.setProximityState(false);
        EXPECT_FALSE(screen->view()->isHidden());
        screen->dismissCallView();
        EXPECT_FALSE(device.isProximityMonitoringEnabled());
        // Near after the call: nothing blanks.
        device.setProximityState(true);
        EXPECT_FALSE(screen->view()->isHidden());
        device.setProximityState(false);
    }
}

TEST_F(KLMediaCallViewControllerTest, BackgroundCallsRaiseNotificationsNamingTheCaller) {
    const auto call = incomingCall(false);
    screen->showLocalNotificationFor(call);
    screen->showLocalHoldNotificationFor(call);
    // The notifications are read in the order they were raised, the incoming call first and the
    // hold second. The key in userInfo differs, IncomingCall against ResumeCall, and both carry
    // the caller's name.
    const auto& shown = ui::LocalNotifications::shared().presented();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].alertBody, "bob is calling you...");
    EXPECT_EQ(shown[0].alertAction, "Accept");
    EXPECT_EQ(shown[0].userInfo.stringFor("IncomingCall"), "bob");
    // Looks for the file name anywhere in the sound's name, so a path in front of it does not
    // matter.
    EXPECT_NE(shown[0].soundName.find("default_ring.wav"), std::string::npos);
    EXPECT_EQ(shown[1].alertBody, "bob Voice call is on Hold");
    EXPECT_EQ(shown[1].alertAction, "Resume");
    EXPECT_EQ(shown[1].userInfo.stringFor("ResumeCall"), "bob");
    // The screen itself was not shown.
    EXPECT_EQ(screen->view()->superview(), nullptr);
}

}  // namespace

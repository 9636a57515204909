// The control sets' buttons over the call kind, the device's features and
// the call's state, and the footers' buttons before and after the
// coordinator starts calling.

#include <gtest/gtest.h>

#include "app/calls/KLIncomingCallFooterViewController.h"
#include "app/calls/KLMediaCallVideoControlsViewController.h"
#include "app/calls/KLMediaCallVoiceControlsViewController.h"
#include "app/calls/KLOutgoingCallFooterViewController.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "tests/app/calls/CallsFixture.h"

namespace {

using callstest::CallsFixture;

// Drives the two in-call control sets and the two call footers directly and reads their buttons'
// state, with no in-call screen around them. A control set takes the call the fixture's services
// hold as active when it is shown, so the tests place the call first, and it follows that call
// until hidden. The footers need no call: a notification from the default centre enables their
// buttons, and presses go to a delegate.
class KLCallControlsTest : public CallsFixture {};

TEST_F(KLCallControlsTest, TheSetsEnableTheirButtonsByCallKindDeviceAndState) {
    startSdk();
    // In each row hold equals connected, dialpad is true just for the phone type, and flip is true
    // where features contains 8: 15 and 8 have that bit, 7 lacks it. The call kind does not matter
    // for flip, so a voice call with 15 expects it too.
    const struct {
        int32_t type;
        int32_t features;
        bool connected;
        bool hold, dialpad, flip;
    } cases[] = {
        {kZMediaCallTypeVoice, 15, false, false, false, true},
        {kZMediaCallTypeVoice, 15, true, true, false, true},
        {kZMediaCallTypePhone, 15, false, false, true, true},
        {kZMediaCallTypePhone, 7, true, true, true, false},
        {kZMediaCallTypeVideo, 7, true, true, false, false},
        {kZMediaCallTypeVideo, 8, false, false, false, true},
    };
    for (const auto& c : cases) {
        services->features = c.features;
        // The new call replaces the previous row's as the active call, so it must be placed before
        // the sets are shown.
        const auto call = placeCall(c.type);
        // Connecting comes before the sets exist, so they have to read the call's state on showing
        // and cannot rely on seeing it change.
        if (c.connected) {
            connect(call);
        }
        // Fresh sets for each row, so no button keeps a state from the row before. Both then watch
        // the same call at once.
        KLMediaCallVoiceControlsViewController voice;
        KLMediaCallVideoControlsViewController video;
        voice.showViewAndStartObservingActiveCall();
        video.showViewAndStartObservingActiveCall();
        // A failed EXPECT does not end the loop, so the text names the row, such as "features 7
        // connected 1".
        const std::string where = std::to_string(c.type) + " features " +
                                  std::to_string(c.features) + " connected " +
                                  std::to_string(c.connected);
        EXPECT_EQ(voice.holdButton()->isEnabled(), c.hold) << where;
        EXPECT_EQ(video.holdButton()->isEnabled(), c.hold) << where;
        EXPECT_EQ(voice.dialpadButton()->isEnabled(), c.dialpad) << where;
        EXPECT_EQ(video.flipCameraButton()->isEnabled(), c.flip) << where;
        EXPECT_TRUE(voice.isObservingMediaProperties());
    }
}

TEST_F(KLCallControlsTest, ASetFollowsTheCallItShowsUntilHidden) {
    startSdk();
    const auto call = placeCall(kZMediaCallTypeVoice);
    // The speaker goes on before the set is shown: its selected button must come from the call's
    // present state.
    call->playAudioOnSpeaker();
    KLMediaCallVoiceControlsViewController voice;
    voice.showViewAndStartObservingActiveCall();
    EXPECT_FALSE(voice.view()->isHidden());
    EXPECT_TRUE(voice.speakerButton()->isSelected());
    EXPECT_FALSE(voice.holdButton()->isEnabled());
    connect(call);
    EXPECT_TRUE(voice.holdButton()->isEnabled());
    // The check follows without settle(), so the button must already be selected when hold()
    // returns.
    call->hold();
    EXPECT_TRUE(voice.holdButton()->isSelected());
    call->_setMuted(true);
    EXPECT_TRUE(voice.muteButton()->isSelected());

    // Hiding clears the hold and mute selections although the test has neither resumed nor unmuted
    // the call.
    voice.hideViewAndStopObservingActiveCall();
    EXPECT_TRUE(voice.view()->isHidden());
    EXPECT_FALSE(voice.isObservingMediaProperties());
    EXPECT_FALSE(voice.holdButton()->isSelected());
    EXPECT_FALSE(voice.muteButton()->isSelected());
    call->resume();
    call->_setMuted(true);
    EXPECT_FALSE(voice.muteButton()->isSelected());
}

TEST_F(KLCallControlsTest, WithoutAnActiveCallASetShowsWithoutObserving) {
    // Showing and observing are separate: with no call the view still appears, and hiding must
    // work with nothing to stop observing.
    KLMediaCallVideoControlsViewController video;
    video.showViewAndStartObservingActiveCall();
    EXPECT_FALSE(video.view()->isHidden());
    EXPECT_FALSE(video.isObservingMediaProperties());
    video.hideViewAndStopObservingActiveCall();
    EXPECT_TRUE(video.view()->isHidden());
}

// One recorder serves both footers, so its lines also keep the order of presses across them.
class FooterRecorder : public KLIncomingCallFooterViewControllerDelegate,
                       public KLCallFooterActionsDelegate {
  public:
    void pressedDeclineButton(ui::Control*) override { lines.push_back("decline"); }
    void pressedAcceptButton(ui::Control*) override { lines.push_back("accept"); }
    void performAction(int32_t action) override { lines.push_back(std::to_string(action)); }
    std::vector<std::string> lines;
};

TEST_F(KLCallControlsTest, FooterButtonsWaitForTheStartAndActOnce) {
    FooterRecorder recorder;
    KLIncomingCallFooterViewController incoming;
    KLOutgoingCallFooterViewController outgoing;
    // The footers get a plain pointer; the recorder is declared before them and so outlives them.
    incoming.setDelegate(&recorder);
    outgoing.setDelegate(&recorder);
    const auto in = incoming.view();
    const auto out = outgoing.view();
    EXPECT_FALSE(incoming.acceptButton()->isEnabled());
    EXPECT_FALSE(incoming.declineButton()->isEnabled());
    EXPECT_FALSE(outgoing.endCallButton()->isEnabled());
    EXPECT_TRUE(outgoing.hideKeypadButton()->isHidden());
    EXPECT_EQ(incoming.acceptButton()->currentTitle(), "Accept");
    EXPECT_EQ(outgoing.endCallButton()->currentTitle(), "End Call");

    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling);
    EXPECT_TRUE(incoming.acceptButton()->isEnabled());
    EXPECT_TRUE(outgoing.endCallButton()->isEnabled());
    // Accepting disables Decline as well, so a call can't be answered and then declined from the
    // same footer.
    incoming.acceptButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_FALSE(incoming.acceptButton()->isEnabled());
    EXPECT_FALSE(incoming.declineButton()->isEnabled());
    outgoing.endCallButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_FALSE(outgoing.endCallButton()->isEnabled());
    // This button was hidden above, but the event is sent straight to the control and needs no
    // touch to find it. It reports action 3, and End Call reported 2.
    outgoing.hideKeypadButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"accept", "2", "3"}));
}

}  // namespace

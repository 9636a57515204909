// The media call over the fake SDK: keypad keys, the user's hold and
// resume, the speaker route, the application resigning active with and
// without the SDK confirming the hold, interruptions, the delegate told of
// the end once, and sign-out with a call that never finishes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/AudioSession.h"
#include "platform/os/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/app/mediakit/MediaKitFixture.h"

namespace {

using mediakittest::ClockDriver;
using mediakittest::MediaKitFixture;

class ZMediaCallTest : public MediaKitFixture {
  protected:
    // A placed call the SDK reports established.
    std::shared_ptr<ZMediaCall> connectedCall() {
        std::shared_ptr<ZMediaCall> call = placeCall();
        fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_established);
        settle();
        EXPECT_EQ(call->status(), kZMediaCallStatusConnected);
        return call;
    }
    static void post(const char* name) { os::NotificationCenter::defaultCenter().post(name); }
};

TEST_F(ZMediaCallTest, DialSendsOneKeyPerKeypadCharacter) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    const struct {
        const char* keys;
        std::vector<int> sent;
    } cases[] = {{"12#*", {1, 2, 11, 10}}, {"1a2", {1, 2}}, {"0 9", {0, 9}}};
    for (const auto& c : cases) {
        const size_t from = callCount();
        call->dial(c.keys);
        std::vector<std::string> expected;
        for (const int key : c.sent) {
            expected.push_back("zmsdk_send_dtmf(call 1, " + std::to_string(key) + ")");
        }
        EXPECT_EQ(callsSince(from), expected) << c.keys;
    }
    // A call without a session sends nothing.
    const size_t from = callCount();
    ZMediaCall::init()->dial("123");
    EXPECT_EQ(callCount(), from);
}

TEST_F(ZMediaCallTest, HoldAndResumeMoveBetweenConnectedAndPausedWithoutConnectingAgain) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    std::vector<bool> onHoldSeen;
    const os::ObserverToken token =
        call->addObserver(kZMediaCallOnHoldKey, [&](const std::string&, const os::PropertyChange&) {
            onHoldSeen.push_back(call->onHold());
        });
    const size_t from = callCount();
    call->hold();
    EXPECT_EQ(call->status(), kZMediaCallStatusPaused);
    EXPECT_EQ(call->statusString(), "On Hold");
    call->resume();
    EXPECT_EQ(call->status(), kZMediaCallStatusConnected);
    EXPECT_EQ(onHoldSeen, (std::vector<bool>{true, false}));
    // The pause sends an empty audio medium, the resume the call's devices.
    EXPECT_EQ(
        callsSince(from),
        (std::vector<std::string>{
            "zmsdk_set_audio_media(call 1, on, mode 4, flag 1, capture [], render [])",
            "zmsdk_update_media(call 1)",
            "zmsdk_set_audio_media(call 1, on, mode 4, flag 1, capture [pulse], render [pulse])",
            "zmsdk_update_media(call 1)"}));
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"connected"}));
}

TEST_F(ZMediaCallTest, TheSpeakerRouteIsTheAudioSessions) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
    call->playAudioOnSpeaker();
    EXPECT_TRUE(call->isAudioPlayingOnSpeaker());
    EXPECT_EQ(media::audio_session::current_route(),
              media::audio_session::route_speaker_and_microphone);
    call->stopPlayingAudioOnSpeaker();
    EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
}

TEST_F(ZMediaCallTest, ResigningActiveAfterAnInterruptionWaitsForTheHoldTheSdkConfirms) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    post(kAudioSessionInterruptionBegin);
    EXPECT_TRUE(ZMediaCall::interrupted());
    // The SDK's confirmation arrives while the call waits in the run loop.
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_held);
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    const size_t from = callCount();
    post(ui::ApplicationWillResignActiveNotification);
    EXPECT_EQ(call->status(), kZMediaCallStatusOnHold);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"zmsdk_hold_call(call 1)"}));
    // Active again: the held call resumes and the flag is cleared.
    post(ui::ApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(ZMediaCall::interrupted());
    EXPECT_EQ(callsSince(from),
              (std::vector<std::string>{"zmsdk_hold_call(call 1)", "zmsdk_resume_call(call 1)"}));
}

TEST_F(ZMediaCallTest, AHoldTheSdkNeverConfirmsLeavesTheCallConnectedAfterNineWaits) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    post(kAudioSessionInterruptionBegin);
    const size_t from = callCount();
    const os::MonoTime started = clock->now();
    {
        const ClockDriver driver(clock, std::chrono::seconds(60));
        post(ui::ApplicationWillResignActiveNotification);
    }
    EXPECT_GE(clock->now() - started, std::chrono::milliseconds(9 * 400));
    EXPECT_EQ(call->status(), kZMediaCallStatusConnected);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"zmsdk_hold_call(call 1)"}));
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"connected"}));
}

TEST_F(ZMediaCallTest, ResigningActiveHangsUpACallNotYetConnectedAndLeavesAHeldOne) {
    startSdk();
    const std::shared_ptr<ZMediaCall> ringing = placeCall("bob");
    const std::shared_ptr<ZMediaCall> held = placeCall("carol");
    fakesdk::report_status(sdk, ringing->nativeHandle(), zmsdk_call_proceeding);
    fakesdk::report_status(sdk, held->nativeHandle(), zmsdk_call_held);
    settle();
    recorder->lines.clear();
    const size_t from = callCount();
    post(ui::ApplicationWillResignActiveNotification);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"zmsdk_release_call(call 1)"}));
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"ended"}));
}

TEST_F(ZMediaCallTest, AnInterruptionInTheBackgroundHangsTheCallUp) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    const size_t from = callCount();
    post(kAudioSessionInterruptionBegin);  // in the foreground: only remembered
    EXPECT_EQ(callCount(), from);
    ui::Application::sharedApplication().changeState(ui::ApplicationState::Background);
    post(kAudioSessionInterruptionBegin);
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"zmsdk_release_call(call 1)"}));
}

TEST_F(ZMediaCallTest, TheDelegateHearsOfTheEndOnceAndACallWithoutSessionHasTheDefaultLimit) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    call->hangup();
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_ended);
    settle();
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"connected", "ended"}));
    EXPECT_EQ(call->status(), kZMediaCallStatusEnded);
    EXPECT_FALSE(call->connected());

    std::shared_ptr<ZMediaCall> bare = ZMediaCall::init();
    EXPECT_DOUBLE_EQ(bare->maximumDuration(), 10800);
    EXPECT_DOUBLE_EQ(bare->remainingDuration(), 10800);
    EXPECT_DOUBLE_EQ(ZMediaCall::initWithNativeHandle(bare.get())->maximumDuration(), 0);
}

TEST_F(ZMediaCallTest, SignOutWaitsForTheCallsItHangsUpToFinish) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    // This SDK finishes the call as soon as it is hung up.
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_finished);
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    const os::MonoTime started = clock->now();
    controller->shutdown();
    EXPECT_EQ(clock->now(), started);  // no turn of the loop waited longer than needed
    EXPECT_TRUE(controller->calls().empty());
    EXPECT_EQ(controller->nativeHandle(), nullptr);
    EXPECT_FALSE(fakesdk::caught_up(sdk));  // destroyed
    sdk = nullptr;
}

TEST_F(ZMediaCallTest, SignOutDropsACallThatNeverFinishesOnceItsBoundHasPassed) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = connectedCall();
    const std::shared_ptr<ZMediaCall> unplaced = ZMediaCall::init();
    controller->_addNewCall(unplaced);
    std::vector<std::string> changes;
    const os::ObserverToken token = controller->addObserver(
        kZMediaControllerCallsKey, [&](const std::string&, const os::PropertyChange& change) {
            changes.push_back(change.kind == os::PropertyChange::Kind::Removal ? "removed"
                                                                               : "other");
        });
    const os::MonoTime started = clock->now();
    {
        const ClockDriver driver(clock, std::chrono::seconds(60));
        controller->shutdown();
    }
    EXPECT_GE(clock->now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(controller->calls().empty());
    EXPECT_EQ(changes, (std::vector<std::string>{"removed", "removed"}));
    EXPECT_EQ(call->nativeHandle(), nullptr);
    EXPECT_EQ(controller->nativeHandle(), nullptr);
    const std::vector<std::string> made = fakesdk::calls(sdk);
    EXPECT_TRUE(made.empty()) << "the SDK is destroyed";
    sdk = nullptr;
}

}  // namespace

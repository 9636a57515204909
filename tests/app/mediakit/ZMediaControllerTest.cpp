// The media controller over the fake SDK: signing in (the challenge
// answered with the delegate's credentials, the result posted), placing
// calls of each kind with their media, the caller ID's digits, incoming
// calls of each kind and the one nobody takes, the devices (cameras from
// another thread applied on the main one, the microphone check), local
// video, and sign-out within its bound.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/mediakit/ZMediaDeviceVideo.h"
#include "platform/media/AudioSession.h"
#include "platform/os/Device.h"
#include "platform/os/Exception.h"
#include "platform/ui/VideoRenderView.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "tests/app/mediakit/MediaKitFixture.h"

namespace {

using mediakittest::MediaKitFixture;

// Runs the media controller against a fake SDK that keeps each call it receives as a line of text,
// such as "zmsdk_create(alice)". Commands go down from the controller and are checked as those
// lines, while events come up through the fakesdk::report_ functions and are checked in the
// delegate's recorder, the posted notifications and the controller's own state. After reporting an
// event a test calls settle() before it looks at the effects. Tests that need an SDK call
// startSdk() first, and its lines open the list, so later checks start from a count taken
// beforehand or from index 3.
class ZMediaControllerTest : public MediaKitFixture {};

TEST_F(ZMediaControllerTest, TheChallengeIsAnsweredWithTheDelegatesCookiesAndTheResultPosted) {
    startSdk();
    // Three lines come from starting up, which is why other tests read callsSince(3) to see only
    // what followed.
    EXPECT_EQ(callsSince(0), (std::vector<std::string>{"zmsdk_create(alice)", "zmsdk_register_cb()",
                                                       "zmsdk_start()"}));
    // Cookies without a crumb hash are neither kept nor sent.
    const size_t before = callCount();
    ZMediaLoginCredentials half;
    half.zCookie = "zv";
    half.tCookie = "tv";
    controller->setLoginCredentials(half);
    EXPECT_EQ(callCount(), before);
    EXPECT_FALSE(controller->loginCredentials().zCookie);
    EXPECT_FALSE(controller->connect());  // the SDK exists: nothing more is made

    // The answer starts as a copy of the current credentials, so that the fields not set here go
    // back as the controller had them.
    ZMediaLoginCredentials answer = controller->loginCredentials();
    answer.zCookie = "zv";
    answer.tCookie = "tv";
    answer.crumbHash = "hash";
    // The recorder must hold its answer before the challenge is reported, because the controller
    // asks for it while the challenge is handled.
    recorder->answer = answer;
    fakesdk::report_challenge(sdk, "challenge-1");
    settle();
    ASSERT_TRUE(recorder->challenged);
    EXPECT_EQ(recorder->challenged->challenge, "challenge-1");
    EXPECT_EQ(recorder->challenged->username, "alice");
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"zmsdk_authenticate(2)"}));
    // The password entry is there once the challenge has been answered, and the last check of this
    // test shows it gone again.
    EXPECT_EQ(controller->loginCredentials().password, "alice");

    // Three reports go in before one settle(). Result 0 posts the success and result 1 the
    // failure, in that order, while the signed-in status adds no notification; over all three the
    // delegate hears of a completed login once.
    fakesdk::report_authentication(sdk, 0);
    fakesdk::report_sdk_status(sdk, zmsdk_sdk_signed_in);
    fakesdk::report_authentication(sdk, 1);
    settle();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, ZMMediaLoginSuccessful);
    EXPECT_EQ(posted[1].name, ZMMediaLoginFailed);
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"login complete"}));
    // The password entry goes with the first authentication result.
    EXPECT_FALSE(controller->loginCredentials().password);
}

// Each row places one call and lists the SDK lines it must cause, in order: the call is created,
// its media are set, and the update comes last.
TEST_F(ZMediaControllerTest, EachKindOfCallGetsItsSdkTypeAndItsMedia) {
    startSdk();
    tag_zmdm_video_capt_device_info record{};
    std::strcpy(record.name, "cam-uid");
    std::strcpy(record.display_name, "Camera");
    // The default camera has to be set before the video row runs, since its name is what that row
    // expects as the capture device, "capture [cam-uid]".
    controller->setDefaultVideoDevice(ZMediaDeviceVideo::initWithNativeHandle(&record));
    // Declared in the test's own scope because the video row's lambda holds it by reference and
    // the call draws on it after the lambda has returned.
    ui::VideoRenderView view;
    const std::string audio =
        "on, mode 4, flag 1, capture [pulse], render [pulse]";  // the sound server, both ways
    const struct {
        const char* name;
        std::function<std::shared_ptr<ZMediaCall>()> place;
        int32_t kitType;
        std::vector<std::string> calls;  // for the call's number N
    } cases[] = {
        {"voice",
         [&] {
             return controller->startPCToPCCallToUserWithIdentity(
                 ZMediaIdentity::identityWithIdentifier(std::string("bob")));
         },
         kZMediaCallTypeVoice,
         {"zmsdk_create_call(call N, type 1, bob, bob)",
          "zmsdk_set_audio_media(call N, " + audio + ")", "zmsdk_update_media(call N)"}},
        {"phone",
         [&] {
             return controller->startPhoneCallToPhoneIdentity(
                 ZMediaIdentity::identityWithIdentifier(std::string("+14085551212")));
         },
         kZMediaCallTypePhone,
         {"zmsdk_create_call(call N, type 2, +14085551212, +14085551212)",
          "zmsdk_set_audio_media(call N, " + audio + ")", "zmsdk_update_media(call N)"}},
        {"video",
         [&] {
             // Voice and video share SDK type 1; what sets this row apart is the extra
             // zmsdk_set_video_media line between the audio media and the update, and the kit type
             // of the call.
             return controller->startVideoCallToUserWithIdentity(
                 ZMediaIdentity::identityWithIdentifier(std::string("bob")), 0, &view);
         },
         kZMediaCallTypeVideo,
         {"zmsdk_create_call(call N, type 1, bob, bob)",
          "zmsdk_set_audio_media(call N, " + audio + ")",
          "zmsdk_set_video_media(call N, on, mode 4, flag 0, capture [cam-uid], render [view])",
          "zmsdk_update_media(call N)"}},
    };
    // The fake numbers calls from 1 in the order they are created, so this counter must grow by
    // one for each call placed.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = callCount();
        const std::shared_ptr<ZMediaCall> call = c.place();
        // A fatal check, because the call is dereferenced below.
        ASSERT_NE(call, nullptr);
        ++number;
        std::vector<std::string> expected;
        // Each line is copied, as the table is const, and its placeholder replaced: in the second
        // row "zmsdk_update_media(call N)" becomes "zmsdk_update_media(call 2)". Every line in the
        // table must contain "call N", or find() returns npos and replace() throws.
        for (std::string line : c.calls) {
            line.replace(line.find("call N"), 6, "call " + std::to_string(number));
            expected.push_back(line);
        }
        EXPECT_EQ(callsSince(from), expected);
        EXPECT_EQ(call->callType(), c.kitType);
        // New calls are appended, so the latest one is at the back of the list.
        EXPECT_EQ(controller->calls().back(), call);
        // Two rows call bob, so the lookup has to go by the identity of the call itself and not by
        // the person called.
        EXPECT_EQ(controller->callWithIdentity(call->identity()), call);
    }
}

TEST_F(ZMediaControllerTest, TheCallerIdIsReducedToItsDigitsAndACallNeedsAnSdk) {
    // No SDK has been started yet. The inner try checks the message and throws again, so that the
    // outer macro can still check the type.
    EXPECT_THROW(
        {
            try {
                controller->startPCToPCCallToUserWithIdentity(
                    ZMediaIdentity::identityWithIdentifier(std::string("bob")));
            } catch (const os::Exception& e) {
                EXPECT_STREQ(e.what(), "Attempt to place call with no current sdk handle");
                throw;
            }
        },
        os::Exception);
    // The refused attempt must not leave a half-made call in the list.
    EXPECT_TRUE(controller->calls().empty());

    startSdk();
    // Only digits survive: "+1 (408) 555-1212" becomes 14085551212. From "+--" nothing is left,
    // and then the caller part is missing from the line altogether instead of being sent empty.
    const struct {
        const char* callerId;
        const char* expected;
    } cases[] = {
        {"+1 (408) 555-1212",
         "zmsdk_create_call(call 1, type 1, bob, bob, from alice, caller 14085551212)"},
        {"+--", "zmsdk_create_call(call 2, type 1, bob, bob, from alice)"},
    };
    for (const auto& c : cases) {
        controller->setCallerIdNumber(c.callerId);
        // Counted after the number is set, so that the first line from here on is the creation of
        // this row's call.
        const size_t from = callCount();
        controller->startPCToPCCallUsingIdentity(
            ZMediaIdentity::identityWithIdentifier(std::string("alice")),
            ZMediaIdentity::identityWithIdentifier(std::string("bob")));
        // Guards front() below, which must not be called on an empty list.
        ASSERT_GT(callCount(), from);
        EXPECT_EQ(callsSince(from).front(), c.expected);
    }
}

TEST_F(ZMediaControllerTest, IncomingCallsTakeTheKitTypeOfTheirKind) {
    startSdk();
    const std::string audio = "on, mode 4, flag 1, capture [pulse], render [pulse]";
    // The SDK type alone does not decide the kit type: type 1 is a voice call without video and a
    // video call with it.
    const struct {
        int32_t sdkType;
        bool video;
        int32_t kitType;
        bool audioSetHere;  // a video call's media are set when it is answered
    } cases[] = {{1, false, kZMediaCallTypeVoice, true},
                 {2, false, kZMediaCallTypePhone, true},
                 {1, true, kZMediaCallTypeVideo, false}};
    int number = 0;  // the fake's name of each new call
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kitType);
        // The recorder and the posted list gather over the whole test, so they are emptied for
        // each row to be checked on its own.
        recorder->lines.clear();
        posted.clear();
        const size_t from = callCount();
        // The returned session pointer is the SDK's handle for the call; wrapped as a RawID it is
        // also the identity under which the controller lists the call.
        void* session =
            fakesdk::report_incoming_call(sdk, "bob", "Bob", "alice", c.video, c.sdkType);
        settle();
        const std::shared_ptr<ZMediaCall> call = controller->callWithIdentity(
            ZMediaIdentity::identityWithIdentifier(ZMediaIdentity::RawID(session)));
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->callType(), c.kitType);
        EXPECT_EQ(call->status(), kZMediaCallStatusCalling);
        EXPECT_TRUE(call->isIncoming());
        EXPECT_EQ(call->remoteCallerID()->text(), "bob");
        EXPECT_EQ(recorder->lines, (std::vector<std::string>{"received"}));
        EXPECT_EQ(notificationsOf(call), (std::vector<std::string>{ZMMediaCallWillStartRinging}));
        const std::string name = "call " + std::to_string(++number);
        std::vector<std::string> expected;
        // Voice and phone calls get their audio before the SDK is told to process them. For the
        // third row the only line expected is "zmsdk_process_incoming_call(call 3)".
        if (c.audioSetHere) {
            expected.push_back("zmsdk_set_audio_media(" + name + ", " + audio + ")");
            expected.push_back("zmsdk_update_media(" + name + ")");
        }
        expected.push_back("zmsdk_process_incoming_call(" + name + ")");
        EXPECT_EQ(callsSince(from), expected);
    }
}

TEST_F(ZMediaControllerTest, AnIncomingCallNobodyTakesIsDeclinedAndDestroyedOnceFinished) {
    startSdk();
    // An empty delegate stands for nobody being there to take the call.
    controller->setDelegate({});
    void* session = fakesdk::report_incoming_call(sdk, "bob", "Bob", "alice", false);
    settle();
    EXPECT_TRUE(controller->calls().empty());
    // The call is declined at once but not yet destroyed: the SDK still has statuses to report for
    // it.
    EXPECT_EQ(callsSince(3), (std::vector<std::string>{"zmsdk_decline_in_call(call 1)"}));
    // The call is no longer listed, yet its last statuses must still reach the controller, or the
    // session would never be destroyed. Both are reported here, and one destroy follows.
    fakesdk::report_status(sdk, session, zmsdk_call_ended);
    fakesdk::report_status(sdk, session, zmsdk_call_finished);
    settle();
    EXPECT_EQ(callsSince(3), (std::vector<std::string>{"zmsdk_decline_in_call(call 1)",
                                                       "zmsdk_destroy_call(call 1)"}));
    // A call nobody took passes without any notification.
    EXPECT_TRUE(posted.empty());
}

// What a program does before it returns from main: the SDK is stopped and
// destroyed, its thread ended, and a call still listed is dropped (it no
// longer names a call of the destroyed SDK).
// The Debug Logs switch may be turned before the SDK exists: its level is
// kept for the SDK made after, and given at once to one that runs.
TEST_F(ZMediaControllerTest, TheLogLevelReachesTheSdkMadeAfterAndTheOneRunning) {
    // With no SDK to give it to, the level is held back; it then appears between the registering
    // of the callbacks and the start, so it is in force before the SDK runs.
    controller->setLogLevel(0);
    startSdk();
    EXPECT_EQ(callsSince(0), (std::vector<std::string>{"zmsdk_create(alice)", "zmsdk_register_cb()",
                                                       "zmsdk_set_log_level(0)", "zmsdk_start()"}));
    const size_t before = callCount();
    // With an SDK running the level is passed on within the call, so no settle() is needed before
    // the check.
    controller->setLogLevel(6);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"zmsdk_set_log_level(6)"}));
}

TEST_F(ZMediaControllerTest, StoppingTheSharedControllerDestroysItsSdk) {
    startSdk();
    const auto call = controller->startPCToPCCallToUserWithIdentity(
        ZMediaIdentity::identityWithIdentifier(std::string("bob")));
    ASSERT_NE(call, nullptr);
    ZMediaController::stopSharedController();
    // For a destroyed SDK caught_up() gives false, which is how the test sees that the stop went
    // through.
    EXPECT_FALSE(fakesdk::caught_up(sdk)) << "the SDK is still alive";
    sdk = nullptr;  // nothing left to settle
    EXPECT_TRUE(controller->calls().empty());
    // A stopped controller refuses calls with the same exception type as one whose SDK was never
    // started.
    EXPECT_THROW(controller->startPCToPCCallToUserWithIdentity(
                     ZMediaIdentity::identityWithIdentifier(std::string("bob"))),
                 os::Exception);
}

TEST_F(ZMediaControllerTest, CamerasEnumeratedElsewhereAreKeptAndMadeDefaultOnTheMainThread) {
    startSdk();
    tag_zmdm_video_capt_device_info record{};
    std::strcpy(record.name, "placeholder");
    const auto placeholder = ZMediaDeviceVideo::initWithNativeHandle(&record);
    // A known default is set first, so that the test can tell when the worker's choice replaces
    // it.
    controller->setDefaultVideoDevice(placeholder);
    std::vector<ZMediaDevicePtr> cameras;
    // The worker gets the full list back from videoDevices() directly; only the controller's own
    // record of the cameras and the default wait for the main thread.
    std::thread worker([&] {
        cameras = controller->videoDevices();
        if (!cameras.empty()) {
            controller->setDefaultVideoDevice(cameras.front());
        }
    });
    // Joining first makes it sound to read `cameras` here, and means the worker's requests have
    // all been made before the main thread is pumped.
    worker.join();
    ASSERT_FALSE(cameras.empty()) << "the video engine offers its test pattern at least";
    // Nothing of the main thread's state changed on the worker.
    EXPECT_TRUE(controller->_knownDevicesOfType(kZMediaDeviceTypeVideoCapture).empty());
    EXPECT_EQ(ZMediaController::defaultVideoDevice(), placeholder);
    // Counted before pump(), so the SDK line checked below can only come from the work done on the
    // main thread.
    const size_t from = callCount();
    pump();
    EXPECT_EQ(controller->_knownDevicesOfType(kZMediaDeviceTypeVideoCapture).size(),
              cameras.size());
    EXPECT_EQ(ZMediaController::defaultVideoDevice(), cameras.front());
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    EXPECT_EQ(callsSince(from), (std::vector<std::string>{"zmsdk_set_default_devices(2, " +
                                                          cameras.front()->deviceUID() + ", )"}));
    // Enumerated once: the known cameras answer from now on.
    const std::vector<ZMediaDevicePtr> again = controller->videoDevices();
    ASSERT_EQ(again.size(), cameras.size());
    EXPECT_TRUE(again.front()->isEqual(*cameras.front()));
}

TEST_F(ZMediaControllerTest, AMicrophoneIsMissingOnlyWhereTheModelHasNoneAndNoInputIsThere) {
    // The input is looked at only where the model may lack a microphone: "iPhone" counts as having
    // one even with no input, while "iPod touch" follows the input flag. No SDK is needed for this
    // check.
    const struct {
        const char* model;
        bool input;
        bool present;
    } cases[] = {{"iPhone", false, true}, {"iPod touch", true, true}, {"iPod touch", false, false}};
    for (const auto& c : cases) {
        os::Device::setInfo(os::Device::Info{c.model, "Linux", "6"});
        media::audio_session::set_input_available(c.input);
        EXPECT_EQ(controller->isMicrophonePresent(), c.present) << c.model << " " << c.input;
    }
}

TEST_F(ZMediaControllerTest, TheLocalPreviewStartsOnItsViewAndStopsWhenTheSdkSaysSo) {
    startSdk();
    ui::VideoRenderView view;
    EXPECT_TRUE(controller->startLocalVideo(&view));
    EXPECT_EQ(controller->localVideoStatus(), kZMediaLocalVideoRunning);
    // Stopping is in two steps: the request changes the status at once, and the preview counts as
    // stopped only after the SDK reports it.
    controller->stopLocalVideo();
    EXPECT_EQ(controller->localVideoStatus(), kZMediaLocalVideoStopRequested);
    fakesdk::report_local_video(sdk, 5);  // a frame size: nothing stops
    settle();
    EXPECT_EQ(controller->localVideoStatus(), kZMediaLocalVideoStopRequested);
    // This is the report that ends the preview; the earlier one, with 5, left the status at the
    // requested stop.
    fakesdk::report_local_video(sdk, 3);
    settle();
    EXPECT_EQ(controller->localVideoStatus(), kZMediaLocalVideoStopped);
    // One notification over both reports, so the frame size posted nothing either.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, kZMediaLocalVideoStoppedNotification);
    EXPECT_EQ(callsSince(3),
              (std::vector<std::string>{"zmsdk_start_local_video()", "zmsdk_stop_local_video()"}));
}

}  // namespace

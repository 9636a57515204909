// The SDK's reports as the controller handles them, over the fake SDK:
// each call status of an outgoing call (the kit's status, the
// notifications, the delegate, the acknowledgement, the promotion to
// video), the peer's media update accepted on the SDK's thread, the
// release reasons' errors and recovery options, the information codes
// that act, billing and audio levels, and reports that name no call or a
// code without a handler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/mediakit/MediaKitFixture.h"

namespace {

using mediakittest::MediaKitFixture;

class ZMediaControllerEventsTest : public MediaKitFixture {};

TEST_F(ZMediaControllerEventsTest, EachCallStatusMovesTheCallAndTellsItsWatchers) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    ASSERT_NE(call, nullptr);
    void* session = call->nativeHandle();
    const std::string WillStart = ZMMediaCallWillStart;
    const struct {
        int32_t sdkStatus;
        int32_t videoMode;  // -1: no media with the report
        int32_t kitStatus;
        std::vector<std::string> notifications;
        std::vector<std::string> delegate;
        std::vector<std::string> requests;
        bool onHold;
    } steps[] = {
        {1, -1, 1, {}, {"ringing"}, {}, false},
        {2, -1, 2, {ZMMediaCallWillStartRinging}, {}, {}, false},
        {3, -1, 3, {}, {}, {}, false},
        {4, -1, 3, {}, {}, {}, false},
        {5, 0, 3, {WillStart}, {}, {"zmsdk_connect_ack(call 1, 1)"}, false},
        // Established with a video medium that receives: a video call now.
        {6, zmsdk_media_recvonly, 4, {WillStart, ZMMediaCallDidStart}, {"connected"}, {}, false},
        {7, -1, 5, {}, {}, {}, true},
        {8, -1, 5, {}, {}, {}, true},
        {10, -1, 9, {ZMMediaCallDidEnd}, {"ended"}, {}, false},
        {11, -1, 11, {}, {}, {"zmsdk_destroy_call(call 1)"}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sdkStatus);
        posted.clear();
        recorder->lines.clear();
        const size_t from = callCount();
        if (step.videoMode >= 0) {
            fakesdk::report_status_with_media(sdk, session, step.sdkStatus, step.videoMode);
        } else {
            fakesdk::report_status(sdk, session, step.sdkStatus);
        }
        settle();
        EXPECT_EQ(call->status(), step.kitStatus);
        EXPECT_EQ(notificationsOf(call), step.notifications);
        EXPECT_EQ(recorder->lines, step.delegate);
        EXPECT_EQ(callsSince(from), step.requests);
        EXPECT_EQ(call->onHold(), step.onHold);
    }
    EXPECT_EQ(call->callType(), kZMediaCallTypeVideo);
    EXPECT_EQ(call->nativeHandle(), nullptr);
    EXPECT_TRUE(controller->calls().empty());
}

TEST_F(ZMediaControllerEventsTest, APeersMediaUpdateIsAcceptedOnTheSdkThreadAtOnce) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    const size_t from = callCount();
    fakesdk::report_status_with_media(sdk, call->nativeHandle(), zmsdk_call_remote_update,
                                      zmsdk_media_sendrecv);
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    // Accepted before the main loop has run, and nothing left for it.
    EXPECT_EQ(
        callsSince(from),
        (std::vector<std::string>{"zmsdk_accept_media_update(call 1, audio, video, 0 custom)"}));
    EXPECT_EQ(pump(), 0u);
}

TEST_F(ZMediaControllerEventsTest, ReleaseReasonsGiveTheirErrorsAndRecoveryOptions) {
    const struct {
        std::vector<int32_t> reasons;
        int64_t code;  // -1: no error; 0: the reason itself
        const char* begins;
        bool suggestion;
        std::vector<std::string> options;
    } cases[] = {
        {{1, 17}, 0, "The phone number you called is busy.", false, {}},
        {{2, 9, 22, 23, 24}, 0, "We're very sorry.", true, {}},
        {{8}, 0, "The call has ended because it reached the maximum", false, {}},
        {{12}, 3000, "You do not have enough", true, {"Add Funds", "Cancel"}},
        {{13, 14, 16}, 0, "You cannot call this number", false, {}},
        {{15}, 0, "The phone number you called is no longer in service.", false, {}},
        {{18}, 3002, "You do not have enough", true, {"Add Funds", "Cancel"}},
        {{19}, 3001, "To make this call, you need to sign up", false, {"Sign up", "Cancel"}},
        {{20}, 0, "This call ended because you failed to verify", false, {}},
        {{0, 3, 4, 5, 6, 7, 10, 11, 21, 25, 99}, -1, "", false, {}},
    };
    for (const auto& c : cases) {
        for (const int32_t reason : c.reasons) {
            SCOPED_TRACE(reason);
            const std::optional<os::Error> error =
                ZMediaController::_errorForCallReleaseReason(reason);
            if (c.code < 0) {
                EXPECT_FALSE(error);
                continue;
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), kZMediaKitErrorDomain);
            EXPECT_EQ(error->code(), c.code == 0 ? reason : c.code);
            EXPECT_EQ(error->localizedDescription().rfind(c.begins, 0), 0u);
            EXPECT_EQ(error->userInfo().contains(os::Error::kLocalizedRecoverySuggestionKey),
                      c.suggestion);
            std::vector<std::string> options;
            if (const os::Value* list =
                    error->userInfo().get(os::Error::kLocalizedRecoveryOptionsKey)) {
                for (const os::Value& option : *list->getArray()) {
                    options.push_back(option.toString());
                }
            }
            EXPECT_EQ(options, c.options);
        }
    }
}

TEST_F(ZMediaControllerEventsTest, AnEndedCallShowsItsReleaseErrorBeforeItEnds) {
    startSdk();
    const std::shared_ptr<ZMediaCall> credit = placeCall("+14085551212");
    const std::shared_ptr<ZMediaCall> declined = placeCall("carol");
    fakesdk::report_release(sdk, credit->nativeHandle(), 12, "no credit", 3);
    fakesdk::report_release(sdk, declined->nativeHandle(), 5);
    settle();
    EXPECT_EQ(recorder->lines, (std::vector<std::string>{"error 3000", "ended", "ended"}));
    EXPECT_EQ(credit->status(), kZMediaCallStatusEnded);
    EXPECT_EQ(declined->status(), kZMediaCallStatusEnded);
}

TEST_F(ZMediaControllerEventsTest, InformationCodesThatActOnTheCall) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_established);
    settle();
    const struct {
        int32_t info;
        std::vector<std::string> delegate;
        bool muted;
        int32_t status;
    } cases[] = {
        {24, {"error 24"}, false, 4},
        {25, {"error 25"}, false, 4},
        {37, {}, true, 4},
        {38, {}, false, 4},
        {12, {}, false, 4},
        {36, {"error 36"}, false, 4},
        {3, {}, false, 5},  // another call became active: this one is held
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        recorder->lines.clear();
        fakesdk::report_call_info(sdk, call->nativeHandle(), c.info);
        settle();
        EXPECT_EQ(recorder->lines, c.delegate);
        EXPECT_EQ(call->isMuted(), c.muted);
        EXPECT_EQ(call->status(), c.status);
    }
    ASSERT_EQ(recorder->errors.size(), 3u);
    EXPECT_EQ(recorder->errors[0].localizedFailureReason(),
              "Your network connection seems unstable.");
    EXPECT_EQ(recorder->errors[1].localizedFailureReason(),
              "Your video connection seems unstable.");
    EXPECT_FALSE(
        recorder->errors[2].userInfo().contains(os::Error::kLocalizedRecoverySuggestionKey));
}

TEST_F(ZMediaControllerEventsTest, BillingSetsRateAndLimitAndAudioEventsTheLevels) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall("+14085551212");
    int costTold = 0;
    const os::ObserverToken cost = call->addObserver(
        kZMediaCallCostKey, [&](const std::string&, const os::PropertyChange&) { ++costTold; });
    fakesdk::report_billing(sdk, call->nativeHandle(), {12, 1, 0, 2500});
    fakesdk::report_audio_event(sdk, call->nativeHandle(), 1, 7);
    fakesdk::report_audio_event(sdk, call->nativeHandle(), 2, 9);
    fakesdk::report_audio_event(sdk, call->nativeHandle(), 4, 5);  // a key from the peer
    settle();
    EXPECT_FLOAT_EQ(call->chargedRate(), 2.5f);
    EXPECT_DOUBLE_EQ(call->maximumDuration(), 720);
    EXPECT_DOUBLE_EQ(call->remainingDuration(), 720);
    EXPECT_FLOAT_EQ(call->microphoneLevel(), 7);
    EXPECT_FLOAT_EQ(call->speakerLevel(), 9);
    EXPECT_EQ(costTold, 3);  // the rate, and the duration with each level
}

TEST_F(ZMediaControllerEventsTest, ReportsOfNoCallOrOfCodesWithoutHandlerChangeNothing) {
    startSdk();
    const std::shared_ptr<ZMediaCall> call = placeCall();
    const size_t from = callCount();
    for (const int32_t status : {2, 5, 6, 10, 11}) {
        fakesdk::report_status(sdk, nullptr, status);
    }
    fakesdk::report_call_info(sdk, nullptr, 37);
    for (const int32_t code : {10, 13, 14, 15, 16, 17, 19, 20, 21, 23, 99}) {
        fakesdk::report_code(sdk, call->nativeHandle(), code);
    }
    settle();
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(recorder->lines.empty());
    EXPECT_EQ(callsSince(from), std::vector<std::string>());
    EXPECT_EQ(call->status(), kZMediaCallStatusNone);
    EXPECT_FALSE(call->isMuted());
}

}  // namespace

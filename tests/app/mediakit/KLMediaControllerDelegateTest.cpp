// The call coordinator over the media kit on the fake SDK: the preferences
// it writes at start, voice sign-in and sign-out with the messenger
// session, the calls it places and refuses, the incoming calls it takes
// and declines, the end of a call, and the cameras it chooses off the main
// thread. The in-call screen is a recorder of what it is asked.

#include <gtest/gtest.h>

#include <thread>

#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaCallScreen.h"
#include "app/mediakit/KLMediaCallStandInScreen.h"
#include "app/mediakit/KLMediaControllerDelegate.h"
#include "app/mediakit/ZMediaDeviceVideo.h"
#include "app/model/controllers/KLMessengerSessionNotifications.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/media/AudioSession.h"
#include "platform/os/Device.h"
#include "platform/os/Files.h"
#include "platform/os/Reachability.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/OffscreenHost.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/app/mediakit/MediaKitFixture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace mediakittest {
namespace {

// The in-call screen as a list of what it was asked, one line each.
class RecordingScreen : public KLMediaCallScreen {
  public:
    // Unlike the other overrides, this one also acts on the call: it starts it. A test that places
    // a call therefore finds it under way, and the fake SDK's log can hold its create line,
    // without a real screen.
    void showOutgoingCallViewFor(const std::shared_ptr<ZMediaCall>& call) override {
        lines.push_back("outgoing");
        call->startOutgoingCall();
    }
    void showIncomingCallViewFor(const std::shared_ptr<ZMediaCall>&) override {
        lines.push_back("incoming");
    }
    void showLocalNotificationFor(const std::shared_ptr<ZMediaCall>&) override {
        lines.push_back("notification");
    }
    void continueIncomingCall(const std::shared_ptr<ZMediaCall>&) override {
        lines.push_back("continue");
    }
    void startShowingActiveCall() override { lines.push_back("active"); }
    void dismissCallView() override { lines.push_back("dismiss"); }
    // The flag becomes part of the line, so a test can tell the plain switch a new video call
    // makes ("front") from the animated one a flip makes ("front animated").
    void switchToFrontCameraWithAnimation(bool animated) override {
        lines.push_back(animated ? "front animated" : "front");
    }
    void switchToRearCameraWithAnimation(bool animated) override {
        lines.push_back(animated ? "rear animated" : "rear");
    }
    std::vector<std::string> lines;
};

// Fixture whose plain members stand for the outside world: tests change them, the coordinator
// reads them through its services, and what it does in return collects in screen->lines, shown,
// calling and dismissals. SetUp makes no coordinator, because making one already reads the
// services and writes preferences.
class KLMediaControllerDelegateTest : public MediaKitFixture {
  protected:
    void SetUp() override {
        MediaKitFixture::SetUp();
        // Nothing listens there: a call-log refresh fails at once.
        os::UserDefaults::standard().setString(
            "CallLogServer", "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()));
        credentials = std::make_shared<KLCredentialManagerZelvo>();
        credentials->setUserName("alice");
        // The sign-in test expects these back under other names: Z as zCookie and T as tCookie,
        // each as the bare value with no cookie name in front.
        os::Dictionary cookies;
        cookies.set("Z", "zvalue");
        cookies.set("T", "tvalue");
        credentials->setCookies(cookies);
        credentials->setCrumb("crumb");
        screen = std::make_shared<RecordingScreen>();
        // Each service reads its member when it is called, not when the coordinator is made. A
        // test can thus change features, network or background halfway through and the same
        // coordinator sees the new value.
        KLMediaControllerDelegate::Services s;
        s.controller = [this] { return controller; };
        s.credentials = [this] { return credentials; };
        s.deviceFeatures = [this] { return deviceFeatures; };
        s.features = [this] { return features; };
        s.networkStatus = [this] { return network; };
        s.inBackground = [this] { return background; };
        s.debugLogs = [this] { return debugLogs; };
        s.cameras = [this] {
            // Keeps the thread that asked for the cameras. It is read after the result has reached
            // the main thread, or compared with the default id to show that nobody asked.
            cameraThread = std::this_thread::get_id();
            return cameras;
        };
        // An error is flattened to its domain, a space and its code, for example
        // "KLMediaControllerDelegateErrorDomain 1", so whole lists can be compared at once.
        s.reportError = [this](const os::Error& e) {
            shown.push_back(e.domain() + " " + std::to_string(e.code()));
        };
        s.dismissModalScreens = [this] { ++dismissals; };
        // The same recorder is handed out each time, so the lines of several calls in one test add
        // up in one list.
        s.makeCallScreen = [this] { return screen; };
        services = s;
        for (const char* name : {kKLMediaControllerDelegateDidStartCalling,
                                 kKLMediaControllerDelegateDidStopCalling}) {
            // Names are kept in the order they are posted, so a start followed by a stop can be
            // checked as one list.
            tokens.push_back(os::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const os::Notification& n) { calling.push_back(n.name); }));
        }
    }
    // Takes down in the reverse order: the observers first, since their callback writes to this
    // fixture, then the coordinator, and last the base fixture with the controller the coordinator
    // works on.
    void TearDown() override {
        tokens.clear();
        coordinator.reset();
        MediaKitFixture::TearDown();
    }

    // Called by the tests rather than by SetUp, so that debugLogs or makeCallScreen can be set
    // first. A second call replaces the coordinator and makes the new one the controller's
    // delegate.
    void makeCoordinator() {
        coordinator = KLMediaControllerDelegate::make(services);
        controller->setDelegate(coordinator);
    }
    // The coordinator made and the SDK started, as after voice sign-in.
    void signedIn() {
        // The delegate is set before the SDK starts, so the coordinator is in place for whatever
        // the SDK reports from then on.
        makeCoordinator();
        startSdk();
    }
    // Reports a call from bob to alice and settles, so by the time it returns the coordinator has
    // already taken or declined it. The returned session is what the test passes to later reports
    // on that call, and it is returned for a declined call too.
    void* incoming(bool video = false, int32_t type = 1) {
        void* session = fakesdk::report_incoming_call(sdk, "bob", "Bob", "alice", video, type);
        settle();
        return session;
    }
    // Takes a callCount() read before the step under test, so declines from earlier steps do not
    // count. Matching the start of the line leaves the call's number in the arguments free.
    bool declined(size_t from) const {
        const auto since = callsSince(from);
        return std::any_of(since.begin(), since.end(), [](const std::string& c) {
            return c.rfind("zmsdk_decline_in_call", 0) == 0;
        });
    }
    // Gives the first create line since the mark, arguments included, or an empty string when no
    // call was created, which is what the refused cases compare with.
    std::string createdSince(size_t from) const {
        for (const std::string& c : callsSince(from)) {
            if (c.rfind("zmsdk_create_call", 0) == 0) {
                return c;
            }
        }
        return "";
    }

    std::shared_ptr<KLCredentialManagerZelvo> credentials;
    std::shared_ptr<RecordingScreen> screen;
    KLMediaControllerDelegate::Services services;
    std::shared_ptr<KLMediaControllerDelegate> coordinator;
    // Bits as the tests use them: with 1 alone voice and telephone calls are taken but video is
    // declined, 1 | 2 takes video as well, and without 4 no cameras are looked for.
    int32_t deviceFeatures = 1 | 2 | 4;
    // All bits set. The phone call test passes -2, which clears just the lowest bit, and the call
    // is then refused.
    int32_t features = -1;
    os::NetworkStatus network = os::NetworkStatus::ReachableViaWiFi;
    bool background = false;
    bool debugLogs = false;
    std::vector<ZMediaDevicePtr> cameras;
    // Stays at the default id, which belongs to no running thread, until the cameras service is
    // called.
    std::thread::id cameraThread;
    std::vector<std::string> shown;
    int dismissals = 0;
    std::vector<std::string> calling;
    std::vector<os::ObserverToken> tokens;
};

// A missing key reads as "(none)", so it cannot pass for a value that was written, and turning the
// value into text lets strings and numbers be compared alike.
std::string preference(const std::string& key) {
    const auto value = os::UserDefaults::standard().objectForKey(key);
    return value ? value->toString() : "(none)";
}

TEST_F(KLMediaControllerDelegateTest, WritesTheSdkPreferencesAtStart) {
    // Set before the coordinator is made, because the switch is read and EnableRMPLogging written
    // while it is being made. No sign-in is needed for any of these preferences.
    debugLogs = true;
    makeCoordinator();
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"Logs_Path", os::documentsDirectory() + "/voice.log"},
        {"Logs_NumRolling", "1"},
        {"Logs_TimeStampFileName", "0"},
        {"Logs_MaxFileLength", "2097152"},
        {"EnableRMPLogging", "1"},
        {"UseMainRunLoop", "1"},
        {"ForceRmcVideoMainRunLoop", "1"},
        {"RmcVideoResolution", "QCIF"},
        {"RmcVideoFrameRate", "10"},
        {"RmcVideoBandwidth", "low"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(preference(key), value) << key;
    }
    debugLogs = false;
    // The new coordinator is dropped at once. Making it is enough to write the preferences again,
    // so the "1" left by the first one must turn into "0".
    KLMediaControllerDelegate::make(services);
    EXPECT_EQ(preference("EnableRMPLogging"), "0");
}

TEST_F(KLMediaControllerDelegateTest, SignsInToVoiceWhenTheMessengerConnectsAndOutWhenItEnds) {
    makeCoordinator();
    EXPECT_EQ(controller->nativeHandle(), nullptr);
    os::NotificationCenter::defaultCenter().post(KLConnectorIMZelvoConnectedNotification);
    // The sign-in happens inside the post, so the handle is there without settling. The fixture's
    // sdk is pointed at it because the reports below need the SDK this sign-in made, not one from
    // startSdk().
    sdk = controller->nativeHandle();
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(controller->loginCredentials().username, "alice");
    // The challenge is answered with the session's bare cookie values and
    // the crumb hash of the credential manager.
    fakesdk::report_challenge(sdk, "challenge-text");
    settle();
    const ZMediaLoginCredentials answered = controller->loginCredentials();
    EXPECT_EQ(answered.zCookie, "zvalue");
    EXPECT_EQ(answered.tCookie, "tvalue");
    // The expected hash comes from the same credential manager, so this checks that the challenge
    // text and the result are passed through unchanged, not how the hash is worked out.
    EXPECT_EQ(answered.crumbHash, credentials->calculateCrumbHashWithChallenge("challenge-text"));
    const auto since = callsSince(0);
    EXPECT_NE(std::find(since.begin(), since.end(), "zmsdk_authenticate(2)"), since.end());

    os::NotificationCenter::defaultCenter().post(kKLConnectorIMZelvoDisconnectedNotification);
    EXPECT_EQ(controller->nativeHandle(), nullptr);
    sdk = nullptr;  // destroyed with the sign-out
}

// The Debug Logs switch saved by an earlier run reaches the SDK the
// voice sign-in makes, before it starts.
TEST_F(KLMediaControllerDelegateTest, TheSavedDebugLogsSwitchSetsTheLevelOfTheSdkAtSignIn) {
    const std::pair<bool, const char*> cases[] = {
        {true, "zmsdk_set_log_level(0)"},
        {false, "zmsdk_set_log_level(6)"},
    };
    for (const auto& [on, level] : cases) {
        SCOPED_TRACE(level);
        debugLogs = on;
        makeCoordinator();
        // Counted after the coordinator is made and before the sign-in, so in the second pass the
        // level set by the first is not found again.
        const size_t from = callCount();
        os::NotificationCenter::defaultCenter().post(KLConnectorIMZelvoConnectedNotification);
        sdk = controller->nativeHandle();
        ASSERT_NE(sdk, nullptr);
        const auto since = callsSince(from);
        const auto set = std::find(since.begin(), since.end(), level);
        const auto started = std::find(since.begin(), since.end(), "zmsdk_start()");
        ASSERT_NE(set, since.end());
        // Both positions count from the same mark, so the smaller one came first: the level must
        // be set before the SDK starts.
        EXPECT_LT(set - since.begin(), started - since.begin());
        os::NotificationCenter::defaultCenter().post(kKLConnectorIMZelvoDisconnectedNotification);
        sdk = nullptr;
    }
}

TEST_F(KLMediaControllerDelegateTest, SignOutHangsUpTheActiveCallFirst) {
    signedIn();
    coordinator->makeVoiceCallFor("bob");
    settle();
    ASSERT_NE(coordinator->activeCall(), nullptr);
    void* session = coordinator->activeCall()->nativeHandle();
    // This SDK finishes the call as soon as it is hung up.
    fakesdk::report_status(sdk, session, zmsdk_call_finished);
    ASSERT_TRUE(fakesdk::caught_up(sdk));
    os::NotificationCenter::defaultCenter().post(kKLConnectorIMZelvoDisconnectedNotification);
    // Hung up: the call ended for the coordinator before the SDK went.
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing", "dismiss"}));
    EXPECT_EQ(coordinator->activeCall(), nullptr);
    EXPECT_EQ(calling.back(), kKLMediaControllerDelegateDidStopCalling);
    EXPECT_TRUE(controller->calls().empty());
    EXPECT_EQ(controller->nativeHandle(), nullptr);
    sdk = nullptr;
}

TEST_F(KLMediaControllerDelegateTest, PlacesAVoiceCallAndShowsIt) {
    signedIn();
    const size_t from = callCount();
    coordinator->makeVoiceCallFor("bob");
    settle();
    ASSERT_NE(coordinator->activeCall(), nullptr);
    EXPECT_EQ(coordinator->activeCall()->delegate(), coordinator);
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing"}));
    EXPECT_EQ(calling, (std::vector<std::string>{kKLMediaControllerDelegateDidStartCalling}));
    // The count was taken after sign-in, so this is the first call created since. Type 1 is the
    // user type that incoming() also uses by default, and the user name fills both of the last two
    // arguments.
    EXPECT_EQ(createdSince(from), "zmsdk_create_call(call 1, type 1, bob, bob)");
    // While it is active, nothing else is placed.
    coordinator->makeVoiceCallFor("carol");
    coordinator->makeVideoCallFor("carol");
    settle();
    EXPECT_EQ(screen->lines.size(), 1u);
    EXPECT_EQ(calling.size(), 1u);
}

TEST_F(KLMediaControllerDelegateTest, PhoneCallsAreDialledWithoutThePlusOrRefused) {
    struct Case {
        const char* number;
        int32_t features;
        bool microphone;
        // The number dialled, or empty; the error shown, or empty.
        const char* dialled;
        const char* error;
    };
    // With nothing left to dial, as in "" and "+", the request is dropped without an error.
    // "+14085551212" loses its plus and goes out as 14085551212. The same number is refused with
    // code 1 when the lowest feature bit is off (-2), and with code 0 when there is no microphone.
    const Case cases[] = {
        {"", -1, true, "", ""},
        {"+", -1, true, "", ""},
        {"+14085551212", -1, true, "14085551212", ""},
        {"14085551212", -1, true, "14085551212", ""},
        {"+14085551212", -2, true, "", "KLMediaControllerDelegateErrorDomain 1"},
        {"+14085551212", -1, false, "", "KLMediaControllerDelegateErrorDomain 0"},
    };
    signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number + std::string(" features ") + std::to_string(c.features));
        features = c.features;
        // A device whose microphone is not built in, with or without an input.
        os::Device::setInfo(os::Device::Info{"iPod touch", "Linux", "6"});
        media::audio_session::set_input_available(c.microphone);
        shown.clear();
        const size_t from = callCount();
        coordinator->makePstnCallFor(c.number);
        settle();
        const std::string created = createdSince(from);
        if (*c.dialled != 0) {
            // The number has to appear twice in a row at the end of the create line, so one with
            // the plus still on it would not match.
            EXPECT_NE(created.find(std::string(", ") + c.dialled + ", " + c.dialled + ")"),
                      std::string::npos)
                << created;
            ASSERT_NE(coordinator->activeCall(), nullptr);
            EXPECT_EQ(coordinator->activeCall()->callType(), kZMediaCallTypePhone);
            void* session = coordinator->activeCall()->nativeHandle();
            // The call is released and finished before the next case, since a call that is still
            // active would make the coordinator refuse the next number. Release reason 0 shows the
            // user nothing: the dialled cases expect an empty error list.
            fakesdk::report_release(sdk, session, 0);
            fakesdk::report_status(sdk, session, zmsdk_call_finished);
            settle();
        } else {
            EXPECT_EQ(created, "");
        }
        EXPECT_EQ(coordinator->activeCall(), nullptr);
        EXPECT_EQ(shown,
                  *c.error != 0 ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
}

TEST_F(KLMediaControllerDelegateTest, ASecondIncomingCallIsDeclinedWhileOneIsActive) {
    signedIn();
    incoming();
    const std::shared_ptr<ZMediaCall> first = coordinator->activeCall();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"incoming"}));
    // The modal screens are dismissed once, for the call that is taken. The count must still be 1
    // after the second call, so a declined call does not disturb what the user has open.
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(calling, (std::vector<std::string>{kKLMediaControllerDelegateDidStartCalling}));

    const size_t from = callCount();
    incoming();
    EXPECT_TRUE(declined(from));
    // Compares the call objects themselves, so a new call to the same party put in place of the
    // first would be noticed.
    EXPECT_EQ(coordinator->activeCall(), first);
    EXPECT_EQ(screen->lines.size(), 1u);
    EXPECT_EQ(calling.size(), 1u);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(KLMediaControllerDelegateTest, IncomingCallsTheDeviceCannotTakeAreDeclined) {
    struct Case {
        bool video;
        int32_t type;  // the SDK's: 1 a user, 2 a telephone
        int32_t deviceFeatures;
        bool taken;
    };
    // Video with device bits 1 is declined and with 1 | 2 is taken. Voice and telephone calls need
    // just bit 1, and a device with bit 2 alone cannot take even a voice call.
    const Case cases[] = {
        {true, 1, 1, false}, {true, 1, 1 | 2, true}, {false, 1, 1, true},
        {false, 2, 1, true}, {false, 1, 2, false},
    };
    signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.video) + " " + std::to_string(c.deviceFeatures));
        deviceFeatures = c.deviceFeatures;
        const size_t from = callCount();
        void* session = incoming(c.video, c.type);
        EXPECT_EQ(declined(from), !c.taken);
        EXPECT_EQ(coordinator->activeCall() != nullptr, c.taken);
        fakesdk::report_status(sdk, session, zmsdk_call_finished);
        settle();
        // Empties the place of the active call by hand, so that the next case is judged by the
        // device's features and not declined because another call is active.
        coordinator->setActiveCall(nullptr);
    }
}

TEST_F(KLMediaControllerDelegateTest, AnIncomingCallInTheBackgroundRaisesANotification) {
    signedIn();
    // Set after the sign-in: the coordinator asks whether it is in the background when the call
    // comes.
    background = true;
    incoming();
    ASSERT_NE(coordinator->activeCall(), nullptr);
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"notification"}));
    const auto since = callsSince(0);
    // Looks for the start of the line, so what is checked is that ringing parameters were set for
    // this call, whatever their values.
    EXPECT_TRUE(std::any_of(since.begin(), since.end(), [](const std::string& c) {
        return c.rfind("zmsdk_set_session_ringing_params(call 1", 0) == 0;
    })) << ::testing::PrintToString(since);
    background = false;
    // The call raised as a notification is taken up again with "continue"; it is not shown a
    // second time as a new incoming call.
    coordinator->continueIncomingCall();
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"notification", "continue"}));
}

TEST_F(KLMediaControllerDelegateTest, AnEndedCallLeavesTheScreenAndRefreshesTheCallLog) {
    signedIn();
    // Each value the loading flag takes: the refresh's failure may come
    // while the call's end is still being settled.
    std::vector<bool> loading;
    // The callback writes to the local list, so the token is declared after it and is destroyed
    // before it. One refresh adds two entries, true when loading begins and false when it ends.
    const auto watch = controller->addObserver(
        kZMediaControllerLoadingCallRecordsKey,
        [&](const std::string&, const os::PropertyChange&) {
            loading.push_back(controller->loadingCallRecords());
        },
        false);
    coordinator->makeVoiceCallFor("bob");
    settle();
    // Held here because the coordinator lets go of the call when it ends, and the test still needs
    // its handle for the reports.
    const std::shared_ptr<ZMediaCall> call = coordinator->activeCall();
    ASSERT_NE(call, nullptr);
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_established);
    settle();
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing", "active"}));
    // The ended status is enough for the screen to leave and the call to be released; no finished
    // status is sent in this test.
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_ended);
    settle();
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing", "active", "dismiss"}));
    EXPECT_EQ(coordinator->activeCall(), nullptr);
    EXPECT_EQ(calling, (std::vector<std::string>{kKLMediaControllerDelegateDidStartCalling,
                                                 kKLMediaControllerDelegateDidStopCalling}));
    // The server is not there: the failure ends the loading, the list stays.
    ASSERT_TRUE(pumpUntil([&] { return !controller->loadingCallRecords(); }));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_TRUE(controller->callRecords().empty());

    // Asked once more when the network has had the BYE's time to record
    // the call, and only once.
    advance(kKLCallLogSecondRefreshDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(loading.size(), 2u);
    // Tests the delay to the millisecond: one short of it the list still has two entries, and this
    // last one sets off the second refresh, which brings it to four. Ten more delays then add
    // nothing.
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return !controller->loadingCallRecords(); }));
    EXPECT_EQ(loading, (std::vector<bool>{true, false, true, false}));
    advance(10 * kKLCallLogSecondRefreshDelay);
    EXPECT_EQ(loading.size(), 4u);
}

// A connected call whose sound stopped both ways and whose session
// refresh then failed is ended by the SDK with status 10, the release reason
// of a failed refresh (22), then 11: the screen leaves, the coordinator lets
// the call go, the user is told the service lost the call, and the call log
// is asked again as after any call.
TEST_F(KLMediaControllerDelegateTest,
       ACallEndedByItsFailedRefreshLeavesTheScreenAndRefreshesTheLog) {
    signedIn();
    std::vector<bool> loading;
    const auto watch = controller->addObserver(
        kZMediaControllerLoadingCallRecordsKey,
        [&](const std::string&, const os::PropertyChange&) {
            loading.push_back(controller->loadingCallRecords());
        },
        false);
    coordinator->makeVoiceCallFor("bob");
    settle();
    const std::shared_ptr<ZMediaCall> call = coordinator->activeCall();
    ASSERT_NE(call, nullptr);
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_established);
    settle();
    // The release alone brings the call to Ended; no separate ended status is reported. Reason 22
    // comes back as the code of the error shown, under the media kit's domain and not the
    // coordinator's own.
    fakesdk::report_release(sdk, call->nativeHandle(), 22, std::string(), 42);
    settle();
    EXPECT_EQ(call->status(), kZMediaCallStatusEnded);
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing", "active", "dismiss"}));
    EXPECT_EQ(coordinator->activeCall(), nullptr);
    EXPECT_EQ(calling, (std::vector<std::string>{kKLMediaControllerDelegateDidStartCalling,
                                                 kKLMediaControllerDelegateDidStopCalling}));
    EXPECT_EQ(shown, (std::vector<std::string>{std::string(kZMediaKitErrorDomain) + " 22"}));
    ASSERT_TRUE(pumpUntil([&] { return !controller->loadingCallRecords(); }));
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));

    // The finished status that follows moves the call from Ended to Finished and does nothing
    // more: the screen is not dismissed again and the error is not shown twice.
    fakesdk::report_status(sdk, call->nativeHandle(), zmsdk_call_finished);
    settle();
    EXPECT_EQ(call->status(), kZMediaCallStatusFinished);
    EXPECT_EQ(screen->lines, (std::vector<std::string>{"outgoing", "active", "dismiss"}));
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(KLMediaControllerDelegateTest, VideoSettingsFollowTheNetworkEvenWhileACallIsActive) {
    struct Case {
        os::NetworkStatus network;
        const char* resolution;
        const char* bandwidth;
    };
    const Case cases[] = {
        {os::NetworkStatus::ReachableViaWiFi, "QCIF", "low"},
        {os::NetworkStatus::ReachableViaWWAN, "SQCIF", "cell"},
        {os::NetworkStatus::NotReachable, "SQCIF", "cell"},
    };
    signedIn();
    coordinator->makeVoiceCallFor("bob");
    settle();
    ASSERT_NE(coordinator->activeCall(), nullptr);
    for (const Case& c : cases) {
        network = c.network;
        // This call is refused because bob's is still active, yet the preferences have changed
        // when it returns, without settling. They are therefore written before the check for an
        // active call. Only Wi-Fi gives QCIF and "low"; a cell network and no network both give
        // SQCIF and "cell".
        coordinator->makeVideoCallFor("carol");
        EXPECT_EQ(preference("RmcVideoResolution"), c.resolution);
        EXPECT_EQ(preference("RmcVideoFrameRate"), "10");
        EXPECT_EQ(preference("RmcVideoBandwidth"), c.bandwidth);
    }
}

TEST_F(KLMediaControllerDelegateTest, CamerasAreEnumeratedOffTheMainThreadAndAppliedOnIt) {
    const auto front = std::make_shared<ZMediaDeviceVideo>("video0", "Front", true);
    const auto back = std::make_shared<ZMediaDeviceVideo>("video1", "Back", false);
    cameras = {front, back};
    signedIn();
    ZMediaLoginCredentials done;
    // The end of the login is called by hand, with empty credentials, because it is what sets off
    // the search for cameras.
    coordinator->mediaControllerDidCompleteLoginWithCredentials(*controller, done);
    EXPECT_EQ(coordinator->frontCamera(), nullptr) << "applied before the main loop ran";
    ASSERT_TRUE(pumpUntil([&] { return coordinator->frontCamera() != nullptr; }));
    EXPECT_NE(cameraThread, std::this_thread::get_id());
    EXPECT_EQ(coordinator->frontCamera(), front);
    EXPECT_EQ(coordinator->backCamera(), back);
    EXPECT_EQ(coordinator->activeCamera(), front);
    // No default was chosen in this test, so the front camera found becomes the controller's
    // default device too.
    EXPECT_EQ(ZMediaController::defaultVideoDevice(), front);

    // A video call switches the screen to the front camera; a flip goes
    // to the back one and back.
    coordinator->makeVideoCallFor("bob");
    settle();
    coordinator->flipCamera();
    EXPECT_EQ(coordinator->activeCamera(), back);
    coordinator->flipCamera();
    EXPECT_EQ(coordinator->activeCamera(), front);
    EXPECT_EQ(screen->lines,
              (std::vector<std::string>{"outgoing", "front", "rear animated", "front animated"}));
}

// The program's default camera (--camera) is the front one, whatever the
// order the device lists its cameras in; the first other one is the back.
TEST_F(KLMediaControllerDelegateTest, TheProgramsCameraIsTheFrontOneAndTheFlipGoesToTheOther) {
    const auto pattern = std::make_shared<ZMediaDeviceVideo>("pattern", "Pattern", true);
    const auto file = std::make_shared<ZMediaDeviceVideo>("file:/clip.y4m", "Clip", false);
    const auto third = std::make_shared<ZMediaDeviceVideo>("video2", "Third", false);
    struct Case {
        std::vector<ZMediaDevicePtr> listed;
        ZMediaDevicePtr chosen;
        ZMediaDevicePtr front;
        ZMediaDevicePtr back;
    };
    // A chosen camera that is listed becomes the front one even from second place, and the first
    // of the others is the back: {pattern, file} with file gives file and pattern. One that is not
    // listed, as third in the fourth case, is ignored and the result is the same as with none
    // chosen. A single camera leaves no back one, and an empty list gives neither.
    const Case cases[] = {
        {{pattern, file}, file, file, pattern},
        {{pattern, file, third}, file, file, pattern},
        {{pattern, file}, nullptr, pattern, file},
        {{pattern, file}, third, pattern, file},
        {{file}, file, file, nullptr},
        {{}, file, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto picked = KLMediaControllerDelegate::chooseCameras(c.listed, c.chosen);
        EXPECT_EQ(picked.front, c.front);
        EXPECT_EQ(picked.back, c.back);
    }
    // Through the sign-in: the program's camera stays the default.
    cameras = {pattern, file};
    // Set before the sign-in, so that the choice is already there when the cameras found are
    // sorted into front and back.
    controller->setDefaultVideoDevice(file);
    signedIn();
    coordinator->mediaControllerDidCompleteLoginWithCredentials(*controller, {});
    ASSERT_TRUE(pumpUntil([&] { return coordinator->frontCamera() != nullptr; }));
    EXPECT_EQ(coordinator->frontCamera(), file);
    EXPECT_EQ(ZMediaController::defaultVideoDevice(), file);
    coordinator->makeVideoCallFor("bob");
    settle();
    coordinator->flipCamera();
    EXPECT_EQ(coordinator->activeCamera(), pattern);
}

TEST_F(KLMediaControllerDelegateTest, WithoutTheCameraBitNoCamerasAreLookedFor) {
    deviceFeatures = 1 | 2;
    cameras = {std::make_shared<ZMediaDeviceVideo>("video0", "Front", true)};
    signedIn();
    coordinator->mediaControllerDidCompleteLoginWithCredentials(*controller, {});
    settle();
    pump();
    EXPECT_EQ(coordinator->frontCamera(), nullptr);
    // A missing front camera could also mean that the search was still running. The untouched
    // thread id shows that the cameras service was not called at all.
    EXPECT_EQ(cameraThread, std::thread::id());
}

// The stand-in screen over the key window: the party and the status, the
// buttons of a ringing call, then Hang Up; gone when dismissed.
TEST_F(KLMediaControllerDelegateTest, TheStandInScreenShowsTheCallAndItsButtonsAct) {
    ui::OffscreenHost host(1);
    const auto mode = ui::Animator::shared().mode();
    // In this mode showing and dismissing need no time to pass, so the checks can follow at once.
    // The animator is shared by the whole process, which is why the old mode is kept and put back
    // at the end.
    ui::Animator::shared().setMode(ui::Animator::Mode::Immediate);
    const auto root = std::make_shared<ui::ViewController>();
    const auto window = std::make_shared<ui::Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    host.update();
    const auto standIn = std::make_shared<KLMediaCallStandInScreen>();
    screen.reset();
    // Replaced before signedIn(), which hands the services to the coordinator it makes.
    services.makeCallScreen = [standIn] { return standIn; };
    signedIn();
    incoming();
    ASSERT_NE(coordinator->activeCall(), nullptr);
    ASSERT_NE(standIn->controller(), nullptr);
    EXPECT_EQ(root->modalViewController(), standIn->controller().get());
    // The first line is the party's user name, "bob", and not the display name "Bob" that
    // incoming() also reports. The status text after it is left unchecked.
    EXPECT_EQ(standIn->text().substr(0, 4), "bob\n");
    // Looks the button up by its title on each use, among the direct subviews alone, and gives
    // null when there is none. It goes through the screen's controller, so it can be used only
    // while the call is shown.
    const auto button = [&](const std::string& title) -> ui::Button* {
        for (const auto& view : standIn->controller()->view()->subviews()) {
            auto* b = dynamic_cast<ui::Button*>(view.get());
            if (b != nullptr && b->titleForState(ui::ControlStateNormal) == title) {
                return b;
            }
        }
        return nullptr;
    };
    ASSERT_NE(button("Answer"), nullptr);
    EXPECT_FALSE(button("Answer")->isHidden());
    EXPECT_TRUE(button("Hang Up")->isHidden());
    const size_t from = callCount();
    // Acts as a finger lifted inside the button. The accept must reach the SDK for this very call,
    // and afterwards Answer gives way to Hang Up.
    button("Answer")->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    settle();
    const auto since = callsSince(from);
    EXPECT_NE(std::find(since.begin(), since.end(), "zmsdk_accept_in_call(call 1)"), since.end())
        << ::testing::PrintToString(since);
    EXPECT_TRUE(button("Answer")->isHidden());
    EXPECT_FALSE(button("Hang Up")->isHidden());
    fakesdk::report_release(sdk, coordinator->activeCall()->nativeHandle(), 0);
    settle();
    EXPECT_EQ(standIn->controller(), nullptr);
    EXPECT_EQ(root->modalViewController(), nullptr);
    ui::Animator::shared().setMode(mode);
}

}  // namespace
}  // namespace mediakittest

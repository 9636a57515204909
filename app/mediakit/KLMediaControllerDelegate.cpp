/*
 * Coordinates calling: it signs the media controller in and out as the messenger connects and
 * disconnects, places and receives calls, and drives one in-call screen. activeCall_ is the centre
 * of the state: a call is taken while it is null, and mediaCallEnded() clears it. Outside
 * dependencies come in through Services, whose standard() set reaches the shared instances.
 * Cameras are listed on a background queue and applied on the main thread, and the front one is
 * made active again for each call. Network changes rewrite the video settings and may restart the
 * calling connection.
 */
#include "app/mediakit/KLMediaControllerDelegate.h"

#include <cstring>

#include "app/mediakit/KLErrorAlertView.h"
#include "app/mediakit/KLFeaturesManager.h"
#include "app/mediakit/KLMediaCallScreen.h"
#include "app/mediakit/KLMediaCallStandInScreen.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/model/controllers/KLMessengerSessionNotifications.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "platform/os/Bundle.h"
#include "platform/os/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/Reachability.h"
#include "platform/os/SharedInstance.h"
#include "platform/os/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

namespace {

// The holder is given its own factory, so the shared coordinator comes from make() with the
// standard services and is already started when a caller first gets it.
os::SharedInstance<KLMediaControllerDelegate>& mediaDelegateInstance() {
    static os::SharedInstance<KLMediaControllerDelegate> h([] {
        return KLMediaControllerDelegate::make(KLMediaControllerDelegate::Services::standard());
    });
    return h;
}

// A static inside a function is made on first use, so the maker can be set early in the program
// whatever the order in which files initialise their globals.
KLMediaControllerDelegate::CallScreenMaker& standardCallScreenMaker() {
    static KLMediaControllerDelegate::CallScreenMaker maker;
    return maker;
}

constexpr KLVideoCallSettings kWiFiVideo = {"QCIF", 10, "low"};
constexpr KLVideoCallSettings kCellularVideo = {"SQCIF", 10, "cell"};

// Writes the three values as one set, so resolution, frame rate and bandwidth in the defaults
// belong to the same kind of network.
void writeVideoSettings(const KLVideoCallSettings& settings) {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setString("RmcVideoResolution", settings.resolution);
    defaults.setInteger("RmcVideoFrameRate", settings.frameRate);
    defaults.setString("RmcVideoBandwidth", settings.bandwidth);
}

// The selected tab's screen (or the top of its navigation) lets its modal
// screen go; the keyboard goes with the first responder.
void dismissModalScreensOfKeyWindow() {
    ui::Window* window = ui::Application::sharedApplication().keyWindow();
    if (window == nullptr) {
        return;
    }
    window->forceResignFirstResponder();
    ui::ViewController* screen = window->rootViewController();
    // Tabs are unwrapped before navigation because a tab may itself hold a navigation controller:
    // from a tab bar the search goes to the selected tab, then to the top of its stack. An empty
    // stack leaves the navigation controller itself as the screen.
    if (auto* tabs = dynamic_cast<ui::TabBarController*>(screen)) {
        screen = tabs->selectedViewController();
    }
    if (auto* navigation = dynamic_cast<ui::NavigationController*>(screen)) {
        if (navigation->topViewController() != nullptr) {
            screen = navigation->topViewController();
        }
    }
    if (screen != nullptr && screen->modalViewController() != nullptr) {
        screen->dismissModalViewControllerAnimated(false);
    }
}

}  // namespace

// The texts are C strings, so == would compare their addresses; strcmp compares the characters and
// needs both pointers to be non-null.
bool KLVideoCallSettings::operator==(const KLVideoCallSettings& o) const {
    return std::strcmp(resolution, o.resolution) == 0 && frameRate == o.frameRate &&
           std::strcmp(bandwidth, o.bandwidth) == 0;
}

// These functions look up the shared instances when they are called, not when the set is built.
// Building the set therefore creates none of them, and an instance that was disposed and made
// again is found by the next call. A caller of make() can replace single entries before passing
// the set on.
KLMediaControllerDelegate::Services KLMediaControllerDelegate::Services::standard() {
    Services s;
    s.controller = [] { return ZMediaController::sharedController(); };
    s.credentials = [] { return KLCredentialManagerZelvo::defaultManager(); };
    s.deviceFeatures = [] { return UIDeviceKLAdditions::deviceFeatures(); };
    s.features = [] { return KLFeaturesManager::sharedManager()->features(); };
    s.networkStatus = [] {
        // Made on the first query and kept for the rest of the process, so later queries ask the
        // same monitor.
        static const std::shared_ptr<os::Reachability> monitor =
            os::Reachability::forInternetConnection();
        return monitor->currentStatus();
    };
    s.inBackground = [] {
        return ui::Application::sharedApplication().applicationState() ==
               ui::ApplicationState::Background;
    };
    s.debugLogs = [] { return KLAppPreferences::sharedPreferences()->debugLogs(); };
    s.cameras = [] { return ZMediaController::sharedController()->videoDevices(); };
    s.reportError = [](const os::Error& error) { KLErrorAlertView::alertForError(error)->show(); };
    s.dismissModalScreens = &dismissModalScreensOfKeyWindow;
    s.makeCallScreen = []() -> std::shared_ptr<KLMediaCallScreen> {
        if (const CallScreenMaker& maker = standardCallScreenMaker()) {
            return maker();
        }
        return std::make_shared<KLMediaCallStandInScreen>();
    };
    return s;
}

void KLMediaControllerDelegate::setStandardCallScreenMaker(CallScreenMaker maker) {
    standardCallScreenMaker() = std::move(maker);
}

std::shared_ptr<KLMediaControllerDelegate> KLMediaControllerDelegate::sharedDelegate() {
    return mediaDelegateInstance().get();
}

void KLMediaControllerDelegate::dispose() {
    mediaDelegateInstance().dispose();
}

std::shared_ptr<KLMediaControllerDelegate> KLMediaControllerDelegate::make(Services services) {
    std::shared_ptr<KLMediaControllerDelegate> coordinator(
        new KLMediaControllerDelegate(std::move(services)));
    // Kept out of the constructor because start() calls weak_from_this(), which yields an empty
    // pointer until a shared_ptr owns the object. The observers would then never find their
    // coordinator.
    coordinator->start();
    return coordinator;
}

KLMediaControllerDelegate::KLMediaControllerDelegate(Services services)
    : services_(std::move(services)),
      cameraQueue_(std::make_unique<os::OperationQueue>("cameras")) {
    // One operation at a time, so two sign-ins close together do not list the cameras in parallel.
    cameraQueue_->setMaxConcurrentOperationCount(1);
}

// Observers go first, so no notification starts new work during the teardown. Waiting operations
// are then cancelled and a running one is waited for, so the queue is idle before the members are
// destroyed. A camera result already on its way to the main thread finds an expired weak pointer
// and is dropped.
KLMediaControllerDelegate::~KLMediaControllerDelegate() {
    observers_.clear();
    cameraQueue_->cancelAllOperations();
    cameraQueue_->waitUntilAllOperationsAreFinished();
}

void KLMediaControllerDelegate::start() {
    // Written before the observers exist, so the defaults are in place before a connect
    // notification can start a sign-in.
    writePreferences();
    os::NotificationCenter& center = os::NotificationCenter::defaultCenter();
    std::weak_ptr<KLMediaControllerDelegate> weak = weak_from_this();
    // Ties a notification to a member function. The block holds a weak pointer, so a registration
    // does not keep the coordinator alive, and the locked pointer keeps it alive while the action
    // runs.
    const auto on = [&](const char* name, void (KLMediaControllerDelegate::*action)()) {
        observers_.push_back(
            center.addObserver(name, nullptr, [weak, action](const os::Notification&) {
                if (const auto self = weak.lock()) {
                    ((*self).*action)();
                }
            }));
    };
    on(KLConnectorIMZelvoConnectedNotification, &KLMediaControllerDelegate::loginToVoice);
    on(kKLConnectorIMZelvoDisconnectedNotification, &KLMediaControllerDelegate::logoffVoice);
    on(os::kReachabilityChangedNotification, &KLMediaControllerDelegate::reachabilityChanged);
}

void KLMediaControllerDelegate::writePreferences() const {
    os::UserDefaults& defaults = os::UserDefaults::standard();
    defaults.setString("Logs_Path", os::documentsDirectory() + "/voice.log");
    defaults.setInteger("Logs_NumRolling", 1);
    defaults.setInteger("Logs_TimeStampFileName", 0);
    defaults.setInteger("Logs_MaxFileLength", 2097152);
    defaults.setInteger("EnableRMPLogging", services_.debugLogs() ? 1 : 0);
    defaults.setInteger("UseMainRunLoop", 1);
    defaults.setInteger("ForceRmcVideoMainRunLoop", 1);
    // A starting value, written without asking for the network's state. reachabilityChanged() and
    // the video call paths overwrite it with the set for the current network.
    writeVideoSettings(kWiFiVideo);
}

// ---- voice sign-in ----

void KLMediaControllerDelegate::loginToVoice() {
    const std::shared_ptr<ZMediaController> media = controller();
    // The delegate is set before the credentials, because the sign-in they lead to asks it for the
    // cookies and crumb hash in mediaControllerWillCompleteLoginWithCredentials().
    media->setDelegate(weak_from_this());
    // The saved Debug Logs switch, as the switch itself sets it, before the
    // SDK this sign-in makes starts.
    media->setLogLevel(services_.debugLogs() ? ZMediaController::kLogLevelEverything
                                             : ZMediaController::kLogLevelNothing);
    const std::string name = services_.credentials()->userName();
    ZMediaLoginCredentials credentials;
    // The user name fills both fields here; the cookies and the crumb hash are added in the later
    // step, once the challenge is known.
    credentials.username = name;
    credentials.password = name;
    media->setLoginCredentials(credentials);
}

void KLMediaControllerDelegate::logoffVoice() {
    controller()->shutdown();
}

// Second step of the sign-in: starts from a copy of the given credentials, so the fields not set
// here go back unchanged, and adds both cookies and a hash computed from the given challenge.
// Cookies and hash are read at this moment, not at loginToVoice(), so they are the current ones.
std::optional<ZMediaLoginCredentials>
KLMediaControllerDelegate::mediaControllerWillCompleteLoginWithCredentials(
    ZMediaController&, const ZMediaLoginCredentials& given) {
    const std::shared_ptr<KLCredentialManagerZelvo> manager = services_.credentials();
    ZMediaLoginCredentials answer = given;
    // The bare values: the headers they go into name the cookies themselves.
    answer.zCookie = manager->cookies().valueFor("Z").toString();
    answer.tCookie = manager->cookies().valueFor("T").toString();
    answer.crumbHash = manager->calculateCrumbHashWithChallenge(given.challenge.value_or(""));
    return answer;
}

void KLMediaControllerDelegate::mediaControllerDidCompleteLoginWithCredentials(
    ZMediaController&, const ZMediaLoginCredentials&) {
    os::log("KLMediaControllerDelegate: Media Controller login complete");
    // A device without a camera skips the listing, which leaves frontCamera_ unset; the camera
    // switches for calls then do nothing.
    if ((services_.deviceFeatures() & kKLDeviceFeatureCamera) != 0) {
        setupDefaultActiveCamera();
    }
}

// ---- placing calls ----

os::Error KLMediaControllerDelegate::errorWithCode(int64_t code) {
    // Any code other than the microphone one gets the phone-call text, so a new error code needs
    // its own case here.
    const char* description =
        code == kKLMediaControllerDelegateErrorNoMicrophone
            ? "No input devices detected. Please, plugin a headset or microphone to talk on "
              "this call..."
            : "PSTN Calls not available";
    return os::Error::make(kKLMediaControllerDelegateErrorDomain, code, os::localized(description));
}

// The checks shared by the three ways to place a call. A call under way or an empty target is
// refused silently; a missing microphone is reported to the user. The order matters: during a call
// the microphone is not asked about and no alert appears over the call.
bool KLMediaControllerDelegate::mayPlaceCallTo(const std::string& target) {
    if (activeCall_ != nullptr || target.empty()) {
        return false;
    }
    if (!controller()->isMicrophonePresent()) {
        services_.reportError(errorWithCode(kKLMediaControllerDelegateErrorNoMicrophone));
        return false;
    }
    return true;
}

// The order carries the call's start. activeCall_ comes first because setupVideoCameraForCall()
// gives its devices to that call. The delegate is set before the screen is shown, because showing
// an outgoing call also starts it, and its events must reach this object from the beginning. The
// start notification goes out last, when the call is already the active one.
void KLMediaControllerDelegate::takePlacedCall(const std::shared_ptr<ZMediaCall>& call) {
    activeCall_ = call;
    call->setDelegate(weak_from_this());
    if (call->callType() == kZMediaCallTypeVideo) {
        setupVideoCameraForCall();
    }
    callViewController().showOutgoingCallViewFor(call);
    // The null check matters: before the cameras are listed both pointers can be null, and
    // comparing them alone would report a front camera that does not exist.
    if (call->callType() == kZMediaCallTypeVideo && frontCamera_ != nullptr &&
        frontCamera_ == activeCamera_) {
        callViewController().switchToFrontCameraWithAnimation(false);
    }
    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling,
                                                 nullptr);
}

namespace {

// An empty local id becomes a null identity, so the caller's "no particular identity" reaches the
// controller as null and not as an identity with an empty name.
std::shared_ptr<ZMediaIdentity> identityOrNull(const std::string& id) {
    return id.empty() ? nullptr : ZMediaIdentity::identityWithIdentifier(id);
}

// The call the controller places, or null (and logged) when it cannot.
template <class Place>
std::shared_ptr<ZMediaCall> placed(Place place) {
    // Turns an os::Exception into null, so a failed start leaves activeCall_ and the screen
    // untouched. Exceptions of other types pass through to the caller.
    try {
        return place();
    } catch (const os::Exception& e) {
        os::log(std::string("KLMediaControllerDelegate: cannot place the call: ") + e.what());
        return nullptr;
    }
}

}  // namespace

void KLMediaControllerDelegate::makeVoiceCallFor(const std::string& userID,
                                                 const std::string& localID) {
    if (!mayPlaceCallTo(userID)) {
        return;
    }
    const std::shared_ptr<ZMediaController> media = controller();
    const auto call = placed([&] {
        return media->startPCToPCCallUsingIdentity(identityOrNull(localID),
                                                   ZMediaIdentity::identityWithIdentifier(userID));
    });
    // With null nothing was taken, so the next attempt to place a call is not blocked by a
    // leftover activeCall_.
    if (call != nullptr) {
        takePlacedCall(call);
    }
}

void KLMediaControllerDelegate::makeVideoCallFor(const std::string& userID,
                                                 const std::string& localID) {
    // Written before the call is made, so the defaults already match the present network when the
    // media controller starts the video call.
    _updateVideoCallSettings();
    if (!mayPlaceCallTo(userID)) {
        return;
    }
    const std::shared_ptr<ZMediaController> media = controller();
    const auto call = placed([&] {
        return media->startVideoCallUsingIdentity(
            identityOrNull(localID), ZMediaIdentity::identityWithIdentifier(userID), 0, nullptr);
    });
    if (call != nullptr) {
        takePlacedCall(call);
    }
}

void KLMediaControllerDelegate::makePstnCallFor(const std::string& number) {
    // Drops one leading plus: "+15550100" is dialled as "15550100", and "5550100" stays as it is.
    // A lone "+" becomes empty and ends here without an alert.
    const std::string dialled = !number.empty() && number[0] == '+' ? number.substr(1) : number;
    if (dialled.empty()) {
        return;
    }
    // Tested before mayPlaceCallTo(), so with phone calls switched off the user gets that error
    // even when the microphone is missing as well. With features at -1 the bit is set and the call
    // goes on.
    if ((services_.features() & kKLFeaturePhoneCalls) == 0) {
        services_.reportError(errorWithCode(kKLMediaControllerDelegateErrorNoPhoneCalls));
        return;
    }
    if (!mayPlaceCallTo(dialled)) {
        return;
    }
    const std::shared_ptr<ZMediaController> media = controller();
    const auto call = placed([&] {
        return media->startPhoneCallToPhoneIdentity(
            ZMediaIdentity::identityWithIdentifier(dialled));
    });
    if (call != nullptr) {
        takePlacedCall(call);
    }
}

// ---- incoming calls ----

void KLMediaControllerDelegate::mediaControllerDidReceiveCall(
    ZMediaController&, const std::shared_ptr<ZMediaCall>& call) {
    // The settings are brought up to date before the call is either declined or shown, so
    // accepting it later finds the set for the network at its arrival.
    if (call->callType() == kZMediaCallTypeVideo) {
        _updateVideoCallSettings();
    }
    os::log("KLMediaControllerDelegate: Received Incoming Call");
    // One call at a time: a second call, or one of a kind the device lacks, is declined before any
    // state changes. The running call keeps its place in activeCall_, and no start notification is
    // posted for the declined one.
    if (activeCall_ != nullptr || !doesDeviceSupportCall(*call)) {
        call->declineCall();
        return;
    }
    // Clears the way for the call screen. It runs after the check above, so a declined call does
    // not close what the user has open.
    services_.dismissModalScreens();
    activeCall_ = call;
    call->setDelegate(weak_from_this());
    // In the background the call is taken but silenced, and camera setup is left out;
    // continueIncomingCall() does that setup when the application comes forward. In front, the
    // devices are set before the screen appears.
    if (services_.inBackground()) {
        call->disableRingTone();
        callViewController().showLocalNotificationFor(call);
    } else {
        setupVideoCameraForCall();
        callViewController().showIncomingCallViewFor(call);
        if (call->callType() == kZMediaCallTypeVideo && frontCamera_ != nullptr &&
            frontCamera_ == activeCamera_) {
            callViewController().switchToFrontCameraWithAnimation(false);
        }
    }
    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStartCalling,
                                                 nullptr);
}

// Second half of an incoming call that arrived in the background. The call may have ended in the
// meantime, in which case activeCall_ is null and nothing is shown. The camera setup runs here
// because mediaControllerDidReceiveCall() skipped it.
void KLMediaControllerDelegate::continueIncomingCall() {
    if (activeCall_ == nullptr) {
        return;
    }
    setupVideoCameraForCall();
    callViewController().continueIncomingCall(activeCall_);
    if (activeCall_->callType() == kZMediaCallTypeVideo && frontCamera_ != nullptr &&
        frontCamera_ == activeCamera_) {
        callViewController().switchToFrontCameraWithAnimation(false);
    }
}

// Voice and phone calls share one feature bit and video has its own. A call type not listed here
// is let through, so a new type is accepted until it gets a case.
bool KLMediaControllerDelegate::doesDeviceSupportCall(const ZMediaCall& call) const {
    switch (call.callType()) {
        case kZMediaCallTypeVoice:
        case kZMediaCallTypePhone:
            return (services_.deviceFeatures() & kKLDeviceFeatureVoice) != 0;
        case kZMediaCallTypeVideo:
            return (services_.deviceFeatures() & kKLDeviceFeatureVideo) != 0;
        default:
            return true;
    }
}

// ---- the call's events ----

void KLMediaControllerDelegate::mediaCallWillStartRinging(ZMediaCall&) {
    os::log("KLMediaControllerDelegate: mediaCallWillStartRinging got called...");
}

void KLMediaControllerDelegate::mediaCallConnected(ZMediaCall& call) {
    os::log("KLMediaControllerDelegate: mediaCallConnected got called...");
    callViewController().startShowingActiveCall();
    // Video calls move to the speaker once connected; mediaCallEnded() and mediaCallPresentError()
    // undo it.
    if (call.callType() == kZMediaCallTypeVideo) {
        call.playAudioOnSpeaker();
    }
}

void KLMediaControllerDelegate::mediaCallEnded(ZMediaCall& call) {
    // The call may be the last hold on itself: kept until the end here.
    const std::shared_ptr<ZMediaCall> keep = call.shared_from_this();
    callViewController().dismissCallView();
    if (call.callType() == kZMediaCallTypeVideo) {
        call.stopPlayingAudioOnSpeaker();
    }
    // Compared by address, so the end of some other call does not clear the active one. The slot
    // is freed before the stop notification, so an observer that places a new call from it is not
    // refused.
    if (activeCall_.get() == &call) {
        activeCall_.reset();
    }
    os::NotificationCenter::defaultCenter().post(kKLMediaControllerDelegateDidStopCalling, nullptr);
    controller()->refreshCallLogs();
    std::weak_ptr<KLMediaControllerDelegate> weak = weak_from_this();
    // The logs are fetched at once and again after a delay. The timer is held in callLogRefresh_,
    // so another call's end replaces it, and its block holds a weak pointer so that a pending
    // refresh does not keep the coordinator alive.
    callLogRefresh_ = os::RunLoop::main().makeTimerAfter(
        kKLCallLogSecondRefreshDelay, os::Duration::zero(), [weak] {
            if (const auto self = weak.lock()) {
                self->controller()->refreshCallLogs();
            }
        });
    os::log("KLMediaControllerDelegate: mediaCallEnded got called...");
}

// Ends the speaker use and tells the user, but leaves activeCall_ and the screen alone: those are
// cleaned up in mediaCallEnded().
void KLMediaControllerDelegate::mediaCallPresentError(ZMediaCall& call, const os::Error& error) {
    if (call.callType() == kZMediaCallTypeVideo) {
        call.stopPlayingAudioOnSpeaker();
    }
    services_.reportError(error);
}

// ---- cameras ----

KLMediaControllerDelegate::Cameras KLMediaControllerDelegate::chooseCameras(
    const std::vector<ZMediaDevicePtr>& cameras, const ZMediaDevicePtr& chosen) {
    // Picks the front camera in the first pass and the back camera in the second. With cameras A,
    // B, C and B chosen, front is B and back is A, the first one that is not B. With no choice, or
    // one that is not in the list, front is A and back is B. A single camera leaves back null.
    Cameras picked;
    for (const ZMediaDevicePtr& camera : cameras) {
        // Matched by identifier, not by pointer: the chosen device and the listed one can be
        // different objects for the same camera.
        if (chosen && camera && camera->deviceUID() == chosen->deviceUID()) {
            picked.front = camera;
        }
    }
    for (const ZMediaDevicePtr& camera : cameras) {
        // The else keeps one camera from taking both places: the turn that fills front does not go
        // on to fill back.
        if (!picked.front) {
            picked.front = camera;
        } else if (!picked.back && camera != picked.front) {
            picked.back = camera;
        }
    }
    return picked;
}

// Lists the cameras off the main thread. The operation gets copies of the lister and the chosen
// device, so it does not read the coordinator's members from the queue; the result is applied on
// the main thread, if the coordinator still exists.
void KLMediaControllerDelegate::setupDefaultActiveCamera() {
    std::weak_ptr<KLMediaControllerDelegate> weak = weak_from_this();
    const auto enumerate = services_.cameras;
    // The program's camera, when it chose one, stays the default.
    const ZMediaDevicePtr chosen = ZMediaController::defaultVideoDevice();
    cameraQueue_->addOperation([weak, enumerate, chosen] {
        const Cameras cameras = chooseCameras(enumerate(), chosen);
        os::performOnMainThread(
            [weak, cameras] {
                if (const auto self = weak.lock()) {
                    self->applyCameras(cameras);
                }
            },
            false);
    });
}

// Replaces both cameras even when the list was empty, which sets them to null. In that case
// activeCamera_ and the controller's default device stay as they were.
void KLMediaControllerDelegate::applyCameras(const Cameras& cameras) {
    frontCamera_ = cameras.front;
    backCamera_ = cameras.back;
    if (frontCamera_ != nullptr) {
        activeCamera_ = frontCamera_;
        controller()->setDefaultVideoDevice(frontCamera_);
    }
}

// Brings a new call back to the front camera when a flip has left another one active. The default
// device is changed before defaultDevices() is read, because the call receives that set; in the
// other order it would start with the previous camera.
void KLMediaControllerDelegate::setupVideoCameraForCall() {
    const std::shared_ptr<ZMediaController> media = controller();
    if (frontCamera_ != nullptr && frontCamera_ != activeCamera_) {
        media->setDefaultVideoDevice(frontCamera_);
        activeCamera_ = frontCamera_;
    }
    if (activeCall_ != nullptr) {
        activeCall_->setDevices(media->defaultDevices());
    }
}

void KLMediaControllerDelegate::flipCamera() {
    if (frontCamera_ == nullptr) {
        return;
    }
    if (frontCamera_ == activeCamera_) {
        activeCamera_ = backCamera_;
        callViewController().switchToRearCameraWithAnimation(true);
    } else {
        activeCamera_ = frontCamera_;
        callViewController().switchToFrontCameraWithAnimation(true);
    }
    // The flip goes to the running call and leaves the controller's default device alone.
    // setupVideoCameraForCall() undoes it for the next call.
    if (activeCall_ != nullptr) {
        activeCall_->setCameraDevice(activeCamera_);
    }
}

// Makes the screen on first need and reuses it for later calls, so the reference stays good as
// long as the coordinator lives. The factory must not return null, since the result is
// dereferenced.
KLMediaCallScreen& KLMediaControllerDelegate::callViewController() {
    if (!callViewController_) {
        callViewController_ = services_.makeCallScreen();
    }
    return *callViewController_;
}

// ---- the network ----

KLVideoCallSettings KLMediaControllerDelegate::videoCallSettingsFor(os::NetworkStatus status) {
    // Every status other than WiFi, including no network at all, gets the cellular set.
    return status == os::NetworkStatus::ReachableViaWiFi ? kWiFiVideo : kCellularVideo;
}

// Asks for the status afresh and does not touch previousNetworkStatus_, so reachabilityChanged()
// still notices the same change when its notification arrives.
void KLMediaControllerDelegate::_updateVideoCallSettings() {
    writeVideoSettings(videoCallSettingsFor(services_.networkStatus()));
}

// A move between networks: the video settings follow the new one, and the
// calling connection starts again on it, unless a call is under way (it
// would end the call) or there is no connection.
void KLMediaControllerDelegate::reachabilityChanged() {
    const os::NetworkStatus status = services_.networkStatus();
    const int previous = previousNetworkStatus_;
    // Stored before the early return, so losing the network is remembered too. WiFi, then none,
    // then WiFi again: the second step returns here, and the third sees a different previous
    // status and goes on, although the network is of the same kind as before.
    previousNetworkStatus_ = static_cast<int>(status);
    if (previous == static_cast<int>(status) || status == os::NetworkStatus::NotReachable) {
        return;
    }
    writeVideoSettings(videoCallSettingsFor(status));
    const std::shared_ptr<ZMediaController> media = controller();
    // A previous value of -1 means no status had been recorded, so the first report writes the
    // settings without restarting a connection. During a call the settings change as well, but the
    // restart is skipped and is not made up for when the call ends.
    if (previous != -1 && activeCall_ == nullptr && media->nativeHandle() != nullptr) {
        media->networkChanged();
    }
}

// ---- what is only logged ----

void KLMediaControllerDelegate::mediaControllerDidFailWithError(ZMediaController&,
                                                                const os::Error& error) {
    // Reaches the log alone: no alert is shown here, unlike the call errors that
    // mediaCallPresentError() reports.
    os::log("KLMediaControllerDelegate: Failed with Error " + std::to_string(error.code()));
}

void KLMediaControllerDelegate::mediaControllerReceivedPixelBufferForLocalFrame(
    ZMediaController&, ZMediaVideoBuffer&) {
    // Comes with every picture of the local camera: the in-call screen draws
    // them through its own video view, so nothing is done (or logged) here.
}

void KLMediaControllerDelegate::mediaControllerFailedToStartLocalVideoWithError(ZMediaController&,
                                                                                const os::Error&) {
    os::log("KLMediaControllerDelegate: failedToStartLocalVideoWithError");
}

void KLMediaControllerDelegate::mediaControllerStartingLocalVideoWithDimensions(ZMediaController&,
                                                                                gfx::Size) {
    os::log("KLMediaControllerDelegate: startingLocalVideoWithDimensions");
}

void KLMediaControllerDelegate::localVideoStopped(ZMediaController&) {
    os::log("KLMediaControllerDelegate: localVideoStopped");
}

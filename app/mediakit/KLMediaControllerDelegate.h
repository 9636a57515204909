#pragma once
// The application's side of calling, one shared instance: it writes the
// calling SDK's settings into the preferences as it is made (before the
// SDK is ever created), signs the user in to voice whenever the messenger
// session connects (the SDK it makes logging as the saved Debug Logs
// switch says) and out when it ends, places voice, video and phone
// calls for the screens, takes incoming calls, keeps the one active call,
// chooses the cameras and drives the in-call screen (KLMediaCallScreen).
// It is the media controller's delegate and that of every call it handles.
//
//   auto coordinator = KLMediaControllerDelegate::sharedDelegate();
//   ... "connectorIMZelvoConnectedSuccessfully": loginToVoice()
//   coordinator->makeVoiceCallFor("bob");     // the screen starts the call
//   ... mediaCallEnded: the screen goes, "...DidStopCalling", the call log
//       is refreshed, and once more kKLCallLogSecondRefreshDelay later
//       (the network records a call when its BYE reaches it, which may be
//       after the end the SDK reports to the side that hangs up)
//
// Refusals: nothing happens while a call is active or for an empty target;
// without a microphone, or for a phone call the network does not allow,
// an error of kKLMediaControllerDelegateErrorDomain is shown. An incoming
// call that cannot be taken (another is active, the device cannot do its
// kind) is declined.
//
// Threads: main thread only, but for the enumeration of the cameras after
// sign-in, which runs on a queue of its own; what it finds is applied on
// the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "app/model/UIDevice+KLAdditions.h"
#include "app/shell/KLCallingNotifications.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/RunLoop.h"

// How long after a call's end the call log is asked for again.
inline constexpr std::chrono::seconds kKLCallLogSecondRefreshDelay{3};

namespace os {
class OperationQueue;
enum class NetworkStatus;
}  // namespace os
class KLCredentialManagerZelvo;
class KLMediaCallScreen;

inline constexpr const char* kKLMediaControllerDelegateErrorDomain =
    "KLMediaControllerDelegateErrorDomain";
inline constexpr int64_t kKLMediaControllerDelegateErrorNoMicrophone = 0;
inline constexpr int64_t kKLMediaControllerDelegateErrorNoPhoneCalls = 1;

// The video settings of a network (the preferences "RmcVideoResolution",
// "RmcVideoFrameRate", "RmcVideoBandwidth").
struct KLVideoCallSettings {
    const char* resolution;
    int frameRate;
    const char* bandwidth;
    bool operator==(const KLVideoCallSettings& o) const;
};

class KLMediaControllerDelegate : public ZMediaControllerDelegate,
                                  public ZMediaCallDelegate,
                                  public std::enable_shared_from_this<KLMediaControllerDelegate> {
  public:
    // What the coordinator stands on; standard() gives the application's.
    struct Services {
        std::function<std::shared_ptr<ZMediaController>()> controller;
        std::function<std::shared_ptr<KLCredentialManagerZelvo>()> credentials;
        // The device's features (UIDeviceKLAdditions), the network's
        // (KLFeaturesManager), the network's state, whether the application
        // is in the background, whether debug logs are on.
        std::function<int32_t()> deviceFeatures;
        std::function<int32_t()> features;
        std::function<os::NetworkStatus()> networkStatus;
        std::function<bool()> inBackground;
        std::function<bool()> debugLogs;
        // The cameras, enumerated off the main thread.
        std::function<std::vector<ZMediaDevicePtr>()> cameras;
        // Shows an error (the key window's error alert).
        std::function<void(const os::Error&)> reportError;
        // Ends the modal screens and the keyboard for an incoming call.
        std::function<void()> dismissModalScreens;
        std::function<std::shared_ptr<KLMediaCallScreen>()> makeCallScreen;
        static Services standard();
    };
    using CallScreenMaker = std::function<std::shared_ptr<KLMediaCallScreen>()>;
    // What the standard services' makeCallScreen makes: the program hands
    // its in-call screen here; while none is given (or after an empty
    // one), the plain stand-in screen.
    static void setStandardCallScreenMaker(CallScreenMaker maker);

    static std::shared_ptr<KLMediaControllerDelegate> sharedDelegate();
    static void dispose();
    // Made for tests with services of their own (not the shared one).
    static std::shared_ptr<KLMediaControllerDelegate> make(Services services);

    ~KLMediaControllerDelegate() override;
    KLMediaControllerDelegate(const KLMediaControllerDelegate&) = delete;
    KLMediaControllerDelegate& operator=(const KLMediaControllerDelegate&) = delete;

    // ---- voice sign-in ----
    void loginToVoice();
    void logoffVoice();

    // ---- placing calls ----
    void makeVoiceCallFor(const std::string& userID) { makeVoiceCallFor(userID, ""); }
    void makeVoiceCallFor(const std::string& userID, const std::string& localID);
    void makeVideoCallFor(const std::string& userID) { makeVideoCallFor(userID, ""); }
    void makeVideoCallFor(const std::string& userID, const std::string& localID);
    void makePstnCallFor(const std::string& number);
    void continueIncomingCall();

    // ---- cameras ----
    void flipCamera();
    void setupVideoCameraForCall();
    // Enumerates the cameras on the coordinator's queue and chooses the
    // front and back ones on the main thread.
    void setupDefaultActiveCamera();
    bool doesDeviceSupportCall(const ZMediaCall& call) const;
    // The front camera and the back camera among `cameras`: the program's
    // default camera (`chosen`) when it is listed, else the first the device
    // lists (the one beside the screen), and the first other one.
    struct Cameras {
        ZMediaDevicePtr front;
        ZMediaDevicePtr back;
    };
    static Cameras chooseCameras(const std::vector<ZMediaDevicePtr>& cameras,
                                 const ZMediaDevicePtr& chosen = nullptr);

    // ---- state ----
    KLMediaCallScreen& callViewController();
    const std::shared_ptr<ZMediaCall>& activeCall() const { return activeCall_; }
    void setActiveCall(std::shared_ptr<ZMediaCall> call) { activeCall_ = std::move(call); }
    const ZMediaDevicePtr& frontCamera() const { return frontCamera_; }
    void setFrontCamera(ZMediaDevicePtr camera) { frontCamera_ = std::move(camera); }
    const ZMediaDevicePtr& backCamera() const { return backCamera_; }
    void setBackCamera(ZMediaDevicePtr camera) { backCamera_ = std::move(camera); }
    const ZMediaDevicePtr& activeCamera() const { return activeCamera_; }
    void setActiveCamera(ZMediaDevicePtr camera) { activeCamera_ = std::move(camera); }

    // The video settings for a network, and their writing for the current one.
    static KLVideoCallSettings videoCallSettingsFor(os::NetworkStatus status);
    void _updateVideoCallSettings();
    // The coordinator's errors (codes 0 and 1).
    static os::Error errorWithCode(int64_t code);

    // ---- ZMediaControllerDelegate ----
    std::optional<ZMediaLoginCredentials> mediaControllerWillCompleteLoginWithCredentials(
        ZMediaController& controller, const ZMediaLoginCredentials& credentials) override;
    void mediaControllerDidCompleteLoginWithCredentials(
        ZMediaController& controller, const ZMediaLoginCredentials& credentials) override;
    void mediaControllerDidReceiveCall(ZMediaController& controller,
                                       const std::shared_ptr<ZMediaCall>& call) override;
    void mediaControllerDidFailWithError(ZMediaController& controller,
                                         const os::Error& error) override;
    void mediaControllerReceivedPixelBufferForLocalFrame(ZMediaController& controller,
                                                         ZMediaVideoBuffer& buffer) override;
    void mediaControllerFailedToStartLocalVideoWithError(ZMediaController& controller,
                                                         const os::Error& error) override;
    void mediaControllerStartingLocalVideoWithDimensions(ZMediaController& controller,
                                                         gfx::Size size) override;
    void localVideoStopped(ZMediaController& controller) override;

    // ---- ZMediaCallDelegate ----
    void mediaCallWillStartRinging(ZMediaCall& call) override;
    void mediaCallConnected(ZMediaCall& call) override;
    void mediaCallEnded(ZMediaCall& call) override;
    void mediaCallPresentError(ZMediaCall& call, const os::Error& error) override;

  private:
    explicit KLMediaControllerDelegate(Services services);
    void start();
    void writePreferences() const;
    void reachabilityChanged();
    // Checks shared by the voice and video calls: none active, a target,
    // a microphone (else the error is shown).
    bool mayPlaceCallTo(const std::string& target);
    // The placed call becomes the active one and is shown.
    void takePlacedCall(const std::shared_ptr<ZMediaCall>& call);
    void applyCameras(const Cameras& cameras);
    std::shared_ptr<ZMediaController> controller() const { return services_.controller(); }

    Services services_;
    std::shared_ptr<KLMediaCallScreen> callViewController_;
    std::shared_ptr<ZMediaCall> activeCall_;
    ZMediaDevicePtr frontCamera_;
    ZMediaDevicePtr backCamera_;
    ZMediaDevicePtr activeCamera_;
    std::unique_ptr<os::OperationQueue> cameraQueue_;
    std::vector<os::ObserverToken> observers_;
    os::TimerHandle callLogRefresh_;
    int previousNetworkStatus_ = -1;
};

#pragma once
// The media kit's façade over the calling SDK's function interface
// (sdk/include/zmsdk/zmsdk.h). One shared instance owns the one SDK handle:
// it creates the SDK from the user's name and the bundle's information,
// answers the SDK's login challenge with the messenger session's cookies
// and the crumb hash that its delegate (the call coordinator) supplies,
// owns one ZMediaCall per call in its observable list "calls", places
// calls, knows the phone's devices, and turns every SDK callback into work
// on the main thread.
//
//   controller->setDelegate(coordinator);
//   controller->setLoginCredentials({.username = name, .password = name});
//   ... zmsdk_cb_login_challenge: the delegate's
//       mediaControllerWillCompleteLoginWithCredentials adds zCookie,
//       tCookie and crumbHash; zmsdk_authenticate
//   ... zmsdk_cb_authentication {0}: "ZMedia Login Was Successful"
//   auto call = controller->startPCToPCCallToUserWithIdentity(bob);
//   call->startOutgoingCall();
//   controller->shutdown();        // at sign-out
//
// Threads. Every member runs on the main thread, except what the device
// functions allow (below). The SDK calls back on its system thread: the
// callback converts the record into values (ZMediaCallbackInfo) under the
// callback lock and hands them to the main run loop without waiting, so
// the handlers run on the main thread in the order the SDK sent them. The
// one exception: a peer's media update (call status 9) is accepted at
// once on the system thread.
//
// Devices. Audio devices are enumerated afresh on each request; cameras
// are enumerated once and kept with the known devices. Cameras may be
// enumerated on any thread; the known devices and the default camera
// change only on the main thread (a change asked for elsewhere is handed
// to it), and are read under a lock.
//
// Sign-out. shutdown() hangs up every call and spins the current run loop
// until the SDK has reported each finished, for 5 s at most: calls still
// listed then are dropped, and the SDK is stopped and destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaCallRecord.h"
#include "app/mediakit/ZMediaCallbackInfo.h"
#include "app/mediakit/ZMediaDevice.h"
#include "app/mediakit/ZMediaIdentity.h"
#include "app/mediakit/ZMediaLoginCredentials.h"
#include "app/mediakit/ZMediaVideoBuffer.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/Observable.h"
#include "sdk/include/zcl/service_handle.h"

namespace ui {
class VideoRenderView;
}

class ZMediaController;
class ZMediaCallRecordLoader;
class ZMediaAccount;

// Notifications of the controller; those of a call carry the call.
inline constexpr const char* ZMMediaLoginSuccessful = "ZMedia Login Was Successful";
inline constexpr const char* ZMMediaLoginFailed = "ZMedia Login Failed";
inline constexpr const char* ZMMediaCallWillStartRinging = "ZMMediaKit Call Will Start Ringing";
inline constexpr const char* ZMMediaCallWillStart = "ZMMediaKit Call Will Start";
inline constexpr const char* ZMMediaCallDidStart = "ZMMediaKit Call Did Start";
inline constexpr const char* ZMMediaCallDidEnd = "ZMMediaKit Call Did End";

// The kit's errors: a call's release reason (3000 to 3002 for missing
// credit and the Farline sign-up), and the call information errors
// zmsdk_call_info_audio_connection_error,
// zmsdk_call_info_video_connection_error and zmsdk_call_info_hold_failed.
inline constexpr const char* kZMediaKitErrorDomain = "vantorapp.ZMediaKit.ErrorDomain";
inline constexpr int64_t kZMediaErrorNotEnoughCredit = 3000;
inline constexpr int64_t kZMediaErrorFarlineSignUp = 3001;
inline constexpr int64_t kZMediaErrorNotEnoughCreditFarline = 3002;

// Observable keys of the controller.
inline constexpr const char* kZMediaControllerCallsKey = "calls";
inline constexpr const char* kZMediaControllerLoadingCallRecordsKey = "loadingCallRecords";
inline constexpr const char* kZMediaControllerCallRecordsKey = "callRecords";

// The configuration entry of the ring tones' folder.
inline constexpr const char* kZMediaConfigurationRingtonesPath = "ringtonesPath";

// Local video: running, stopped, stop asked for.
enum ZMediaLocalVideoStatus : int32_t {
    kZMediaLocalVideoRunning = 0,
    kZMediaLocalVideoStopped = 1,
    kZMediaLocalVideoStopRequested = 2,
};

class ZMediaControllerDelegate {
  public:
    virtual ~ZMediaControllerDelegate() = default;
    virtual void mediaControllerDidFailWithError(ZMediaController& controller,
                                                 const os::Error& error) = 0;
    virtual void mediaControllerDidReceiveCall(ZMediaController& controller,
                                               const std::shared_ptr<ZMediaCall>& call) = 0;
    virtual void mediaControllerDidCompleteLoginWithCredentials(
        ZMediaController& controller, const ZMediaLoginCredentials& credentials) = 0;
    // The credentials to sign in with once the challenge has come (given
    // with the challenge); nothing leaves the login unanswered.
    virtual std::optional<ZMediaLoginCredentials> mediaControllerWillCompleteLoginWithCredentials(
        ZMediaController& controller, const ZMediaLoginCredentials& credentials) = 0;
    virtual void mediaControllerReceivedPixelBufferForLocalFrame(ZMediaController& controller,
                                                                 ZMediaVideoBuffer& buffer) {}
    virtual void mediaControllerFailedToStartLocalVideoWithError(ZMediaController& controller,
                                                                 const os::Error& error) {}
    virtual void mediaControllerStartingLocalVideoWithDimensions(ZMediaController& controller,
                                                                 gfx::Size size) {}
    virtual void localVideoStopped(ZMediaController& controller) {}
};

class ZMediaController : public os::Observable,
                         public ZMediaVideoBufferDelegate,
                         public std::enable_shared_from_this<ZMediaController> {
  public:
    struct Settings {
        // How long shutdown() waits for the calls it hangs up to finish,
        // and how long each turn of the run loop lasts meanwhile.
        os::Duration shutdownBound = std::chrono::seconds(5);
        os::Duration shutdownTurn = std::chrono::milliseconds(500);
    };

    // The one controller, made on first use (main thread). dispose()
    // shuts it down and lets it go.
    static std::shared_ptr<ZMediaController> sharedController();
    static void dispose();

    ZMediaController();
    explicit ZMediaController(Settings settings);
    ~ZMediaController() override;
    ZMediaController(const ZMediaController&) = delete;
    ZMediaController& operator=(const ZMediaController&) = delete;

    // ---- sign-in ----
    // Keeps the user name and the password entry; with a user name and no
    // SDK yet, creates the SDK; with the two cookies and the crumb hash,
    // keeps them and answers the login; a token is kept and removes the
    // password entry.
    void setLoginCredentials(const ZMediaLoginCredentials& credentials);
    ZMediaLoginCredentials loginCredentials() const { return loginCredentials_; }
    // Creates the SDK when there is none; true when there is still none
    // afterwards (a failure).
    bool connect();
    // Stops the SDK (the handle stays), forgets the credentials and
    // invalidates the user account.
    void disconnect();
    // Stops the shared controller's SDK, if there is one, and destroys it,
    // which waits for its system and its own thread to end: a program calls
    // it before it returns from main, so that no thread of the SDK runs
    // while the process's objects are destroyed. Calls still listed are
    // dropped with it.
    static void stopSharedController();
    void shutdown();
    void networkChanged();
    // The SDK's log level (0 everything, 6 nothing): given to the SDK now,
    // and to each one made after.
    static constexpr int32_t kLogLevelEverything = 0;
    static constexpr int32_t kLogLevelNothing = 6;
    void setLogLevel(int32_t level);
    void finishLoginWithSecureCredentials();

    // The user's voice account (made on first use): it asks this
    // controller for the login credentials while the controller lives, and
    // takes the account information the SDK reports.
    std::shared_ptr<ZMediaAccount> userAccount();

    // ---- calls ----
    std::vector<std::shared_ptr<ZMediaCall>> calls() const { return calls_; }
    // Each returns the new call, already listed and configured (not yet
    // placed: its startOutgoingCall does that). Without an SDK they throw
    // os::Exception "Attempt to place call with no current sdk handle";
    // a call the SDK refuses to create gives null.
    std::shared_ptr<ZMediaCall> startPCToPCCallToUserWithIdentity(
        const std::shared_ptr<ZMediaIdentity>& remote);
    std::shared_ptr<ZMediaCall> startPCToPCCallUsingIdentity(
        const std::shared_ptr<ZMediaIdentity>& local,
        const std::shared_ptr<ZMediaIdentity>& remote);
    std::shared_ptr<ZMediaCall> startPhoneCallToPhoneIdentity(
        const std::shared_ptr<ZMediaIdentity>& remote);
    std::shared_ptr<ZMediaCall> startVideoCallToUserWithIdentity(
        const std::shared_ptr<ZMediaIdentity>& remote, int32_t mode, ui::VideoRenderView* view);
    std::shared_ptr<ZMediaCall> startVideoCallUsingIdentity(
        const std::shared_ptr<ZMediaIdentity>& local, const std::shared_ptr<ZMediaIdentity>& remote,
        int32_t mode, ui::VideoRenderView* view);
    // The first call of the identity (and active, when asked); when none
    // and `create`, a new call on the handle the identity names, listed.
    std::shared_ptr<ZMediaCall> callWithIdentity(const std::shared_ptr<ZMediaIdentity>& identity,
                                                 bool active, bool create);
    std::shared_ptr<ZMediaCall> callWithIdentity(const std::shared_ptr<ZMediaIdentity>& identity,
                                                 bool create) {
        return callWithIdentity(identity, false, create);
    }
    std::shared_ptr<ZMediaCall> callWithIdentity(const std::shared_ptr<ZMediaIdentity>& identity) {
        return callWithIdentity(identity, false, false);
    }
    std::shared_ptr<ZMediaCall> callWithRecipient(const std::shared_ptr<ZMediaIdentity>& remote);

    // ---- devices ----
    std::vector<ZMediaDevicePtr> audioInputDevices() const;
    std::vector<ZMediaDevicePtr> audioOutputDevices() const;
    // Any thread.
    std::vector<ZMediaDevicePtr> videoDevices();
    // The first device marked default, else the first, else null.
    ZMediaDevicePtr defaultAudioInputDevice() const;
    ZMediaDevicePtr defaultAudioOutputDevice() const;
    // Process-wide; null until set. Any thread.
    static ZMediaDevicePtr defaultVideoDevice();
    // The default input, output and camera, ending at the first missing one.
    std::vector<ZMediaDevicePtr> defaultDevices() const;
    // Any thread (applied on the main thread). The flag changes nothing.
    void setDefaultVideoDevice(const ZMediaDevicePtr& device, bool update = true);
    // Sets the audio media of every call (updated with `update`) and the
    // SDK's default audio devices.
    void setDefaultAudioInputDevice(const ZMediaDevicePtr& input, const ZMediaDevicePtr& output,
                                    bool update = true);
    // Both audio devices (when both are given) and the camera (when
    // given), then one media update per call.
    void setDefaultAudioInputDeviceAndVideoDevice(const ZMediaDevicePtr& input,
                                                  const ZMediaDevicePtr& output,
                                                  const ZMediaDevicePtr& video);
    // True unless the device is of a kind without a built-in microphone
    // (its model names an "ipod"): then whether the audio session has an
    // input.
    bool isMicrophonePresent() const;
    std::vector<ZMediaDevicePtr> _knownDevicesOfType(unsigned mask) const;

    // ---- local video ----
    bool startLocalVideo(ui::VideoRenderView* view);
    void stopLocalVideo();
    int32_t localVideoStatus() const { return localVideoStatus_; }

    // ---- accessors ----
    std::shared_ptr<ZMediaControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZMediaControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    tag_service_handle* nativeHandle() const { return zmsdkHandle_; }
    const std::string& callerIdNumber() const { return callerIdNumber_; }
    void setCallerIdNumber(std::string number) { callerIdNumber_ = std::move(number); }
    void setRenderView(ui::VideoRenderView* view) { remoteView_ = view; }
    ui::VideoRenderView* renderView() const { return remoteView_; }
    ui::VideoRenderView* localView() const { return localView_; }
    bool loadingCallRecords() const { return loadingCallRecords_; }
    void setLoadingCallRecords(bool loading);

    // ---- the call log ----
    // Asks the call-log server for the newest records; the list
    // "callRecords" is replaced when they come, and a failure goes to the
    // delegate (mediaControllerDidFailWithError) with the list unchanged.
    void refreshCallLogs(int limit = 20);
    const std::vector<ZMediaCallRecord>& callRecords() const { return callRecords_; }
    void clearCallRecords();
    ZMediaCallRecordLoader& callRecordLoader();
    // Merges the entries (only "ringtonesPath" is read).
    void setConfiguration(const std::map<std::string, std::string>& entries);
    const std::map<std::string, std::string>& configuration() const { return configuration_; }
    const std::shared_ptr<ZMediaVideoBuffer>& videoBuffer() const { return videoBuffer_; }

    // ---- used by the other parts of the kit ----
    void _addNewCall(const std::shared_ptr<ZMediaCall>& call);
    void _removeCall(const std::shared_ptr<ZMediaCall>& call);
    // The error to show for a release reason, or nothing.
    static std::optional<os::Error> _errorForCallReleaseReason(int32_t reason);
    // The error of an information code (24, 25, 36), or nothing.
    static std::optional<os::Error> _errorForCallInformation(int32_t info);
    // The text logged for an information code.
    static const char* callInformationText(int32_t info);
    void _handleError(const os::Error& error);
    bool _isVideoAllowed() const { return true; }
    // The callback lock.
    static std::mutex& _lock();
    void videoBufferChangedFrameSizeTo(ZMediaVideoBuffer& buffer, gfx::Size size) override;
    void _setVideoBuffer(std::shared_ptr<ZMediaVideoBuffer> buffer);
    std::shared_ptr<ZMediaCall> _placeNewCallOfType(int32_t type,
                                                    const std::shared_ptr<ZMediaIdentity>& local,
                                                    const std::shared_ptr<ZMediaIdentity>& remote,
                                                    int32_t mode, ui::VideoRenderView* view);
    void _configureCall(ZMediaCall& call, const std::vector<ZMediaDevicePtr>& devices,
                        bool withVideo, bool includeCapture, ui::VideoRenderView* view);

    // The SDK's callback (registered with the SDK handle as its context).
    static void callback(void* session, int32_t code, void* data, void* context);

  private:
    using Handler = void (ZMediaController::*)(const ZMediaCallbackInfo& info,
                                               const std::shared_ptr<ZMediaIdentity>& callValue,
                                               tag_service_handle* sdk);
    struct HandlerEntry {
        int32_t code;
        Handler handler;
    };
    static const std::vector<HandlerEntry>& handlers();
    // The shared controller if there is one (never makes one).
    static std::shared_ptr<ZMediaController> sharedControllerIfAny();

    void _initializeConnection();
    void setHandle(tag_service_handle* handle);
    // On the main thread: the handler of the callback's code.
    void _dispatchCallback(int32_t code, const ZMediaCallbackInfo& info, void* session,
                           tag_service_handle* sdk);
    void _handleSystemEventWithData(const ZMediaCallbackInfo& info,
                                    const std::shared_ptr<ZMediaIdentity>& callValue,
                                    tag_service_handle* sdk);
    void _handleAuthenticationChallengeEventWithData(
        const ZMediaCallbackInfo& info, const std::shared_ptr<ZMediaIdentity>& callValue,
        tag_service_handle* sdk);
    void _handleAuthenticationEventWithData(const ZMediaCallbackInfo& info,
                                            const std::shared_ptr<ZMediaIdentity>& callValue,
                                            tag_service_handle* sdk);
    void _handleAudioEventWithData(const ZMediaCallbackInfo& info,
                                   const std::shared_ptr<ZMediaIdentity>& callValue,
                                   tag_service_handle* sdk);
    void _handleCallStatusEventWithData(const ZMediaCallbackInfo& info,
                                        const std::shared_ptr<ZMediaIdentity>& callValue,
                                        tag_service_handle* sdk);
    void _handleCallInfoEventWithData(const ZMediaCallbackInfo& info,
                                      const std::shared_ptr<ZMediaIdentity>& callValue,
                                      tag_service_handle* sdk);
    void _handleIncomingCallWithData(const ZMediaCallbackInfo& info,
                                     const std::shared_ptr<ZMediaIdentity>& callValue,
                                     tag_service_handle* sdk);
    void _handleStatistics(const ZMediaCallbackInfo& info,
                           const std::shared_ptr<ZMediaIdentity>& callValue,
                           tag_service_handle* sdk);
    void _handleAccountInformationUpdateWithData(const ZMediaCallbackInfo& info,
                                                 const std::shared_ptr<ZMediaIdentity>& callValue,
                                                 tag_service_handle* sdk);
    void _handleCallBillingUpdateWithData(const ZMediaCallbackInfo& info,
                                          const std::shared_ptr<ZMediaIdentity>& callValue,
                                          tag_service_handle* sdk);
    void _handleBandwidthDetection(const ZMediaCallbackInfo& info,
                                   const std::shared_ptr<ZMediaIdentity>& callValue,
                                   tag_service_handle* sdk);
    void _handleLocalVideoUpdate(const ZMediaCallbackInfo& info,
                                 const std::shared_ptr<ZMediaIdentity>& callValue,
                                 tag_service_handle* sdk);
    // An incoming call nobody takes: declined now, destroyed once finished.
    void declineUnwanted(void* session, tag_service_handle* sdk);
    void postCallNotification(const char* name, const std::shared_ptr<ZMediaCall>& call);

    std::vector<ZMediaDevicePtr> _audioDevicesOfType(int32_t direction) const;
    ZMediaDevicePtr defaultOf(std::vector<ZMediaDevicePtr> devices) const;
    void rememberCameras(const std::vector<ZMediaDevicePtr>& cameras);
    void applyDefaultVideoDevice(const ZMediaDevicePtr& device);
    void dropUnfinishedCalls();
    // Unregisters from the SDK and destroys it (waiting for its thread).
    void destroySdk();

    Settings settings_;
    std::optional<int32_t> logLevel_;
    std::shared_ptr<ZMediaVideoBuffer> videoBuffer_;
    std::map<std::string, std::string> configuration_;
    ZMediaLoginCredentials loginCredentials_;
    std::shared_ptr<ZMediaAccount> userAccount_;
    mutable std::mutex devicesMutex_;
    std::vector<ZMediaDevicePtr> knownDevices_;  // under devicesMutex_
    std::vector<std::shared_ptr<ZMediaCall>> calls_;
    std::string callerIdNumber_;
    std::weak_ptr<ZMediaControllerDelegate> delegate_;
    // Written on the main thread under the callback lock.
    tag_service_handle* zmsdkHandle_ = nullptr;
    ui::VideoRenderView* remoteView_ = nullptr;
    ui::VideoRenderView* localView_ = nullptr;
    int32_t localVideoStatus_ = kZMediaLocalVideoStopped;
    bool loadingCallRecords_ = false;
    // Incoming calls declined for want of a taker, until the SDK finishes them.
    std::set<void*> declinedSessions_;
    class RecordLoaderDelegate;
    // Shared: their type is whole in their own file only. The loader goes first.
    std::shared_ptr<RecordLoaderDelegate> recordLoaderDelegate_;
    std::shared_ptr<ZMediaCallRecordLoader> callRecordLoader_;
    std::vector<ZMediaCallRecord> callRecords_;
};

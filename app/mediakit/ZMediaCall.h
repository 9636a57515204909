#pragma once
// One call of the media kit over one SDK session handle. The media
// controller (ZMediaController) makes it when it places a call or when the
// SDK reports an incoming one, feeds it the SDK's call statuses, and keeps
// it in its list until the SDK reports it finished. The call turns the
// user's actions (accept, decline, hang up, hold, resume, mute, keypad
// keys, speaker, camera and views) into calls of the SDK's function
// interface, keeps an observable state for the call screens, and tells its
// delegate (the call coordinator) when it starts ringing, connects, ends
// or has an error to show. It also reacts to the application leaving the
// foreground and to audio-session interruptions.
//
// Status (`status()`, observable as "status"):
//   0 none  1 connecting  2 calling (also a new incoming call)
//   3 ringing or proceeding  4 connected  5 on hold (confirmed by the SDK)
//   8 on remote hold (the other side holds a connected call)  9 ended  10 media paused by the user
//   11 finished (the SDK session is destroyed then)
// Outgoing 0 → 1 → 2 → 3 → 4 (↔ 5 or 10) → 9 → 11; incoming 2 → 3 → 4 …
//
// Observable keys: "status", "connected", "duration", "isMuted",
// "microphoneLevel", "speakerLevel", "rate"; and made from them:
// "statusString" (status, duration), "onHold" (status), "durationString"
// (duration), "cost" (rate, duration).
//
// The delegate hears mediaCallEnded at most once: it is cleared after it.
// Operations that talk to the SDK do nothing without a session handle or
// a media controller with an SDK handle (hangup still tells the delegate).
//
// Main thread only. handleWillResignActive spins the current run loop
// (SDK reports arrive through it) while it waits for a hold.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/mediakit/ZMediaDescription.h"
#include "app/mediakit/ZMediaDevice.h"
#include "app/mediakit/ZMediaIdentity.h"
#include "app/mediakit/ZMediaVideoBuffer.h"
#include "platform/os/Date.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Observable.h"
#include "platform/os/RunLoop.h"

namespace os {
class Error;
}
namespace ui {
class VideoRenderView;
}

class ZMediaCall;
class ZMediaController;

enum ZMediaCallStatus : int32_t {
    kZMediaCallStatusNone = 0,
    kZMediaCallStatusConnecting = 1,
    kZMediaCallStatusCalling = 2,
    kZMediaCallStatusRinging = 3,
    kZMediaCallStatusConnected = 4,
    kZMediaCallStatusOnHold = 5,
    kZMediaCallStatusOnRemoteHold = 8,
    kZMediaCallStatusEnded = 9,
    kZMediaCallStatusPaused = 10,
    kZMediaCallStatusFinished = 11,
};

// The kit's call types (the SDK numbers its own from 1).
enum ZMediaCallType : int32_t {
    kZMediaCallTypeVoice = 0,  // between network users
    kZMediaCallTypePhone = 1,  // to a telephone number
    kZMediaCallTypeVideo = 2,
};

// The longest call before the SDK tells otherwise (a call made without a
// session).
inline constexpr double kZMediaCallDefaultMaximumDuration = 10800;

// Observable keys.
inline constexpr const char* kZMediaCallStatusKey = "status";
inline constexpr const char* kZMediaCallConnectedKey = "connected";
inline constexpr const char* kZMediaCallDurationKey = "duration";
inline constexpr const char* kZMediaCallIsMutedKey = "isMuted";
inline constexpr const char* kZMediaCallMicrophoneLevelKey = "microphoneLevel";
inline constexpr const char* kZMediaCallSpeakerLevelKey = "speakerLevel";
inline constexpr const char* kZMediaCallRateKey = "rate";
inline constexpr const char* kZMediaCallStatusStringKey = "statusString";
inline constexpr const char* kZMediaCallOnHoldKey = "onHold";
inline constexpr const char* kZMediaCallDurationStringKey = "durationString";
inline constexpr const char* kZMediaCallCostKey = "cost";

// Notifications every call observes: the local preview stopped (posted by
// the controller), and the audio session's interruptions (posted for the
// audio session by the application).
inline constexpr const char* kZMediaLocalVideoStoppedNotification = "kLocalVideoStopped";
inline constexpr const char* kAudioSessionInterruptionBegin = "kAudioSessionInterruptionBegin";
inline constexpr const char* kAudioSessionInterruptionEnd = "kAudioSessionInterruptionEnd";

class ZMediaCallDelegate {
  public:
    virtual ~ZMediaCallDelegate() = default;
    virtual void mediaCallPresentError(ZMediaCall& call, const os::Error& error) {}
    virtual void mediaCallEnded(ZMediaCall& call) = 0;
    virtual void mediaCallConnected(ZMediaCall& call) = 0;
    virtual void mediaCallWillStartRinging(ZMediaCall& call) = 0;
    virtual void mediaCallVideoBufferVideoSizeChangedTo(ZMediaCall& call, ZMediaVideoBuffer& buffer,
                                                        gfx::Size size) {}
};

class ZMediaCall : public os::Observable,
                   public ZMediaVideoBufferDelegate,
                   public std::enable_shared_from_this<ZMediaCall> {
  public:
    // A call over the SDK session `session`, whose identity names it.
    static std::shared_ptr<ZMediaCall> initWithNativeHandle(void* session);
    // A call without a session; its longest duration is 10800 s.
    static std::shared_ptr<ZMediaCall> init();
    ~ZMediaCall() override;
    ZMediaCall(const ZMediaCall&) = delete;
    ZMediaCall& operator=(const ZMediaCall&) = delete;

    // ---- the user's actions ----
    void startOutgoingCall();
    void acceptCall();
    void declineCall();
    void processIncomingCall();
    void hangup();
    void hold() { pauseMedia(true); }
    void resume() { resumeMedia(); }
    // The muted state follows only the SDK's reports (information 37, 38).
    void mute();
    void unmute();
    // One key per character: "0" to "9", "*" (10) and "#" (11); others skipped.
    void dial(const std::string& keys);
    void disableRingTone();
    void playAudioOnSpeaker();
    void stopPlayingAudioOnSpeaker();
    bool isAudioPlayingOnSpeaker() const;
    // A view starts the local preview on it (stopping an earlier one);
    // null stops the preview.
    void setLocalView(ui::VideoRenderView* view);
    void setRemoteView(ui::VideoRenderView* view);
    void setCameraDevice(const ZMediaDevicePtr& device);
    // A video call's camera goes to the background / comes back.
    void pauseVideo();
    void resumeVideo();
    // 0 to 3 turn the camera's pictures; other values are ignored.
    void deviceRotation(int rotation);
    void setDevices(std::vector<ZMediaDevicePtr> devices) { devices_ = std::move(devices); }
    // The user's hold: the media are paused (empty audio with `pause`) and
    // the status becomes 10; resumeMedia sends them again and makes it 4.
    void pauseMedia(bool pause);
    void resumeMedia();

    // ---- what the screens show ----
    int32_t status() const { return status_; }
    std::string statusString() const;
    // Every status but 0, 9 and 11.
    bool isActive() const;
    // On hold by the user (10) or confirmed by the SDK (5).
    bool onHold() const;
    std::string durationString() const;
    double remainingDuration() const { return maximumDuration_ - duration_; }
    float chargedRate() const { return static_cast<float>(rate_); }
    // The duration in minutes times the rate.
    float cost() const { return static_cast<float>(duration_ / 60 * rate_); }
    // "<ZMediaCall:0x… [~<identity>]:<remote identity>>".
    std::string description() const;

    // ---- accessors ----
    std::shared_ptr<ZMediaController> mediaController() const { return mediaController_.lock(); }
    void setMediaController(std::weak_ptr<ZMediaController> controller) {
        mediaController_ = std::move(controller);
    }
    std::shared_ptr<ZMediaCallDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZMediaCallDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    int32_t callType() const { return type_; }
    void setCallType(int32_t type) { type_ = type; }
    void* nativeHandle() const { return zmsdkCallHandle_; }
    bool connected() const { return isConnected_; }
    bool isMuted() const { return isMuted_; }
    double duration() const { return duration_; }
    double maximumDuration() const { return maximumDuration_; }
    const std::vector<ZMediaDevicePtr>& devices() const { return devices_; }
    float microphoneLevel() const { return levelMic_; }
    float speakerLevel() const { return levelSpeaker_; }
    bool isIncoming() const { return isIncoming_; }
    void setIncoming(bool incoming) { isIncoming_ = incoming; }
    const std::string& infoString() const { return infoString_; }
    const std::shared_ptr<ZMediaIdentity>& identity() const { return identity_; }
    const std::shared_ptr<ZMediaIdentity>& remoteCallerID() const { return recipient_; }
    void setRemoteCallerID(std::shared_ptr<ZMediaIdentity> identity) {
        recipient_ = std::move(identity);
    }
    const std::shared_ptr<ZMediaIdentity>& localID() const { return localID_; }
    void setLocalID(std::shared_ptr<ZMediaIdentity> identity) { localID_ = std::move(identity); }
    ui::VideoRenderView* localView() const { return localView_; }
    ui::VideoRenderView* remoteView() const { return remoteView_; }
    const std::shared_ptr<ZMediaVideoBuffer>& videoBuffer() const { return videoBuffer_; }
    gfx::Size videoSize() const;
    void setVideoSize(gfx::Size size);

    // Process-wide, reset whenever a call is made: local previews started
    // and not reported stopped, and whether the audio session was
    // interrupted.
    static int localVideoCounter();
    static bool interrupted();

    // ---- used by the media controller ----
    void _setStatus(int32_t status);
    // The other side held (true) or resumed the call: a connected call goes
    // on remote hold and back, without the side effects of connecting.
    void _setRemoteHold(bool held);
    void _setMuted(bool muted);
    void _setConnected(bool connected);
    void _setMaximumDuration(double seconds) { maximumDuration_ = seconds; }
    void _setChargedRate(double rate);
    void _setInfoString(std::string info) { infoString_ = std::move(info); }
    void _handleError(const os::Error& error);
    // The time since the call connected (0 before).
    void _updateDuration();
    // Source 1 is the microphone, any other the speaker.
    void _updateAudioLevelForSource(int32_t source, int32_t value);
    // The call's audio inputs and outputs.
    ZMediaDescription _audioMediaInfo() const;
    // With a view: the call's cameras, and the view as the render target;
    // without one, no devices.
    ZMediaDescription _videoMediaInfo(ui::VideoRenderView* view) const;
    // The session is given up (the SDK is going away): nothing more is
    // asked of it.
    void _forgetNativeHandle() { zmsdkCallHandle_ = nullptr; }
    void _setVideoBuffer(std::shared_ptr<ZMediaVideoBuffer> buffer);
    void _enqueueFrameWithBytes(std::vector<uint8_t> frame, gfx::Size videoSize);
    void videoBufferChangedFrameSizeTo(ZMediaVideoBuffer& buffer, gfx::Size size) override;

    // ---- the notifications it follows ----
    void handleWillResignActive();
    void handleDidBecomeActive();
    void handleDidEnterBackground() {}
    void handleWillEnterForeground();
    void handleInterruptionBegin();
    void handleInterruptionEnd();
    void localVideoStopped();

  private:
    explicit ZMediaCall(void* session);
    static int& sharedLocalVideoCounter();
    static bool& sharedInterrupted();
    void observeNotifications();
    // The controller's SDK handle, or null (then nothing is sent).
    tag_service_handle* sdk() const;
    // The status set without the side effects of _setStatus.
    void setStatusDirectly(int32_t status);
    void stopLocalPreviewIfStarted();
    void tellEnded();
    void setAudioMedia(tag_service_handle* sdk, const ZMediaDescription& media);
    void setVideoMedia(tag_service_handle* sdk, const ZMediaDescription& media);

    std::weak_ptr<ZMediaController> mediaController_;
    std::shared_ptr<ZMediaIdentity> localID_;
    std::shared_ptr<ZMediaIdentity> recipient_;
    std::shared_ptr<ZMediaIdentity> identity_;
    std::shared_ptr<ZMediaVideoBuffer> videoBuffer_;
    std::weak_ptr<ZMediaCallDelegate> delegate_;
    std::vector<ZMediaDevicePtr> devices_;
    int32_t status_ = kZMediaCallStatusNone;
    int32_t type_ = kZMediaCallTypeVoice;
    std::string infoString_;
    std::optional<os::Date> connectedDate_;
    double duration_ = 0;
    double maximumDuration_ = 0;
    float levelMic_ = 0;
    float levelCaller_ = 0;
    float levelSpeaker_ = 0;
    double rate_ = 0;
    void* zmsdkCallHandle_ = nullptr;
    bool isConnected_ = false;
    bool isIncoming_ = false;
    bool isMuted_ = false;
    ui::VideoRenderView* localView_ = nullptr;
    ui::VideoRenderView* remoteView_ = nullptr;
    // The delayed restart of the local preview after a resume, and the
    // resume of the camera on becoming active.
    os::TimerHandle pendingLocalView_;
    os::TimerHandle pendingResumeVideo_;
    std::vector<os::ObserverToken> observers_;
};

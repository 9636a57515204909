// The call's requests to the SDK: placing, answering and ending it, its
// media (audio and video descriptions, hold and resume), keys, ringing,
// the speaker route, views and camera.

#include "app/mediakit/NSArray+DeviceAdditions.h"
#include "app/mediakit/ZMediaCall.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/media/AudioSession.h"
#include "platform/os/Log.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// The DTMF key of a keypad character, or -1 for none.
int dtmfKeyOf(char c) {
    // Digits map to their own value, so '7' gives 7; star and pound use the SDK's constants.
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c == '*') {
        return zmsdk_dtmf_star;
    }
    if (c == '#') {
        return zmsdk_dtmf_pound;
    }
    return -1;
}

// Passes the route by address together with its size, as the property call expects; a result of 0
// counts as success.
bool setRouteOverride(uint32_t route) {
    const int result = media::audio_session::set_property(
        media::audio_session::property_override_audio_route, sizeof route, &route);
    if (result == 0) {
        os::log("Audio Route Changed to Speaker Successfully");
    }
    return result == 0;
}

}  // namespace

// Like the other requests here, this does nothing when sdk() gives no handle, and the caller is
// not told.
void ZMediaCall::startOutgoingCall() {
    if (tag_service_handle* handle = sdk()) {
        zmsdk_make_call(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::acceptCall() {
    if (tag_service_handle* handle = sdk()) {
        zmsdk_accept_in_call(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::declineCall() {
    if (tag_service_handle* handle = sdk()) {
        // The preview is stopped before the SDK is told to decline, the same order as in hangup().
        stopLocalPreviewIfStarted();
        zmsdk_decline_in_call(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::processIncomingCall() {
    if (tag_service_handle* handle = sdk()) {
        zmsdk_process_incoming_call(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::hangup() {
    if (tag_service_handle* handle = sdk()) {
        stopLocalPreviewIfStarted();
        zmsdk_release_call(handle, zmsdkCallHandle_);
    }
    // Outside the handle check, so the end is reported even when there is no SDK left to release
    // the call.
    tellEnded();
}

void ZMediaCall::mute() {
    if (tag_service_handle* handle = sdk()) {
        zmsdk_mute_mic(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::unmute() {
    if (tag_service_handle* handle = sdk()) {
        zmsdk_unmute_mic(handle, zmsdkCallHandle_);
    }
}

void ZMediaCall::dial(const std::string& keys) {
    for (const char c : keys) {
        // The handle is fetched again for each key, so dialling stops as soon as the SDK is gone.
        // Characters without a key are skipped: "12-3#" sends 1, 2, 3 and pound.
        tag_service_handle* handle = sdk();
        if (handle == nullptr) {
            return;
        }
        const int key = dtmfKeyOf(c);
        if (key >= 0) {
            zmsdk_send_dtmf(handle, zmsdkCallHandle_, key);
        }
    }
}

void ZMediaCall::disableRingTone() {
    if (tag_service_handle* handle = sdk()) {
        // A count of zero with a null list leaves the session no ringing entries.
        const zmsdk_ringing_info_list none{0, nullptr};
        zmsdk_set_session_ringing_params(handle, zmsdkCallHandle_, &none);
    }
}

void ZMediaCall::playAudioOnSpeaker() {
    setRouteOverride(media::audio_session::override_audio_route_speaker);
}

void ZMediaCall::stopPlayingAudioOnSpeaker() {
    setRouteOverride(media::audio_session::override_audio_route_none);
}

// Asks the audio session for its current route instead of remembering the last request, so a route
// changed elsewhere is seen too.
bool ZMediaCall::isAudioPlayingOnSpeaker() const {
    return media::audio_session::current_route() ==
           media::audio_session::route_speaker_and_microphone;
}

// ---- media ----

ZMediaDescription ZMediaCall::_audioMediaInfo() const {
    return ZMediaDescription(audioInputDeviceInfoList(devices_),
                             audioOutputDeviceInfoList(devices_));
}

// Without a view the description is empty, so the capture devices are left out along with the
// render target. pauseMedia uses this to take video out of the call.
ZMediaDescription ZMediaCall::_videoMediaInfo(ui::VideoRenderView* view) const {
    if (view == nullptr) {
        return ZMediaDescription();
    }
    ZMediaDeviceInfoList render;
    render.addRenderTarget(view);
    return ZMediaDescription(videoCaptureInfoList(devices_), std::move(render));
}

// The callers pass a temporary description, which lives until this function returns and so
// throughout the SDK call that reads the record.
void ZMediaCall::setAudioMedia(tag_service_handle* handle, const ZMediaDescription& media) {
    const tag_zmsdk_audio_media_info record = media.record();
    zmsdk_set_audio_media(handle, zmsdkCallHandle_, 1, &record);
}

void ZMediaCall::setVideoMedia(tag_service_handle* handle, const ZMediaDescription& media) {
    const tag_zmsdk_video_media_info record = media.record();
    zmsdk_set_video_media(handle, zmsdkCallHandle_, 1, &record);
}

void ZMediaCall::setRemoteView(ui::VideoRenderView* view) {
    // Stored before the handle check, so that resumeMedia can use the view even if no SDK was
    // there when it was set.
    remoteView_ = view;
    tag_service_handle* handle = sdk();
    if (handle == nullptr) {
        return;
    }
    setAudioMedia(handle, _audioMediaInfo().configure(zmsdk_media_sendrecv, 1));
    setVideoMedia(handle, _videoMediaInfo(view).configure(zmsdk_media_sendrecv, 0));
    // Comes after both descriptions are set; pauseMedia and resumeMedia keep the same order.
    zmsdk_update_media(handle, zmsdkCallHandle_);
}

// The flag decides only about audio: true sends an empty description, false keeps the audio
// devices. In both cases a video call loses its camera and view, and the status becomes paused.
// The preview stops even without an SDK handle.
void ZMediaCall::pauseMedia(bool pause) {
    stopLocalPreviewIfStarted();
    tag_service_handle* handle = sdk();
    if (handle == nullptr) {
        return;
    }
    setAudioMedia(
        handle,
        (pause ? ZMediaDescription() : _audioMediaInfo()).configure(zmsdk_media_sendrecv, 1));
    if (type_ == kZMediaCallTypeVideo) {
        setVideoMedia(handle, _videoMediaInfo(nullptr).configure(zmsdk_media_sendrecv, 1));
    }
    zmsdk_update_media(handle, zmsdkCallHandle_);
    setStatusDirectly(kZMediaCallStatusPaused);
}

void ZMediaCall::resumeMedia() {
    tag_service_handle* handle = sdk();
    if (handle == nullptr) {
        return;
    }
    if (type_ == kZMediaCallTypeVideo) {
        std::weak_ptr<ZMediaCall> weak = weak_from_this();
        // The local preview comes back a second later than the media. The timer holds the call
        // weakly, so it does not prolong its life, and localView_ is read when it fires, so a view
        // set meanwhile is the one used.
        pendingLocalView_ = os::RunLoop::main().makeTimerAfter(
            std::chrono::seconds(1), os::Duration::zero(), [weak] {
                if (const std::shared_ptr<ZMediaCall> call = weak.lock()) {
                    call->setLocalView(call->localView_);
                }
            });
    }
    setAudioMedia(handle, _audioMediaInfo().configure(zmsdk_media_sendrecv, 1));
    if (type_ == kZMediaCallTypeVideo) {
        setVideoMedia(handle, _videoMediaInfo(remoteView_).configure(zmsdk_media_sendrecv, 1));
    }
    zmsdk_update_media(handle, zmsdkCallHandle_);
    setStatusDirectly(kZMediaCallStatusConnected);
}

// ---- views and camera ----

void ZMediaCall::setLocalView(ui::VideoRenderView* view) {
    const std::shared_ptr<ZMediaController> controller = mediaController_.lock();
    if (view == nullptr) {
        if (controller != nullptr) {
            controller->stopLocalVideo();
        }
        return;
    }
    // Tested before the increment below, so this start does not count itself; a preview counted
    // earlier is stopped before the new one starts.
    if (sharedLocalVideoCounter() != 0 && controller != nullptr) {
        controller->stopLocalVideo();
    }
    localView_ = view;
    ++sharedLocalVideoCounter();
    if (controller != nullptr) {
        controller->startLocalVideo(view);
    }
}

void ZMediaCall::setCameraDevice(const ZMediaDevicePtr& device) {
    // The device becomes the default first, so that it is already in place when the next step
    // restarts the preview on the same view.
    if (const std::shared_ptr<ZMediaController> controller = mediaController_.lock()) {
        controller->setDefaultVideoDevice(device);
    }
    setLocalView(localView_);
}

// Takes no call handle: it acts on the video device itself, so an audio call must leave it alone.
// handleWillResignActive calls this, and handleDidBecomeActive schedules resumeVideo as its
// counterpart.
void ZMediaCall::pauseVideo() {
    if (type_ == kZMediaCallTypeVideo) {
        zmdm_set_device_background();
    }
}

void ZMediaCall::resumeVideo() {
    if (type_ == kZMediaCallTypeVideo) {
        zmdm_set_device_foreground();
    }
}

void ZMediaCall::deviceRotation(int rotation) {
    // Values outside 0 to 3 are ignored, leaving the earlier rotation in force.
    if (rotation >= 0 && rotation <= 3) {
        zmdm_set_video_rotation(rotation);
    }
}

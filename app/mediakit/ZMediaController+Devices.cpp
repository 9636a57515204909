// The controller's devices: enumeration through the device component
// (sdk/include/zmdm), the known cameras, the default devices and what the
// SDK is told of them, and whether there is a microphone.

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/mediakit/NSArray+DeviceAdditions.h"
#include "app/mediakit/ZMediaController.h"
#include "app/mediakit/ZMediaDeviceAudio.h"
#include "app/mediakit/ZMediaDeviceVideo.h"
#include "platform/media/AudioSession.h"
#include "platform/os/Device.h"
#include "platform/os/Log.h"
#include "platform/os/OperationQueue.h"
#include "platform/os/RunLoop.h"
#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// Lists devices from the native component and keeps the defaults the SDK is given. Audio devices
// are enumerated afresh on each request; cameras are enumerated only while knownDevices_ holds
// none and are then served from it. knownDevices_ is guarded by devicesMutex_ and the process-wide
// default camera by a mutex of its own, and the setters here hand their changes to the main thread
// when called from another one. The SDK hears of a default only while zmsdkHandle_ is set.
constexpr unsigned kDisplayNameSize = 255;

// The process-wide default camera.
std::mutex& defaultVideoMutex() {
    // Allocated once and not freed, as is the device slot below, so both stay usable while static
    // objects are destroyed at exit.
    static std::mutex* m = new std::mutex();
    return *m;
}
ZMediaDevicePtr& defaultVideo() {
    static ZMediaDevicePtr* d = new ZMediaDevicePtr();
    return *d;
}

// A camera that cannot be opened, gives no record or is turned down by initWithNativeHandle is
// left out, so the result can be shorter than the component's count.
std::vector<ZMediaDevicePtr> enumerateCameras() {
    std::vector<ZMediaDevicePtr> cameras;
    const unsigned count = zmdm_video_capt_device_count();
    for (unsigned index = 0; index < count; ++index) {
        const tag_zmdm_video_capt_device_create_info info{1, 1, 1, static_cast<int32_t>(index)};
        tag_service_handle* handle = zmdm_video_capt_device_create(&info);
        if (handle == nullptr) {
            continue;
        }
        tag_zmdm_video_capt_device_info record{};
        if (zmdm_video_capt_device_get_info(handle, &record) != 0) {
            if (auto camera = ZMediaDeviceVideo::initWithNativeHandle(&record)) {
                cameras.push_back(std::move(camera));
            }
        }
        // Outside the test above, so a handle is given back even when its record could not be
        // read.
        zmdm_video_capt_device_release(handle);
    }
    return cameras;
}

std::string describe(const ZMediaDevicePtr& device) {
    return device != nullptr ? device->description() : std::string("(null)");
}

}  // namespace

// `direction` is 0 for inputs and 1 for outputs, as the two callers below pass it. Both get_info
// and display_name answer 0 for failure; a device without a record is dropped, but one without a
// display name is kept.
std::vector<ZMediaDevicePtr> ZMediaController::_audioDevicesOfType(int32_t direction) const {
    std::vector<ZMediaDevicePtr> devices;
    const unsigned count = zmdm_audio_device_count_devices(direction);
    for (unsigned index = 0; index < count; ++index) {
        const tag_zmdm_audio_device_create_info info{1, 1, 1, direction,
                                                     static_cast<int32_t>(index)};
        tag_service_handle* handle = zmdm_audio_device_create(&info);
        if (handle == nullptr) {
            continue;
        }
        zmdm_audio_device_info record{};
        if (zmdm_audio_device_get_info(handle, &record) != 0) {
            char name[kDisplayNameSize] = {};
            const bool named = zmdm_audio_device_display_name(handle, name, sizeof name) != 0;
            if (auto device = ZMediaDeviceAudio::initWithNativeHandle(&record)) {
                if (named) {
                    // strnlen stops at the buffer's end, so a name filling all 255 bytes with no
                    // terminator is still read within bounds.
                    device->setDisplayName(std::string(name, strnlen(name, sizeof name)));
                }
                devices.push_back(std::move(device));
            }
        }
        zmdm_audio_device_release(handle);
    }
    return devices;
}

std::vector<ZMediaDevicePtr> ZMediaController::audioInputDevices() const {
    return _audioDevicesOfType(0);
}

std::vector<ZMediaDevicePtr> ZMediaController::audioOutputDevices() const {
    return _audioDevicesOfType(1);
}

// The matches are copied under devicesMutex_, so the caller can walk the result while the known
// list changes; the device objects themselves are shared.
std::vector<ZMediaDevicePtr> ZMediaController::_knownDevicesOfType(unsigned mask) const {
    std::lock_guard<std::mutex> lock(devicesMutex_);
    std::vector<ZMediaDevicePtr> found;
    std::copy_if(knownDevices_.begin(), knownDevices_.end(), std::back_inserter(found),
                 [mask](const ZMediaDevicePtr& d) { return d->hasType(mask); });
    return found;
}

std::vector<ZMediaDevicePtr> ZMediaController::videoDevices() {
    std::vector<ZMediaDevicePtr> known = _knownDevicesOfType(kZMediaDeviceTypeVideoCapture);
    if (!known.empty()) {
        return known;
    }
    std::vector<ZMediaDevicePtr> cameras = enumerateCameras();
    if (os::RunLoop::isMainThread()) {
        rememberCameras(cameras);
        // Read back from the known list instead of returning `cameras`, so callers get the objects
        // that were kept and later calls hand out the same ones.
        return _knownDevicesOfType(kZMediaDeviceTypeVideoCapture);
    }
    // The known devices change on the main thread only.
    std::weak_ptr<ZMediaController> weak = weak_from_this();
    // The queued work holds the controller weakly: it does not prolong its life, and does nothing
    // once it is gone.
    os::performOnMainThread(
        [weak, cameras] {
            if (const std::shared_ptr<ZMediaController> controller = weak.lock()) {
                controller->rememberCameras(cameras);
            }
        },
        false);
    return cameras;
}

// Only adds, never removes. Each camera is compared with those added earlier in the same pass too,
// and if two threads enumerate the same cameras before the main thread runs, the second pass adds
// nothing. devicesMutex_ is held throughout and is not recursive, so call this without it.
void ZMediaController::rememberCameras(const std::vector<ZMediaDevicePtr>& cameras) {
    std::lock_guard<std::mutex> lock(devicesMutex_);
    for (const ZMediaDevicePtr& camera : cameras) {
        const bool known =
            std::any_of(knownDevices_.begin(), knownDevices_.end(),
                        [&](const ZMediaDevicePtr& d) { return d->isEqual(*camera); });
        if (!known) {
            knownDevices_.push_back(camera);
        }
    }
}

// The first device marked as default wins; with none marked, the first in the list stands in, and
// an empty list gives null.
ZMediaDevicePtr ZMediaController::defaultOf(std::vector<ZMediaDevicePtr> devices) const {
    const auto marked = std::find_if(devices.begin(), devices.end(),
                                     [](const ZMediaDevicePtr& d) { return d->isDefault(); });
    if (marked != devices.end()) {
        return *marked;
    }
    return devices.empty() ? nullptr : devices.front();
}

ZMediaDevicePtr ZMediaController::defaultAudioInputDevice() const {
    return defaultOf(audioInputDevices());
}

ZMediaDevicePtr ZMediaController::defaultAudioOutputDevice() const {
    return defaultOf(audioOutputDevices());
}

// Null until a camera has been chosen, as no fallback to the first camera is made here, unlike the
// audio defaults.
ZMediaDevicePtr ZMediaController::defaultVideoDevice() {
    std::lock_guard<std::mutex> lock(defaultVideoMutex());
    return defaultVideo();
}

std::vector<ZMediaDevicePtr> ZMediaController::defaultDevices() const {
    std::vector<ZMediaDevicePtr> devices;
    for (const ZMediaDevicePtr& device :
         {defaultAudioInputDevice(), defaultAudioOutputDevice(), defaultVideoDevice()}) {
        if (device == nullptr) {
            break;
        }
        devices.push_back(device);
    }
    return devices;
}

void ZMediaController::setDefaultVideoDevice(const ZMediaDevicePtr& device, bool /*update*/) {
    if (os::RunLoop::isMainThread()) {
        applyDefaultVideoDevice(device);
        return;
    }
    // The default camera changes on the main thread only.
    std::weak_ptr<ZMediaController> weak = weak_from_this();
    os::performOnMainThread(
        [weak, device] {
            if (const std::shared_ptr<ZMediaController> controller = weak.lock()) {
                controller->applyDefaultVideoDevice(device);
            }
        },
        false);
}

void ZMediaController::applyDefaultVideoDevice(const ZMediaDevicePtr& device) {
    os::log("[ZMediaController setDefaultVideoDevice:andUpdate:] " + describe(device));
    // Null does not clear the choice: the previous default camera stays.
    if (device == nullptr) {
        return;
    }
    {
        // The inner block releases the mutex before the SDK is called.
        std::lock_guard<std::mutex> lock(defaultVideoMutex());
        defaultVideo() = device;
    }
    if (zmsdkHandle_ != nullptr) {
        // Only the capture list is filled; the render list for video stays empty.
        const ZMediaDeviceInfoList capture = mediaDeviceListForDevicesOfType({device}, 0);
        const ZMediaDeviceInfoList render;
        zmsdk_set_default_devices(zmsdkHandle_, zmsdk_media_video, &capture.record(),
                                  &render.record());
    }
}

void ZMediaController::setDefaultAudioInputDevice(const ZMediaDevicePtr& input,
                                                  const ZMediaDevicePtr& output, bool update) {
    os::log("[ZMediaController setDefaultAudioInputDevice:audioOutputDevice:andUpdate:] " +
            describe(input) + " " + describe(output));
    // The audio choice is not stored by the controller here, so without an SDK handle it goes no
    // further than the log line.
    if (zmsdkHandle_ == nullptr) {
        return;
    }
    ZMediaDeviceInfoList capture;
    ZMediaDeviceInfoList render;
    // A null device leaves its side's list empty and the other side is still set.
    if (input != nullptr) {
        capture.add(input->mediaDeviceInfo());
    }
    if (output != nullptr) {
        render.add(output->mediaDeviceInfo());
    }
    // The lists are moved into `media`; from here on read them through it, as the last call does.
    ZMediaDescription media(std::move(capture), std::move(render));
    const tag_zmsdk_audio_media_info record = media.configure(zmsdk_media_sendrecv, 1).record();
    for (const std::shared_ptr<ZMediaCall>& call : calls_) {
        // A call without a native handle has nothing the SDK could address, so it is passed over.
        if (call->nativeHandle() == nullptr) {
            continue;
        }
        zmsdk_set_audio_media(zmsdkHandle_, call->nativeHandle(), 1, &record);
        if (update) {
            zmsdk_update_media(zmsdkHandle_, call->nativeHandle());
        }
    }
    zmsdk_set_default_devices(zmsdkHandle_, zmsdk_media_audio, &media.capture().record(),
                              &media.render().record());
}

void ZMediaController::setDefaultAudioInputDeviceAndVideoDevice(const ZMediaDevicePtr& input,
                                                                const ZMediaDevicePtr& output,
                                                                const ZMediaDevicePtr& video) {
    // The audio pair is taken only when both devices are given; the camera is judged on its own.
    // `update` is false because the loop below sends a single media update per call after both
    // changes, instead of one for each.
    if (input != nullptr && output != nullptr) {
        setDefaultAudioInputDevice(input, output, false);
    }
    if (video != nullptr) {
        setDefaultVideoDevice(video, false);
    }
    if (zmsdkHandle_ == nullptr) {
        return;
    }
    for (const std::shared_ptr<ZMediaCall>& call : calls_) {
        if (call->nativeHandle() != nullptr) {
            zmsdk_update_media(zmsdkHandle_, call->nativeHandle());
        }
    }
}

bool ZMediaController::isMicrophonePresent() const {
    std::string model = os::Device::model();
    // Lower case makes a model such as "iPod touch" match "ipod". The unsigned char parameter
    // matters, as std::tolower is undefined for negative values other than EOF.
    std::transform(model.begin(), model.end(), model.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only these models are asked about their input; the others are taken to have a microphone.
    if (model.find("ipod") == std::string::npos) {
        return true;
    }
    uint32_t available = 0;
    uint32_t size = sizeof available;
    // A result other than 0 is a failure, and is answered as no microphone.
    if (media::audio_session::get_property(media::audio_session::property_audio_input_available,
                                           &size, &available) != 0) {
        return false;
    }
    return available != 0;
}

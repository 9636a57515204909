#include "app/mediakit/ZMediaCall.h"

#include "app/mediakit/NSDate+ZMediaKitAdditions.h"
#include "app/mediakit/ZMediaController.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/Log.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// Shared by all calls; reset whenever a call is made. Main thread.
int gLocalVideoCounter = 0;
bool gInterrupted = false;

struct StatusText {
    int32_t status;
    const char* text;
};
constexpr StatusText kStatusTexts[] = {
    {kZMediaCallStatusNone, "Unknown Status"},
    {kZMediaCallStatusConnecting, "Connecting to Server"},
    {kZMediaCallStatusCalling, "Calling %@"},
    {kZMediaCallStatusRinging, "Ringing"},
    {kZMediaCallStatusConnected, "Connected"},
    {kZMediaCallStatusOnHold, "On Hold"},
    {kZMediaCallStatusOnRemoteHold, "On Remote Hold"},
    {kZMediaCallStatusEnded, "Hung Up"},
    {kZMediaCallStatusPaused, "On Hold"},
    {kZMediaCallStatusFinished, "Hung Up"},
};

bool isRinging(int32_t status) {
    return status == kZMediaCallStatusConnecting || status == kZMediaCallStatusCalling ||
           status == kZMediaCallStatusRinging;
}

}  // namespace

ZMediaCall::ZMediaCall(void* session)
    : identity_(ZMediaIdentity::initWithIdentifier(ZMediaIdentity::RawID(session))),
      zmsdkCallHandle_(session) {
    gLocalVideoCounter = 0;
    gInterrupted = false;
    setKeysAffectingKey(kZMediaCallStatusStringKey, {kZMediaCallStatusKey, kZMediaCallDurationKey});
    setKeysAffectingKey(kZMediaCallOnHoldKey, {kZMediaCallStatusKey});
    setKeysAffectingKey(kZMediaCallDurationStringKey, {kZMediaCallDurationKey});
    setKeysAffectingKey(kZMediaCallCostKey, {kZMediaCallRateKey, kZMediaCallDurationKey});
}

std::shared_ptr<ZMediaCall> ZMediaCall::initWithNativeHandle(void* session) {
    std::shared_ptr<ZMediaCall> call(new ZMediaCall(session));
    call->observeNotifications();
    return call;
}

std::shared_ptr<ZMediaCall> ZMediaCall::init() {
    std::shared_ptr<ZMediaCall> call(new ZMediaCall(nullptr));
    call->maximumDuration_ = kZMediaCallDefaultMaximumDuration;
    call->observeNotifications();
    return call;
}

ZMediaCall::~ZMediaCall() {
    // Nothing the call asked for runs after it has gone.
    observers_.clear();
    pendingLocalView_.reset();
    pendingResumeVideo_.reset();
    if (videoBuffer_ != nullptr && videoBuffer_->delegate() == this) {
        videoBuffer_->setDelegate(nullptr);
    }
}

int ZMediaCall::localVideoCounter() {
    return gLocalVideoCounter;
}

bool ZMediaCall::interrupted() {
    return gInterrupted;
}

tag_service_handle* ZMediaCall::sdk() const {
    if (zmsdkCallHandle_ == nullptr) {
        return nullptr;
    }
    const std::shared_ptr<ZMediaController> controller = mediaController_.lock();
    return controller != nullptr ? controller->nativeHandle() : nullptr;
}

// ---- status ----

void ZMediaCall::_setStatus(int32_t status) {
    if (status == status_) {
        return;
    }
    const int32_t previous = status_;
    setStatusDirectly(status);
    const std::shared_ptr<ZMediaCallDelegate> delegate = delegate_.lock();
    switch (status) {
        case kZMediaCallStatusConnecting:
        case kZMediaCallStatusCalling:
        case kZMediaCallStatusRinging:
            if (!isRinging(previous) && delegate != nullptr) {
                delegate->mediaCallWillStartRinging(*this);
            }
            break;
        case kZMediaCallStatusConnected:
            _setConnected(true);
            if (delegate != nullptr) {
                delegate->mediaCallConnected(*this);
            }
            break;
        case kZMediaCallStatusEnded:
            _setConnected(false);
            stopLocalPreviewIfStarted();
            tellEnded();
            break;
        case kZMediaCallStatusFinished:
            if (tag_service_handle* handle = sdk()) {
                zmsdk_destroy_call(handle, zmsdkCallHandle_);
            }
            zmsdkCallHandle_ = nullptr;
            break;
        default:
            break;
    }
}

void ZMediaCall::_setRemoteHold(bool held) {
    const int32_t from = held ? kZMediaCallStatusConnected : kZMediaCallStatusOnRemoteHold;
    if (status_ == from) {
        setStatusDirectly(held ? kZMediaCallStatusOnRemoteHold : kZMediaCallStatusConnected);
    }
}

void ZMediaCall::setStatusDirectly(int32_t status) {
    status_ = status;
    didChangeValue(kZMediaCallStatusKey);
}

void ZMediaCall::tellEnded() {
    if (const std::shared_ptr<ZMediaCallDelegate> delegate = delegate_.lock()) {
        delegate_.reset();
        delegate->mediaCallEnded(*this);
    }
}

void ZMediaCall::_setConnected(bool connected) {
    if (connected == isConnected_) {
        return;
    }
    if (connected) {
        connectedDate_ = os::Date::now();
    } else {
        _updateDuration();
    }
    isConnected_ = connected;
    didChangeValue(kZMediaCallConnectedKey);
}

void ZMediaCall::_updateDuration() {
    duration_ = connectedDate_ ? -connectedDate_->timeIntervalSinceNow() : 0;
    didChangeValue(kZMediaCallDurationKey);
}

void ZMediaCall::_setMuted(bool muted) {
    isMuted_ = muted;
    didChangeValue(kZMediaCallIsMutedKey);
}

void ZMediaCall::_setChargedRate(double rate) {
    rate_ = rate;
    didChangeValue(kZMediaCallRateKey);
}

void ZMediaCall::_updateAudioLevelForSource(int32_t source, int32_t value) {
    _updateDuration();
    if (source == 1) {
        levelMic_ = static_cast<float>(value);
        didChangeValue(kZMediaCallMicrophoneLevelKey);
    } else {
        levelSpeaker_ = static_cast<float>(value);
        didChangeValue(kZMediaCallSpeakerLevelKey);
    }
}

void ZMediaCall::_handleError(const os::Error& error) {
    if (const std::shared_ptr<ZMediaCallDelegate> delegate = delegate_.lock()) {
        delegate->mediaCallPresentError(*this, error);
    }
}

// ---- what the screens show ----

std::string ZMediaCall::statusString() const {
    const char* text = "Unknown Status";
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status_) {
            text = entry.text;
        }
    }
    std::string shown = os::localized(text);
    if (status_ == kZMediaCallStatusCalling) {
        const size_t place = shown.find("%@");
        if (place != std::string::npos) {
            shown.replace(place, 2, recipient_ != nullptr ? recipient_->text() : std::string());
        }
    }
    return shown;
}

bool ZMediaCall::isActive() const {
    return status_ != kZMediaCallStatusNone && status_ != kZMediaCallStatusEnded &&
           status_ != kZMediaCallStatusFinished;
}

bool ZMediaCall::onHold() const {
    return status_ == kZMediaCallStatusOnHold || status_ == kZMediaCallStatusPaused;
}

std::string ZMediaCall::durationString() const {
    return stringForDuration(duration_);
}

std::string ZMediaCall::description() const {
    return "<ZMediaCall:" + os::addressText(this) + " [~" +
           (identity_ != nullptr ? identity_->description() : std::string("(null)")) +
           "]:" + (recipient_ != nullptr ? recipient_->description() : std::string("(null)")) + ">";
}

// ---- video buffer ----

gfx::Size ZMediaCall::videoSize() const {
    return videoBuffer_ != nullptr ? videoBuffer_->size() : gfx::Size();
}

void ZMediaCall::setVideoSize(gfx::Size size) {
    if (videoBuffer_ != nullptr) {
        videoBuffer_->setSize(size);
    }
}

void ZMediaCall::_setVideoBuffer(std::shared_ptr<ZMediaVideoBuffer> buffer) {
    if (videoBuffer_ != nullptr && videoBuffer_->delegate() == this) {
        videoBuffer_->setDelegate(nullptr);
    }
    videoBuffer_ = std::move(buffer);
    if (videoBuffer_ != nullptr) {
        videoBuffer_->setDelegate(this);
    }
}

void ZMediaCall::_enqueueFrameWithBytes(std::vector<uint8_t> frame, gfx::Size videoSize) {
    if (videoBuffer_ != nullptr) {
        videoBuffer_->setSize(videoSize);
        videoBuffer_->addFrameData(std::move(frame));
    }
}

void ZMediaCall::videoBufferChangedFrameSizeTo(ZMediaVideoBuffer& buffer, gfx::Size size) {
    if (const std::shared_ptr<ZMediaCallDelegate> delegate = delegate_.lock()) {
        delegate->mediaCallVideoBufferVideoSizeChangedTo(*this, buffer, size);
    }
}

// ---- the local preview counter and interruption flag ----

void ZMediaCall::stopLocalPreviewIfStarted() {
    if (gLocalVideoCounter == 0) {
        return;
    }
    if (const std::shared_ptr<ZMediaController> controller = mediaController_.lock()) {
        controller->stopLocalVideo();
    }
}

void ZMediaCall::localVideoStopped() {
    // Every call hears the one report: the count never goes below none.
    if (gLocalVideoCounter > 0) {
        --gLocalVideoCounter;
    }
}

int& ZMediaCall::sharedLocalVideoCounter() {
    return gLocalVideoCounter;
}

bool& ZMediaCall::sharedInterrupted() {
    return gInterrupted;
}

/*
 * Creates, drives and tears down the single SDK handle, and keeps the list of calls made on it.
 * Sign-in starts in setLoginCredentials: a user name brings the SDK up, and the cookies that
 * follow answer its login. A placed call runs from a start method through _placeNewCallOfType,
 * which creates the SDK session, wraps and lists it, to _configureCall, which gives it its media.
 * Here the list changes only through _addNewCall and _removeCall, which tell the observers.
 * Teardown keeps a fixed order: end or drop the calls, stop the SDK, unregister the callback,
 * destroy, and only then clear the handle.
 */
#include "app/mediakit/ZMediaController.h"

#include <algorithm>

#include "app/mediakit/NSString+ZMediaKitAdditions.h"
#include "app/mediakit/ZMediaAccount.h"
#include "app/mediakit/ZMediaRunLoop.h"
#include "platform/os/Bundle.h"
#include "platform/os/Exception.h"
#include "platform/os/Files.h"
#include "platform/os/Log.h"
#include "platform/os/SharedInstance.h"
#include "sdk/include/zmsdk/zmsdk.h"

namespace {

// The holder is a function-local static, so it is built on first use and does not depend on the
// order in which globals of other files are built. The second function is the cleanup that lets
// dispose() end the calls and the SDK before the controller is let go.
os::SharedInstance<ZMediaController>& mediaControllerInstance() {
    static os::SharedInstance<ZMediaController> h({}, [](ZMediaController& c) { c.shutdown(); });
    return h;
}

std::string handleText(const void* handle) {
    return os::addressText(handle);
}

// A path of the phone's home folder ("~/…") in the data root.
std::string expandTilde(const std::string& path) {
    // rfind with position 0 can match only at the start, so it is a prefix test. "~/Sounds"
    // becomes the data root plus "/Sounds" and "~" the data root itself, while "~bob/x" comes back
    // unchanged.
    if (path == "~" || path.rfind("~/", 0) == 0) {
        return os::dataRoot() + path.substr(1);
    }
    return path;
}

// The caller-ID number's ASCII digits.
std::string digitsOf(const std::string& number) {
    std::string digits;
    // The plain range test keeps ASCII digits whatever the locale, and also holds for negative
    // char values, which std::isdigit does not accept. "+1 (555) 010-0123" gives "15550100123"; a
    // text without digits gives an empty string.
    std::copy_if(number.begin(), number.end(), std::back_inserter(digits),
                 [](char c) { return c >= '0' && c <= '9'; });
    return digits;
}

}  // namespace

std::shared_ptr<ZMediaController> ZMediaController::sharedController() {
    return mediaControllerInstance().get();
}

std::shared_ptr<ZMediaController> ZMediaController::sharedControllerIfAny() {
    return mediaControllerInstance().peek();
}

void ZMediaController::dispose() {
    mediaControllerInstance().dispose();
}

std::mutex& ZMediaController::_lock() {
    // Allocated and never freed on purpose: a plain static would be destroyed at exit, while an
    // SDK thread may still be taking the lock in the callback.
    static std::mutex* lock = new std::mutex();  // lives as long as the process
    return *lock;
}

ZMediaController::ZMediaController() : ZMediaController(Settings()) {}

ZMediaController::ZMediaController(Settings settings) : settings_(settings) {}

ZMediaController::~ZMediaController() {
    // Released by hand so that the controller lets go of the loader while its other members,
    // callRecords_ among them, still exist. Left to the automatic order, callRecords_ would be
    // destroyed first.
    callRecordLoader_.reset();
    // The buffer is shared and may outlive this object, so it must not keep pointing here. The
    // comparison leaves alone a delegate that someone else has set since.
    if (videoBuffer_ != nullptr && videoBuffer_->delegate() == this) {
        videoBuffer_->setDelegate(nullptr);
    }
}

void ZMediaController::setHandle(tag_service_handle* handle) {
    // The mutex is not recursive, so a caller must not already hold the callback lock.
    std::lock_guard<std::mutex> lock(_lock());
    zmsdkHandle_ = handle;
}

// ---- creating the SDK and signing in ----

void ZMediaController::_initializeConnection() {
    const os::Bundle& bundle = os::Bundle::main();
    std::string name = bundle.objectForInfoDictionaryKey("CFBundleDisplayName");
    // The name becomes a folder name under the caches directory, so a bundle without a display
    // name falls back to its executable's name.
    if (name.empty()) {
        name = bundle.objectForInfoDictionaryKey("CFBundleExecutable");
    }
    const std::string cacheFolder = os::joinPath(os::cachesDirectory(), os::safeFileName(name));
    os::ensureDirectory(cacheFolder);
    const auto ringtones = configuration_.find(kZMediaConfigurationRingtonesPath);
    const std::string soundFolder =
        expandTilde(ringtones != configuration_.end() ? ringtones->second : bundle.resourcePath());
    const std::string version =
        "rIredoRevureviz-" + bundle.objectForInfoDictionaryKey("CFBundleShortVersionString") + "." +
        bundle.objectForInfoDictionaryKey("KLMaintenanceOrBetaVersionString") + "." +
        bundle.objectForInfoDictionaryKey("CFBundleVersion");

    // These strings are named locals so that they are still alive when zmsdk_create reads the pods
    // taken from them. The user name is empty when connect() comes here before any name was given.
    const ZMediaPODString user = zPODString(loginCredentials_.username.value_or(std::string()));
    const ZMediaPODString cache = zPODString(cacheFolder);
    const ZMediaPODString sounds = zPODString(soundFolder);
    const ZMediaPODString client = zPODString(version);
    const ZMediaPODString extra = zPODString(std::string());
    zmsdk_create_info info{};
    info.settings_user = user.pod();
    info.login_name = user.pod();
    info.login_alias = user.pod();
    info.work_folder = cache.pod();
    info.sound_folder = sounds.pod();
    info.cache_folder = cache.pod();
    info.client_version = client.pod();
    info.extra_text = extra.pod();
    info.connection_type = zmsdk_connection_lan;
    info.thread_priority = 1;
    info.version_major = 1;

    os::log("creating zmsdk");
    tag_service_handle* handle = zmsdk_create(&info);
    // Stored before the callback is registered and the SDK started, so that a callback arriving
    // early finds the handle in place. A null from a failed creation is stored too; connect()
    // reads it as the failure.
    setHandle(handle);
    os::log("zmsdk created " + handleText(handle));
    if (handle == nullptr) {
        os::log("Could not initialize SDK");
        return;
    }
    os::log("registering callbacks");
    zmsdk_register_cb(handle, &ZMediaController::callback, handle);
    os::log("registered callbacks");
    // Set before the start so that the level already covers what the SDK logs while starting. With
    // no level chosen, the SDK keeps its own.
    if (logLevel_) {
        zmsdk_set_log_level(handle, *logLevel_);
    }
    os::log("starting sdk");
    zmsdk_start(handle);
    os::log("started sdk");
}

void ZMediaController::setLoginCredentials(const ZMediaLoginCredentials& given) {
    // Fields that are absent leave the kept ones alone, so credentials can arrive in several
    // calls. The name must be stored before the SDK is created below, because
    // _initializeConnection reads it from loginCredentials_.
    if (given.username) {
        loginCredentials_.username = given.username;
    }
    if (given.password) {
        loginCredentials_.password = given.password;
    }
    if (given.username && zmsdkHandle_ == nullptr) {
        _initializeConnection();
    }
    // The three values count only together: two cookies without the crumb hash are neither kept
    // nor sent.
    if (given.zCookie && given.tCookie && given.crumbHash) {
        loginCredentials_.zCookie = given.zCookie;
        loginCredentials_.tCookie = given.tCookie;
        loginCredentials_.crumbHash = given.crumbHash;
        finishLoginWithSecureCredentials();
    }
    // Comes last, so a token wins over a password given in the same call: the password stored
    // above is removed again.
    if (given.token) {
        loginCredentials_.token = given.token;
        loginCredentials_.password.reset();
    }
}

void ZMediaController::finishLoginWithSecureCredentials() {
    const std::string z = loginCredentials_.zCookie.value_or(std::string());
    const std::string t = loginCredentials_.tCookie.value_or(std::string());
    const auto latin1 = [](const std::string& text) {
        return ZMediaPODString::zPODStringUsingEncoding(text, ZMediaStringEncoding::ISOLatin1);
    };
    const ZMediaPODString zCookie = latin1(z);
    const ZMediaPODString tCookie = latin1(t);
    const ZMediaPODString crumb = latin1(loginCredentials_.crumbHash.value_or(std::string()));
    // The cookies go to the SDK both singly and joined as one cookie text: z "a" and t "b" give
    // "Z=a; T=b".
    const ZMediaPODString cookieText = latin1("Z=" + z + "; T=" + t);
    if (zmsdkHandle_ != nullptr) {
        // zmsdk_authenticate takes addresses, so each pod needs a named variable that lasts
        // through the call.
        const tag_pod_string zPod = zCookie.pod();
        const tag_pod_string tPod = tCookie.pod();
        const tag_pod_string crumbPod = crumb.pod();
        const tag_pod_string cookiePod = cookieText.pod();
        zmsdk_authenticate(zmsdkHandle_, &zPod, &tPod, &crumbPod, &cookiePod, 2);
    }
}

bool ZMediaController::connect() {
    if (zmsdkHandle_ == nullptr) {
        _initializeConnection();
    }
    return zmsdkHandle_ == nullptr;
}

void ZMediaController::disconnect() {
    // Without an SDK the credentials and the account are left as they are too, so a later
    // connect() can still use the kept name.
    if (zmsdkHandle_ == nullptr) {
        return;
    }
    os::log("Stopping ZMSDK " + handleText(zmsdkHandle_));
    zmsdk_stop(zmsdkHandle_);
    os::log("Stopped ZMSDK " + handleText(zmsdkHandle_));
    loginCredentials_ = ZMediaLoginCredentials();
    if (userAccount_) {
        userAccount_->invalidate();
    }
}

void ZMediaController::stopSharedController() {
    // Peeks instead of asking for the shared instance, so that stopping at exit never creates a
    // controller. Unlike shutdown(), this path does not hang up calls or wait for them; it drops
    // them before the SDK that owns their sessions is destroyed.
    if (std::shared_ptr<ZMediaController> controller = sharedControllerIfAny()) {
        controller->disconnect();
        if (!controller->calls_.empty()) {
            controller->dropUnfinishedCalls();
        }
        controller->destroySdk();
    }
}

std::shared_ptr<ZMediaAccount> ZMediaController::userAccount() {
    if (!userAccount_) {
        // The controller owns the account and the account keeps this function, so a strong pointer
        // would form a cycle and neither would be freed. The credentials are read at each request,
        // so cookies that arrive after the account was made are seen; once the controller is gone,
        // the fields come back empty.
        std::weak_ptr<ZMediaController> weak = weak_from_this();
        userAccount_ = std::make_shared<ZMediaAccount>([weak] {
            ZMediaVoiceCredentials credentials;
            if (auto controller = weak.lock()) {
                const ZMediaLoginCredentials& login = controller->loginCredentials_;
                credentials.userName = login.username.value_or("");
                credentials.zCookie = login.zCookie.value_or("");
                credentials.tCookie = login.tCookie.value_or("");
            }
            return credentials;
        });
    }
    return userAccount_;
}

void ZMediaController::shutdown() {
    // The deadline is fixed once, so repeated turns cannot stretch the wait. With the defaults of
    // 5 s and 500 ms, that is about ten turns, each one asking the remaining calls to hang up
    // again.
    const os::MonoTime deadline = os::Clock::shared().now() + settings_.shutdownBound;
    while (!calls_.empty()) {
        const os::MonoTime now = os::Clock::shared().now();
        if (now >= deadline) {
            dropUnfinishedCalls();
            break;
        }
        // calls() returns a copy, so a call that leaves calls_ during hangup() does not disturb
        // this loop.
        for (const std::shared_ptr<ZMediaCall>& call : calls()) {
            call->hangup();
        }
        // The SDK's reports are handled on the main run loop, so simply blocking here would keep
        // the calls from ever being seen to finish. The turn ends early once the list is empty,
        // and the last one is cut to the time left: with 200 ms to go it lasts 200 ms, not 500.
        runCurrentLoopUntil(*this, kZMediaControllerCallsKey,
                            std::min<os::Duration>(settings_.shutdownTurn, deadline - now),
                            [this] { return calls_.empty(); });
    }
    disconnect();
    setLoadingCallRecords(false);
    destroySdk();
    // These pointers named sessions of the SDK just destroyed; a later SDK could hand out the same
    // address for a different call.
    declinedSessions_.clear();
}

void ZMediaController::destroySdk() {
    if (tag_service_handle* handle = zmsdkHandle_) {
        os::log("Unregistering with ZMSDK " + handleText(handle));
        // Must name the same callback and context as the registration in _initializeConnection,
        // and come before the destruction.
        zmsdk_unregister_cb(handle, &ZMediaController::callback, handle);
        os::log("Finished Unregistering with ZMSDK " + handleText(handle));
        os::log("Destroying ZMSDK " + handleText(handle));
        // Waits for the SDK's thread, which takes the callback lock in the callback, so the lock
        // must not be held here. setHandle takes it only afterwards; the null it stores makes a
        // second destroySdk() do nothing.
        zmsdk_destroy(handle);
        os::log("Destroyed ZMSDK");
        setHandle(nullptr);
    }
}

void ZMediaController::dropUnfinishedCalls() {
    os::log("shutdown: " + std::to_string(calls_.size()) + " unfinished calls are dropped");
    // Walks a copy because _removeCall erases from calls_. The native handle is forgotten first,
    // so observers told of the removal meet a call that no longer refers to a session about to
    // disappear.
    for (const std::shared_ptr<ZMediaCall>& call : calls()) {
        call->_forgetNativeHandle();
        _removeCall(call);
    }
}

void ZMediaController::networkChanged() {
    shutdown();
    connect();
}

void ZMediaController::setLogLevel(int32_t level) {
    logLevel_ = level;
    if (zmsdkHandle_ != nullptr) {
        zmsdk_set_log_level(zmsdkHandle_, level);
    }
}

// ---- calls ----

void ZMediaController::_addNewCall(const std::shared_ptr<ZMediaCall>& call) {
    // Null and already listed calls are ignored without a notice, so a call appears once and one
    // _removeCall is enough to take it out.
    if (call == nullptr || std::find(calls_.begin(), calls_.end(), call) != calls_.end()) {
        return;
    }
    calls_.push_back(call);
    didChange(kZMediaControllerCallsKey, os::PropertyChange::Kind::Insertion, {calls_.size() - 1});
}

void ZMediaController::_removeCall(const std::shared_ptr<ZMediaCall>& call) {
    const auto found = std::find(calls_.begin(), calls_.end(), call);
    if (found == calls_.end()) {
        return;
    }
    // Taken before the erase, which invalidates the iterator. Observers get the position the call
    // used to have: removing the second of three reports 1.
    const size_t index = static_cast<size_t>(found - calls_.begin());
    const std::shared_ptr<ZMediaCall> keep = *found;  // alive while the observers are told
    calls_.erase(found);
    didChange(kZMediaControllerCallsKey, os::PropertyChange::Kind::Removal, {index});
}

std::shared_ptr<ZMediaCall> ZMediaController::callWithIdentity(
    const std::shared_ptr<ZMediaIdentity>& identity, bool active, bool create) {
    for (const std::shared_ptr<ZMediaCall>& call : calls_) {
        // A null identity on either side matches nothing. Calls are tried in the order they were
        // added, so the oldest match wins.
        if (call->identity() != nullptr && identity != nullptr &&
            call->identity()->isEqual(*identity) && (!active || call->isActive())) {
            return call;
        }
    }
    if (!create || identity == nullptr || identity->handle() == nullptr) {
        return nullptr;
    }
    std::shared_ptr<ZMediaCall> call = ZMediaCall::initWithNativeHandle(identity->handle());
    // Set before the call is listed, so observers of the insertion already find its controller.
    call->setMediaController(weak_from_this());
    _addNewCall(call);
    return call;
}

std::shared_ptr<ZMediaCall> ZMediaController::callWithRecipient(
    const std::shared_ptr<ZMediaIdentity>& remote) {
    for (const std::shared_ptr<ZMediaCall>& call : calls_) {
        if (call->remoteCallerID() != nullptr && remote != nullptr &&
            call->remoteCallerID()->isEqual(*remote)) {
            return call;
        }
    }
    return nullptr;
}

std::shared_ptr<ZMediaCall> ZMediaController::startPCToPCCallToUserWithIdentity(
    const std::shared_ptr<ZMediaIdentity>& remote) {
    return startPCToPCCallUsingIdentity(nullptr, remote);
}

std::shared_ptr<ZMediaCall> ZMediaController::startPCToPCCallUsingIdentity(
    const std::shared_ptr<ZMediaIdentity>& local, const std::shared_ptr<ZMediaIdentity>& remote) {
    return _placeNewCallOfType(kZMediaCallTypeVoice, local, remote, 0, nullptr);
}

std::shared_ptr<ZMediaCall> ZMediaController::startPhoneCallToPhoneIdentity(
    const std::shared_ptr<ZMediaIdentity>& remote) {
    return _placeNewCallOfType(kZMediaCallTypePhone, nullptr, remote, 0, nullptr);
}

std::shared_ptr<ZMediaCall> ZMediaController::startVideoCallToUserWithIdentity(
    const std::shared_ptr<ZMediaIdentity>& remote, int32_t mode, ui::VideoRenderView* view) {
    return startVideoCallUsingIdentity(nullptr, remote, mode, view);
}

std::shared_ptr<ZMediaCall> ZMediaController::startVideoCallUsingIdentity(
    const std::shared_ptr<ZMediaIdentity>& local, const std::shared_ptr<ZMediaIdentity>& remote,
    int32_t mode, ui::VideoRenderView* view) {
    return _placeNewCallOfType(kZMediaCallTypeVideo, local, remote, mode, view);
}

std::shared_ptr<ZMediaCall> ZMediaController::_placeNewCallOfType(
    int32_t type, const std::shared_ptr<ZMediaIdentity>& local,
    const std::shared_ptr<ZMediaIdentity>& remote, int32_t /*mode*/, ui::VideoRenderView* view) {
    const ZMediaPODString localText = zPODString(local != nullptr ? local->text() : std::string());
    const ZMediaPODString callerText = zPODString(digitsOf(callerIdNumber_));
    const ZMediaPODString remoteText =
        zPODString(remote != nullptr ? remote->text() : std::string());
    tag_zmsdk_call_create_info info{};
    // Only phone calls have an SDK type of their own. Voice and video calls are both created as
    // computer calls; what makes one a video call is the media that _configureCall adds.
    info.call_type =
        type == kZMediaCallTypePhone ? zmsdk_call_type_telephone : zmsdk_call_type_computer;
    if (local != nullptr) {
        info.local_identity = localText.pod();
    }
    // Tested on the filtered digits, not on callerIdNumber_: a number such as "unknown" leaves no
    // digits, and the field stays zeroed as if no caller ID had been set.
    if (!callerText.bytes().empty()) {
        info.caller_id_number = callerText.pod();
    }
    info.remote_identity = remoteText.pod();
    if (zmsdkHandle_ == nullptr) {
        throw os::Exception("NSInternalInconsistencyException",
                            "Attempt to place call with no current sdk handle");
    }
    void* session = zmsdk_create_call(zmsdkHandle_, &info);
    if (session == nullptr) {
        os::log("the SDK made no call to " + (remote != nullptr ? remote->text() : std::string()));
        return nullptr;
    }
    std::shared_ptr<ZMediaCall> call = ZMediaCall::initWithNativeHandle(session);
    // The identities and the type are filled in before _addNewCall, whose observers may read them
    // at once.
    call->setLocalID(local);
    call->setRemoteCallerID(remote);
    call->setCallType(type);
    _addNewCall(call);
    call->setMediaController(weak_from_this());
    const bool video = type == kZMediaCallTypeVideo;
    // The flag serves twice: a video call gets a video stream and also sends the camera picture.
    // For other types the view is dropped and only audio is set.
    _configureCall(*call, defaultDevices(), video, video, video ? view : nullptr);
    return call;
}

void ZMediaController::_configureCall(ZMediaCall& call, const std::vector<ZMediaDevicePtr>& devices,
                                      bool withVideo, bool includeCapture,
                                      ui::VideoRenderView* view) {
    // Done ahead of the handle check, so the call keeps its devices even when no media can be sent
    // to the SDK. An empty list leaves the devices it already has.
    if (!devices.empty()) {
        call.setDevices(devices);
    }
    if (zmsdkHandle_ == nullptr || call.nativeHandle() == nullptr) {
        return;
    }
    ZMediaDescription audio = call._audioMediaInfo();
    const tag_zmsdk_audio_media_info audioRecord =
        audio.configure(zmsdk_media_sendrecv, 1).record();
    zmsdk_set_audio_media(zmsdkHandle_, call.nativeHandle(), 1, &audioRecord);
    if (withVideo) {
        ZMediaDescription video = call._videoMediaInfo(view);
        // Without capture the stream is receive-only: the peer's picture is shown and none is
        // sent.
        video.configure(includeCapture ? zmsdk_media_sendrecv : zmsdk_media_recvonly, 0);
        const tag_zmsdk_video_media_info videoRecord = video.record();
        zmsdk_set_video_media(zmsdkHandle_, call.nativeHandle(), 1, &videoRecord);
    }
    os::log("Updating Media for call " + call.description());
    // One update after the audio and video have both been set, so that they take effect together.
    zmsdk_update_media(zmsdkHandle_, call.nativeHandle());
}

// ---- local video ----

bool ZMediaController::startLocalVideo(ui::VideoRenderView* view) {
    tag_zmsdk_media_device_info device{};
    device.device_type = zmsdk_device_default;
    tag_zmsdk_video_render render{};
    render.kind = zmsdk_video_render_window;
    render.info.window.view = view;
    render.info.window.right = 1.0f;
    render.info.window.bottom = 1.0f;
    if (zmsdkHandle_ != nullptr) {
        zmsdk_start_local_video(zmsdkHandle_, &device, &render);
    }
    localVideoStatus_ = kZMediaLocalVideoRunning;
    localView_ = view;
    return true;
}

void ZMediaController::stopLocalVideo() {
    // Records only that a stop was asked for; neither the stopped status nor localView_ is touched
    // here.
    localVideoStatus_ = kZMediaLocalVideoStopRequested;
    if (zmsdkHandle_ != nullptr) {
        zmsdk_stop_local_video(zmsdkHandle_);
    }
}

// ---- accessors ----

void ZMediaController::setLoadingCallRecords(bool loading) {
    // Observers hear of real changes only, which lets shutdown() clear the flag without checking
    // it first.
    if (loading != loadingCallRecords_) {
        loadingCallRecords_ = loading;
        didChangeValue(kZMediaControllerLoadingCallRecordsKey);
    }
}

void ZMediaController::setConfiguration(const std::map<std::string, std::string>& entries) {
    for (const auto& [key, value] : entries) {
        // An entry replaces the one with the same key and the others stay. The ring tones' folder
        // is read when the SDK is created, so a path set later waits for the next creation.
        configuration_[key] = value;
    }
}

void ZMediaController::_handleError(const os::Error& error) {
    // The locked pointer keeps the delegate alive during the call; if it is already gone, the
    // error is dropped.
    if (const std::shared_ptr<ZMediaControllerDelegate> delegate = delegate_.lock()) {
        delegate->mediaControllerDidFailWithError(*this, error);
    }
}

void ZMediaController::videoBufferChangedFrameSizeTo(ZMediaVideoBuffer& /*buffer*/,
                                                     gfx::Size size) {
    if (const std::shared_ptr<ZMediaControllerDelegate> delegate = delegate_.lock()) {
        delegate->mediaControllerStartingLocalVideoWithDimensions(*this, size);
    }
}

void ZMediaController::_setVideoBuffer(std::shared_ptr<ZMediaVideoBuffer> buffer) {
    // The old buffer is detached before the new one is attached. Passing the same buffer again
    // also works: its delegate is cleared here and set back below.
    if (videoBuffer_ != nullptr && videoBuffer_->delegate() == this) {
        videoBuffer_->setDelegate(nullptr);
    }
    videoBuffer_ = std::move(buffer);
    if (videoBuffer_ != nullptr) {
        videoBuffer_->setDelegate(this);
    }
}

/*
 * Moves pictures from a camera or the caller to the local renderer, the recording and the
 * channels, and carries packets and decoded pictures between the channels and their callbacks. The
 * capture thread, or an owner calling driveFrames(), reads a picture and passes it to
 * processPicture(), then tickChannels() does each channel's timed work. What a channel produces
 * collects in a ChannelOutput, which deliver() sends, shows or queues. Received pictures may wait
 * for the sound of a paired voice channel, and the capture thread wakes early to show them. init()
 * must come before run() and createChannel(), and terminate() undoes them all.
 */
#include "platform/media/video/engine/VideoEngineImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "platform/media/Engine.h"
#include "platform/media/RtcpStatistics.h"

namespace media::video {

namespace {

constexpr int kDefaultFrameRate = 15;
constexpr int kDarkLuma = 40;
constexpr int kBrightLuma = 220;

// Function-local statics are built on first use, so the defaults can be read or set even while
// other static objects are still being constructed.
std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}
EngineSettings& defaults() {
    static EngineSettings s;
    return s;
}

uint32_t randomSsrc() {
    std::random_device device;
    return device();
}

// Mean luma of a picture, over every fourth sample of every fourth row.
int meanLuma(const I420Frame& picture) {
    uint64_t sum = 0;
    uint64_t n = 0;
    for (int row = 0; row < picture.height(); row += 4) {
        const uint8_t* line = picture.y() + ptrdiff_t(row) * picture.stride(0);
        for (int x = 0; x < picture.width(); x += 4) {
            sum += line[x];
            ++n;
        }
    }
    return n == 0 ? 0 : static_cast<int>(sum / n);
}

}  // namespace

void setDefaultEngineSettings(const EngineSettings& settings) {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    defaults() = settings;
}

// Returns a copy, so the caller can use the settings after the lock is gone.
EngineSettings defaultEngineSettings() {
    std::lock_guard<std::mutex> lock(defaultsMutex());
    return defaults();
}

// settings_ is declared before clock_ and so is initialised first. clock_ has to read settings_
// and not the parameter, which has been moved from by then. The camera list is made here once, and
// cameras() hands out copies of it.
Engine::Engine(EngineSettings settings)
    : EngineErrors(kVideoErrorInternal),
      settings_(std::move(settings)),
      // The process clock held, not borrowed: an engine kept past a switch
      // of the process clock goes on reading the one it started with.
      clock_(settings_.clock ? settings_.clock : os::Clock::sharedPtr()) {
    cameras_ = listCameras(settings_.useV4l2, settings_.videoFiles);
}

Engine::~Engine() {
    // The capture thread uses the members of this object, so it must be joined before they are
    // destroyed. The trace file is closed last because the steps of terminate() may still write to
    // it.
    terminate();
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (traceFile_ != nullptr) {
        std::fclose(traceFile_);
    }
}

// A second call without terminate() between only replaces the voice engine; media time runs on
// from the first call. The pointer is borrowed and is used for time and lip sync until terminate()
// or another init() replaces it.
int Engine::init(GIPSVoiceEngine* voiceEngine) {
    std::lock_guard<std::mutex> lock(mutex_);
    voice_ = voiceEngine;
    if (!initialised_) {
        initialised_ = true;
        start_ = clock_->now();
        wallStartMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                           clock_->wallNow().time_since_epoch())
                           .count();
        drivenMs_ = 0;
    }
    return 0;
}

bool Engine::initialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

int Engine::terminate() {
    // The thread goes first, so that no capture loop is still feeding channels and renderers while
    // they are taken down.
    stopThread();
    running_ = false;
    setLocalRenderer(nullptr);
    // The numbers are copied out because deleteChannel() locks mutex_ itself and changes the map,
    // so it can neither be called under the lock nor during a walk over channels_.
    std::vector<int> numbers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : channels_) {
            numbers.push_back(entry.first);
        }
    }
    for (int n : numbers) {
        (void)deleteChannel(n);
    }
    (void)selectCamera(nullptr);
    {
        std::lock_guard<std::mutex> lock(processMutex_);
        cameraRecorder_.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = false;
    voice_ = nullptr;
    return 0;
}

int Engine::run() {
    if (!initialised()) {
        return kVideoErrorNotInitialised;
    }
    // The exchange lets just one of several simultaneous callers go on to start the thread; the
    // others are told the engine already runs.
    if (running_.exchange(true)) {
        return kVideoErrorAlreadyRunning;
    }
    if (settings_.ownThreads && !startThread()) {
        // Put back so that a later run() can try again instead of being refused as already
        // running.
        running_ = false;
        return kVideoErrorInternal;  // no thread could be made for the capture
    }
    trace(kTraceStateInfo, "engine running");
    return 0;
}

bool Engine::startThread() {
    if (captureThread_) {
        if (captureThread_->isCurrent()) {
            // Run again from inside its own loop: the loop goes on.
            stopping_ = false;
            return true;
        }
        // Stopped from inside its own loop, which has ended or is ending.
        captureThread_->join();
        captureThread_.reset();
    }
    // Cleared before the worker starts, since captureLoop() tests it first and would otherwise end
    // at once.
    stopping_ = false;
    auto worker = std::make_unique<os::PooledThread>();
    if (!worker->start([this] { captureLoop(); })) {
        return false;
    }
    // Kept only once it has started, so a held captureThread_ is one that can be joined.
    captureThread_ = std::move(worker);
    return true;
}

int Engine::stop() {
    if (!running_.exchange(false)) {
        return kVideoErrorNotRunning;
    }
    stopThread();
    trace(kTraceStateInfo, "engine stopped");
    return 0;
}

void Engine::stopThread() {
    {
        // The flag is set under waitMutex_ because waitUntilCapture() tests it under the same lock
        // just before it sleeps. Without the lock the notification could fall between that test
        // and the wait and be missed.
        std::lock_guard<std::mutex> lock(waitMutex_);
        stopping_ = true;
    }
    waitCv_.notify_all();
    // A callback on the capture thread may stop the engine, and a thread cannot join itself. The
    // object is then kept, and a later startThread() or stopThread() from another thread joins it.
    if (captureThread_ && !captureThread_->isCurrent()) {
        captureThread_->join();
        captureThread_.reset();
    }
}

int Engine::setRotation(int quarterTurns) {
    if (quarterTurns < 0 || quarterTurns > 3) {
        return kVideoErrorBadArgument;
    }
    rotation_ = quarterTurns;
    return 0;
}

int Engine::createChannel(int audioChannel, int& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) {
        return kVideoErrorNotInitialised;
    }
    // Only live channels count towards the limit, so deleting one makes room for another.
    if (static_cast<int>(channels_.size()) >= settings_.maxChannels) {
        return kVideoErrorTooManyChannels;
    }
    // Numbers only go up and are not reused, even after terminate(): with 0 and 1 made and 1
    // deleted, the next is 2. An old number therefore cannot reach a newer channel.
    channel = nextChannel_++;
    const uint32_t ssrc = randomSsrc();
    channels_[channel] =
        std::make_shared<Channel>(channel, audioChannel, ssrc, "video-" + std::to_string(ssrc));
    return 0;
}

int Engine::deleteChannel(int channel) {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(channel);
        if (it == channels_.end()) {
            return kVideoErrorNoChannel;
        }
        // This reference keeps the channel alive after it leaves the map. The rest runs with
        // mutex_ released, because setRemoteRenderer() below locks it again.
        ch = it->second;
        channels_.erase(it);
    }
    ch->stopSend();
    // No callback of the channel runs once it is gone.
    ch->transport.set(nullptr);
    ch->callback.set(nullptr);
    ch->renderFilter.set(nullptr);
    (void)setRemoteRenderer(channel, nullptr);
    return 0;
}

std::shared_ptr<Channel> Engine::channel(int channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) {
        setError(kVideoErrorNoChannel);
        return nullptr;
    }
    return it->second;
}

// Copies the pointers so that callers can loop over the channels without holding mutex_. A channel
// deleted during such a loop stays alive until the copy is dropped.
std::vector<std::shared_ptr<Channel>> Engine::channelList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Channel>> list;
    for (const auto& entry : channels_) {
        list.push_back(entry.second);
    }
    return list;
}

std::vector<CameraInfo> Engine::cameras() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_;
}

int Engine::selectCamera(const CameraInfo* camera) {
    std::unique_ptr<FrameSource> source;
    if (camera != nullptr) {
        std::string error;
        // Opened before any lock is taken, so a slow device does not hold up the picture path, and
        // a failed open leaves the camera in use as it was.
        source = openCamera(*camera, error);
        if (!source) {
            trace(kTraceError, error);
            return kVideoErrorCameraFailed;
        }
    }
    {
        std::lock_guard<std::mutex> lock(processMutex_);
        source_ = std::move(source);
        noPicture_ = false;
        latest_ = I420Frame();  // the pictures of the camera before are not this one's
    }
    std::lock_guard<std::mutex> lock(mutex_);
    haveCamera_ = camera != nullptr;
    camera_ = camera != nullptr ? *camera : CameraInfo();
    return 0;
}

std::string Engine::selectedCamera() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return haveCamera_ ? camera_.uniqueId : std::string();
}

int Engine::frameIntervalMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fps = haveCamera_ && camera_.frameRate > 0 ? camera_.frameRate : kDefaultFrameRate;
    // Whole milliseconds, rounded down: 15 pictures a second give 66 and 30 give 33. The lower
    // bound of 1 matters for rates above 1000, where the division gives 0.
    return std::max(1, 1000 / fps);
}

// Media time comes from the voice engine when there is one, so that sound and pictures share a
// time base. Otherwise it is the time counted by driveFrames() or the clock's time since init().
// It locks mutex_, so it must not be called with that lock held.
int64_t Engine::nowMs() const {
    GIPSVoiceEngine* voice = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        voice = voice_;
    }
    if (voice != nullptr) {
        return voice->impl().nowMs();
    }
    if (!settings_.ownThreads) {
        return drivenMs_;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count();
}

uint64_t Engine::ntpNow() const {
    GIPSVoiceEngine* voice = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        voice = voice_;
    }
    if (voice != nullptr) {
        return voice->impl().ntpNow();
    }
    // The wall clock is read only in init(), and media time is added to it. A wall clock set
    // forward or back during a call therefore does not make the NTP time jump.
    return ntpFromUnixMillis(wallStartMs_ + nowMs());
}

// --- the picture path

bool Engine::capturePicture(I420Frame& picture) {
    std::lock_guard<std::mutex> lock(processMutex_);
    if (!source_) {
        return false;
    }
    const bool ok = source_->read(picture);
    // True only on a change: a failed read while pictures were coming, or a good read after a
    // failure. The alarm is thus raised once when pictures stop and once when they return, not for
    // each failed read.
    if (ok == noPicture_) {
        noPicture_ = !ok;
        const bool none = noPicture_;
        callback_.invoke([none](GIPSVideoCallback& cb) { cb.NoPictureAlarm(none); });
    }
    return ok;
}

void Engine::captureLoop() {
    os::MonoTime next = clock_->now();
    while (!stopping_) {
        bool paced = false;
        {
            // A source that paces itself is read without waiting here, as its own read sets the
            // rhythm.
            std::lock_guard<std::mutex> lock(processMutex_);
            paced = source_ && source_->pacesItself();
        }
        if (!paced && !waitUntilCapture(next)) {
            break;
        }
        const auto started = clock_->now();
        // The schedule advances by whole intervals, so small delays do not add up: due at 1000 ms
        // and started at 1005, the next is due at 1066. After a long delay it restarts from now:
        // started at 1200, next is 1200 and not 1066, so missed pictures are not made up in a
        // burst.
        next = std::max(next + std::chrono::milliseconds(frameIntervalMs()), started);
        I420Frame picture;
        if (capturePicture(picture)) {
            processPicture(picture);
            // Taking longer than the picture interval to process a picture
            // means encoding cannot keep up with the camera.
            if (clock_->now() - started > std::chrono::milliseconds(frameIntervalMs())) {
                callback_.invoke([](GIPSVideoCallback& cb) { cb.PerformanceAlarm(1); });
            }
        }
        tickChannels();
    }
}

bool Engine::waitUntilCapture(os::MonoTime next) {
    while (!stopping_) {
        for (const auto& ch : channelList()) {
            renderWaiting(*ch);
        }
        const auto now = clock_->now();
        if (now >= next) {
            return true;
        }
        auto wake = next;
        // The due time is in media time, which may be the voice engine's, while the wait uses
        // clock_. Only the difference carries over: a picture due in 15 ms wakes the loop after 15
        // ms even if the next capture is 40 ms away. At least 1 ms is waited, so an overdue
        // picture cannot make the loop spin.
        if (const auto due = nextPictureDue()) {
            const int64_t waitMs = std::max<int64_t>(1, *due - nowMs());
            wake = std::min(wake, now + std::chrono::milliseconds(waitMs));
        }
        std::unique_lock<std::mutex> lock(waitMutex_);
        // deliver() may have queued a picture since the due time was looked up. The flag then
        // skips the sleep, and the loop goes round to work out a new wake time.
        if (!stopping_ && !pictureWaiting_) {
            clock_->waitUntil(lock, waitCv_, wake);
        }
        pictureWaiting_ = false;
    }
    return false;
}

void Engine::driveFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        I420Frame picture;
        if (running_ && capturePicture(picture)) {
            processPicture(picture);
        }
        // Time moves on even when the engine is not running or the camera gives nothing. The
        // picture is stamped before the step and the channels tick after it; at 66 ms a picture,
        // three frames add 198 ms.
        drivenMs_ += frameIntervalMs();
        tickChannels();
    }
}

// Taken by value because processPicture() may stamp the picture and the capture filter is given
// its pixels. The engine need not be running.
int Engine::incomingPicture(I420Frame picture) {
    if (picture.empty()) {
        return kVideoErrorBadArgument;
    }
    processPicture(picture);
    return 0;
}

int Engine::cameraSnapshot(I420Frame& picture) {
    std::lock_guard<std::mutex> lock(processMutex_);
    if (latest_.empty()) {
        return kVideoErrorNoCamera;
    }
    picture = latest_;
    return 0;
}

void Engine::alarms(const I420Frame& picture) {
    const int64_t now = nowMs();
    ++framesThisSecond_;
    if (now >= nextRateMs_) {
        // The first picture only opens the counting period and is not counted. With pictures every
        // 66 ms, the first report comes 1056 ms later and says 16.
        if (nextRateMs_ != 0) {
            const int fps = framesThisSecond_;
            callback_.invoke([fps](GIPSVideoCallback& cb) { cb.LocalFrameRate(fps); });
        }
        framesThisSecond_ = 0;
        nextRateMs_ = now + 1000;
    }
    const int luma = meanLuma(picture);
    if (brightnessAlarm_) {
        // A mean of 39 is dark (1), 40 to 220 is normal (0) and 221 is bright (2). Only a change
        // of level is reported.
        const int level = luma < kDarkLuma ? 1 : luma > kBrightLuma ? 2 : 0;
        if (level != brightness_) {
            brightness_ = level;
            callback_.invoke([level](GIPSVideoCallback& cb) { cb.BrightnessAlarm(level); });
        }
    }
    // Motion: the mean difference of sampled luma from the last picture.
    std::vector<uint8_t> luma16;
    for (int row = 0; row < picture.height(); row += 16) {
        const uint8_t* line = picture.y() + ptrdiff_t(row) * picture.stride(0);
        for (int x = 0; x < picture.width(); x += 16) {
            luma16.push_back(line[x]);
        }
    }
    // Pictures with different numbers of samples cannot be compared, so the first picture, or one
    // after a change of size, gives no update and only becomes the new reference.
    if (luma16.size() == previousLuma_.size() && !luma16.empty()) {
        uint64_t diff = 0;
        for (size_t i = 0; i < luma16.size(); ++i) {
            diff += static_cast<uint64_t>(std::abs(int(luma16[i]) - int(previousLuma_[i])));
        }
        // Multiplying before dividing keeps quarter steps of the mean difference. A mean
        // difference of 10 gives 40, and from 64 upwards the result stays at 255.
        const auto motion =
            static_cast<unsigned char>(std::min<uint64_t>(255, diff * 4 / luma16.size()));
        callback_.invoke([motion](GIPSVideoCallback& cb) { cb.MotionUpdate(motion); });
    }
    previousLuma_ = std::move(luma16);
}

void Engine::processPicture(I420Frame& input) {
    // Held through the filter, renderer and channel callbacks below, so these must not call
    // anything that locks it again, such as selectCamera() or cameraSnapshot(). nowMs() and
    // channelList() take mutex_ inside it; taking the two in the opposite order elsewhere could
    // deadlock.
    std::lock_guard<std::mutex> lock(processMutex_);
    I420Frame rotated;
    I420Frame* picture = &input;
    if (const int turns = rotation_; turns != 0) {
        rotatePicture(input, turns, rotated);
        picture = &rotated;
    }
    if (picture->timestamp == 0) {
        // Timestamps count at 90 kHz, so 1000 ms becomes 90000. The cast lets the value wrap after
        // about 13 hours, as 32-bit RTP timestamps do.
        picture->timestamp = static_cast<uint32_t>(nowMs() * 90);
    }
    alarms(*picture);
    // Stored before the filter runs, so a snapshot shows the rotated but unfiltered picture, even
    // one the filter drops.
    latest_ = *picture;
    bool dropped = false;
    captureFilter_.invoke([&](GIPSEffectFilter& filter) {
        dropped = filter.Transform(static_cast<int>(picture->bytes().size()), picture->y(),
                                   picture->timestamp) == -1;
    });
    if (dropped) {
        return;
    }
    localRenderer_.invoke([&](Renderer& renderer) {
        if (mirror_) {
            // Only the local view is mirrored. The copy keeps the recording and the channels on
            // the unmirrored picture.
            I420Frame mirrored = *picture;
            mirrorPicture(mirrored);
            renderer.render(mirrored);
        } else {
            renderer.render(*picture);
        }
        ++localRendered_;
    });
    if (cameraRecorder_) {
        (void)cameraRecorder_->add(*picture);
    }
    for (const auto& ch : channelList()) {
        ch->countCaptured();
        ChannelOutput out;
        ch->sendPicture(*picture, out);
        deliver(*ch, out);
    }
}

void Engine::tickChannels() {
    // Time is read once, so that all channels tick at the same instant.
    const int64_t now = nowMs();
    const uint64_t ntp = ntpNow();
    for (const auto& ch : channelList()) {
        ChannelOutput out;
        ch->tick(now, ntp, out);
        deliver(*ch, out);
        renderWaiting(*ch);
    }
}

// --- lip sync

bool Engine::syncing() const {
    // Pictures wait only while a thread (or the driving owner) shows them.
    return running_ || !settings_.ownThreads;
}

// Falls back to now, which means show at once, whenever a piece is missing: no paired voice
// channel, no voice engine, no playout position yet or no sender time for the picture.
int64_t Engine::pictureDueMs(const Channel& channel, const I420Frame& picture, int64_t now) const {
    if (channel.audioChannel() < 0 || !syncing()) {
        return now;
    }
    GIPSVoiceEngine* voice = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        voice = voice_;
    }
    if (voice == nullptr) {
        return now;
    }
    const auto audio = voice->impl().playoutPosition(channel.audioChannel());
    const auto sender = channel.pictureSenderMs(picture.timestamp);
    if (!audio || !sender) {
        return now;
    }
    return syncedRenderMs(*audio, *sender, now);
}

std::optional<int64_t> Engine::nextPictureDue() const {
    std::optional<int64_t> first;
    for (const auto& ch : channelList()) {
        const auto due = ch->waitingPictures.nextDue();
        if (due && (!first || *due < *first)) {
            first = due;
        }
    }
    return first;
}

void Engine::renderWaiting(Channel& channel) {
    if (channel.waitingPictures.size() == 0) {
        return;
    }
    // Pictures due within the tolerance count as due. When nothing is syncing, the limit is the
    // largest possible time, so the whole queue is emptied and nothing is left stranded after a
    // stop.
    const int64_t until =
        syncing() ? nowMs() + SyncSettings::kToleranceMs : std::numeric_limits<int64_t>::max();
    // Taken and shown under one lock, so that pictures keep their order
    // when two threads show them.
    std::lock_guard<std::mutex> rendering(channel.renderMutex);
    render(channel, channel.waitingPictures.takeDue(until));
}

void Engine::deliver(Channel& channel, ChannelOutput& out) {
    const int id = channel.id();
    for (const OutgoingPacket& packet : out.packets) {
        channel.transport.invoke([&](GIPS_transport& t) {
            const int length = static_cast<int>(packet.data.size());
            if (packet.rtcp) {
                (void)t.SendRTCPPacket(id, packet.data.data(), length);
            } else {
                (void)t.SendPacket(id, packet.data.data(), length);
            }
        });
    }
    if (!out.pictures.empty()) {
        const int64_t now = nowMs();
        bool waiting = false;
        for (I420Frame& picture : out.pictures) {
            const int64_t due = pictureDueMs(channel, picture, now);
            // Pictures within the tolerance are shown by renderWaiting() just below. Only a later
            // one needs the capture thread to wake for it.
            waiting = waiting || due > now + SyncSettings::kToleranceMs;
            channel.waitingPictures.add(due, std::move(picture));
        }
        out.pictures.clear();
        renderWaiting(channel);
        if (waiting) {
            {
                // The flag is set under waitMutex_ so that the capture thread either sees it
                // before sleeping or is woken by the notification.
                std::lock_guard<std::mutex> lock(waitMutex_);
                pictureWaiting_ = true;
            }
            waitCv_.notify_all();
        }
    }
    for (const auto& event : out.events) {
        channel.callback.invoke([&](GIPSVideoChannelCallback& cb) { event(cb); });
    }
}

// A picture the filter drops is neither shown nor recorded, but its storage still goes back for
// reuse.
void Engine::render(Channel& channel, std::vector<I420Frame> pictures) {
    for (I420Frame& picture : pictures) {
        bool dropped = false;
        channel.renderFilter.invoke([&](GIPSEffectFilter& filter) {
            dropped = filter.Transform(static_cast<int>(picture.bytes().size()), picture.y(),
                                       picture.timestamp) == -1;
        });
        if (!dropped) {
            if (channel.renderer.invoke([&](Renderer& r) { r.render(picture); })) {
                channel.countRendered();
            }
            std::lock_guard<std::mutex> lock(channel.recordMutex);
            if (channel.recorder) {
                (void)channel.recorder->add(picture);
            }
        }
        // Done with: the next decoded picture is written into its storage.
        channel.shownPictures.give(std::move(picture));
    }
}

int Engine::receivedRtp(int channel, const uint8_t* data, size_t length) {
    // The shared pointer keeps the channel alive until delivery ends, even if another thread
    // deletes it meanwhile.
    auto ch = this->channel(channel);
    if (!ch) {
        return kVideoErrorNoChannel;
    }
    ChannelOutput out;
    if (!ch->receivedRtp(data, length, nowMs(), out)) {
        return kVideoErrorBadArgument;
    }
    deliver(*ch, out);
    return 0;
}

int Engine::receivedRtcp(int channel, const uint8_t* data, size_t length) {
    auto ch = this->channel(channel);
    if (!ch) {
        return kVideoErrorNoChannel;
    }
    ChannelOutput out;
    if (!ch->receivedRtcp(data, length, nowMs(), ntpNow(), out)) {
        return kVideoErrorBadArgument;
    }
    deliver(*ch, out);
    return 0;
}

// --- renderers and recordings

void Engine::setLocalRenderer(std::unique_ptr<Renderer> renderer) {
    std::lock_guard<std::mutex> lock(registrationMutex_);
    // The slot is switched before the assignment destroys the old renderer, so it does not point
    // at a deleted object.
    localRenderer_.set(renderer.get());
    localRendererObject_ = std::move(renderer);
}

int Engine::setRemoteRenderer(int channel, std::unique_ptr<Renderer> renderer) {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(channel);
        if (it != channels_.end()) {
            ch = it->second;
        }
    }
    std::lock_guard<std::mutex> lock(registrationMutex_);
    if (ch) {
        ch->renderer.set(renderer.get());
    } else if (renderer) {
        return kVideoErrorNoChannel;
    }
    if (renderer) {
        remoteRendererObjects_[channel] = std::move(renderer);
    } else {
        remoteRendererObjects_.erase(channel);
    }
    return 0;
}

namespace {

int openRecorder(const std::string& path, const GIPSVideo_CodecInst* record, bool overwrite,
                 std::unique_ptr<Recorder>& out, std::string& error) {
    const VideoCodecInfo* codec = nullptr;
    VideoEncoderSettings settings;
    if (record != nullptr) {
        // The name may fill its whole array without a terminating zero, so its length is bounded
        // by the array size.
        codec = findVideoCodec(
            std::string_view(record->plname, strnlen(record->plname, sizeof record->plname)));
        settings.width = record->width;
        settings.height = record->height;
        settings.frameRate = record->frameRate;
        settings.bitRateKbps = record->bitRate;
    } else if (!videoCodecs().empty()) {
        // With no codec given, the first in the list is used with default encoder settings.
        codec = &videoCodecs().front();
    }
    if (codec == nullptr) {
        return kVideoErrorNoCodec;
    }
    out = Recorder::open(path, *codec, settings, overwrite, error);
    return out ? 0 : kVideoErrorFile;
}

}  // namespace

int Engine::startRecording(int channel, const std::string& path, const GIPSVideo_CodecInst* codec,
                           bool overwrite) {
    auto ch = this->channel(channel);
    if (!ch) {
        return kVideoErrorNoChannel;
    }
    std::unique_ptr<Recorder> recorder;
    std::string error;
    // The file is opened before recordMutex is taken, so rendering does not wait for the disk. If
    // it cannot be opened, a recording already under way carries on; otherwise the new one
    // replaces it.
    if (const int result = openRecorder(path, codec, overwrite, recorder, error); result != 0) {
        trace(kTraceError, error);
        return result;
    }
    std::lock_guard<std::mutex> lock(ch->recordMutex);
    ch->recorder = std::move(recorder);
    return 0;
}

int Engine::stopRecording(int channel) {
    auto ch = this->channel(channel);
    if (!ch) {
        return kVideoErrorNoChannel;
    }
    std::lock_guard<std::mutex> lock(ch->recordMutex);
    ch->recorder.reset();
    return 0;
}

int Engine::startRecordingCamera(const std::string& path, const GIPSVideo_CodecInst* codec,
                                 bool overwrite) {
    std::unique_ptr<Recorder> recorder;
    std::string error;
    if (const int result = openRecorder(path, codec, overwrite, recorder, error); result != 0) {
        trace(kTraceError, error);
        return result;
    }
    std::lock_guard<std::mutex> lock(processMutex_);
    cameraRecorder_ = std::move(recorder);
    return 0;
}

int Engine::stopRecordingCamera() {
    std::lock_guard<std::mutex> lock(processMutex_);
    cameraRecorder_.reset();
    return 0;
}

// --- trace

int Engine::setTraceFile(const char* path) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    // The old file is closed first, so a failed open leaves no trace file at all. New text is
    // appended to what the file already holds.
    if (traceFile_ != nullptr) {
        std::fclose(traceFile_);
        traceFile_ = nullptr;
    }
    if (path == nullptr) {
        return 0;
    }
    traceFile_ = std::fopen(path, "a");
    return traceFile_ != nullptr ? 0 : kVideoErrorFile;
}

void Engine::trace(unsigned level, const std::string& text) {
    // The filter covers both the file and the callback. By default it holds warnings (2) and
    // errors (4), so state messages (1) are dropped: 1 & 6 is 0.
    if ((level & traceFilter_) == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(traceMutex_);
        if (traceFile_ != nullptr) {
            std::fprintf(traceFile_, "%s\n", text.c_str());
            std::fflush(traceFile_);
        }
    }
    // Called after traceMutex_ is released, so the callback may itself change the trace file.
    traceCallback_.invoke([&](GIPSTraceCallback& cb) {
        cb.Print(static_cast<int>(level), text.c_str(), static_cast<int>(text.size()));
    });
}

}  // namespace media::video

/*
 * Moves voice in 10 ms frames between the sound devices and a set of numbered channels. With own
 * threads, a capture loop queues microphone frames, a send loop takes them through the channels
 * and runs the timers, and a playout loop mixes and writes the output; without them, driveFrames
 * does the same steps in turn on the caller's thread. Control calls that open devices or start
 * threads are serialised by controlMutex_, taken before mutex_. Threads are stopped before the
 * devices they use are closed, and each frame works on a snapshot of the channel list, so channels
 * may come and go while it runs.
 */
#include "platform/media/Engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/media/Sample.h"
#include "platform/media/VoiceEngineErrors.h"

namespace media {

namespace {

// One frame as a clock duration, the step by which the loops move their deadlines.
constexpr auto kFrame = std::chrono::milliseconds(kFrameMs);
// Frames the capture thread may queue ahead of the send thread.
constexpr size_t kMaxQueuedFrames = 50;

// Moves on a figure that one thread alone writes (others read it): no
// locked instruction for it.
template <class T>
void moveOn(std::atomic<T>& figure, T by) {
    // A separate load and store lose no count because no other thread writes the figure in
    // between; with two writers, one of two simultaneous steps could vanish. The release store
    // lets a reader that acquires the new figure also see what the writer did before it.
    figure.store(figure.load(std::memory_order_relaxed) + by, std::memory_order_release);
}

}  // namespace

// The later initialisers read settings_, not the moved-from parameter. This works because members
// are initialised in declaration order and settings_ is declared before the clock and the device
// names.
Engine::Engine(EngineSettings settings)
    : EngineErrors(kVeInternal),
      settings_(std::move(settings)),
      clock_(settings_.clock ? settings_.clock : os::Clock::sharedPtr()),
      captureName_(settings_.captureDevice),
      playoutName_(settings_.playoutDevice),
      played_(kMaxQueuedFrames),
      captured_(kMaxQueuedFrames) {}

// Ends the threads and devices first, so that no loop can still write to the trace file when it is
// closed. After an explicit terminate the call returns at once.
Engine::~Engine() {
    terminate();
    if (traceFile_ != nullptr) {
        std::fclose(traceFile_);
    }
}

// Returns the count left by this very decrement, so of several callers dropping at once just one
// sees zero.
int Engine::dropReference() {
    return --references_;
}

// --- base

int Engine::init(bool externalAudio) {
    // Held to the end, so no second init, terminate or device change can come between the check of
    // initialised_ and the setting of it, although mutex_ is released in between.
    std::lock_guard<std::mutex> control(controlMutex_);
    if (externalAudio) {
        return kVeNotSupported;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (initialised_) {
            return kVeAlreadyInitialised;
        }
    }
    if (!openDevices()) {
        return kVeDeviceFailed;
    }
    // Media time zero and the wall-clock time that belongs to it are read together, before a
    // thread can ask for the time; ntpAt later adds media time to wallStartMs_. A new init after
    // terminate starts again from zero.
    start_ = clock_->now();
    wallStartMs_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wallNow().time_since_epoch())
            .count();
    drivenMs_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        initialised_ = true;
    }
    if (settings_.ownThreads && !startThreads()) {
        // No thread could be made: the engine stays uninitialised.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            initialised_ = false;
        }
        closeDevices();
        return kVeInternal;
    }
    trace(1, "engine initialised");
    return 0;
}

// Returns 0 for an engine that is not initialised, so repeated calls do no harm. The flag is
// cleared first: createChannel then refuses, and the map taken out below holds all the channels
// there are.
int Engine::terminate() {
    std::lock_guard<std::mutex> control(controlMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialised_) {
            return 0;
        }
        initialised_ = false;
    }
    stopThreads();
    closeDevices();
    std::map<int, std::shared_ptr<Channel>> channels;
    {
        // Takes the channels out under the lock and stops them after it is released, so that a
        // channel or its transport is not called with mutex_ held.
        std::lock_guard<std::mutex> lock(mutex_);
        channels.swap(channels_);
        listChanged();
    }
    for (auto& [id, ch] : channels) {
        ch->stopSend();
        ch->setTransport(nullptr);
    }
    return 0;
}

bool Engine::initialised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialised_;
}

// Removal needs the pointer that is registered, and setting the same observer twice succeeds;
// another one is refused until the first is removed.
int Engine::setObserver(GIPSVoiceEngineObserver* observer, bool remove) {
    std::lock_guard<std::recursive_mutex> lock(observerMutex_);
    if (remove) {
        if (observer_ != observer) {
            return kVeInvalidArgument;
        }
        observer_ = nullptr;
        return 0;
    }
    if (observer_ != nullptr && observer_ != observer) {
        return kVeObserverAlreadySet;
    }
    observer_ = observer;
    return 0;
}

void Engine::notifyObserver(int error, int channel) {
    trace(2, "error " + std::to_string(error) + " on channel " + std::to_string(channel));
    // Held through the callback, so a removal on another thread waits for a callback in progress.
    // The mutex is recursive so that the observer may itself call setObserver from within the
    // callback.
    std::lock_guard<std::recursive_mutex> lock(observerMutex_);
    if (observer_ == nullptr) {
        return;
    }
    try {
        observer_->CallbackOnError(error, channel);
    } catch (...) {
        // The observer's own failure stays with it.
    }
}

// Gives out the lowest free number from 0 to maxChannels - 1: with 0, 1 and 2 in use and 1
// deleted, the next channel is 1 again.
int Engine::createChannel(int& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) {
        return kVeNotInitialised;
    }
    for (int id = 0; id < settings_.maxChannels; ++id) {
        if (channels_.count(id) == 0) {
            channels_[id] = std::make_shared<Channel>(id, settings_.channel);
            listChanged();
            channel = id;
            return 0;
        }
    }
    return kVeTooManyChannels;
}

// The channel leaves the map before it is stopped, so new lookups and new frames no longer find
// it. A frame already running keeps it alive through its own list.
int Engine::deleteChannel(int channel) {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(channel);
        if (it == channels_.end()) {
            return initialised_ ? kVeChannelNotValid : kVeNotInitialised;
        }
        ch = it->second;
        channels_.erase(it);
        listChanged();
    }
    ch->stopSend();
    // Waits for a send in progress: the transport is not called afterwards.
    ch->setTransport(nullptr);
    return 0;
}

// The shared pointer returned keeps the channel usable even if deleteChannel takes it out of the
// map meanwhile.
std::shared_ptr<Channel> Engine::channel(int channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) {
        setError(initialised_ ? kVeChannelNotValid : kVeNotInitialised);
        return nullptr;
    }
    return it->second;
}

// Looks the channel up itself instead of through channel(), which would set the last error for a
// missing one.
std::optional<PlayoutPosition> Engine::playoutPosition(int ch) const {
    std::shared_ptr<Channel> c;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(ch);
        if (it == channels_.end()) {
            return std::nullopt;
        }
        c = it->second;
    }
    return c->playoutPosition();
}

// Builds a new list and swaps the pointer rather than editing the old one, since a frame may be
// walking the old list without a lock. Needs mutex_ held, and must follow each insertion into or
// removal from channels_.
void Engine::listChanged() {
    auto list = std::make_shared<ChannelList>();
    list->reserve(channels_.size());
    for (const auto& [id, ch] : channels_) {
        list->push_back(ch);
    }
    list_ = std::move(list);
}

std::shared_ptr<const Engine::ChannelList> Engine::channelList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
}

// Declares c in the calling method and returns the last error from that method when the channel is
// missing. It expands to more than one statement, so it cannot be the body of an if without
// braces.
#define ZELVO_WITH_CHANNEL(ch, c) \
    auto c = channel(ch);         \
    if (!c) {                     \
        return lastError();       \
    }

int Engine::startListen(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    c->setListening(true, nowMs());
    return 0;
}

int Engine::stopListen(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    c->setListening(false, nowMs());
    return 0;
}

int Engine::startPlayout(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    c->setPlaying(true);
    return 0;
}

int Engine::stopPlayout(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    c->setPlaying(false);
    return 0;
}

int Engine::startSend(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    return c->startSend();
}

int Engine::stopSend(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    c->stopSend();
    return 0;
}

int Engine::setPacketTimeout(int ch, bool enable, int seconds) {
    ZELVO_WITH_CHANNEL(ch, c)
    return c->setPacketTimeout(enable, seconds, nowMs());
}

// The conversion waits in pendingConverter_ until startRtpToFile gives it to a channel; a second
// call before that replaces the one waiting.
int Engine::initRtpToFile(OutStream* out, const GIPS_CodecInst* codec) {
    int error = 0;
    auto converter = RtpFileConverter::make(out, codec, error);
    if (!converter) {
        return error;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) {
        return kVeNotInitialised;
    }
    pendingConverter_ = std::move(converter);
    return 0;
}

// The channel is looked up first, so a wrong number leaves the pending conversion in place for
// another try. Taking it empties pendingConverter_, so one init serves one channel.
int Engine::startRtpToFile(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    std::unique_ptr<RtpFileConverter> converter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        converter = std::move(pendingConverter_);
    }
    if (!converter) {
        // Starting again on a channel that already converts succeeds and changes nothing; with
        // neither a pending nor a running conversion there is nothing to start.
        return c->hasConverter() ? 0 : int(kVeNotSupported);
    }
    c->setConverter(std::move(converter));
    return 0;
}

int Engine::stopRtpToFile(int ch) {
    ZELVO_WITH_CHANNEL(ch, c)
    if (!c->hasConverter()) {
        return kVeNotSupported;
    }
    c->setConverter(nullptr);
    return 0;
}

int Engine::convertRtpToFile(int ch, const uint8_t* data, size_t length) {
    ZELVO_WITH_CHANNEL(ch, c)
    return c->convertRtp(data, length);
}

#undef ZELVO_WITH_CHANNEL

// --- devices

bool Engine::openDevices() {
    // Works on local pointers and hands them to the members once both devices run, so a failure
    // leaves capture_ and playout_ as they were and is not counted as an opening.
    auto capture = makeCaptureDevice(captureName_);
    auto playout = makePlayoutDevice(playoutName_);
    if (!capture || !playout || !capture->start()) {
        return false;
    }
    if (!playout->start()) {
        capture->stop();
        return false;
    }
    capture_ = std::move(capture);
    playout_ = std::move(playout);
    ++deviceOpenings_;
    return true;
}

// The loops use these pointers without a lock, so the threads must have ended before this is
// called. Devices that are not open are skipped.
void Engine::closeDevices() {
    if (capture_) {
        capture_->stop();
    }
    if (playout_) {
        playout_->stop();
    }
    capture_.reset();
    playout_.reset();
}

int Engine::setSoundDevices(const std::string& capture, const std::string& playout) {
    // Makes both devices just to test the names and drops them at once, so an unknown name is
    // refused before the running devices are touched.
    if (!makeCaptureDevice(capture) || !makePlayoutDevice(playout)) {
        return kVeInvalidArgument;
    }
    std::lock_guard<std::mutex> control(controlMutex_);
    if (capture == captureName_ && playout == playoutName_ && capture_ && playout_) {
        // The devices named are the open ones: nothing to change. Opening
        // them again is what resetSoundDevices is for.
        return 0;
    }
    return reopenDevices(capture, playout);
}

void Engine::soundDevices(std::string& capture, std::string& playout) {
    std::lock_guard<std::mutex> control(controlMutex_);
    capture = captureName_;
    playout = playoutName_;
}

int Engine::resetSoundDevices() {
    std::lock_guard<std::mutex> control(controlMutex_);
    return reopenDevices(captureName_, playoutName_);
}

// An engine that is not initialised just records the names for init. Otherwise the order is
// threads stopped, devices closed, new ones opened, threads started.
int Engine::reopenDevices(const std::string& capture, const std::string& playout) {
    const std::string oldCapture = captureName_;
    const std::string oldPlayout = playoutName_;
    captureName_ = capture;
    playoutName_ = playout;
    if (!initialised()) {
        return 0;
    }
    stopThreads();
    closeDevices();
    int result = 0;
    if (!openDevices()) {
        // The call reports failure even when the previous devices open again, since the requested
        // ones are not in use. The observer hears of it when the previous ones fail too and the
        // engine is left without devices.
        result = kVeDeviceFailed;
        captureName_ = oldCapture;
        playoutName_ = oldPlayout;
        if (!openDevices()) {
            notifyObserver(kVeDeviceFailed, -1);
        }
    }
    if (settings_.ownThreads && capture_ && !startThreads()) {
        notifyObserver(kVeInternal, -1);
        result = kVeInternal;
    }
    return result;
}

// Accepts events 0 to 15, lengths of 10 to 5000 ms and attenuations of 0 to 36 dB. A new tone
// replaces one that is still held.
int Engine::playDtmfTone(int event, int lengthMs, int attenuationDb) {
    if (event < 0 || event > 15 || lengthMs < 10 || lengthMs > 5000 || attenuationDb < 0 ||
        attenuationDb > 36) {
        return kVeInvalidArgument;
    }
    if (!initialised()) {
        return kVeNotInitialised;
    }
    std::lock_guard<std::mutex> lock(toneMutex_);
    localTone_ = std::make_unique<DtmfTone>(event, kEngineRate, lengthMs, attenuationDb);
    // Set after the tone is in place, so the flag does not announce a tone that is yet to be made.
    haveLocalTone_ = true;
    return 0;
}

// --- voice quality

int Engine::setProcessing(const Processing& p) {
    // Checked before anything is stored, so a mode out of range leaves the current settings in
    // force.
    if (const int error = VoiceProcessing::check(p)) {
        return error;
    }
    std::lock_guard<std::mutex> lock(processingMutex_);
    processing_ = p;
    // The chain itself belongs to the send thread; this flag tells applyProcessing to take the new
    // settings at its next frame.
    processingChanged_ = true;
    keepPlayed_ = p.ec;
    return 0;
}

Engine::Processing Engine::processing() const {
    std::lock_guard<std::mutex> lock(processingMutex_);
    return processing_;
}

// Runs one microphone frame through the voice chain in place: settings taken over if changed, then
// the played frames fed to the canceller, then the capture processed.
void Engine::applyProcessing(int16_t* frame) {
    // Read before it is cleared: no locked instruction while nothing changed.
    if (processingChanged_ && processingChanged_.exchange(false)) {
        std::lock_guard<std::mutex> lock(processingMutex_);
        // The chain is made when a setting first needs it and kept from then on; later changes,
        // including switching all off, just configure it.
        if (!voice_ && (processing_.agc || processing_.ns || processing_.ec)) {
            voice_ = std::make_unique<VoiceProcessing>();
        }
        if (voice_) {
            voice_->configure(processing_);
        }
    }
    if (!voice_ || !voice_->active()) {
        // Nothing learns from the frames played: dropped where they wait.
        if (playedWaiting_ && playedWaiting_.exchange(false)) {
            std::lock_guard<std::mutex> playedLock(playedMutex_);
            played_.clear();
        }
        return;
    }
    // The far end's frames one at a time, the lock not held while the
    // canceller learns from them.
    for (;;) {
        int16_t far[kFrameSamples];
        {
            std::lock_guard<std::mutex> playedLock(playedMutex_);
            if (!played_.pop(far)) {
                break;
            }
        }
        voice_->analyseRender(far);
    }
    // The volume is written back only if the chain changed it, so that a setMicVolume from another
    // thread during the frame is not overwritten with the old figure for no reason.
    const unsigned before = micVolume_;
    unsigned volume = before;
    voice_->processCapture(frame, 0, volume);
    if (volume != before) {
        // The analog gain control moved the microphone volume.
        micVolume_ = volume;
    }
}

// Called for frames played; does nothing while echo control is off, which spares the playout
// thread the mixdown and the lock.
void Engine::keepPlayed(const int16_t* stereo) {
    if (!keepPlayed_) {
        return;
    }
    int16_t mono[kFrameSamples];
    for (size_t i = 0; i < kFrameSamples; ++i) {
        // The sum is formed in int because two samples can exceed 16 bits: 30000 and 20000 add to
        // 50000, and the half, 25000, fits again.
        mono[i] = static_cast<int16_t>((int(stereo[2 * i]) + stereo[2 * i + 1]) / 2);
    }
    std::lock_guard<std::mutex> lock(playedMutex_);
    // A send thread that fell behind learns from the latest frames only.
    played_.push(mono);
    playedWaiting_ = true;
}

// --- trace

int Engine::setTraceFile(const char* path) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (traceFile_ != nullptr) {
        std::fclose(traceFile_);
        traceFile_ = nullptr;
    }
    if (path == nullptr || *path == '\0') {
        return 0;
    }
    traceFile_ = std::fopen(path, "a");
    return traceFile_ != nullptr ? 0 : kVeFileFailed;
}

void Engine::setTraceCallback(GIPSTraceCallback* callback) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traceCallback_ = callback;
}

void Engine::trace(int level, const std::string& text) {
    // Each level has one bit of the filter: a filter of 5 (binary 101) passes levels 0 and 2 and
    // drops level 1.
    if ((traceFilter_ & (1u << level)) == 0) {
        return;
    }
    // Held while writing and during Print, so lines from several threads do not mix and
    // setTraceCallback returns after any call in progress on the old callback.
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (traceFile_ != nullptr) {
        std::fprintf(traceFile_, "%lld %d %s\n", static_cast<long long>(nowMs()), level,
                     text.c_str());
        std::fflush(traceFile_);
    }
    if (traceCallback_ != nullptr) {
        traceCallback_->Print(level, text.c_str(), static_cast<int>(text.size()));
    }
}

// --- time

int64_t Engine::nowMs() const {
    if (!settings_.ownThreads) {
        return drivenMs_;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count();
}

uint64_t Engine::ntpNow() const {
    return ntpAt(nowMs());
}

// Media time plus the wall time taken at init: a step of the system's wall clock afterwards does
// not show in the result.
uint64_t Engine::ntpAt(int64_t nowMs) const {
    return ntpFromUnixMillis(wallStartMs_ + nowMs);
}

// --- driving (EngineFrames.cpp: the frame itself)

void Engine::driveFrames(int frames) {
    // Held for the whole run of frames, so the devices cannot be swapped or closed under the loop.
    std::lock_guard<std::mutex> control(controlMutex_);
    if (settings_.ownThreads || !initialised()) {
        return;
    }
    int16_t mic[kFrameSamples];
    int16_t out[2 * kFrameSamples];
    for (int i = 0; i < frames; ++i) {
        // Time moves before the work, so the first frame after init is handled at 10 ms, not 0.
        moveOn<int64_t>(drivenMs_, kFrameMs);
        const int64_t now = drivenMs_;
        if (!capture_->read(mic)) {
            // A failed read becomes silence, so sending, timers and playout still keep their pace.
            std::fill(mic, mic + kFrameSamples, int16_t(0));
        }
        // One list for the whole frame.
        const auto list = channelList();
        sendFrame(mic, now, *list);
        moveOn<uint64_t>(framesSent_, 1);
        runTimers(now, *list);
        playFrame(now, out, *list);
        if (!playout_->write(out)) {
            notifyObserver(kVeDeviceFailed, -1);
        }
        moveOn<uint64_t>(framesPlayed_, 1);
    }
}

// --- threads

bool Engine::waitUntil(os::MonoTime deadline) {
    // stopThreads sets stopping_ under this same mutex, so the stop cannot slip in between the
    // test and the wait. The loop tests again after a wake-up that came before the deadline.
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (!stopping_ && clock_->now() < deadline) {
        clock_->waitUntil(lock, waitCv_, deadline);
    }
    return !stopping_;
}

// Both the flag and the common start time must be set before a worker runs: the loops end at once
// on a set stopping_ and count their deadlines from threadsStart_.
bool Engine::startThreads() {
    stopping_ = false;
    threadsStart_ = clock_->now();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Frames left from an earlier run are stale by now and would add delay to what is sent.
        captured_.clear();
    }
    using Loop = void (Engine::*)();
    constexpr std::array<Loop, 3> loops{&Engine::captureLoop, &Engine::sendLoop,
                                        &Engine::playoutLoop};
    for (size_t i = 0; i < loops.size(); ++i) {
        auto worker = std::make_unique<os::PooledThread>();
        if (!worker->start([this, loop = loops[i]] { (this->*loop)(); })) {
            stopThreads();  // the ones started stop again
            return false;
        }
        threads_[i] = std::move(worker);
    }
    return true;
}

// Flag first, then the wake-ups, then the devices, then the joins. Workers that were not started
// are skipped, so this also cleans up after a partial start.
void Engine::stopThreads() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        stopping_ = true;
    }
    waitCv_.notify_all();
    { std::lock_guard<std::mutex> lock(queueMutex_); }
    // Taking and releasing queueMutex_ just before matters: a send thread that had tested
    // stopping_ but was not yet waiting has by then begun its wait, so the notification reaches
    // it.
    queueCv_.notify_all();
    if (capture_) {
        capture_->stop();
    }
    if (playout_) {
        playout_->stop();
    }
    // After the joins no loop touches the devices or the channels, and the caller may close them.
    for (std::unique_ptr<os::PooledThread>& worker : threads_) {
        if (worker) {
            worker->join();
            worker.reset();
        }
    }
}

void Engine::captureLoop() {
    try {
        // Frames are due at fixed times from the start, however late the
        // thread itself started.
        os::MonoTime next = threadsStart_;
        bool reported = false;
        while (!stopping_) {
            if (!capture_->pacesItself()) {
                // Steps from the previous deadline, not from the present time, so lateness does
                // not add up: a frame handled at 13 ms is still followed by one due at 20 ms.
                next += kFrame;
                if (!waitUntil(next)) {
                    break;
                }
            }
            int16_t frame[kFrameSamples];
            if (!capture_->read(frame)) {
                // A read that fails because the engine is stopping is not a device error and goes
                // unreported.
                if (stopping_) {
                    break;
                }
                // One report for each run of the loop, not a hundred a second while the device
                // stays broken.
                if (!reported) {
                    notifyObserver(kVeDeviceFailed, -1);
                    reported = true;
                }
                std::fill(frame, frame + kFrameSamples, int16_t(0));
                // A failed read may return at once, so the pause of one frame stands in for the
                // device's own pacing and keeps the loop from spinning.
                if (capture_->pacesItself()) {
                    next = clock_->now() + kFrame;
                    if (!waitUntil(next)) {
                        break;
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                captured_.push(frame);  // the oldest goes when the ring is full
            }
            queueCv_.notify_one();
        }
    } catch (...) {
        notifyObserver(kVeInternal, -1);
    }
}

void Engine::sendLoop() {
    try {
        // The first timers fall one frame after the start. They have their own deadline, so they
        // run even when no captured frame arrives.
        os::MonoTime nextTimers = threadsStart_ + kFrame;
        int16_t frame[kFrameSamples];
        while (!stopping_) {
            bool haveFrame = false;
            {
                std::unique_lock<std::mutex> lock(queueMutex_);
                // Wakes for a new frame or for the timers, whichever comes first; a frame already
                // queued is taken without waiting.
                if (captured_.empty() && !stopping_) {
                    clock_->waitUntil(lock, queueCv_, nextTimers);
                }
                haveFrame = captured_.pop(frame);
            }
            // One reading of the clock and one list for the frame and the
            // timers.
            const os::MonoTime at = clock_->now();
            const int64_t now =
                std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
            const bool timersDue = at >= nextTimers;
            if (!haveFrame && !timersDue) {
                // Woken early with nothing to do, so the loop waits again for the same deadline.
                continue;
            }
            const auto list = channelList();
            if (haveFrame) {
                sendFrame(frame, now, *list);
                moveOn<uint64_t>(framesSent_, 1);
            }
            if (timersDue) {
                runTimers(now, *list);
                // One step for each run, so a late thread catches up: with timers due at 10 ms and
                // the clock at 35, they run for 10, 20 and 30 on successive passes, and the next
                // are due at 40.
                nextTimers += kFrame;
            }
        }
    } catch (...) {
        notifyObserver(kVeInternal, -1);
    }
}

void Engine::playoutLoop() {
    try {
        os::MonoTime next = threadsStart_;
        int16_t out[2 * kFrameSamples];
        bool reported = false;
        while (!stopping_) {
            // A device that paces itself sets the rhythm through its write; for the others the
            // loop waits for fixed times from threadsStart_.
            if (!playout_->pacesItself()) {
                next += kFrame;
                if (!waitUntil(next)) {
                    break;
                }
            }
            playFrame(nowMs(), out, *channelList());
            // A failed write during a stop is expected and not reported; otherwise it is told
            // once, and the frame still counts as played.
            if (!playout_->write(out) && !stopping_) {
                if (!reported) {
                    notifyObserver(kVeDeviceFailed, -1);
                    reported = true;
                }
                // A device that paces itself but fails keeps the frame rate.
                if (playout_->pacesItself() && !waitUntil(clock_->now() + kFrame)) {
                    break;
                }
            }
            moveOn<uint64_t>(framesPlayed_, 1);
        }
    } catch (...) {
        notifyObserver(kVeInternal, -1);
    }
}

}  // namespace media

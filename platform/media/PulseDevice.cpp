// The sound-server devices over PulseAudio's asynchronous API: one threaded
// main loop for the process, a record or playback stream at the engine's rate
// with 10 ms fragments and a 20 ms playback target. What the server reports
// of the devices in use (a device suspended, taken away and back, a stream
// the policy asks to pause, the server gone and back) goes to
// ServerInterruptions as the audio session's interruptions.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/media/AudioDevice.h"
#include "platform/media/ServerInterruptions.h"

namespace media {

namespace {

// Bytes in one channel's frame, at two bytes per 16-bit sample; the stream code multiplies it by
// the channel count.
constexpr uint32_t kFrameBytesMono = kFrameSamples * 2;
// How long a read may wait for the server before the device counts as failed.
constexpr auto kReadBound = std::chrono::seconds(2);
// How often a lost server is tried again, to see it back.
constexpr pa_usec_t kServerRetryUs = 250 * PA_USEC_PER_MSEC;

namespace interruptions = server_interruptions;

// One connection to the server (a threaded main loop and a context) shared
// by every device of the process, so that one thread of the library runs.
// It watches the server for the devices: a sink or source added clears
// device_gone; a lost connection raises server_gone, and another connection
// is tried on the same loop until the server takes it, which clears both.
// Devices opened later make a fresh connection (shared() looks at the state).
class PulseContext {
  public:
    // The static mutex is held through connect(), so two devices opening at once share one
    // connection. The weak pointer leaves ownership with the devices: when the last one lets go,
    // the loop and its thread end.
    static std::shared_ptr<PulseContext> shared() {
        static std::mutex mutex;
        static std::weak_ptr<PulseContext> current;
        std::lock_guard<std::mutex> lock(mutex);
        if (auto existing = current.lock()) {
            // A connection that is no longer ready is passed over, not repaired: devices still
            // holding it keep it, with its retry timer, while new ones get a fresh one.
            if (existing->good()) {
                return existing;
            }
        }
        auto fresh = std::make_shared<PulseContext>();
        if (!fresh->connect()) {
            return nullptr;
        }
        current = fresh;
        return fresh;
    }
    PulseContext() = default;
    // Also cleans up after a connect() that gave up half way, so members may still be null and the
    // thread may not have run; the lock is taken only if it did.
    ~PulseContext() {
        if (loop_ == nullptr) {
            return;
        }
        if (started_) {
            pa_threaded_mainloop_lock(loop_);
        }
        if (retry_ != nullptr) {
            api()->time_free(retry_);
        }
        // The callbacks go first, since disconnecting changes the state and would otherwise call
        // state() or probeState(), which raise server_gone and arm a retry in the middle of the
        // teardown.
        for (pa_context* c : {context_, probe_}) {
            if (c != nullptr) {
                pa_context_set_state_callback(c, nullptr, nullptr);
                pa_context_set_subscribe_callback(c, nullptr, nullptr);
                pa_context_disconnect(c);
                pa_context_unref(c);
            }
        }
        interruptions::clear_owner(this);
        if (started_) {
            // Stopping waits for the loop's thread, which itself needs the lock to finish, so the
            // unlock has to come first.
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
    }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

  private:
    bool good() {
        pa_threaded_mainloop_lock(loop_);
        const bool ok = pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }
    bool connect() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) {
            return false;
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "voice engine");
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context_, &PulseContext::state, this);
        // With NOAUTOSPAWN a missing server counts as a failure instead of being started. No lock
        // is needed yet, as the loop's thread does not run before the start below.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        // Locked before the start, so that the new thread cannot change the state between the
        // check and the wait below. The wait releases the lock, and state() signals after a
        // change.
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        started_ = true;
        bool ready = false;
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        if (ready) {
            pa_context_set_subscribe_callback(context_, &PulseContext::event, this);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE);
            // Dropping the reference does not cancel the request; it completes on the loop, and
            // its result is not waited for.
            pa_operation* op = pa_context_subscribe(context_, mask, nullptr, nullptr);
            if (op != nullptr) {
                pa_operation_unref(op);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

    // Callbacks: on the main loop's thread, with its lock held.
    static void state(pa_context* context, void* self) {
        auto* c = static_cast<PulseContext*>(self);
        // A failure before the first READY is left to connect(), which returns false to the
        // opener. Only a connection that once worked raises server_gone and starts the retries.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && c->ready_) {
            interruptions::raise(c, interruptions::cause::server_gone);
            c->armRetry();
        }
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            c->ready_ = true;
        }
        pa_threaded_mainloop_signal(c->loop_, 0);
    }
    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void*) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool device =
            facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        // Only additions matter here; a stream that loses its device reports that in
        // streamState(). The event does not say whose device came back, so the cause is cleared
        // for every owner.
        if (device && (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
            interruptions::clear_everywhere(interruptions::cause::device_gone);
        }
    }

    // The lost server, tried again every kServerRetryUs until it answers.
    void armRetry() {
        timeval when{};
        pa_timeval_add(pa_gettimeofday(&when), kServerRetryUs);
        // One timer event serves all retries: created the first time, restarted afterwards. Arming
        // it again before it fires only moves its time, so retry() and probeState() may both arm
        // it for the same failed attempt.
        if (retry_ == nullptr) {
            retry_ = api()->time_new(api(), &when, &PulseContext::retry, this);
        } else {
            api()->time_restart(retry_, &when);
        }
    }
    static void retry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* c = static_cast<PulseContext*>(self);
        // The previous probe is released here and not in probeState(), which runs as that probe's
        // own callback. Its callback is removed first, so that the disconnect does not arm the
        // timer again.
        if (c->probe_ != nullptr) {
            pa_context_set_state_callback(c->probe_, nullptr, nullptr);
            pa_context_disconnect(c->probe_);
            pa_context_unref(c->probe_);
            c->probe_ = nullptr;
        }
        c->probe_ = pa_context_new(c->api(), "voice engine");
        if (c->probe_ == nullptr) {
            c->armRetry();
            return;
        }
        pa_context_set_state_callback(c->probe_, &PulseContext::probeState, c);
        if (pa_context_connect(c->probe_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            c->armRetry();
        }
    }
    static void probeState(pa_context* probe, void* self) {
        auto* c = static_cast<PulseContext*>(self);
        const pa_context_state_t state = pa_context_get_state(probe);
        // A ready probe stays connected, though no stream uses it, and watches the server in place
        // of the lost context_: if it fails later, the branch below raises server_gone and retries
        // again.
        if (state == PA_CONTEXT_READY) {
            // The server is back: the devices can be opened again.
            c->probeReady_ = true;
            // A lost server takes its streams down too, and those raise device_gone in
            // streamState(), so both causes are lifted here.
            interruptions::clear_everywhere(interruptions::cause::device_gone);
            interruptions::clear_everywhere(interruptions::cause::server_gone);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // Failed attempts while the server is away raise nothing new; only losing a probe that
            // had connected does.
            if (c->probeReady_) {
                c->probeReady_ = false;
                interruptions::raise(c, interruptions::cause::server_gone);
            }
            c->armRetry();
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;              // the connection was made once
    pa_context* probe_ = nullptr;     // a connection tried after the loss
    bool probeReady_ = false;         // the server took it
    pa_time_event* retry_ = nullptr;  // when the next is tried
};

// One record or playback stream under two locks. The main loop's lock guards stream_ and ready_;
// mutex_ guards captured_, stopping_ and failed_. The callbacks take mutex_ while the loop's lock
// is held, so code holding mutex_ must not ask for the loop's lock.
class PulseStream {
  public:
    PulseStream(std::string device, bool record, int channels)
        : device_(std::move(device)), record_(record), channels_(channels) {}
    ~PulseStream() { close(); }

    // When the stream cannot be set up, what was made so far stays in the members for close(), run
    // by the destructor, to free.
    bool open() {
        connection_ = PulseContext::shared();
        if (!connection_) {
            return false;
        }
        loop_ = connection_->loop();
        context_ = connection_->context();
        pa_threaded_mainloop_lock(loop_);
        const bool ok = connectStream() && waitStream();
        if (ok) {
            // From here on a failing stream raises device_gone; before this, the false from open()
            // tells the caller. The device may have been suspended already at connection, so its
            // state is reported once by hand.
            ready_ = true;
            suspended(stream_, this);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    // Wakes both kinds of waiter: the condition variable for read(), the loop's signal for
    // write(). A writer holds the loop's lock from its check of stopping_ until it waits, so
    // signalling under that lock cannot fall in between. stopping_ is not reset, so a stopped
    // stream stays stopped.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (loop_ != nullptr) {
            pa_threaded_mainloop_lock(loop_);
            pa_threaded_mainloop_signal(loop_, 0);
            pa_threaded_mainloop_unlock(loop_);
        }
    }

    // Takes one mono frame of kFrameSamples from what readable() has queued, waiting for it if
    // need be. A stop or failure wins over samples still queued.
    bool read(int16_t* frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ready = cv_.wait_for(lock, kReadBound, [&] {
            return stopping_ || failed_ || captured_.size() >= kFrameSamples;
        });
        if (!ready || stopping_ || failed_) {
            return false;
        }
        std::copy(captured_.begin(), captured_.begin() + long(kFrameSamples), frame);
        captured_.erase(captured_.begin(), captured_.begin() + long(kFrameSamples));
        return true;
    }

    // Blocks until the server has room for a whole frame, so nothing is written in part. Unlike
    // read() it has no time limit: the wait ends with room, a stop or a stream no longer ready,
    // each of which signals the loop.
    bool write(const int16_t* frame) {
        const size_t bytes = kFrameBytesMono * size_t(channels_);
        pa_threaded_mainloop_lock(loop_);
        bool ok = false;
        while (true) {
            if (isStopping() || !streamGood()) {
                break;
            }
            const size_t writable = pa_stream_writable_size(stream_);
            // The library's error value; as the largest size_t it would pass the room check below
            // if not caught first.
            if (writable == size_t(-1)) {
                break;
            }
            if (writable >= bytes) {
                // With no free callback given, the library copies the samples, so the caller may
                // reuse the frame on return.
                ok = pa_stream_write(stream_, frame, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
                break;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

  private:
    bool isStopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }
    bool streamGood() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    bool connectStream() {
        pa_sample_spec sampleFormat;
        sampleFormat.format = PA_SAMPLE_S16LE;
        sampleFormat.rate = kEngineRate;
        sampleFormat.channels = static_cast<uint8_t>(channels_);
        stream_ =
            pa_stream_new(context_, record_ ? "microphone" : "speaker", &sampleFormat, nullptr);
        if (stream_ == nullptr) {
            return false;
        }
        // Callbacks are set before connecting, so that no change of state goes unnoticed.
        pa_stream_set_state_callback(stream_, &PulseStream::streamState, this);
        pa_stream_set_suspended_callback(stream_, &PulseStream::suspended, this);
        pa_stream_set_event_callback(stream_, &PulseStream::event, this);
        const uint32_t frame = kFrameBytesMono * uint32_t(channels_);
        pa_buffer_attr attr;
        // The value -1 leaves the maximum to the server. Playback aims at two frames queued,
        // starts once one is there and is asked for at least one at a time; fragsize is the
        // recording counterpart. With 480 samples and two channels, a frame would be 1920 bytes
        // and the target 3840.
        attr.maxlength = uint32_t(-1);
        attr.tlength = 2 * frame;
        attr.prebuf = frame;
        attr.minreq = frame;
        attr.fragsize = frame;
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        // A null name lets the server choose its default device.
        const char* device = device_.empty() ? nullptr : device_.c_str();
        if (record_) {
            pa_stream_set_read_callback(stream_, &PulseStream::readable, this);
            return pa_stream_connect_record(stream_, device, &attr, flags) == 0;
        }
        pa_stream_set_write_callback(stream_, &PulseStream::writable, this);
        return pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr) == 0;
    }

    // Called with the loop's lock held; the wait releases it so that the loop can progress, and
    // streamState() signals each change.
    bool waitStream() {
        while (true) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                return true;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Stops first, so that blocked calls return. A null loop_ means that no connection was
    // obtained and nothing else needs freeing.
    void close() {
        stop();
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        if (stream_ != nullptr) {
            // Detached before the disconnect, which would otherwise reach streamState() and raise
            // device_gone for an ordinary close.
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_set_event_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        // Cleared only now that no callback can raise a cause for this owner again.
        interruptions::clear_owner(this);
        loop_ = nullptr;
        context_ = nullptr;
        // Released last and with the loop unlocked: this may be the final reference, whose
        // destructor locks, stops and frees the loop.
        connection_.reset();
    }

    // Callbacks: on the main loop's thread, with its lock held.
    static void streamState(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            // The failure ends read() through the condition variable; the signal below wakes
            // waitStream() and write(), which look at the stream's state themselves.
            s->fail();
            if (s->ready_) {
                interruptions::raise(s, interruptions::cause::device_gone);
            }
        }
        pa_threaded_mainloop_signal(s->loop_, 0);
    }
    static void suspended(pa_stream* stream, void* self) {
        // The query can also return a negative error, which the comparison with 1 treats as not
        // suspended.
        interruptions::set(self, interruptions::cause::suspended,
                           pa_stream_is_suspended(stream) == 1);
    }
    // The policy's requests to pause and go on (another program's call).
    static void event(pa_stream*, const char* name, pa_proplist*, void* self) {
        // The stream is not corked here; the request is only passed on as an interruption.
        if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_CORK) == 0) {
            interruptions::raise(self, interruptions::cause::cork_requested);
        } else if (std::strcmp(name, PA_STREAM_EVENT_REQUEST_UNCORK) == 0) {
            interruptions::clear(self, interruptions::cause::cork_requested);
        }
    }
    static void writable(pa_stream*, size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->loop_, 0);
    }
    static void readable(pa_stream* stream, size_t, void* self) {
        auto* s = static_cast<PulseStream*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                s->fail();
                return;
            }
            // Nothing is buffered, so there is no fragment to drop.
            if (bytes == 0) {
                break;
            }
            {
                std::lock_guard<std::mutex> lock(s->mutex_);
                // Two bytes to a sample; recording is mono, so samples and frames of the stream
                // coincide.
                const size_t samples = bytes / 2;
                if (data != nullptr) {
                    const auto* p = static_cast<const int16_t*>(data);
                    s->captured_.insert(s->captured_.end(), p, p + samples);
                } else {
                    // Silence of the same length keeps later samples at their right distance in
                    // time.
                    s->captured_.insert(s->captured_.end(), samples, 0);  // a hole
                }
                // Keep at most half a second waiting.
                const size_t limit = size_t(kEngineRate) / 2;
                if (s->captured_.size() > limit) {
                    // The oldest samples go, so a slow reader loses old sound instead of falling
                    // ever further behind. At 48000 Hz the limit would be 24000: with 24480
                    // queued, the first 480 are erased.
                    s->captured_.erase(s->captured_.begin(), s->captured_.end() - long(limit));
                }
            }
            // Only after the copy, since the drop ends the validity of the peeked data. A hole has
            // to be dropped too, or the next peek would return it again.
            pa_stream_drop(stream);
        }
        s->cv_.notify_all();
    }
    // Final for this stream, as failed_ is not cleared again.
    void fail() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
        }
        cv_.notify_all();
    }

    const std::string device_;
    const bool record_;
    const int channels_;
    // Keeps loop_ and context_ alive, which are borrowed from it.
    std::shared_ptr<PulseContext> connection_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool failed_ = false;
    bool ready_ = false;  // under the main loop's lock: the stream was set up
    // Filled by readable() in fragments of whatever size arrives, emptied by read() in whole
    // frames.
    std::deque<int16_t> captured_;
};

// Mono microphone. It paces itself because read() blocks until the server has delivered a frame.
class PulseCapture final : public CaptureDevice {
  public:
    explicit PulseCapture(const std::string& name) : stream_(name, true, 1) {}
    bool pacesItself() const override { return true; }
    bool start() override { return stream_.open(); }
    void stop() override { stream_.stop(); }
    bool read(int16_t* frame) override { return stream_.read(frame); }

  private:
    PulseStream stream_;
};

// Stereo speaker: write() takes 2 * kFrameSamples interleaved values and paces the caller by
// waiting for room.
class PulsePlayout final : public PlayoutDevice {
  public:
    explicit PulsePlayout(const std::string& name) : stream_(name, false, 2) {}
    bool pacesItself() const override { return true; }
    bool start() override { return stream_.open(); }
    void stop() override { stream_.stop(); }
    bool write(const int16_t* frame) override { return stream_.write(frame); }

  private:
    PulseStream stream_;
};

}  // namespace

// Does not contact the server; whether the device can be used shows in the result of start().
std::unique_ptr<CaptureDevice> makePulseCapture(const std::string& name) {
    return std::make_unique<PulseCapture>(name);
}

// As for capture, the connection is made in start().
std::unique_ptr<PlayoutDevice> makePulsePlayout(const std::string& name) {
    return std::make_unique<PulsePlayout>(name);
}

}  // namespace media

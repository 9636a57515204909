#include "platform/media/SoundStream.h"

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/SoundOutput.h"
#include "platform/os/RunLoop.h"

namespace media {

// ---- the buffers and their queue ----

SoundStream::SoundStream(SoundStreamFormat format, Refill refill)
    : format_(format), refill_(std::move(refill)) {}

SoundStream::~SoundStream() = default;

SoundStream::Buffer* SoundStream::allocateBuffer(size_t bytes) {
    const size_t frames = bytes / format_.bytesPerFrame();
    if (frames == 0) {
        return nullptr;
    }
    auto buffer = std::make_unique<Buffer>();
    buffer->samples.assign(frames * static_cast<size_t>(format_.channels), 0);
    buffers_.push_back(std::move(buffer));
    return buffers_.back().get();
}

bool SoundStream::enqueueBuffer(Buffer* buffer) {
    const bool ours = std::any_of(buffers_.begin(), buffers_.end(),
                                  [buffer](const auto& b) { return b.get() == buffer; });
    if (!ours || std::find(queue_.begin(), queue_.end(), buffer) != queue_.end() ||
        buffer->byteSize > buffer->capacity() || buffer->byteSize % format_.bytesPerFrame() != 0) {
        return false;
    }
    queue_.push_back(buffer);
    bufferQueued();
    return true;
}

void SoundStream::bufferPlayed() {
    if (queue_.empty()) {
        return;
    }
    Buffer* buffer = queue_.front();
    queue_.erase(queue_.begin());
    if (refill_) {
        refill_(*this, *buffer);
    }
}

// ---- the null sink ----

struct NullSoundStream::Timer {
    os::TimerHandle handle;
    bool pending = false;
};

NullSoundStream::NullSoundStream(SoundStreamFormat format, Refill refill)
    : SoundStream(format, std::move(refill)), timer_(std::make_unique<Timer>()) {}

NullSoundStream::~NullSoundStream() = default;

bool NullSoundStream::start() {
    if (!running_) {
        running_ = true;
        ++starts_;
        playNext(os::Clock::shared().now());
    }
    return true;
}

void NullSoundStream::stop() {
    running_ = false;
    timer_->handle.reset();
    timer_->pending = false;
    dropQueue();
}

void NullSoundStream::bufferQueued() {
    playNext(os::Clock::shared().now());
}

void NullSoundStream::playNext(std::chrono::steady_clock::time_point from) {
    Buffer* buffer = frontBuffer();
    if (!running_ || timer_->pending || buffer == nullptr) {
        return;
    }
    const double seconds = static_cast<double>(buffer->byteSize / format_.bytesPerFrame()) /
                           static_cast<double>(format_.rate);
    timer_->pending = true;
    end_ = from + std::chrono::duration_cast<os::Duration>(std::chrono::duration<double>(seconds));
    timer_->handle = os::RunLoop::current().makeTimer(end_, os::Duration::zero(), [this] {
        // Still pending while the refill enqueues: the next buffer
        // begins where this one ended, not when the timer ran.
        if (Buffer* played = frontBuffer()) {
            const size_t count = played->byteSize / sizeof(int16_t);
            played_.insert(played_.end(), played->samples.begin(),
                           played->samples.begin() + static_cast<long>(count));
            ++buffersPlayed_;
            bufferPlayed();
        }
        timer_->pending = false;
        playNext(end_);
    });
}

// ---- the sound server ----

namespace {

// How much the server holds ahead of what is heard: short, so that a stop
// (a key let go) is heard at once.
constexpr int kServerBufferMilliseconds = 40;

class PulseSoundStream : public SoundStream {
  public:
    PulseSoundStream(SoundStreamFormat format, Refill refill, pa_simple* server)
        : SoundStream(format, std::move(refill)),
          server_(server),
          loop_(os::RunLoop::current().impl()),
          alive_(std::make_shared<bool>(true)) {
        worker_ = std::thread([this] { run(); });
    }
    ~PulseSoundStream() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
        pa_simple_free(server_);
    }

    bool start() override {
        if (running_) {
            return true;
        }
        running_ = true;
        submitQueued();
        return true;
    }

    void stop() override {
        running_ = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++generation_;
            jobs_.clear();
        }
        changed_.notify_all();
        submitted_ = 0;
        dropQueue();
    }

    std::string name() const override { return "pulse"; }

  private:
    struct Job {
        std::vector<int16_t> samples;
        uint64_t generation = 0;
    };

    void bufferQueued() override {
        if (running_) {
            submitQueued();
        }
    }

    // Hands the queued buffers not yet handed over to the worker.
    void submitQueued() {
        if (submitted_ >= queue().size()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; submitted_ < queue().size(); ++submitted_) {
                const Buffer* buffer = queue()[submitted_];
                Job job;
                job.samples.assign(buffer->samples.begin(),
                                   buffer->samples.begin() +
                                       static_cast<long>(buffer->byteSize / sizeof(int16_t)));
                job.generation = generation_;
                jobs_.push_back(std::move(job));
            }
        }
        changed_.notify_all();
    }

    void run() {
        uint64_t flushedFor = 0;
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(
                    lock, [&] { return stopping_ || !jobs_.empty() || flushedFor != generation_; });
                if (stopping_) {
                    return;
                }
                if (flushedFor != generation_) {
                    flushedFor = generation_;
                    lock.unlock();
                    int error = 0;
                    (void)pa_simple_flush(server_, &error);
                    continue;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            int error = 0;
            (void)pa_simple_write(server_, job.samples.data(), job.samples.size() * sizeof(int16_t),
                                  &error);
            std::weak_ptr<bool> alive = alive_;
            const uint64_t generation = job.generation;
            os::RunLoop::performSoon(loop_, [this, alive, generation] {
                if (alive.expired()) {
                    return;
                }
                bool current = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    current = generation == generation_;
                }
                if (current && running_ && submitted_ > 0) {
                    --submitted_;
                    bufferPlayed();
                }
            });
        }
    }

    pa_simple* server_;
    std::weak_ptr<os::detail::RunLoopImpl> loop_;
    std::shared_ptr<bool> alive_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    // Queued buffers already handed to the worker (the oldest ones).
    size_t submitted_ = 0;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<SoundStream> makePulseSoundStream(SoundStreamFormat format,
                                                  SoundStream::Refill refill) {
    if (format.rate <= 0 || format.channels <= 0 || format.channels > 8 || !soundServerRuns()) {
        return nullptr;
    }
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_S16NE;
    sampleFormat.rate = static_cast<uint32_t>(format.rate);
    sampleFormat.channels = static_cast<uint8_t>(format.channels);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(format.bytesPerFrame() * static_cast<size_t>(format.rate) *
                                         kServerBufferMilliseconds / 1000);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* server = pa_simple_new(nullptr, "zelvo", PA_STREAM_PLAYBACK, nullptr, "tones",
                                      &sampleFormat, nullptr, &attr, &error);
    if (!server) {
        return nullptr;
    }
    return std::make_unique<PulseSoundStream>(format, std::move(refill), server);
}

std::unique_ptr<SoundStream> makeSoundStream(SoundStreamFormat format, SoundStream::Refill refill) {
    if (auto pulse = makePulseSoundStream(format, refill)) {
        return pulse;
    }
    return std::make_unique<NullSoundStream>(format, std::move(refill));
}

}  // namespace media

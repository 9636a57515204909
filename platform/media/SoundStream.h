#pragma once
// media::SoundStream: an output of 16-bit interleaved samples that its owner
// feeds on demand, as an output audio queue is fed: the owner allocates
// buffers, fills and enqueues them and starts the stream; each buffer the
// stream has played comes back to the owner's refill callback, on the run
// loop the stream was made on, to be filled and enqueued again. (SoundOutput
// plays whole sound files; this is for sound made while it plays, such as
// the keypad's tones.)
//
// Two streams:
//   - the sound server's (PulseAudio through its simple API, with a short
//     server buffer so that a stop is heard at once): a worker thread writes
//     the enqueued buffers in order, and after each one its refill runs on
//     the owner's loop;
//   - the null sink, which plays nothing and records every buffer it has
//     "played", in order: a buffer takes its duration on os::Clock (the
//     manual clock drives it in tests), then it is recorded and comes back.
// makeSoundStream() gives the first where a server runs, else the second.
//
//   auto stream = media::makeSoundStream({44100, 2}, [](SoundStream& s, SoundStream::Buffer& b) {
//       fill(b);
//       s.enqueueBuffer(&b);
//   });
//   auto* buffer = stream->allocateBuffer(17640);
//   fill(*buffer); stream->enqueueBuffer(buffer); stream->start();
//
// Threads: made, used and destroyed on one thread, which runs a run loop;
// refills run there. stop() is synchronous: once it returns nothing more is
// played and no refill of the buffers queued before it comes; those buffers
// are free again (the owner fills and enqueues them anew before a restart).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

struct SoundStreamFormat {
    int rate = 44100;
    int channels = 2;
    size_t bytesPerFrame() const { return static_cast<size_t>(channels) * sizeof(int16_t); }
};

class SoundStream {
  public:
    // One buffer, owned by its stream: `capacity` bytes of samples, of which
    // the first `byteSize` are played.
    struct Buffer {
        std::vector<int16_t> samples;
        size_t byteSize = 0;
        size_t capacity() const { return samples.size() * sizeof(int16_t); }
    };
    using Refill = std::function<void(SoundStream& stream, Buffer& buffer)>;

    virtual ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    const SoundStreamFormat& format() const { return format_; }
    // A buffer of `bytes` (rounded down to whole frames); null for less than
    // one frame.
    Buffer* allocateBuffer(size_t bytes);
    // Queues the buffer to be played after those already queued. False for
    // a buffer of another stream, one already queued, or a byteSize beyond
    // its capacity or not of whole frames.
    bool enqueueBuffer(Buffer* buffer);
    // Plays the queued buffers (and those enqueued later) until stop().
    // False when the output cannot play (the sound server went away).
    virtual bool start() = 0;
    virtual void stop() = 0;
    bool isRunning() const { return running_; }
    size_t queuedBuffers() const { return queue_.size(); }
    // The sound server's name for the output ("null" for the null sink).
    virtual std::string name() const = 0;

  protected:
    SoundStream(SoundStreamFormat format, Refill refill);
    // A buffer was queued (the stream may begin on it).
    virtual void bufferQueued() {}
    // The oldest queued buffer has been played: it leaves the queue and
    // goes to the refill.
    void bufferPlayed();
    Buffer* frontBuffer() const { return queue_.empty() ? nullptr : queue_.front(); }
    const std::vector<Buffer*>& queue() const { return queue_; }
    void dropQueue() { queue_.clear(); }

    SoundStreamFormat format_;
    bool running_ = false;

  private:
    Refill refill_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::vector<Buffer*> queue_;
};

// Records instead of playing.
class NullSoundStream : public SoundStream {
  public:
    NullSoundStream(SoundStreamFormat format, Refill refill);
    ~NullSoundStream() override;

    bool start() override;
    void stop() override;
    std::string name() const override { return "null"; }

    // Every sample played so far, interleaved, oldest first.
    const std::vector<int16_t>& played() const { return played_; }
    // How many buffers were played, and how often the stream was started.
    size_t buffersPlayed() const { return buffersPlayed_; }
    size_t starts() const { return starts_; }
    void clear() { played_.clear(); }

  private:
    struct Timer;
    void bufferQueued() override;
    // Begins the next queued buffer at `from` (when the one before ended).
    void playNext(std::chrono::steady_clock::time_point from);

    std::unique_ptr<Timer> timer_;
    // When the buffer played last ends, on the clock: buffers queued in time
    // play back to back.
    std::chrono::steady_clock::time_point end_{};
    std::vector<int16_t> played_;
    size_t buffersPlayed_ = 0;
    size_t starts_ = 0;
};

// The sound server's stream; null when no server runs (none is started).
std::unique_ptr<SoundStream> makePulseSoundStream(SoundStreamFormat format,
                                                  SoundStream::Refill refill);
// The sound server's stream where a server runs, else the null sink.
std::unique_ptr<SoundStream> makeSoundStream(SoundStreamFormat format, SoundStream::Refill refill);

}  // namespace media

#pragma once
// The decoded pictures of a channel that wait for their audio (lip sync):
// each is shown at its due media time, in the order decoded. Thread-safe:
// the thread that hands in packets adds, that thread and the capture thread
// take what is due.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

class RenderQueue {
  public:
    // Beyond this many waiting pictures the oldest is shown at once.
    static constexpr size_t kMaxWaiting = 60;

    void add(int64_t dueMs, I420Frame picture);
    // The pictures due at `nowMs` (and those over the limit), oldest first;
    // a picture not yet due holds back the ones after it.
    std::vector<I420Frame> takeDue(int64_t nowMs);
    // The due time of the oldest waiting picture.
    std::optional<int64_t> nextDue() const;
    size_t size() const;

  private:
    struct Waiting {
        int64_t dueMs;
        I420Frame picture;
    };
    mutable std::mutex mutex_;
    std::deque<Waiting> waiting_;
};

// The pictures a channel has shown and is done with, kept for its decoder
// to write the next ones into: a picture of the same size then costs no new
// buffer (nor the clearing of one) per frame. Holds kMaxKept at most, the
// rest are freed. Thread-safe: the thread that decodes takes, the threads
// that show give back.
class PicturePool {
  public:
    static constexpr size_t kMaxKept = 3;

    // A picture to decode into: one kept (its samples those of an earlier
    // picture), or a new empty one.
    I420Frame take();
    void give(I420Frame picture);
    size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::vector<I420Frame> kept_;
};

}  // namespace media::video

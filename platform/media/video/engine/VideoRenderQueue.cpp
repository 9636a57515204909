#include "platform/media/video/engine/VideoRenderQueue.h"

#include <utility>

namespace media::video {

void RenderQueue::add(int64_t dueMs, I420Frame picture) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({dueMs, std::move(picture)});
}

std::vector<I420Frame> RenderQueue::takeDue(int64_t nowMs) {
    std::vector<I420Frame> due;
    std::lock_guard<std::mutex> lock(mutex_);
    while (!waiting_.empty() &&
           (waiting_.front().dueMs <= nowMs || waiting_.size() > kMaxWaiting)) {
        due.push_back(std::move(waiting_.front().picture));
        waiting_.pop_front();
    }
    return due;
}

std::optional<int64_t> RenderQueue::nextDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return waiting_.front().dueMs;
}

size_t RenderQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
}

I420Frame PicturePool::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) {
        return I420Frame();
    }
    I420Frame picture = std::move(kept_.back());
    kept_.pop_back();
    return picture;
}

void PicturePool::give(I420Frame picture) {
    if (picture.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < kMaxKept) {
        kept_.push_back(std::move(picture));
    }
}

size_t PicturePool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

}  // namespace media::video

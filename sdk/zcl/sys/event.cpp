#include "sdk/zcl/sys/event.h"

#include <condition_variable>
#include <mutex>

namespace zcl {
namespace sys {

struct event::block {
    std::mutex mutex;
    std::condition_variable cv;
};

event::event(bool manual_reset, const std::string& name)
    : block_(std::make_unique<block>()), manual_reset_(manual_reset), name_(name) {}

event::~event() = default;

void event::set() {
    std::lock_guard<std::mutex> lock(block_->mutex);
    signalled_ = true;
    if (manual_reset_) {
        block_->cv.notify_all();
    } else {
        block_->cv.notify_one();
    }
}

bool event::wait(int milliseconds, bool /*alertable*/) {
    if (milliseconds == -1) {
        return wait_until(os::MonoTime::max());
    }
    return wait_until(os::Clock::shared().now() + std::chrono::milliseconds(milliseconds));
}

bool event::wait_until(os::MonoTime deadline) {
    std::unique_lock<std::mutex> lock(block_->mutex);
    if (deadline == os::MonoTime::max()) {
        block_->cv.wait(lock, [this] { return signalled_; });
    } else {
        const os::Clock& clock = os::Clock::shared();
        while (!signalled_ && clock.now() < deadline) {
            clock.waitUntil(lock, block_->cv, deadline);
        }
    }
    if (!signalled_) {
        return false;
    }
    signalled_ = manual_reset_;
    return true;
}

}  // namespace sys
}  // namespace zcl

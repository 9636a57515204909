#include "sdk/zcl/sys/event.h"

#include <condition_variable>
#include <mutex>

namespace zcl {
namespace sys {

struct event::block {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

event::event(bool manual_reset, const std::string& name)
    : block_(std::make_shared<block>()), manual_reset_(manual_reset), name_(name) {}

event::~event() = default;

void event::set() {
    // The waiter that returns may destroy the event at once: the block
    // stays for the notification.
    const std::shared_ptr<block> b = block_;
    const bool all = manual_reset_;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        b->signalled = true;
    }
    if (all) {
        b->cv.notify_all();
    } else {
        b->cv.notify_one();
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
        block_->cv.wait(lock, [this] { return block_->signalled; });
    } else {
        const os::Clock& clock = os::Clock::shared();
        while (!block_->signalled && clock.now() < deadline) {
            clock.waitUntil(lock, block_->cv, deadline);
        }
    }
    if (!block_->signalled) {
        return false;
    }
    block_->signalled = manual_reset_;
    return true;
}

}  // namespace sys
}  // namespace zcl

#include "sdk/zcl/sys/mutex.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "sdk/zcl/log/zlog.h"

namespace zcl {
namespace sys {

struct mutex::block {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::thread::id owner;
};

mutex::mutex(const std::string& /*name*/) : block_(std::make_shared<block>()) {}

mutex::~mutex() = default;

bool mutex::acquire(int /*timeout_ms*/) {
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(block_->mutex);
    if (block_->count > 0 && block_->owner == self) {
        ++block_->count;
        return true;
    }
    block_->cv.wait(lock, [this] { return block_->count == 0; });
    block_->count = 1;
    block_->owner = self;
    return true;
}

void mutex::release() {
    const auto self = std::this_thread::get_id();
    bool misuse = false;
    bool freed = false;
    // The next holder may destroy the mutex as soon as it has it: the
    // block stays for the notification.
    const std::shared_ptr<block> b = block_;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        if (b->count == 0 || b->owner != self) {
            misuse = true;
        } else if (--b->count == 0) {
            b->owner = std::thread::id();
            freed = true;
        }
    }
    // Outside the lock, so that the woken thread does not sleep again on it.
    if (freed) {
        b->cv.notify_one();
    }
    if (misuse) {
        zlog_error("ZCL", "mutex::release",
                   "mutex [0x%lx] released by a thread that does not hold it; ignored",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    }
}

}  // namespace sys
}  // namespace zcl

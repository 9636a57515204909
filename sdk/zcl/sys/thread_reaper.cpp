#include "sdk/zcl/sys/thread_reaper.h"

#include <chrono>
#include <utility>

#include "platform/os/Clock.h"

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/thread_functor.h"

namespace zcl {
namespace sys {

thread_reaper::~thread_reaper() {
    (void)join_all(-1);
}

thread_reaper& thread_reaper::shared() {
    // Never destroyed: threads that end while the process exits still hand
    // themselves over (see above).
    static thread_reaper* const reaper = new thread_reaper();
    return *reaper;
}

void thread_reaper::adopt(std::shared_ptr<thread> t) {
    if (!t) {
        return;
    }
    std::vector<std::shared_ptr<thread>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if ((*it)->try_join()) {
                ended.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        threads_.push_back(std::move(t));
    }
    // `ended` is freed here, outside the lock: every one of them is joined.
}

void thread_reaper::spawn(std::function<void()> body) {
    auto t = std::make_unique<thread_functor::thread_holder>(std::move(body));
    t->start();
    adopt(std::move(t));
}

std::vector<std::shared_ptr<thread>> thread_reaper::take_others() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<thread>> taken;
    for (auto it = threads_.begin(); it != threads_.end();) {
        if ((*it)->is_current()) {
            ++it;
        } else {
            taken.push_back(std::move(*it));
            it = threads_.erase(it);
        }
    }
    return taken;
}

void thread_reaper::give_back(std::vector<std::shared_ptr<thread>> kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::shared_ptr<thread>& t : kept) {
        threads_.push_back(std::move(t));
    }
}

std::size_t thread_reaper::join_all(int milliseconds) {
    // One deadline for them all: a thread that is slow to end does not
    // lengthen the wait for the ones after it.
    const os::MonoTime deadline =
        milliseconds < 0 ? os::MonoTime::max()
                         : os::Clock::shared().now() + std::chrono::milliseconds(milliseconds);
    std::size_t joined = 0;
    std::vector<std::shared_ptr<thread>> kept;
    // Threads that the joined ones adopt while they end are taken on the next pass.
    for (auto taken = take_others(); !taken.empty(); taken = take_others()) {
        for (std::shared_ptr<thread>& t : taken) {
            if (t->finished().wait_until(deadline)) {
                t->join();
                t.reset();
                ++joined;
            } else {
                zlog_error("ZCL", "thread_reaper", "a thread did not end within %d ms",
                           milliseconds);
                kept.push_back(std::move(t));
            }
        }
    }
    give_back(std::move(kept));
    return joined;
}

std::size_t thread_reaper::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

}  // namespace sys
}  // namespace zcl

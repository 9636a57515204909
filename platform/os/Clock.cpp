#include "platform/os/Clock.h"

#include <atomic>
#include <thread>
#include <vector>

namespace os {

namespace {

// Never destroyed, as the slot below.
std::mutex& sharedMutex() {
    static auto* m = new std::mutex();
    return *m;
}

// Threads that are not joined before the process ends (the calling SDK's,
// a web-service client's queue, a machine's thread that ends on its own
// after its service was released) read the time until the very end: the slot
// lives as long as the process, never destroyed under them at exit.
std::shared_ptr<Clock>& sharedSlot() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

// The clocks that were replaced: a thread that read the shared clock just
// before it was replaced (a queue's worker finishing a request of the test
// case that installed it) may still be calling it, so a replaced clock is
// kept, as the slot, to the process's end. Tests replace it twice a case.
std::vector<std::shared_ptr<Clock>>& replacedClocks() {
    static auto* replaced = new std::vector<std::shared_ptr<Clock>>();
    return *replaced;
}

// A manual clock cannot notify every condition variable that waits on it,
// so a wait on it re-checks the clock in short real-time slices.
constexpr auto kManualWaitSlice = std::chrono::milliseconds(2);

}  // namespace

void Clock::sleepFor(Duration d) const {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const MonoTime deadline = now() + d;
    while (now() < deadline) {
        waitUntil(lock, cv, deadline);
    }
}

int64_t Clock::monotonicMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

Duration Clock::blockingWait(Duration wanted) const {
    return wanted.count() < 0 ? Duration::zero() : wanted;
}

Clock& Clock::shared() {
    // The returned reference stays valid to the process's end, as a replaced
    // clock is kept.
    std::lock_guard<std::mutex> lock(sharedMutex());
    return *sharedSlot();
}

std::shared_ptr<Clock> Clock::sharedPtr() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    return sharedSlot();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(sharedMutex());
    replacedClocks().push_back(std::move(sharedSlot()));
    sharedSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

void Clock::resetShared() {
    setShared(nullptr);
}

MonoTime SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

WallTime SystemClock::wallNow() const {
    return std::chrono::system_clock::now();
}

void SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            MonoTime deadline) const {
    if (deadline == MonoTime::max()) {
        cv.wait(lock);
    } else {
        cv.wait_until(lock, deadline);
    }
}

ManualClock::ManualClock()
    : ManualClock(WallTime(std::chrono::seconds(1767225600))) {}  // 2026-01-01T00:00:00Z

ManualClock::ManualClock(WallTime wallStart)
    : wall_(wallStart), origin_(MonoTime(std::chrono::hours(1000))) {}

MonoTime ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return origin_ + mono_;
}

WallTime ManualClock::wallNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_;
}

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            MonoTime deadline) const {
    if (deadline == MonoTime::max()) {
        cv.wait(lock);
        return;
    }
    if (now() >= deadline) {
        return;
    }
    cv.wait_for(lock, kManualWaitSlice);
}

Duration ManualClock::blockingWait(Duration wanted) const {
    if (wanted.count() <= 0) {
        return Duration::zero();
    }
    return wanted < Duration(kManualWaitSlice) ? wanted : Duration(kManualWaitSlice);
}

void ManualClock::advance(Duration d) {
    if (d.count() <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClock::setWallTime(WallTime t) {
    std::lock_guard<std::mutex> lock(mutex_);
    wall_ = t;
}

}  // namespace os

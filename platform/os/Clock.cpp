#include "platform/os/Clock.h"

#include <atomic>
#include <utility>

namespace os {

namespace {

// An object whose destructor never runs, for what any thread may still
// read while the process exits; it may hold memory (the process's end
// frees it) but no other resource.
template <class T>
union Lasting {
    T value;
    template <class... Args>
    explicit Lasting(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~Lasting() {}
};

// The system clock holds no state: one serves the whole process. Its first
// owner is never destroyed, so the count that every pointer handed out
// shares never falls to zero: a pointer (or a weak one) to it stays good
// to the process's end.
const std::shared_ptr<SystemClock>& systemClockOwner() {
    static const Lasting<std::shared_ptr<SystemClock>> owner(std::make_shared<SystemClock>());
    return owner.value;
}

SystemClock& systemClockItself() {
    return *systemClockOwner();
}

std::shared_ptr<Clock> systemClock() {
    return systemClockOwner();
}

// The clock that Clock::shared() hands out, for the life of the process:
// every call takes its own reference to the installed clock and calls
// through it, so that the installed clock lives for as long as a call on it
// runs (a whole wait included) and one that is replaced is destroyed when
// its last call returns.
// While the system clock is installed, which needs no holding, a call goes
// to it without taking the lock (the time is read per media frame).
class SharedClock final : public Clock {
    // Calls `call` on the clock installed, held for the call.
    template <class Call>
    auto through(Call&& call) const {
        if (system_.load(std::memory_order_acquire)) {
            return call(systemClockItself());
        }
        const std::shared_ptr<Clock> clock = installed();
        return call(*clock);
    }

  public:
    MonoTime now() const override {
        return through([](const Clock& c) { return c.now(); });
    }
    WallTime wallNow() const override {
        return through([](const Clock& c) { return c.wallNow(); });
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   MonoTime deadline) const override {
        through([&](const Clock& c) { c.waitUntil(lock, cv, deadline); });
    }
    Duration blockingWait(Duration wanted) const override {
        return through([&](const Clock& c) { return c.blockingWait(wanted); });
    }

    std::shared_ptr<Clock> installed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clock_;
    }

    // Returns the clock it replaces, for the caller to let go of outside the
    // lock (its destructor may read the time).
    std::shared_ptr<Clock> install(std::shared_ptr<Clock> clock) {
        std::lock_guard<std::mutex> lock(mutex_);
        clock_.swap(clock);
        system_.store(clock_.get() == &systemClockItself(), std::memory_order_release);
        return clock;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Clock> clock_ = systemClock();
    std::atomic<bool> system_{true};
};

// The shared clock itself is never destroyed, so that a thread or an exit
// handler that reads the time after the statics' end still can; at that end
// it lets go of the clock installed (a test's manual clock), which goes once
// its last call returns, and the system clock answers from then on.
struct SharedClockHolder {
    Lasting<SharedClock> clock;
    ~SharedClockHolder() { clock.value.install(systemClock()); }
};

SharedClock& sharedClock() {
    static SharedClockHolder holder;
    return holder.clock.value;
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
    return sharedClock();
}

std::shared_ptr<Clock> Clock::sharedPtr() {
    return sharedClock().installed();
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    // The replaced clock goes when the last call still running on it returns.
    sharedClock().install(clock ? std::move(clock) : systemClock());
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

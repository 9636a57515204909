#pragma once
// Time for the whole process: a monotonic clock for timers, time-outs and
// intervals, and a wall clock for dates. Every timer and time-out reads time
// through os::Clock::shared(); tests install a ManualClock and move it by hand.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace os {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

class Clock {
  public:
    virtual ~Clock() = default;

    // Monotonic time: never goes back, unaffected by changes of the wall clock.
    virtual MonoTime now() const = 0;
    // Wall-clock time (for dates and time-of-day texts only).
    virtual WallTime wallNow() const = 0;

    // Waits on `cv` (with `lock` held on entry and on return) until it is
    // notified or until `deadline` has passed on this clock. Spurious returns
    // are allowed; callers re-check their condition and the deadline.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           MonoTime deadline) const = 0;

    // Blocks the calling thread for `d` on this clock.
    void sleepFor(Duration d) const;

    // Milliseconds of monotonic time since an arbitrary fixed origin.
    int64_t monotonicMillis() const;

    // How long a thread that waits outside this clock (in poll(), on a
    // socket) may block in real time when it wants `wanted` of this clock's
    // time to pass, before it reads the clock again. The system clock gives
    // `wanted` itself; a manual clock, which real time does not move, gives
    // at most a short slice so that the waiter sees an advance soon.
    // Negative durations count as zero.
    virtual Duration blockingWait(Duration wanted) const;

    // The clock every part of the process reads: each of its calls goes to
    // the clock installed at that moment, which it keeps alive until it
    // returns. The reference is valid to the process's very end; when the
    // statics are destroyed the clock installed goes too, and the system
    // clock answers a thread that reads the time after.
    static Clock& shared();
    // The clock installed now, held by the caller.
    static std::shared_ptr<Clock> sharedPtr();
    // Replaces the process clock (tests). Timers armed before keep the fire
    // times they computed. The clock replaced is destroyed once no call on
    // it runs any more and no one else holds it.
    static void setShared(std::shared_ptr<Clock> clock);
    // Restores the system clock.
    static void resetShared();
};

// The system's clocks: std::chrono::steady_clock and system_clock.
class SystemClock final : public Clock {
  public:
    MonoTime now() const override;
    WallTime wallNow() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   MonoTime deadline) const override;
};

// A clock that moves only when told to. Waits with a deadline on this clock
// return once the clock has been advanced past it.
class ManualClock final : public Clock {
  public:
    // Starts at an arbitrary monotonic origin and at the given wall time
    // (default 2026-01-01 00:00:00 UTC).
    ManualClock();
    explicit ManualClock(WallTime wallStart);

    MonoTime now() const override;
    WallTime wallNow() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   MonoTime deadline) const override;
    Duration blockingWait(Duration wanted) const override;

    // Moves both clocks forward by `d` (negative durations are ignored).
    void advance(Duration d);
    // Sets the wall clock alone (the monotonic clock is unaffected).
    void setWallTime(WallTime t);

  private:
    mutable std::mutex mutex_;
    Duration mono_{};
    WallTime wall_;
    MonoTime origin_;
};

}  // namespace os

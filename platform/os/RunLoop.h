#pragma once
// Run loops: one per thread on demand, and the process's main loop.
//
// A loop performs three kinds of work: signalled sources, timers that are
// due, and calls queued with performSoon. Sources are signalled and the loop
// woken from any thread; timers are armed and invalidated from any thread.
// Invalidating a timer or a source is synchronous: once invalidate() returns,
// its callback is neither pending nor running (unless the caller is that very
// callback). There is one mode; timers fire while a nested runFor runs.

#include <functional>
#include <memory>
#include <utility>

#include "platform/os/Clock.h"

namespace os {

namespace detail {
struct RunLoopImpl;
struct TimerState;
struct SourceState;
}  // namespace detail

// A timer of a run loop. Held by shared pointer; the loop also keeps a
// scheduled timer alive until it is invalidated or, for a one-shot timer,
// has fired.
class Timer {
  public:
    // Stops the timer for good. Synchronous (see above). Safe to call more than once.
    void invalidate();
    bool isValid() const;

    // Moves the next firing to `fireTime` (monotonic time of Clock::shared()).
    // Also re-arms a one-shot timer that has fired. No effect once invalidated.
    void setFireTime(MonoTime fireTime);
    MonoTime fireTime() const;
    // Zero for a one-shot timer.
    Duration interval() const;

    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<detail::TimerState> state_;
};

// A timer owned by one object: move-only, and invalidated when the handle is
// destroyed, reset or assigned, so the owner cannot leave it running. Use
// it for every timer an object keeps; keep the shared Timer only where a
// timer must outlive the code that made it.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<Timer> timer) : timer_(std::move(timer)) {}
    TimerHandle(TimerHandle&& other) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept {
        if (this != &other) {
            reset();
            timer_ = std::move(other.timer_);
        }
        return *this;
    }
    ~TimerHandle() { reset(); }

    // Invalidates the timer (synchronous, see above) and empties the handle.
    void reset() {
        if (auto timer = std::move(timer_)) {
            timer->invalidate();
        }
    }
    // True while the handle holds a timer that has not been invalidated.
    bool isValid() const { return timer_ && timer_->isValid(); }
    explicit operator bool() const { return timer_ != nullptr; }
    Timer* operator->() const { return timer_.get(); }
    Timer* get() const { return timer_.get(); }

  private:
    std::shared_ptr<Timer> timer_;
};

// A source of a run loop: performed once on the loop after each signal
// (signals that arrive before it is performed are coalesced).
class RunLoopSource {
  public:
    // Marks the source; the loop performs it on its next pass. Call wakeUp()
    // on the loop (or use signalAndWake) when the loop may be waiting.
    void signal();
    void signalAndWake();
    // Removes the source for good. Synchronous (see above).
    void invalidate();
    bool isValid() const;

    explicit RunLoopSource(std::shared_ptr<detail::SourceState> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<detail::SourceState> state_;
};

class RunLoop {
  public:
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The process's main loop. The thread that first asks for it counts as
    // the main thread until another thread runs it.
    static RunLoop& main();
    // The calling thread's loop, made on first use; on the main thread this is main().
    static RunLoop& current();
    // Ends the calling thread's loop, as the thread's end would: its timers
    // and sources go, and a later current() there makes a new one. For a
    // pooled thread whose body returns (PooledThread.h); nothing on the
    // main thread.
    static void endCurrent();
    static bool isMainThread();

    // Timers. `interval` zero makes a one-shot timer. The callback runs on
    // the thread that runs this loop. Adding (or moving) a timer from
    // another thread wakes the loop only when the timer comes due before
    // the loop's wait would end; a later one is seen at the next look.
    std::shared_ptr<Timer> addTimer(MonoTime fireTime, Duration interval,
                                    std::function<void()> callback);
    std::shared_ptr<Timer> addTimerAfter(Duration delay, Duration interval,
                                         std::function<void()> callback);
    // The same timers, owned by the handle they come in.
    TimerHandle makeTimer(MonoTime fireTime, Duration interval, std::function<void()> callback) {
        return TimerHandle(addTimer(fireTime, interval, std::move(callback)));
    }
    TimerHandle makeTimerAfter(Duration delay, Duration interval, std::function<void()> callback) {
        return TimerHandle(addTimerAfter(delay, interval, std::move(callback)));
    }

    // Sources.
    std::shared_ptr<RunLoopSource> addSource(std::function<void()> perform);

    // Runs `call` on the loop's next turn, in the order of queueing.
    void performSoon(std::function<void()> call);
    // performSoon on a loop that may be gone (a thread's loop ends with its
    // thread): false, and `call` dropped, when it is.
    static bool performSoon(const std::weak_ptr<detail::RunLoopImpl>& loop,
                            std::function<void()> call);
    // Runs `call` once after `delay`; the timer can be invalidated to cancel it.
    std::shared_ptr<Timer> performAfter(Duration delay, std::function<void()> call);
    // Runs `call` when the loop has nothing else to do, before it waits.
    void performWhenIdle(std::function<void()> call);

    // Wakes the loop if it is waiting.
    void wakeUp();

    // Runs until stop(). A stop() that comes while the loop is not running
    // makes the next run() return at once.
    void run();
    // Makes the innermost running run(), runFor() or runUntil() return.
    void stop();
    bool isRunning() const;

    // Runs until `d` has passed on the shared clock (or stop()).
    void runFor(Duration d);
    // Runs until `predicate` holds, stop() (inside another run, that run ends too
    // once back), or `limit` of real time has passed (a watchdog for tests: it
    // never reads the shared clock). Returns the predicate's final value.
    bool runUntil(const std::function<bool()>& predicate,
                  Duration limit = std::chrono::seconds(10));
    // Performs everything that is due now, again and again, until a pass
    // finds nothing to do (idle calls included). Never waits. Returns the
    // number of callbacks performed.
    size_t runUntilIdle();

    // Number of timers still scheduled (for diagnostics and tests).
    size_t timerCount() const;

    std::shared_ptr<detail::RunLoopImpl> impl() const { return impl_; }

  private:
    std::shared_ptr<detail::RunLoopImpl> impl_;
};

}  // namespace os

#include "platform/os/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/RunLoopTimers.h"

namespace os {
namespace detail {

using TimerKey = std::pair<MonoTime, uint64_t>;

// What timers and sources share: the callback and whether it runs now.
struct CallbackState {
    std::weak_ptr<RunLoopImpl> loop;
    std::function<void()> callback;
    bool valid = true;
    bool running = false;
    std::thread::id runner;
};

struct TimerState : CallbackState {
    MonoTime fire{};
    MonoTime armed{};  // when its owner last armed it
    Duration interval{};
    uint64_t seq = 0;
    bool scheduled = false;
};

struct SourceState : CallbackState {
    bool signalled = false;
};

struct RunLoopImpl {
    std::mutex mutex;
    std::condition_variable wake;  // the loop waits on this
    std::condition_variable done;  // a callback has returned
    std::map<TimerKey, std::shared_ptr<TimerState>> timers;
    std::vector<std::shared_ptr<SourceState>> sources;
    std::vector<std::shared_ptr<SourceState>> signalled;
    std::vector<std::function<void()>> soon;
    std::vector<std::function<void()>> idle;
    // Emptied lists kept for their storage: a list taken for a pass leaves
    // its place the spare's, so that a wake-up allocates nothing.
    std::vector<std::shared_ptr<SourceState>> spareSources;
    std::vector<std::function<void()>> spareCalls;
    uint64_t nextSeq = 1;
    bool woken = false;
    // While the loop waits: when that wait ends of itself (MonoTime::min()
    // while it does not wait). A timer that fires no sooner leaves the wait
    // alone: the loop sees it when it next looks at its timers.
    MonoTime waitingUntil = MonoTime::min();
    bool stopRequested = false;
    // The depth of a runUntil() that a stop() ended inside other runs of the
    // loop: the run around it ends as well, and so on outwards.
    int stoppedWaitDepth = 0;
    int depth = 0;
    bool isMain = false;

    void schedule(const std::shared_ptr<TimerState>& t, MonoTime fire) {
        if (t->scheduled) {
            timers.erase(TimerKey(t->fire, t->seq));
        }
        t->fire = fire;
        t->seq = nextSeq++;
        t->scheduled = true;
        timers.emplace(TimerKey(t->fire, t->seq), t);
    }

    void unschedule(TimerState& t) {
        if (t.scheduled) {
            timers.erase(TimerKey(t.fire, t.seq));
            t.scheduled = false;
        }
    }

    // Whether the innermost run ends: stopped itself, or a wait inside it was.
    bool stopping() const { return stopRequested || stoppedWaitDepth > depth; }

    // A run() or runFor() that ends takes the stop with it.
    void endRun() {
        stopRequested = false;
        stoppedWaitDepth = 0;
    }

    bool hasImmediateWork() const {
        return woken || !soon.empty() || !signalled.empty() || stopRequested;
    }

    MonoTime nextTimerFire() const {
        for (const auto& [key, t] : timers) {
            if (!t->running) {
                return key.first;
            }
        }
        return MonoTime::max();
    }

    // What `queue` holds, taken out; the queue gets the storage of `spare`.
    template <class T>
    static std::vector<T> take(std::vector<T>& queue, std::vector<T>& spare) {
        std::vector<T> taken;
        taken.swap(spare);
        taken.swap(queue);
        return taken;
    }
    // A list taken and done with: its storage becomes the spare.
    template <class T>
    static void giveBack(std::vector<T>& taken, std::vector<T>& spare) {
        taken.clear();
        if (spare.capacity() < taken.capacity()) {
            spare.swap(taken);
        }
    }

    // Runs the calls queued in `queue` until now (not those they queue),
    // each with the lock released. Returns how many ran.
    size_t runCalls(std::unique_lock<std::mutex>& lock, std::vector<std::function<void()>>& queue) {
        if (queue.empty()) {
            return 0;
        }
        std::vector<std::function<void()>> calls = take(queue, spareCalls);
        for (auto& queued : calls) {
            std::function<void()> call = std::move(queued);
            lock.unlock();
            call();
            call = nullptr;
            lock.lock();
        }
        const size_t n = calls.size();
        giveBack(calls, spareCalls);
        return n;
    }

    // One pass over the work that is due. Called and returns with the lock
    // held; every callback runs with it released. Returns the number of
    // callbacks performed.
    size_t pass(std::unique_lock<std::mutex>& lock, bool allowIdle);
    // The sources signalled until now, each with the lock released; the
    // callbacks of those invalidated meanwhile go to `garbage`.
    size_t runSources(std::unique_lock<std::mutex>& lock,
                      std::vector<std::function<void()>>& garbage);

    // Waits until there may be work, or until `deadline`.
    void waitUntil(std::unique_lock<std::mutex>& lock, MonoTime deadline) {
        if (hasImmediateWork()) {
            return;
        }
        const MonoTime until = std::min(deadline, nextTimerFire());
        if (until != MonoTime::max() && Clock::shared().now() >= until) {
            return;
        }
        waitingUntil = until;
        Clock::shared().waitUntil(lock, wake, until);
        waitingUntil = MonoTime::min();
    }

    // Schedules `t` for `fire`; true when the loop's wait must end for it
    // (it is woken then).
    bool scheduleAndMark(const std::shared_ptr<TimerState>& t, MonoTime fire) {
        schedule(t, fire);
        const bool sooner = fire < waitingUntil;
        woken = woken || sooner;
        return sooner;
    }
};

namespace {
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};
}  // namespace

size_t RunLoopImpl::runSources(std::unique_lock<std::mutex>& lock,
                               std::vector<std::function<void()>>& garbage) {
    size_t count = 0;
    const auto self = std::this_thread::get_id();
    std::vector<std::shared_ptr<SourceState>> sig = take(signalled, spareSources);
    for (auto& s : sig) {
        if (!s->valid || !s->signalled || s->running) {
            continue;  // a running source is queued again when it returns
        }
        s->signalled = false;
        s->running = true;
        s->runner = self;
        lock.unlock();
        s->callback();
        lock.lock();
        s->running = false;
        s->runner = std::thread::id();
        if (!s->valid) {
            garbage.push_back(std::move(s->callback));
            s->callback = nullptr;
        } else if (s->signalled) {
            signalled.push_back(s);
        }
        done.notify_all();
        ++count;
    }
    giveBack(sig, spareSources);
    return count;
}

size_t RunLoopImpl::pass(std::unique_lock<std::mutex>& lock, bool allowIdle) {
    size_t count = 0;
    const auto self = std::this_thread::get_id();
    std::vector<std::function<void()>> garbage;
    woken = false;

    // Calls queued for this turn.
    count += runCalls(lock, soon);

    // Signalled sources.
    if (!signalled.empty()) {
        count += runSources(lock, garbage);
    }

    // Timers that are due, those armed before this pass only (a timer armed
    // or re-armed by a callback for "now" waits for the next pass).
    const MonoTime now = Clock::shared().now();
    const uint64_t seqLimit = nextSeq;
    for (;;) {
        std::shared_ptr<TimerState> t;
        for (const auto& [key, candidate] : timers) {
            if (key.first > now) {
                break;
            }
            if (!candidate->running && key.second < seqLimit) {
                t = candidate;
                break;
            }
        }
        if (!t) {
            break;
        }
        unschedule(*t);
        if (t->interval.count() > 0) {
            MonoTime next = t->fire + t->interval;
            if (next <= now) {
                // Missed firings are skipped, not caught up.
                const auto late = (now - t->fire) % t->interval;
                next = now + (t->interval - late);
            }
            schedule(t, next);
        }
        t->running = true;
        t->runner = self;
        lock.unlock();
        t->callback();
        lock.lock();
        t->running = false;
        t->runner = std::thread::id();
        if (t->valid && t->interval.count() == 0 && !t->scheduled) {
            t->valid = false;  // a one-shot timer that was not re-armed is spent
        }
        if (!t->valid) {
            garbage.push_back(std::move(t->callback));
            t->callback = nullptr;
        }
        done.notify_all();
        ++count;
    }

    if (count == 0 && allowIdle) {
        count += runCalls(lock, idle);
    }

    if (!garbage.empty()) {
        lock.unlock();
        garbage.clear();
        lock.lock();
    }
    return count;
}

}  // namespace detail

using detail::RunLoopImpl;
using detail::SourceState;
using detail::TimerState;

// ---- Timer ----

namespace {

// Marks the state invalid and waits until its callback is not running on
// another thread; `detach` removes it from the loop's lists meanwhile.
template <class Detach>
void invalidateState(detail::CallbackState& state, Detach detach) {
    auto loop = state.loop.lock();
    if (!loop) {
        state.valid = false;
        return;
    }
    std::function<void()> dropped;
    std::unique_lock<std::mutex> lock(loop->mutex);
    state.valid = false;
    detach(*loop);
    const auto self = std::this_thread::get_id();
    loop->done.wait(lock, [&] { return !state.running || state.runner == self; });
    if (!state.running) {
        dropped = std::move(state.callback);
        state.callback = nullptr;
    }
    lock.unlock();
}

bool stateIsValid(const detail::CallbackState& state) {
    auto loop = state.loop.lock();
    if (!loop) {
        return false;
    }
    std::lock_guard<std::mutex> lock(loop->mutex);
    return state.valid;
}

}  // namespace

void Timer::invalidate() {
    invalidateState(*state_, [&](RunLoopImpl& loop) { loop.unschedule(*state_); });
}

bool Timer::isValid() const {
    return stateIsValid(*state_);
}

void Timer::setFireTime(MonoTime fireTime) {
    auto loop = state_->loop.lock();
    if (!loop) {
        return;
    }
    bool sooner;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (!state_->valid) {
            return;
        }
        state_->armed = Clock::shared().now();
        sooner = loop->scheduleAndMark(state_, fireTime);
    }
    if (sooner) {
        loop->wake.notify_all();
    }
}

MonoTime Timer::fireTime() const {
    auto loop = state_->loop.lock();
    if (!loop) {
        return state_->fire;
    }
    std::lock_guard<std::mutex> lock(loop->mutex);
    return state_->fire;
}

Duration Timer::interval() const {
    return state_->interval;
}

// ---- RunLoopSource ----

namespace {

// Puts a source on its loop's signalled list once; the loop's mutex is held.
void markSignalled(RunLoopImpl& loop, const std::shared_ptr<SourceState>& state) {
    if (!state->signalled) {
        state->signalled = true;
        if (!state->running) {
            loop.signalled.push_back(state);
        }
    }
}

}  // namespace

void RunLoopSource::signal() {
    auto loop = state_->loop.lock();
    if (!loop) {
        return;
    }
    std::lock_guard<std::mutex> lock(loop->mutex);
    if (state_->valid) {
        markSignalled(*loop, state_);
    }
}

void RunLoopSource::signalAndWake() {
    auto loop = state_->loop.lock();
    if (!loop) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (!state_->valid) {
            return;
        }
        markSignalled(*loop, state_);
        loop->woken = true;
    }
    loop->wake.notify_all();
}

void RunLoopSource::invalidate() {
    invalidateState(*state_, [&](RunLoopImpl& loop) {
        std::erase_if(loop.sources, [&](const auto& s) { return s.get() == state_.get(); });
    });
}

bool RunLoopSource::isValid() const {
    return stateIsValid(*state_);
}

// ---- RunLoop ----

RunLoop::RunLoop() : impl_(std::make_shared<RunLoopImpl>()) {}

RunLoop::~RunLoop() {
    // Invalidate what is left so that handles held elsewhere see it gone.
    std::vector<std::function<void()>> garbage;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& [key, t] : impl_->timers) {
            t->valid = false;
            t->scheduled = false;
            garbage.push_back(std::move(t->callback));
        }
        impl_->timers.clear();
        for (auto& s : impl_->sources) {
            s->valid = false;
            garbage.push_back(std::move(s->callback));
        }
        impl_->sources.clear();
        impl_->signalled.clear();
        for (auto& c : impl_->soon) {
            garbage.push_back(std::move(c));
        }
        impl_->soon.clear();
        for (auto& c : impl_->idle) {
            garbage.push_back(std::move(c));
        }
        impl_->idle.clear();
    }
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = [] {
        auto* l = new RunLoop();  // lives as long as the process
        l->impl_->isMain = true;
        return l;
    }();
    return *loop;
}

namespace {

std::unique_ptr<RunLoop>& threadLoop() {
    thread_local std::unique_ptr<RunLoop> loop;
    return loop;
}

}  // namespace

RunLoop& RunLoop::current() {
    if (isMainThread()) {
        return main();
    }
    std::unique_ptr<RunLoop>& loop = threadLoop();
    if (!loop) {
        loop = std::make_unique<RunLoop>();
    }
    return *loop;
}

void RunLoop::endCurrent() {
    if (!isMainThread()) {
        threadLoop().reset();
    }
}

bool RunLoop::isMainThread() {
    return detail::gMainThread.load() == std::this_thread::get_id();
}

std::shared_ptr<Timer> RunLoop::addTimer(MonoTime fireTime, Duration interval,
                                         std::function<void()> callback) {
    auto state = std::make_shared<TimerState>();
    state->loop = impl_;
    state->callback = std::move(callback);
    state->interval = interval.count() > 0 ? interval : Duration::zero();
    state->armed = Clock::shared().now();
    bool sooner;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        sooner = impl_->scheduleAndMark(state, fireTime);
    }
    // Adding a timer of the main loop from another thread (every SDK timer)
    // wakes the main thread only when its wait ends too late for it.
    if (sooner) {
        impl_->wake.notify_all();
    }
    return std::make_shared<Timer>(std::move(state));
}

std::shared_ptr<Timer> RunLoop::addTimerAfter(Duration delay, Duration interval,
                                              std::function<void()> callback) {
    return addTimer(Clock::shared().now() + delay, interval, std::move(callback));
}

std::shared_ptr<RunLoopSource> RunLoop::addSource(std::function<void()> perform) {
    auto state = std::make_shared<SourceState>();
    state->loop = impl_;
    state->callback = std::move(perform);
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->sources.push_back(state);
    }
    return std::make_shared<RunLoopSource>(std::move(state));
}

void RunLoop::performSoon(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->soon.push_back(std::move(call));
    }
    impl_->wake.notify_all();
}

bool RunLoop::performSoon(const std::weak_ptr<detail::RunLoopImpl>& loop,
                          std::function<void()> call) {
    auto impl = loop.lock();
    if (!impl) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->soon.push_back(std::move(call));
    }
    impl->wake.notify_all();
    return true;
}

std::shared_ptr<Timer> RunLoop::performAfter(Duration delay, std::function<void()> call) {
    return addTimerAfter(delay, Duration::zero(), std::move(call));
}

void RunLoop::performWhenIdle(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->idle.push_back(std::move(call));
        impl_->woken = true;
    }
    impl_->wake.notify_all();
}

void RunLoop::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->woken = true;
    }
    impl_->wake.notify_all();
}

namespace {

struct DepthGuard {
    RunLoopImpl& impl;
    explicit DepthGuard(RunLoopImpl& i) : impl(i) {
        ++impl.depth;
        if (impl.isMain) {
            detail::gMainThread.store(std::this_thread::get_id());
        }
    }
    ~DepthGuard() { --impl.depth; }
};

}  // namespace

void RunLoop::run() {
    auto impl = impl_;
    std::unique_lock<std::mutex> lock(impl->mutex);
    DepthGuard depth(*impl);
    for (;;) {
        if (impl->stopping()) {
            break;
        }
        const size_t n = impl->pass(lock, true);
        if (impl->stopping()) {
            break;
        }
        if (n == 0) {
            impl->waitUntil(lock, MonoTime::max());
        }
    }
    impl->endRun();
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopRequested = true;
    }
    impl_->wake.notify_all();
}

bool RunLoop::isRunning() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->depth > 0;
}

void RunLoop::runFor(Duration d) {
    auto impl = impl_;
    const MonoTime deadline = Clock::shared().now() + d;
    std::unique_lock<std::mutex> lock(impl->mutex);
    DepthGuard depth(*impl);
    for (;;) {
        if (impl->stopping()) {
            break;
        }
        // The deadline is read before the pass, so the last pass runs once
        // it has come: a timer due before it fires even when the clock has
        // jumped past both while the loop worked.
        const bool last = Clock::shared().now() >= deadline;
        const size_t n = impl->pass(lock, true);
        if (impl->stopping() || last) {
            break;
        }
        if (n == 0) {
            impl->waitUntil(lock, deadline);
        }
    }
    impl->endRun();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, Duration limit) {
    auto impl = impl_;
    const auto realDeadline = std::chrono::steady_clock::now() + limit;
    constexpr auto kSlice = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> lock(impl->mutex);
    DepthGuard depth(*impl);
    for (;;) {
        lock.unlock();
        const bool done = predicate();
        lock.lock();
        if (done) {
            return true;
        }
        if (impl->stopping() || std::chrono::steady_clock::now() >= realDeadline) {
            break;
        }
        const size_t n = impl->pass(lock, true);
        if (impl->stopping()) {
            break;
        }
        if (n == 0) {
            // Re-check the predicate at least every slice: what it waits for
            // may happen on another thread without waking this loop.
            impl->waitUntil(lock, Clock::shared().now() + kSlice);
        }
    }
    // Ended by a stop inside another run, the wait hands the stop outwards;
    // a wait that follows it at this depth waits as any other.
    if (impl->stopping()) {
        impl->stoppedWaitDepth = impl->depth > 1 ? impl->depth : 0;
    }
    impl->stopRequested = false;
    lock.unlock();
    return predicate();
}

size_t RunLoop::runUntilIdle() {
    auto impl = impl_;
    std::unique_lock<std::mutex> lock(impl->mutex);
    DepthGuard depth(*impl);
    size_t total = 0;
    for (;;) {
        const size_t n = impl->pass(lock, true);
        total += n;
        if (n == 0 || impl->stopRequested) {
            break;
        }
    }
    impl->stopRequested = false;
    return total;
}

size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->timers.size();
}

std::vector<TimerSchedule> scheduledTimers(const RunLoop& loop) {
    std::vector<TimerSchedule> out;
    const auto impl = loop.impl();
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& [key, t] : impl->timers) {
        const Duration wait = t->interval.count() > 0 ? t->interval : t->fire - t->armed;
        out.push_back({t->fire, t->interval, std::max(wait, Duration::zero())});
    }
    return out;
}

}  // namespace os

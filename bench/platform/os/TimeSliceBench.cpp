// A step of a call's road on a machine whose every core is busy: a thread
// woken by another does 50 us of work, timed from the wake-up's signal to
// the end of the work. One side's thread asked for the short time slice
// (os::askForShortTimeSlices, as the pool's workers do), the other's kept
// the scheduler's default; the two take turns, woken by the same thread,
// with a busy loop at the default slice on every core the process may use
// (started by the benchmark itself).
//
//   taskset -c 2-11 build/rel/bench/zelvo_os_time_slice_bench
//
// It prints each side's median and 99th percentile and their ratios. On a
// kernel that keeps no slice of each thread's own (before Linux 6.12) it
// fails rather than print two equal sides.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/TimeSlices.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWork = std::chrono::microseconds(50);

// A thread that waits to be woken, then works for kWork and says when it
// was done.
class Step {
  public:
    explicit Step(bool shortSlices) : thread_([this, shortSlices] { serve(shortSlices); }) {}
    ~Step() {
        {
            std::lock_guard<std::mutex> lock(askMutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    // Wakes the thread and waits for its work: microseconds from the
    // signal to the work's end. The two directions have a lock each, so
    // that the woken thread never waits for its waker to let go of one.
    double once() {
        {
            std::lock_guard<std::mutex> lock(doneMutex_);
            done_ = false;
        }
        const auto signalled = Clock::now();
        {
            std::lock_guard<std::mutex> lock(askMutex_);
            asked_ = true;
        }
        wake_.notify_one();
        std::unique_lock<std::mutex> lock(doneMutex_);
        finished_.wait(lock, [&] { return done_; });
        return std::chrono::duration<double, std::micro>(doneAt_ - signalled).count();
    }
    bool ready() {
        std::unique_lock<std::mutex> lock(doneMutex_);
        finished_.wait(lock, [&] { return started_; });
        return granted_;
    }

  private:
    void serve(bool shortSlices) {
        const bool granted = !shortSlices || (os::askForShortTimeSlices() &&
                                              os::currentTimeSlice() == os::kShortTimeSlice);
        {
            std::lock_guard<std::mutex> lock(doneMutex_);
            started_ = true;
            granted_ = granted;
        }
        finished_.notify_one();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(askMutex_);
                wake_.wait(lock, [&] { return asked_ || quit_; });
                if (quit_) {
                    return;
                }
                asked_ = false;
            }
            const auto end = Clock::now() + kWork;
            while (Clock::now() < end) {
            }
            {
                std::lock_guard<std::mutex> lock(doneMutex_);
                doneAt_ = Clock::now();
                done_ = true;
            }
            finished_.notify_one();
        }
    }

    std::mutex askMutex_;
    std::condition_variable wake_;
    bool asked_ = false;  // under askMutex_
    bool quit_ = false;   // under askMutex_
    std::mutex doneMutex_;
    std::condition_variable finished_;
    bool started_ = false;  // the rest under doneMutex_
    bool granted_ = false;
    bool done_ = false;
    Clock::time_point doneAt_;
    std::thread thread_;
};

// A busy loop on every core the process may use, at the default slice.
class BusyCores {
  public:
    BusyCores() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < cores; ++i) {
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : loops_) {
            t.join();
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1)))];
}

void BM_WokenStepOnBusyCores(benchmark::State& state) {
    Step shortStep(true);
    Step defaultStep(false);
    if (!shortStep.ready() || !defaultStep.ready()) {
        state.SkipWithError("this kernel keeps no slice of each thread's own");
        return;
    }
    BusyCores busy;
    std::vector<double> shortTimes;
    std::vector<double> defaultTimes;
    int64_t turn = 0;
    for (auto _ : state) {
        const bool shortFirst = turn++ % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == shortFirst) {
                shortTimes.push_back(shortStep.once());
            } else {
                defaultTimes.push_back(defaultStep.once());
            }
        }
    }
    const double shortMedian = quantile(shortTimes, 0.5);
    const double defaultMedian = quantile(defaultTimes, 0.5);
    const double shortP99 = quantile(shortTimes, 0.99);
    const double defaultP99 = quantile(defaultTimes, 0.99);
    state.counters["short_slice_median_us"] = shortMedian;
    state.counters["default_slice_median_us"] = defaultMedian;
    state.counters["short_slice_p99_us"] = shortP99;
    state.counters["default_slice_p99_us"] = defaultP99;
    state.counters["ratio_median"] = shortMedian / defaultMedian;
    state.counters["ratio_p99"] = shortP99 / defaultP99;
}
BENCHMARK(BM_WokenStepOnBusyCores)->Iterations(2000)->UseRealTime();

}  // namespace

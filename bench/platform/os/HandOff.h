#pragma once
// What one hand-off between two threads on two cores costs on this
// machine now: a thread that waits on a condition variable is woken by
// another, which then waits in turn to be woken back, as a service's
// machine is woken by an event another posts and answers it. Each round
// trip is two hand-offs; the figure is the median round trip's half, in
// microseconds.
//
// It is the bare step that a piece of work made of many hand-offs stands
// on: beside that work's time and its count of sleeps (ThreadSleeps.h) it
// says what the host's wake-ups cost while the work ran. On a virtual
// machine a thread woken on a core that had gone idle waits for the core
// itself to be woken, so the figure moves with how busy the host is. It
// is one figure of the host, not the whole of its speed: a piece of work
// made of many hand-offs can slow far more than this figure grows.
//
// The two threads are held to two different cores of those the process
// may use, the pair chosen by `pick` (pass a counter to go round them):
// left to the scheduler, they would as often share one core, whose
// hand-off is cheaper and says nothing of the cross-core ones that most
// wake-ups of a spread-out piece of work are. With one core to use, both
// run there.
//
//   const double us = benchsupport::handOffMicros(200, turn);
//
// Threads: any; the call starts two threads and joins them before it
// returns. Each round trip takes up to some hundred microseconds: do it
// outside what is timed.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace benchsupport {

namespace detail {

// The cores the calling thread may run on, in order.
inline std::vector<int> allowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cores.push_back(c);
            }
        }
    }
    return cores;
}

inline void holdTo(std::thread& thread, int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    (void)::pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

}  // namespace detail

inline double handOffMicros(int roundTrips, unsigned pick) {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;  // even: the first thread's, odd: the second's
    bool go = false;
    std::vector<double> halves;
    halves.reserve(static_cast<size_t>(std::max(roundTrips, 0)));
    const auto await = [&](std::unique_lock<std::mutex>& lock, int parity) {
        changed.wait(lock, [&] { return go && turn % 2 == parity; });
    };
    const auto pass = [&](std::unique_lock<std::mutex>& lock) {
        ++turn;
        lock.unlock();
        changed.notify_one();
        lock.lock();
    };
    std::thread second([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; i < roundTrips; ++i) {
            await(lock, 1);
            pass(lock);
        }
    });
    std::thread first([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; i < roundTrips; ++i) {
            await(lock, 0);
            const auto start = std::chrono::steady_clock::now();
            pass(lock);
            await(lock, 0);
            halves.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count() /
                2);
        }
    });
    const std::vector<int> cores = detail::allowedCores();
    if (!cores.empty()) {
        detail::holdTo(first, cores[pick % cores.size()]);
        detail::holdTo(second, cores[(pick + 1) % cores.size()]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    if (halves.empty()) {
        return 0;
    }
    std::nth_element(halves.begin(), halves.begin() + static_cast<long>(halves.size() / 2),
                     halves.end());
    return halves[halves.size() / 2];
}

}  // namespace benchsupport

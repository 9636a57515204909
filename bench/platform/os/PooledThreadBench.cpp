// The time from a thread's start to the first step of its body: a thread
// of the process's pool (os::PooledThread, a parked worker woken, as the
// SDK's threads start) beside a new system thread (pthread_create), the
// two taking turns. Each side's body stamps the time it begins; the
// starter then joins it, so that the pool's worker is parked again before
// the next turn.
//
// Run it on a machine whose every core is busy to see why the SDK's
// threads come from the pool, e.g. with ten busy loops on the ten cores it
// is pinned to:
//
//   for i in $(seq 10); do taskset -c 2-11 sh -c 'while :; do :; done' & done
//   taskset -c 2-11 build/rel/bench/zelvo_os_pooled_thread_bench
//
// There a new thread waits a whole scheduler slice for its first turn,
// while a woken worker runs within tens of microseconds.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>

#include "bench/platform/os/Alternate.h"
#include "platform/os/PooledThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// The time a body began, written by the body.
std::atomic<int64_t> gBegan{0};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void* stampBody(void*) {
    gBegan.store(nowNs());
    return nullptr;
}

// Seconds from the start to the body's first step (0 when none started).
double pooledStart() {
    os::PooledThread t;
    const int64_t start = nowNs();
    if (!t.start([] { stampBody(nullptr); })) {
        return 0;
    }
    t.join();
    return static_cast<double>(gBegan.load() - start) / 1e9;
}

double systemStart() {
    pthread_t t;
    const int64_t start = nowNs();
    if (pthread_create(&t, nullptr, &stampBody, nullptr) != 0) {
        return 0;
    }
    pthread_join(t, nullptr);
    return static_cast<double>(gBegan.load() - start) / 1e9;
}

void BM_ThreadStartToFirstStep(benchmark::State& state) {
    // One body first, so that the pool holds a parked worker.
    (void)pooledStart();
    double pooled = 0;
    double system = 0;
    bool failed = false;
    benchsupport::alternateSelfTimed(
        state,
        [&] {
            const double s = pooledStart();
            failed = failed || s <= 0;
            return s;
        },
        [&] {
            const double s = systemStart();
            failed = failed || s <= 0;
            return s;
        },
        pooled, system);
    if (failed) {
        state.SkipWithError("a thread did not start");
        return;
    }
    benchsupport::reportAgainstBare(state, pooled, system, static_cast<double>(state.iterations()),
                                    1e6, "pooled_us", "pthread_create_us");
}
BENCHMARK(BM_ThreadStartToFirstStep)->Iterations(300);

}  // namespace

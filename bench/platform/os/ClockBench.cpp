// The cost of reading the time through the process clock (os::Clock::shared(),
// read per media frame) beside reading the installed clock straight: the
// system's steady clock, and a manual clock as the tests install it.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/platform/os/Alternate.h"
#include "platform/os/Clock.h"

namespace {

// Reads of each side per turn: one read alone is shorter than the timing.
constexpr int kReads = 1000;

// Reads the time `kReads` times through the shared clock and as many times
// straight from `bare`, the two taking turns, and sets the time of a read of
// each and their ratio.
template <class Bare>
void sharedAgainstBare(benchmark::State& state, Bare&& bare) {
    const os::Clock& shared = os::Clock::shared();
    double through = 0;
    double straight = 0;
    benchsupport::alternate(
        state,
        [&] {
            for (int i = 0; i < kReads; ++i) {
                benchmark::DoNotOptimize(shared.now());
            }
        },
        [&] {
            for (int i = 0; i < kReads; ++i) {
                benchmark::DoNotOptimize(bare());
            }
        },
        through, straight);
    // The shared clock's time against the bare read's.
    benchsupport::reportAgainstBare(state, through, straight,
                                    static_cast<double>(state.iterations()) * kReads, 1e9,
                                    "shared_ns", "bare_ns");
}

void BM_SharedSystemClockNow(benchmark::State& state) {
    os::Clock::resetShared();
    sharedAgainstBare(state, [] { return std::chrono::steady_clock::now(); });
}
BENCHMARK(BM_SharedSystemClockNow);

void BM_SharedManualClockNow(benchmark::State& state) {
    auto manual = std::make_shared<os::ManualClock>();
    os::Clock::setShared(manual);
    sharedAgainstBare(state, [&] { return manual->now(); });
    os::Clock::resetShared();
}
BENCHMARK(BM_SharedManualClockNow);

}  // namespace

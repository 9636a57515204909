#pragma once
// The benchmarks' way of measuring a figure beside the bare call it stands
// on: each iteration runs both, the two taking turns at going first, each
// timed on its own, so that neither gains from the order (a warm cache, a
// quieter moment of the machine).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace benchsupport {

// Runs `library` and `bare` once each iteration, alternating which goes
// first, and adds each one's time to its total (seconds).
template <class L, class B>
void alternate(benchmark::State& state, L&& library, B&& bare, double& librarySeconds,
               double& bareSeconds) {
    int64_t turn = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool libraryTurn = (side == 0) == (turn % 2 == 0);
            const auto start = std::chrono::steady_clock::now();
            if (libraryTurn) {
                library();
            } else {
                bare();
            }
            (libraryTurn ? librarySeconds : bareSeconds) +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        ++turn;
    }
}

// The same for work that must be set up or tidied up apart from what is
// measured: each side times itself and returns its seconds.
template <class L, class B>
void alternateSelfTimed(benchmark::State& state, L&& library, B&& bare, double& librarySeconds,
                        double& bareSeconds) {
    int64_t turn = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool libraryTurn = (side == 0) == (turn % 2 == 0);
            if (libraryTurn) {
                librarySeconds += library();
            } else {
                bareSeconds += bare();
            }
        }
        ++turn;
    }
}

// The same for work that can fail: each side returns its seconds or
// nothing; the first failure ends the rounds (false), so that what was set
// up for them can be taken down.
template <class L, class B>
bool alternateSelfTimedUntilFailure(benchmark::State& state, L&& library, B&& bare,
                                    double& librarySeconds, double& bareSeconds) {
    int64_t turn = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool libraryTurn = (side == 0) == (turn % 2 == 0);
            const std::optional<double> seconds = libraryTurn ? library() : bare();
            if (!seconds) {
                return false;
            }
            (libraryTurn ? librarySeconds : bareSeconds) += *seconds;
        }
        ++turn;
    }
    return true;
}

// The same for three sides or more: each iteration runs every side once,
// in turn, the side that goes first moving on by one each iteration, and
// adds each one's time to its total (seconds).
template <size_t N>
void alternateAll(benchmark::State& state, const std::array<std::function<void()>, N>& sides,
                  std::array<double, N>& seconds) {
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < N; ++k) {
            const size_t side = (turn + k) % N;
            const auto start = std::chrono::steady_clock::now();
            sides[side]();
            seconds[side] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        ++turn;
    }
}

// Prints both sides' time per unit of work, `scale` to a second (1e6:
// µs, 1e9: ns), under `name` and `bareName`, and their ratio as
// "ratio_to_bare" (1 is no cost added); a side that measured no time
// fails the benchmark instead. `units` is the work of all iterations.
inline bool reportAgainstBare(benchmark::State& state, double oursSeconds, double bareSeconds,
                              double units, double scale, const std::string& name,
                              const std::string& bareName) {
    if (oursSeconds <= 0 || bareSeconds <= 0 || units <= 0) {
        state.SkipWithError("no time measured");
        return false;
    }
    state.counters[name] = oursSeconds / units * scale;
    state.counters[bareName] = bareSeconds / units * scale;
    state.counters["ratio_to_bare"] = oursSeconds / bareSeconds;
    return true;
}

}  // namespace benchsupport

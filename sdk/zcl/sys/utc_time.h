#pragma once
// A point of wall-clock time in whole seconds since 1970-01-01 00:00:00 UTC,
// or the length of time between two such points.

#include <compare>
#include <cstdint>

namespace zcl {
namespace sys {

struct utc_time {
    int64_t seconds = 0;

    // The wall clock now (os::Clock::shared(), so tests' manual clock rules).
    static utc_time now();

    friend utc_time operator-(utc_time a, utc_time b) { return utc_time{a.seconds - b.seconds}; }
    friend auto operator<=>(const utc_time&, const utc_time&) = default;
};

}  // namespace sys
}  // namespace zcl

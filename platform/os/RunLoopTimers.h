#pragma once
// What a run loop's timers are armed for, for diagnostics and tests (an
// idle program should have no timer that fires often).

#include <vector>

#include "platform/os/RunLoop.h"

namespace os {

struct TimerSchedule {
    MonoTime fireTime;
    Duration interval;  // zero for a one-shot timer
    // How long it waits each time: the interval, or for a one-shot timer
    // the wait from when it was last armed to its firing.
    Duration wait;
};

// The loop's scheduled timers, soonest first.
std::vector<TimerSchedule> scheduledTimers(const RunLoop& loop);

}  // namespace os

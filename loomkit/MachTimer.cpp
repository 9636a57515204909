#include "loomkit/MachTimer.h"

#include <chrono>

#include "platform/os/Clock.h"
#include "platform/os/Exception.h"

namespace {

// The clock's reading in its own units (nanoseconds), and the factors that
// turn units into nanoseconds.
uint64_t absoluteTime() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     os::Clock::shared().now().time_since_epoch())
                                     .count());
}
constexpr double kTimerUnitNumerator = 1.0;
constexpr double kTimerUnitDenominator = 1.0;

}  // namespace

std::shared_ptr<MachTimer> MachTimer::unstartedMachTimer() {
    return std::make_shared<MachTimer>();
}

std::shared_ptr<MachTimer> MachTimer::startedMachTimer() {
    auto timer = std::make_shared<MachTimer>();
    timer->start();
    return timer;
}

void MachTimer::start() {
    if (hasStarted_) {
        throw os::Exception("MachTimerAlreadyStartedException",
                            "MachTimer is a one-shot object - you can't start it twice.");
    }
    start_ = absoluteTime();
    hasStarted_ = true;
}

void MachTimer::stop() {
    if (!hasStarted_) {
        throw os::Exception(
            "MachTimerNotAlreadyStartedException",
            "MachTimer must be started before you stop it. MachTimer is not yet psychic.");
    }
    if (hasStopped_) {
        throw os::Exception("MachTimerNotStoppedException", "MachTimer has already been stopped.");
    }
    end_ = absoluteTime();
    hasStopped_ = true;
    duration_ = static_cast<double>(end_ - start_) * kTimerUnitNumerator / kTimerUnitDenominator /
                1000000000.0;
}

double MachTimer::duration() const {
    if (!hasStarted_) {
        throw os::Exception("MachTimerNotAlreadyStartedException",
                            "MachTimer must be started before you try to acquire a final duration "
                            "readout. MachTimer is not yet psychic.");
    }
    if (!hasStopped_) {
        throw os::Exception("MachTimerNotStoppedException",
                            "MachTimer must stopped in order to acquire a final duration readout. "
                            "MachTimer is not yet psychic.");
    }
    return duration_;
}

double MachTimer::stopAndReturnDuration() {
    stop();
    return duration();
}

std::shared_ptr<MachTimer> MachTimer::machTimerWithIdenticalStartTime() const {
    auto timer = std::make_shared<MachTimer>();
    timer->start_ = start_;
    timer->hasStarted_ = true;
    return timer;
}

MachTimer::Status MachTimer::status() const {
    if (hasStopped_) {
        return kStopped;
    }
    return hasStarted_ ? kRunning : kNotStarted;
}

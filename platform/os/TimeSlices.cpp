#include "platform/os/TimeSlices.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace os {

namespace {

// The kernel's struct sched_attr (sched_setattr(2)), which the C library
// does not declare.
struct SchedulingAttributes {
    uint32_t size = sizeof(SchedulingAttributes);
    uint32_t policy = SCHED_OTHER;
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 0;  // for the fair policy: the slice asked for, in ns
    uint64_t deadline = 0;
    uint64_t period = 0;
    uint32_t utilizationMin = 0;
    uint32_t utilizationMax = 0;
};

// sched_setattr's flag: what the thread starts gets the defaults.
constexpr uint64_t kResetOnFork = 0x01;

bool attributesOfThisThread(SchedulingAttributes* attributes) {
    return ::syscall(SYS_sched_getattr, 0, attributes, sizeof *attributes, 0) == 0;
}

}  // namespace

bool askForShortTimeSlices() {
    SchedulingAttributes now;
    if (!attributesOfThisThread(&now)) {
        return false;
    }
    // Only a thread of the fair policy, and at its own nice value: the
    // request changes the slice and nothing else.
    if (now.policy != SCHED_OTHER && now.policy != SCHED_BATCH) {
        return false;
    }
    SchedulingAttributes wanted;
    wanted.policy = now.policy;
    wanted.nice = now.nice;
    wanted.flags = kResetOnFork;
    wanted.runtime = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(kShortTimeSlice).count());
    return ::syscall(SYS_sched_setattr, 0, &wanted, 0) == 0;
}

std::chrono::nanoseconds currentTimeSlice() {
    SchedulingAttributes now;
    if (!attributesOfThisThread(&now)) {
        return std::chrono::nanoseconds::zero();
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(now.runtime));
}

}  // namespace os

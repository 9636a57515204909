#pragma once
// Whether this kernel keeps a time slice of each thread's own (Linux 6.12
// and later), for the tests of what asks for one: the request is made on a
// thread of its own, so the caller's slice stays as it was, and read back.

#include <thread>

#include "platform/os/TimeSlices.h"

namespace testsupport {

inline bool kernelKeepsTimeSlices() {
    bool keeps = false;
    std::thread([&] {
        keeps = os::askForShortTimeSlices() && os::currentTimeSlice() == os::kShortTimeSlice;
    }).join();
    return keeps;
}

}  // namespace testsupport

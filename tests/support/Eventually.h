#pragma once
// testsupport::eventually(limit, probe): asks `probe` again and again,
// yielding the thread between asks (or sleeping `pause`, for a probe that
// waits on another thread and need not spin), until it answers true (true)
// or `limit` of real time has passed since the first ask (false). A probe
// that moves the test along (pumps a run loop, moves the manual clock
// after real time, takes a manager's notifications) does so each time it
// is asked, before it answers. The limit is a bound on a test that hangs,
// never a margin a passing test relies on.
//
//   ASSERT_TRUE(testsupport::eventually(std::chrono::seconds(10),
//                                       [&] { return relay->uploads() == 1; }));

#include <chrono>
#include <thread>

namespace testsupport {

template <class Probe>
[[nodiscard]] bool eventually(std::chrono::steady_clock::duration limit, Probe&& probe,
                              std::chrono::steady_clock::duration pause = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!probe()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

}  // namespace testsupport

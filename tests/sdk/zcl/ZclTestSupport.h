#pragma once
// Shared helpers of the runtime's tests: a fixture whose log lines are in
// UTC and which leaves no log configured behind it, file helpers, and a
// bounded wait for what another thread does.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/OsFixture.h"

namespace zcltest {

class ZclFixture : public testsupport::OsFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Configures the log into root/logs/t_<i>.log.
    void configureLog(int level = 0, int count = 2, int maximum = 10240);
    std::string logFile(int index) const;
    // The lines of the log file `index`, without their newlines. These
    // three write the lines logged so far first (zlog_flush).
    std::vector<std::string> logLines(int index = 0) const;
    std::string logText(int index = 0) const;
    // How many lines of the log file `index` contain `text`.
    int count(const std::string& text, int index = 0) const;

  private:
    std::string savedTz_;
    bool hadTz_ = false;
};

std::string readAll(const std::string& path);
long fileSize(const std::string& path);  // -1 when missing
void writeBytes(const std::string& path, std::size_t count);

// Polls `done` in real time (another thread makes it true); false after 10 s.
template <class F>
bool eventually(F done) {
    return testsupport::eventually(std::chrono::seconds(10), done, std::chrono::milliseconds(1));
}

// What client callbacks reported, from any thread: a line each (as the
// test writes it) and the record each was given.
class callback_log {
  public:
    void add(std::string line, const void* record);
    std::vector<std::string> lines() const;
    std::vector<const void*> records() const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<const void*> records_;
};

// The context of one registration: the log it reports to, and its label.
struct callback_target {
    callback_log* log;
    std::string label;
};

// Gets the result of `f`, calling `pump` while it is not ready (for a
// call that waits for a machine that only runs when pumped).
template <class T, class Pump>
T get_pumping(std::future<T>& f, Pump pump) {
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        pump();
    }
    return f.get();
}

// Joins what the thread reaper holds, as the SDK's stop does (under the
// watchdog below), and gives how many of the SDK's threads are then still
// started and not joined (zcl::sys::thread::live_count()).
int live_threads_after_reaping();

// Runs `f` on the calling thread under a watchdog: when it has not
// returned after 10 s of real time the test fails and the process ends, so
// that a hang stops the run instead of blocking it.
void run_with_watchdog(const std::function<void()>& f);

// Runs `f` on another thread while moving the manual clock on, for calls
// that wait a limited time on it; returns what `f` returns.
template <class F>
auto with_clock_running(os::ManualClock& clock, F f) {
    auto done = std::async(std::launch::async, std::move(f));
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock.advance(std::chrono::milliseconds(10));
    }
    return done.get();
}

}  // namespace zcltest

#pragma once
// The SDK's recursive lock. Its owner may enter it again any number of
// times; it is free after as many releases as acquires. Acquisition never
// times out. A release by a thread that does not hold the lock is a
// programming error: it is logged and leaves the lock as it was.
//
// Threads: any. A release wakes the next waiter after it has let go of
// the lock's own state, so that the woken thread does not go back to
// sleep on it; the next holder may destroy the lock while that release
// is still under way.

#include <memory>
#include <string>

namespace zcl {
namespace sys {

class mutex {
  public:
    explicit mutex(const std::string& name = std::string());
    ~mutex();
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    // Waits as long as it takes, whatever the time-out; always true.
    bool acquire(int timeout_ms);
    // Leaves the lock once (see above for a release by another thread).
    void release();

  private:
    struct block;
    std::shared_ptr<block> block_;
};

}  // namespace sys
}  // namespace zcl

#pragma once
// A waitable flag. An auto-reset event is cleared by the wait that
// consumes its signal; a manual-reset event stays signalled once set (there
// is no reset). Waits with a limit run on the monotonic clock
// (os::Clock::shared()).
//
// Threads: any. set() wakes its waiter after it has let go of the event's
// lock, so that the woken thread does not go back to sleep on that lock;
// what it notifies lives on until then, so a waiter may destroy the event
// as soon as its wait has returned, while set() is still under way.

#include <memory>
#include <string>

#include "platform/os/Clock.h"

namespace zcl {
namespace sys {

class event {
  public:
    event(bool manual_reset, const std::string& name);
    ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    // Signals: wakes every waiter of a manual-reset event, one of an auto-reset one.
    void set();
    // Waits up to `milliseconds` (-1: no limit) for the signal. True when
    // signalled, false when the time ran out (the event is then unchanged).
    // The second argument has no effect.
    bool wait(int milliseconds, bool alertable = false);
    // The same up to `deadline` on os::Clock::shared().
    bool wait_until(os::MonoTime deadline);

  private:
    struct block;
    std::shared_ptr<block> block_;
    const bool manual_reset_;
    const std::string name_;
};

}  // namespace sys
}  // namespace zcl

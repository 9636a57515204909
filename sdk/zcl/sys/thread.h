#pragma once
// Base of the SDK's threads: a joinable thread with default attributes
// that ignores SIGPIPE and runs proc(). A thread that needs a run loop
// takes its own (os::RunLoop::current()), which ends when proc() returns.
// Started and joined by zcl::sys::thread_functor.
//
// proc() runs on a worker of the process's thread pool (os::PooledThread):
// a parked worker when one waits, else one made for it. A call's set-up
// starts a dozen of these threads one after another, and on a machine
// whose every core is busy a new system thread waits a whole scheduler
// slice (milliseconds) for its first turn, where a parked one that is
// woken runs within microseconds. What a body leaves in thread-local
// storage, but its run loop, stays on the worker for the next body.
// The pool's workers run with the short time slices of a call's road
// (platform/os/TimeSlices.h).
//
// Every thread is joined, never detached: by its owner, or, when the owner
// lets go of it on the thread itself (which cannot join itself), by the
// thread reaper (thread_reaper.h) that the SDK's stop drains. live_count()
// tells how many are started and not joined yet.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/zcl/sys/event.h"
#include "sdk/zcl/sys/generic_handle.h"

namespace zcl {
namespace sys {

class thread : public zcl::generic_handle {
  public:
    // Throws zcl::exception "unable to create system thread" when the
    // handle cannot be allocated.
    thread();
    // Joins the thread if nobody has (its owner normally joins first).
    virtual ~thread();

    // The thread's body.
    virtual void proc() = 0;

    // Creates the platform thread; throws zcl::exception "unable to
    // create system thread" (nothing logged) when the platform refuses.
    void start();
    // Waits until proc() has returned and the thread's run loop has ended;
    // joins it exactly once, whoever calls first (the owner and the reaper
    // may both). Never on the thread itself (asserted).
    void join();
    // Joins the thread if it has ended already, without waiting (false too
    // while another caller is joining it); true once it is joined (or was
    // never started).
    bool try_join();
    bool started() const { return started_; }
    // Whether the caller runs on this thread.
    bool is_current() const;
    // Set by the thread itself once proc() has returned.
    event& finished() { return finished_; }

    // How many threads of the process are started and not joined yet.
    static int live_count();

  private:
    // The body the worker runs: proc(), then finished().
    void run();

    struct handle_cell;
    std::unique_ptr<handle_cell> handle_;
    bool started_ = false;
    std::mutex join_mutex_;
    bool joined_ = false;  // under join_mutex_
    std::atomic<std::thread::id> running_{};
    event finished_;
};

}  // namespace sys
}  // namespace zcl

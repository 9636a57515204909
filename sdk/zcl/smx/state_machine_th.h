#pragma once
// A state machine with its driver: start() runs it either on a thread of
// its own (non-zero priority) or as a source of a run loop (priority 0: the
// main loop when the preference "UseMainRunLoop" is non-zero, else the
// calling thread's loop). A machine that is never started runs only when
// its owner calls transit() (pump_messages, the pump list).
//
// Own thread: the thread takes its run loop, attaches the machine's source
// to the queue, enters the initial state, drains what was posted before it
// was ready and runs its loop until the machine has seen its queue exit;
// the last state's exit action then runs on that thread.
//
// Run loop: start() enters the initial state on the calling thread and
// attaches the source; from then on each post wakes the loop, which drains
// the queue. Events queued before start() run with the next post.
//
// When transit() throws, the source's callback keeps the machine running
// and signals the source again, so what is still queued is handled on the
// loop's next pass.
//
// When the loop that hosts a started machine ends (with its thread) before
// the machine has finished, the machine's queue is ended with it: later
// posts are dropped at once and what was queued is dropped, so a poster
// that waits is released with a failure instead of waiting for a loop that
// will never run again.
//
// A thread that waits for other threads while the loop it runs hosts
// machines (priority 0) would keep those threads from ever having their
// requests to those machines handled: such a wait runs the loop meanwhile
// (run_hosting_loop_until).
//
// Destruction ends the machine (exit() on its queue) and waits for it to
// finish, but only for a machine that was started, and never on its own
// thread: destroyed on the thread of the run loop that hosts it, or after
// that loop has ended with its thread, the machine is finished there and
// then. Destroyed on its own thread (by a handler, see state_machine.h) it
// is not waited for; its thread goes to the thread reaper
// (zcl::sys::thread_reaper), which joins it once it has ended.
//
// dispose(f) is how an owner that holds more than the machine (a service:
// its system, its queue) is freed from anywhere, a handler of this machine
// included: the machine ends first, then `f` (which deletes the owner and
// so the machine) runs once nothing of the machine is running:
//
//   void my_service::release() { machine_.dispose([this] { delete this; }); }
//
// From another thread that is at once, after the machine has finished as
// for the destructor. From the machine's own thread, inside a handler, the
// handler returns first, and the driver (or, for a machine that was never
// started, the transit() that ran the handler) calls `f` as its last step;
// the machine's thread is in the thread reaper from the dispose() on.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/smx/state_machine.h"

namespace os {
class RunLoop;
class RunLoopSource;
}  // namespace os

namespace zcl {
namespace sys {
class thread_functor;
}

namespace smx {
// Whether a started machine that has not finished is attached to `loop`.
bool loop_hosts_machines(const os::RunLoop& loop);
// When the calling thread's loop hosts machines, runs it until `done`
// holds or `milliseconds` have passed on os::Clock::shared() (-1: no
// limit) and returns true; false at once, nothing run, when it hosts none (the caller
// then waits as it would have).
bool run_hosting_loop_until(const std::function<bool()>& done, int milliseconds);

namespace detail {

// The drivers of a machine; the part of state_machine_th that does not
// depend on its types.
class machine_driver {
  public:
    explicit machine_driver(machine_core& machine);
    ~machine_driver();
    machine_driver(const machine_driver&) = delete;
    machine_driver& operator=(const machine_driver&) = delete;

    void start(tag_pod_thread_priority priority);
    // Ends the machine and waits for it as described above. Once only.
    void shutdown();
    // See state_machine_th::dispose.
    void dispose(std::function<void()> dispose);

    bool started() const { return started_; }
    bool finished() const;
    bool threaded() const { return threaded_; }
    // Whether the calling thread is the one that runs the started machine
    // (its own thread, or the thread of the run loop it is attached to).
    bool on_host_thread() const;

    // The body of the machine's own thread.
    void proc();
    // The perform callback of the machine's run-loop source.
    static void source_callback(void* driver);

  private:
    // What the driver shares with its run-loop source's callback, which
    // lives as long as the source may still run: once the callback is gone
    // (the source invalidated, or its loop ended), nothing runs the machine.
    struct host_state {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        bool source_gone = false;
        // The machine's queue while the driver lives: ended and emptied when
        // the source goes before the machine has finished.
        event_queue* queue = nullptr;
    };
    struct source_token;

    static os::RunLoop& chosen_loop();
    void attach_source(os::RunLoop& loop);
    void finish();
    void stop_driver();
    // Run-loop mode, off the host thread: waits until the machine has
    // finished or its source can no longer run; true when it finished.
    bool wait_for_host();
    void finish_in_place();
    // Counts the machine as hosted by `loop` (run-loop mode), until
    // release_host_loop().
    void hold_host_loop(const os::RunLoop& loop);
    void release_host_loop();

    machine_core& machine_;
    std::unique_ptr<zcl::sys::thread_functor> thread_;
    std::shared_ptr<os::RunLoopSource> source_;
    std::shared_ptr<host_state> host_ = std::make_shared<host_state>();
    bool threaded_ = true;
    bool started_ = false;
    bool shut_down_ = false;
    bool host_is_main_ = false;
    std::thread::id host_thread_;
    std::atomic<std::thread::id> machine_thread_{};
    std::atomic<const void*> host_loop_{nullptr};
};

}  // namespace detail

template <class System, class Initial, class ExceptionPolicy, class UnexpectedPolicy>
class state_machine_th : public state_machine<System, Initial, ExceptionPolicy, UnexpectedPolicy> {
  public:
    explicit state_machine_th(event_queue& queue, System* system = nullptr)
        : state_machine<System, Initial, ExceptionPolicy, UnexpectedPolicy>(queue, system),
          driver_(*this) {}
    ~state_machine_th() override { driver_.shutdown(); }

    // Runs the machine (see above). A failed thread creation throws the
    // thread's zcl::exception; a failed initial entry action throws its
    // exception (run-loop mode). A second start is refused.
    void start(tag_pod_thread_priority priority) { driver_.start(priority); }
    // Ends the machine and waits for it, as the destructor does; the
    // machine stays to be destroyed. Once only (later calls do nothing).
    void shutdown() { driver_.shutdown(); }
    // Ends the machine, then runs `dispose` once nothing of it runs (see above).
    void dispose(std::function<void()> dispose) { driver_.dispose(std::move(dispose)); }

    bool started() const { return driver_.started(); }
    // True once the machine has seen its queue exit (or has ended).
    bool finished() const { return driver_.finished(); }
    // Whether a wait on the calling thread for this machine could never
    // end: the thread runs the machine (a handler is under way here, or it
    // is the machine's own thread or the thread of its run loop).
    bool runs_on_calling_thread() const {
        return this->in_transit_here() || (driver_.started() && driver_.on_host_thread());
    }

  private:
    detail::machine_driver driver_;
};

}  // namespace smx
}  // namespace zcl

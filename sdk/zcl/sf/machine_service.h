#pragma once
// A service that owns its system (the machine's context) and its machine,
// and runs the machine on a thread of its own (non-zero priority), on a run
// loop (zcl::smx::state_machine_th with priority 0) or in the hand-pumped
// list (zcl::sf::pump_list).
//
//   class my_service : public zcl::sf::machine_service<my_system, my_machine, ev::stop> {
//     public:
//       explicit my_service(const info& i) : machine_service(i.priority, "my_module") {
//           run(std::make_unique<my_system>(get_queue(), i), i.priority, false);
//       }
//   };
//
// A service may also leave its machine's thread to its owner: run() with
// `deferred` keeps the machine still (events are queued, none is handled)
// until start_machine(). stop() starts a machine that was never started,
// so that it can reach its final state; the destructor alone does not.
//
// stop() releases the requests waiting meanwhile (waits()), posts
// StopEvent and returns once the machine is final (a pumped machine is
// pumped here); a second stop() returns false at once. The destructor
// releases every wait and ends the machine (requests still queued are
// released with a failure) before the system goes. Neither may run on the machine's own
// thread (on_machine_thread()).

#include <atomic>
#include <exception>
#include <memory>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/pump.h"
#include "sdk/zcl/sf/pump_list.h"
#include "sdk/zcl/sf/service.h"

namespace zcl {
namespace sf {

template <class System, class Machine, class StopEvent>
class machine_service : public service {
  public:
    ~machine_service() override {
        waits()->release(waiter::stop);
        if (pumped_) {
            // The list drops a machine once it has seen its queue exit.
            machine_.terminate();
            pump_list(nullptr);
        }
        machine_.shutdown();
    }

    // Runs the machine once on the calling thread; false once it has ended.
    bool pump_messages() override {
        return pump_machine(machine_, module_, "pump_messages", "pump failed");
    }

    bool stop() {
        if (stopped_.exchange(true)) {
            return false;
        }
        // Released before the stop is posted: a request that comes after
        // the stop, while the machine takes it, waits out its own limit
        // instead of being released by a stop that was already under way.
        waits()->release(waiter::request);
        get_queue().post(StopEvent());
        start_machine();
        if (pumped_) {
            pump_messages();
            return true;
        }
        wait_final(system_.get(), -1);
        return true;
    }

    // Starts a machine that run() deferred, on a thread of its own with the
    // priority given to run() (none for 0); false when it was already running.
    bool start_machine() {
        if (!deferred_.exchange(false)) {
            return false;
        }
        launch();
        return true;
    }
    bool machine_started() const { return !deferred_.load(); }

    // Whether a wait for the machine on the calling thread could never end.
    bool on_machine_thread() const { return machine_.runs_on_calling_thread(); }
    bool pumped() const { return pumped_; }
    System& get_system() { return *system_; }

  protected:
    machine_service(tag_pod_thread_priority priority, const char* module)
        : service(priority), module_(module), machine_(get_queue()) {}

    // Takes the system and runs the machine (see above); with `deferred`
    // only once start_machine() is called (a hand-pumped machine is never
    // deferred: it runs whenever it is pumped).
    void run(std::unique_ptr<System> system, tag_pod_thread_priority priority, bool run_loop,
             bool deferred = false) {
        system_ = std::move(system);
        machine_.set_system(system_.get());
        priority_ = priority;
        pumped_ = priority == 0 && !run_loop;
        if (deferred && !pumped_) {
            deferred_ = true;
        } else {
            launch();
        }
    }

  private:
    void launch() {
        if (pumped_) {
            pump_list(&machine_);
        } else {
            machine_.start(priority_);
        }
    }

    const char* module_;
    tag_pod_thread_priority priority_ = 0;
    std::atomic<bool> deferred_{false};
    std::unique_ptr<System> system_;
    std::atomic<bool> stopped_{false};
    bool pumped_ = false;
    Machine machine_;  // last: ended first
};

}  // namespace sf
}  // namespace zcl

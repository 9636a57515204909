#pragma once
// A service whose system is attached to another service (the SIP protocol
// service, whose callbacks post to this service's queue) for as long as
// the machine may run: the system (owned), the machine
// (zcl::smx::state_machine_th over get_queue(), entering StartState; an
// exception of a state passes on, an event no state takes is dropped),
// and the detachment that must come before either goes.
//
//   class my_service : public zcl::sf::attached_service<my_system, fsm::state_idle> {
//     public:
//       explicit my_service(const info& i) : attached_service(i.priority) {
//           auto s = std::make_unique<my_system>(get_queue());
//           s->attach_protocol(i.protocol, this);  // throws: nothing to undo here
//           run(std::move(s), i.priority);
//       }
//       void stop() { stop_machine(ev::stop()); }
//   };
//
// System needs detach_protocol(): once it has returned, nothing of the
// other service reaches this one. The release (zcl::sf::release_service,
// which calls end_machine_then) detaches first, then ends the machine and
// runs its continuation once nothing of the machine runs; the destructor
// detaches when that has not happened yet and exits the queue, so the
// machine ends before the system is deleted. What the system still holds
// of the other service (handles the machine may use until it has ended)
// it gives back when it is deleted.
//
// A service's stop() is stop_machine with its stop event: the machine is
// waited for until it signals its final state (System::final_event()),
// unless it has ended or does not run.
//
// Threads: the constructor, release, stop and the destructor on the
// creating or releasing thread; the machine on its own thread (priority
// not 0) or its run loop.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace zcl {
namespace sf {

template <class System, class StartState>
class attached_service : public service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<System, StartState, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    ~attached_service() override {
        detach();
        get_queue().exit();
    }

    bool pump_messages() override { return machine_.transit(); }
    // Detaches the system, then ends the machine and runs `then`.
    void end_machine_then(std::function<void()> then) override {
        detach();
        service::end_machine_then(std::move(then));
    }

    // Whether a wait for the machine on the calling thread could never end.
    bool on_machine_thread() const { return machine_.runs_on_calling_thread(); }
    System& get_system() { return *system_; }
    const machine_type& machine() const { return machine_; }

  protected:
    explicit attached_service(tag_pod_thread_priority priority)
        : service(priority), machine_(get_queue()) {}

    // Posts `stop` and returns once the machine has signalled its final
    // state. A machine that has ended (an entry action threw), never ran,
    // or whose queue exits does not signal it: it is not waited for, and
    // "stop: the machine does not run" is logged under the system's module
    // and context.
    template <class StopEvent>
    void stop_machine(const StopEvent& stop,
                      zcl::smx::priority priority = zcl::smx::priority::normal) {
        const std::shared_ptr<complete_event> final_state = system_->final_event();
        get_queue().post(stop, priority);
        while (!final_state->wait(nullptr, stop_poll_ms)) {
            if (!machine_.started() || machine_.finished() || get_queue().is_exiting()) {
                zlog_error(system_->module().c_str(), system_->context().c_str(), "%s",
                           "stop: the machine does not run");
                break;
            }
        }
    }

    // Takes the attached system and starts the machine on it; when the
    // machine cannot start, the system is detached and the exception passes.
    void run(std::unique_ptr<System> system, tag_pod_thread_priority priority) {
        system_ = std::move(system);
        machine_.set_system(system_.get());
        try {
            machine_.start(priority);
        } catch (...) {
            detach();
            throw;
        }
    }

  private:
    // How often a stop looks whether the machine it waits for still runs.
    static constexpr int stop_poll_ms = 100;

    void detach() {
        if (system_ && !detached_) {
            detached_ = true;
            system_->detach_protocol();
        }
    }

    std::unique_ptr<System> system_;
    bool detached_ = false;
    machine_type machine_;  // last: ended first
};

}  // namespace sf
}  // namespace zcl

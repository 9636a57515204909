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
// stop() posts StopEvent and returns once the machine is final (a pumped
// machine is pumped here); a second stop() returns false at once. The
// destructor ends the machine (requests still queued are released with a
// failure) before the system goes. Neither may run on the machine's own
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
        get_queue().post(StopEvent());
        if (pumped_) {
            pump_messages();
            return true;
        }
        wait_final(system_.get(), -1);
        return true;
    }

    // Whether a wait for the machine on the calling thread could never end.
    bool on_machine_thread() const { return machine_.runs_on_calling_thread(); }
    bool pumped() const { return pumped_; }
    System& get_system() { return *system_; }

  protected:
    machine_service(tag_pod_thread_priority priority, const char* module)
        : service(priority), module_(module), machine_(get_queue()) {}

    // Takes the system and runs the machine (see above).
    void run(std::unique_ptr<System> system, tag_pod_thread_priority priority, bool run_loop) {
        system_ = std::move(system);
        machine_.set_system(system_.get());
        if (priority != 0 || run_loop) {
            machine_.start(priority);
        } else {
            pump_list(&machine_);
            pumped_ = true;
        }
    }

  private:
    const char* module_;
    std::unique_ptr<System> system_;
    std::atomic<bool> stopped_{false};
    bool pumped_ = false;
    Machine machine_;  // last: ended first
};

}  // namespace sf
}  // namespace zcl

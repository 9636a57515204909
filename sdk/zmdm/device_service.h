#pragma once
// The service that the zmdm devices share: it keeps its create record and
// owns its system (built from the record and the service's queue) and a
// machine over that system, whose states (Start: the one it enters and
// stays in) take no request.
//
//   class service : public zmdm::device_service<system, fsm::start, create_info> {
//     public:
//       explicit service(const create_info& info)
//           : device_service(info, kMajor, __FILE__, __LINE__, kModule, kContext) { run(); }
//   };
//
// The constructor throws as zcl::sf::service::check_version does (logged
// at the source position given) when the record asks for a newer major
// version, and whatever the system's constructor throws. run() starts the
// machine, on a thread of its own for a non-zero priority; a service that
// does not call it keeps its machine unstarted, and nothing posts to it.
// The destructor makes the queue exit, then ends the machine before the
// system goes.
//
// Threads: construction and destruction on the caller's thread.

#include <memory>

#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace zmdm {

template <class System, class Start, class Info>
class device_service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<System, Start, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    ~device_service() override { get_queue().exit(); }
    bool pump_messages() override { return machine_.transit(); }

    System& get_system() { return *system_; }
    const System& get_system() const { return *system_; }
    bool machine_finished() const { return machine_.finished(); }

  protected:
    device_service(const Info& info, int major, const char* file, int line, const char* module,
                   const char* context)
        : zcl::sf::service(info.priority), info_(info), machine_(get_queue()) {
        check_version(info.required_major, major, file, line, module, context);
        system_ = std::make_unique<System>(info, get_queue());
        machine_.set_system(system_.get());
    }

    void run() { machine_.start(info_.priority); }

  private:
    Info info_;
    std::unique_ptr<System> system_;
    machine_type machine_;  // last: ended first
};

}  // namespace zmdm

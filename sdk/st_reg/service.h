#pragma once
// The service behind a registration handle: the copy of the create
// record, the system (system.h) and the machine (fsm.h). Made by
// st_reg_create, which publishes it; attached to the protocol service from
// the constructor to release().

#include <memory>

#include "sdk/include/st_reg/st_reg.h"
#include "sdk/st_reg/fsm.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace st_reg {

inline constexpr int major_version = 1;
inline constexpr int minor_version = 0;

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::state_idle, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    // Throws zcl::exception: "the required service version is not
    // supported", "Could not Set Protocol Handle" and those of
    // system::attach_protocol.
    explicit service(const tag_st_reg_create_info& info, settings s = {});
    ~service() override;

    bool pump_messages() override;
    // Posts stop at the front and waits until the machine is back in its
    // idle state (or has ended).
    void stop();
    // Detaches from the protocol service, then ends the machine and
    // deletes the service once nothing of it runs.
    void release();

    system& get_system() { return *system_; }
    const machine_type& machine() const { return machine_; }
    const tag_st_reg_create_info& info() const { return info_; }

  private:
    tag_st_reg_create_info info_;
    std::unique_ptr<system> system_;
    bool detached_ = false;
    machine_type machine_;  // last: ended first
};

}  // namespace st_reg

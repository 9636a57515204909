#pragma once
// The service behind a registration handle: the copy of the create
// record, the system (system.h) and the machine (fsm.h). Made by
// st_reg_create, which publishes it; attached to the protocol service from
// the constructor until it is released (zcl::sf::attached_service).

#include "sdk/include/st_reg/st_reg.h"
#include "sdk/st_reg/fsm.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/sf/attached_service.h"

namespace st_reg {

inline constexpr int major_version = 1;
inline constexpr int minor_version = 0;

class service : public zcl::sf::attached_service<system, fsm::state_idle> {
  public:
    // Throws zcl::exception: "the required service version is not
    // supported", "Could not Set Protocol Handle" and those of
    // system::attach_protocol.
    explicit service(const tag_st_reg_create_info& info, settings s = {});

    // Posts stop at the front and waits until the machine is back in its
    // idle state (or has ended: stop_machine).
    void stop();

    const tag_st_reg_create_info& info() const { return info_; }

  private:
    tag_st_reg_create_info info_;
};

}  // namespace st_reg

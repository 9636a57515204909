#pragma once
// The service behind an account-information handle: the copy of the
// create record, the system and the machine (fsm.h). Made by
// st_acctinfo_create, which publishes it; its subscription exists from the
// constructor until it is released (zcl::sf::attached_service).

#include "sdk/include/st_acctinfo/st_acctinfo.h"
#include "sdk/st_acctinfo/fsm.h"
#include "sdk/st_acctinfo/system.h"
#include "sdk/zcl/sf/attached_service.h"

namespace st_acctinfo {

inline constexpr const char* module_name = "st_acctinfo";
inline constexpr const char* log_context = "st_acctinfo_log";
inline constexpr int major_version = 1;
inline constexpr int minor_version = 0;

class service : public zcl::sf::attached_service<system, fsm::state_idle> {
  public:
    // Throws zcl::exception: "the required service version is not
    // supported", "Could not create Subscribe Internal Handle".
    explicit service(const tag_st_acctinfo_create_info& info);

    // Posts stop and waits for the final state (stop_machine).
    void stop();

    const tag_st_acctinfo_create_info& info() const { return info_; }
    // The expiry the subscription was made with.
    int expires() const { return expires_; }

  private:
    tag_st_acctinfo_create_info info_;
    int expires_ = 3600;
};

}  // namespace st_acctinfo

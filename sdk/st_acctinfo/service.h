#pragma once
// The service behind an account-information handle: the copy of the
// create record, the system and the machine (fsm.h). Made by
// st_acctinfo_create, which publishes it; its subscription exists from the
// constructor to release().

#include <memory>

#include "sdk/include/st_acctinfo/st_acctinfo.h"
#include "sdk/st_acctinfo/fsm.h"
#include "sdk/st_acctinfo/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace st_acctinfo {

inline constexpr const char* module_name = "st_acctinfo";
inline constexpr const char* log_context = "st_acctinfo_log";
inline constexpr int major_version = 1;
inline constexpr int minor_version = 0;

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::state_idle, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    // Throws zcl::exception: "the required service version is not
    // supported", "Could not create Subscribe Internal Handle".
    explicit service(const tag_st_acctinfo_create_info& info);
    ~service() override;

    bool pump_messages() override;
    // Posts stop and waits without limit for the final state.
    void stop();
    // Detaches from the protocol service, then ends the machine and
    // deletes the service once nothing of it runs.
    void release();

    system& get_system() { return *system_; }
    const tag_st_acctinfo_create_info& info() const { return info_; }
    // The expiry the subscription was made with.
    int expires() const { return expires_; }

  private:
    tag_st_acctinfo_create_info info_;
    int expires_ = 3600;
    std::unique_ptr<system> system_;
    bool detached_ = false;
    machine_type machine_;  // last: ended first
};

}  // namespace st_acctinfo

#pragma once
// The object behind a video channel's handle: the service with its system
// (the machine's context) and its machine, and the choice of where that
// machine runs.
//
// Where it runs. The preference "ForceRmcVideoMainRunLoop" forces the
// thread priority to 0 (in the service and its copy of the create record).
// Then: a non-zero priority gives the machine a thread of its own; priority
// 0 with the preference attaches it to a run loop (the main one when
// "UseMainRunLoop" is set, else the creating thread's); priority 0 without
// it joins the hand-pumped list (zcl::sf::pump_list) and runs only when
// pumped (pump_messages, or the list); stop() then pumps the machine itself.
//
// Life: built (machine in start) -> start -> idle -> stop() -> final ->
// destroyed (zcl::sf::machine_service); the system gives back the engine
// when the service was never stopped.

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/sf/machine_service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace rmc_video {

using machine_type = zcl::smx::state_machine_th<system, fsm::start, fsm::log_exception_and_go_on,
                                                zcl::smx::ignore_unexpected_events>;

class service : public zcl::sf::machine_service<system, machine_type, fsm::event::stop> {
  public:
    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    // Throws zcl::exception "the required service version is not
    // supported" (major above 1).
    explicit service(const tag_rmc_video_create_info& info);

    const tag_rmc_video_create_info& info() const { return info_; }

  private:
    service(const tag_rmc_video_create_info& info, bool run_loop);

    tag_rmc_video_create_info info_;
};

}  // namespace rmc_video

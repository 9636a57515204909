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
// Threads. The constructor, stop() and the destructor run on the caller's
// thread; stop() may not be called on the machine's own thread, and a
// run-loop service may not be destroyed on its loop's thread.
//
// Life: built (machine in start) -> start -> idle -> stop() -> final ->
// destroyed. stop() returns once the machine is final; a second stop()
// returns at once. Destruction ends the machine (requests still queued are
// released with a failure), then destroys the system, which gives back the
// engine when the service was never stopped.

#include <atomic>
#include <memory>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace rmc_video {

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::start, fsm::log_exception_and_go_on,
                                   zcl::smx::ignore_unexpected_events>;

    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    // Throws zcl::exception "the required service version is not
    // supported" (major above 1).
    explicit service(const tag_rmc_video_create_info& info);
    ~service() override;

    // Runs the machine once on the calling thread; false once it has ended.
    bool pump_messages() override;
    // Posts stop and waits until the machine is final (see above). False
    // when it was stopped before.
    bool stop();

    // Whether a wait for the machine on the calling thread could never end.
    bool on_machine_thread() const { return machine_.runs_on_calling_thread(); }
    bool pumped() const { return pumped_; }
    const tag_rmc_video_create_info& info() const { return info_; }
    system& get_system() { return *system_; }

  private:
    service(const tag_rmc_video_create_info& info, bool run_loop);

    tag_rmc_video_create_info info_;
    std::unique_ptr<system> system_;
    std::atomic<bool> stopped_{false};
    bool pumped_ = false;
    machine_type machine_;  // last: ended first
};

}  // namespace rmc_video

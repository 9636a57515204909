#pragma once
// The object behind an audio channel's handle: the service with its
// system (the machine's context) and its machine.
//
// Threads. With a non-zero priority the machine has a thread of its own,
// which runs every handler. With priority 0 the machine joins the
// hand-pumped list (zcl::sf::pump_list) and runs only when pumped
// (pump_messages, or the list); stop() then pumps the machine itself.
// The constructor, stop() and the destructor run on the caller's thread;
// none of them may be called on the machine's own thread.
//
// Life: built (machine in start) -> start() -> idle -> stop() -> final ->
// destroyed. stop() returns once the machine is final; a second stop()
// returns at once. Destruction ends the machine (requests still queued are
// released with a failure), then destroys the system, which gives back the
// engine when the service was never stopped.

#include <atomic>
#include <memory>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace rmc_audio {

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::start,
                                   fsm::post_exception_at_back<fsm::event::exception_event>,
                                   zcl::smx::ignore_unexpected_events>;

    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    // Throws zcl::exception "the required service version is not
    // supported" (major above 1) or "currently only GIPS is supported"
    // (an engine name other than "GIPS").
    explicit service(const tag_rmc_audio_create_info& info);
    ~service() override;

    // Runs the machine once on the calling thread; false once it has ended.
    bool pump_messages() override;
    // Posts start.
    void start();
    // Posts stop and waits until the machine is final (see above). False
    // when it was stopped before.
    bool stop();

    // Whether the calling thread is running this service's machine: a wait
    // for the machine here would never end.
    bool on_machine_thread() const { return machine_.in_transit_here(); }

    system& get_system() { return *system_; }

  private:
    tag_rmc_audio_create_info info_;
    std::unique_ptr<system> system_;
    std::atomic<bool> stopped_{false};
    bool pumped_ = false;
    machine_type machine_;  // last: ended first
};

}  // namespace rmc_audio

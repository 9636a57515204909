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

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/zcl/sf/machine_service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace rmc_audio {

using machine_type =
    zcl::smx::state_machine_th<system, fsm::start,
                               fsm::post_exception_at_back<fsm::event::exception_event>,
                               zcl::smx::ignore_unexpected_events>;

class service : public zcl::sf::machine_service<system, machine_type, fsm::event::stop> {
  public:
    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;

    // Throws zcl::exception "the required service version is not
    // supported" (major above 1) or "currently only GIPS is supported"
    // (an engine name other than "GIPS").
    explicit service(const tag_rmc_audio_create_info& info);

    // Posts start.
    void start();

  private:
    tag_rmc_audio_create_info info_;
};

}  // namespace rmc_audio

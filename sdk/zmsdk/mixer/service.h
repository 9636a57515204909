#pragma once
// zmsdk::mixer::service: the mixer of one conference: its queue, its
// context (system.h) and its machine (fsm.h), which runs on a thread of
// its own for a non-zero priority, else only when pumped. The conference
// owns it:
//
//   mixer::service mixer(info);
//   auto handle = mixer.register_callback(on_mixer, context);  // waits
//   mixer.get_queue().post(api::start());
//   mixer.get_queue().post(conf::add_incoming(call, settings, media));
//   mixer.stop();                          // returns once the mixer is final
//   mixer.unregister_callback(handle);     // still served in the final state
//
// stop() returns at once when called again (false). The destructor stops
// the mixer first, so its calls are always hung up. A service whose
// validity tag is wrong refuses every request (logged "the service is
// corrupted"). An exception out of a handler is logged and the machine
// goes on (its final entry always signals the final state).
//
// Threads: stop, the registrations and destruction on the owner's thread,
// never on the mixer's own; posting from any thread.

#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zmsdk/mixer/fsm.h"
#include "sdk/zmsdk/mixer/system.h"
#include "sdk/zmsdk/session/call_service.h"

namespace zmsdk {
namespace mixer {

using machine = zcl::smx::state_machine_th<system, fsm::start, zcl::smx::propagate_exception_proc,
                                           zcl::smx::ignore_unexpected_events>;

class service final : public call_service<system, fsm::start, machine> {
  public:
    explicit service(const service_create_info& info);
    ~service() override;
};

}  // namespace mixer
}  // namespace zmsdk

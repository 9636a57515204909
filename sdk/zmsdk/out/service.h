#pragma once
// zmsdk::out::service: the service of one outgoing call. It owns the
// call's queue, its context (out::system: the session core with the
// call's SIP session service, made here but not started) and the call's
// machine (fsm.h), which runs on a thread of its own when the create
// record's priority is non-zero, else only when pump_messages() is called.
//
//   out::service call(info);          // throws when the SIP session cannot be made
//   call.register_callback(f, ctx);   // the call's signals (session_signal.h)
//   call.start();                     // api::start: the SIP session starts
//   call.get_queue().post(api::initiate_outgoing_session(session));
//   ...
//   call.stop();                      // api::stop; returns once the call is final
//
// stop() waits for the final state (a pumped machine is pumped here) and
// returns false at once when called again; the destructor stops the call
// first, so the final state's work (statistics, the SIP session stopped,
// zmsdk_call_finished) always runs before the queue closes. A service whose
// validity tag is wrong refuses every request (logged "the service is
// corrupted"). The stop and the registrations are session/call_service.h's.
//
// Threads: start, stop, the registrations and destruction on the owner's
// thread, never on the machine's own; posting from any thread.

#include <memory>

#include "sdk/zmsdk/common/st_session_functions.h"
#include "sdk/zmsdk/out/fsm.h"
#include "sdk/zmsdk/out/system.h"
#include "sdk/zmsdk/session/call_service.h"

namespace zmsdk {

class stream_maker;

namespace out {

using machine = call_machine<system, fsm::start>;

class service final : public call_service<system, fsm::start> {
  public:
    explicit service(std::shared_ptr<service_create_info> info,
                     const st_session_functions& api = st_session_flat_functions(),
                     const stream_maker* maker = nullptr);
    ~service() override;

    // Posts api::start; false (nothing posted) for a corrupted service.
    bool start();

  private:
};

}  // namespace out
}  // namespace zmsdk

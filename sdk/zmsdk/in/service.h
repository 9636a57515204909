#pragma once
// zmsdk::in::service: the service of one incoming call. It owns the call's
// queue, its context (in::system: the session core with the call's SIP
// session service, made and started here around the INVITE's session) and
// the call's machine (fsm.h), which runs on a thread of its own when the
// create record's priority is non-zero, else only when pump_messages() is
// called. The thread starts with start_thread() (the incoming session
// object starts it once it has queued the call's start and its
// registration); until then the call's events wait in its queue. A
// machine without a thread of its own runs whenever it is pumped.
//
//   in::service call(record);          // throws when the SIP session cannot be made
//   call.start();                      // api::start, ahead of anything queued
//   call.register_callback(f, ctx);    // the call's signals (session_signal.h); starts
//                                      // the thread if nobody did
//   call.start_thread();
//   call.get_queue().post(api::incoming_ack()); ... api::accept_incoming() ...
//   call.stop();                       // api::stop; returns once the call is final
//
// stop() waits for the final state (a pumped machine is pumped here) and
// returns false when called again; the destructor stops the call first. A
// call stopped or destroyed without ever being started refuses its INVITE
// (unavailable_status) on the way, so no INVITE is left without a final
// answer. A service whose validity tag is wrong refuses every request
// (logged "the service is corrupted"). The stop and the registrations are
// session/call_service.h's.
//
// Threads: start, stop, the registrations and destruction on the owner's
// thread, never on the machine's own; posting from any thread.

#include <atomic>
#include <memory>

#include "sdk/zmsdk/common/st_session_functions.h"
#include "sdk/zmsdk/in/fsm.h"
#include "sdk/zmsdk/in/system.h"
#include "sdk/zmsdk/session/call_service.h"

namespace zmsdk {

class stream_maker;

namespace in {

using machine = call_machine<system, fsm::start>;

class service final : public call_service<system, fsm::start> {
  public:
    explicit service(std::shared_ptr<const service_create_info> info,
                     const st_session_functions& api = st_session_flat_functions(),
                     const stream_maker* maker = nullptr);
    ~service() override;

    // Posts api::start at the front of the queue; false (nothing posted)
    // for a corrupted service.
    bool start();
    bool started() const { return started_; }
    // Posts api::stop and waits for the final state (a call never started
    // refuses its INVITE first); false when called again or for a
    // corrupted service.
    bool stop();
    // Starts the machine's thread (none at priority 0); false when it was
    // running already.
    bool start_thread() { return start_machine(); }

  private:
    bool started_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace in
}  // namespace zmsdk

#pragma once
// The protocol service: the object behind the handle of st_protocol_create.
// It owns the machine context (system), the machine, the SIP run loop
// that owns the SIP stack and its one connection, and the utilities the
// run loop feeds (registration, subscription and call dialogs).
//
// Threads. All SIP work happens on the service's thread: the machine's own
// thread (non-zero priority), or the thread that calls pump_messages
// (priority 0: nothing runs until the owner pumps). Other threads only post
// to the queue: api_events (bound calls), start, stop and process_event.
// stop() and call_and_wait() wait and must not be called on the service's
// own thread.
//
// Waits run on os::Clock::shared(): a waited call at most request_limit_ms,
// a stop at most stop_limit_ms. A stop releases every waited call under
// way at once, and destruction every wait; each such failure is logged.
//
// Lifecycle: created (machine in start) -> start() -> ready -> stop() ->
// final -> destroyed. Destruction ends the machine, then stops the run
// loop (which closes the connection and joins its network thread), then
// frees the utilities and the system, so no callback of the service runs once the destructor
// has returned.

#include <functional>
#include <memory>
#include <string>

#include "sdk/include/st_protocol/st_protocol_records.h"
#include "sdk/st_protocol/fsm.h"
#include "sdk/st_protocol/records.h"
#include "sdk/st_protocol/reg_utl.h"
#include "sdk/st_protocol/runloop.h"
#include "sdk/st_protocol/sess_utl.h"
#include "sdk/st_protocol/sub_utl.h"
#include "sdk/st_protocol/system.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"

namespace st_protocol {

class service : public zcl::sf::service {
  public:
    using machine_type =
        zcl::smx::state_machine_th<system, fsm::start, zcl::smx::propagate_exception_proc,
                                   zcl::smx::ignore_unexpected_events>;

    static constexpr int major_version = 1;
    static constexpr int minor_version = 0;
    // How long a waited call waits: the service's thread runs it between
    // two of its handlers, which only build, change or drop records.
    static constexpr int request_limit_ms = 10000;
    // How long a stop waits: it overtakes the queue, and the final state's
    // entry signals at once.
    static constexpr int stop_limit_ms = 30000;

    // Throws zcl::exception "the required service version is not
    // supported" when the required major version is above 1.
    struct settings {
        st_protocol_rsip_runloop::settings runloop;
        st_protocol_rsip_sub_utl::settings subscriptions;
        st_protocol_rsip_sess_utl::settings sessions;
    };

    explicit service(const tag_st_protocol_create_info& info);
    service(const tag_st_protocol_create_info& info, settings s);
    ~service() override;

    // Runs what is queued on the calling thread (priority 0); an exception
    // out of a call is logged and the rest of the queue still runs. False
    // once the queue is exiting.
    bool pump_messages() override;

    // Records the service (and its handle) in its system and posts start
    // (any thread).
    void start(tag_service_handle* handle = nullptr);
    // Posts stop at the front, releases the waited calls under way and
    // waits until the machine is in final (a service without a thread is
    // pumped here instead).
    void stop();

    // Posts an api_event named "api_event" running `call` at the back of
    // the queue; the result is its completion (see fsm::event::api_event).
    std::shared_ptr<zcl::sf::complete_event> post_call(std::function<void()> call);
    // The same for a caller that waits for it: the wait is entered before
    // the post (see wait_for).
    zcl::sf::waiting_calls::ticket post_waited_call(std::function<void()> call);
    // post_waited_call, then wait_for; true when the call ran to its end.
    bool call_and_wait(std::function<void()> call);

    // Waits through `wait` (see above; a service without a thread is
    // pumped once instead); true when the event was completed, false
    // (logged with `what`) otherwise.
    bool wait_for(zcl::sf::waiting_calls::ticket wait, const char* what,
                  int limit_ms = request_limit_ms);
    // Registers (or removes) a client callback: posts the framework event at
    // the front of the queue and waits for it.
    tag_service_callback_handle* register_client(tag_service_callback function, void* context);
    bool unregister_client(tag_service_callback_handle* callback);
    // The registration queued at the front without a wait (st_protocol.h,
    // st_protocol_register_callback_queued); a service without a thread
    // registers at once. False when nothing was queued.
    bool queue_client(tag_service_callback function, void* context,
                      tag_service_callback_handle** slot);
    // Waits until the queued registration was handled, then withdraws it.
    bool unregister_queued_client(tag_service_callback_handle** slot);

    tag_service_handle* handle() const { return handle_; }
    system& get_system() { return *system_; }
    st_protocol_rsip_reg_utl& reg_utl() { return *reg_utl_; }
    st_protocol_rsip_sub_utl& sub_utl() { return *sub_utl_; }
    st_protocol_rsip_sess_utl& sess_utl() { return *sess_utl_; }
    st_protocol_rsip_runloop& runloop() { return *runloop_; }
    const create_info& info() const { return info_; }

  private:
    create_info info_;
    std::unique_ptr<system> system_;
    std::shared_ptr<st_protocol_rsip_runloop> runloop_;
    std::unique_ptr<st_protocol_rsip_reg_utl> reg_utl_;
    std::unique_ptr<st_protocol_rsip_sub_utl> sub_utl_;
    std::unique_ptr<st_protocol_rsip_sess_utl> sess_utl_;
    tag_service_handle* handle_ = nullptr;
    machine_type machine_;  // last: ended first
};

}  // namespace st_protocol

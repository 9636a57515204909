#pragma once
// zmsdk::call_service<System, Start>: what the service of one call (the
// outgoing and the incoming call's, the conference's and its mixer's) is
// beside its own start: the call's machine over its context System,
// starting in Start, run by zcl::sf::machine_service (a thread of its own
// for a non-zero priority, else pumped); by default a handler or an entry
// action that throws becomes the machine's action_error event (a service
// may name a machine of other policies). It adds the stop, the callback
// registrations and the check of the validity tag:
//
//   class service final : public call_service<system, fsm::start> { ... };
//   call.register_callback(f, ctx);   // waits for the machine; null when final
//   call.stop();                      // api::stop; returns once the call is final
//
// A service whose validity tag is wrong refuses every request (logged "the
// service is corrupted"). A registration waits at most request_limit_ms
// (on os::Clock::shared()), and the stop or the end of the service
// releases it at once; each such failure is logged and refused (null,
// false). A registration's wait starts a machine whose
// thread was left to its owner (machine_service.h), since the wait could
// not end otherwise; a pumped machine is pumped for it.
//
// Threads: stop, the registrations and destruction on the owner's thread,
// never on the machine's own; posting from any thread.

#include <memory>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/machine_service.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/call_events.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

template <class System, class Start>
using call_machine =
    zcl::smx::state_machine_th<System, Start,
                               zcl::smx::post_exception_proc<zmsdk::fsm::event::action_error>,
                               zcl::smx::ignore_unexpected_events>;

template <class System, class Start, class Machine = call_machine<System, Start>>
class call_service
    : public zcl::sf::machine_service<System, Machine, zmsdk::fsm::event::api::stop> {
    using base = zcl::sf::machine_service<System, Machine, zmsdk::fsm::event::api::stop>;

  public:
    // How long a registration waits: the call machine handles it between
    // two of its handlers, none of which waits for long.
    static constexpr int request_limit_ms = 10000;

    // Posts api::stop (releasing the registrations waiting meanwhile) and
    // waits for the final state; false when called again or for a
    // corrupted service.
    bool stop() { return valid() && base::stop(); }
    // Adds or removes a callback of the call's signals, waiting for the
    // machine (a final call refuses to add one: null).
    tag_service_callback_handle* register_callback(tag_service_callback function, void* context) {
        if (!valid()) {
            return nullptr;
        }
        tag_service_callback_handle* handle = nullptr;
        const zcl::sf::event::register_callback e(get_service_name(), get_log_context(), &handle,
                                                  function, context);
        return post_and_wait(e) ? handle : nullptr;
    }
    bool unregister_callback(tag_service_callback_handle* handle) {
        if (!valid()) {
            return false;
        }
        const zcl::sf::event::unregister_callback e(get_service_name(), get_log_context(), handle);
        return post_and_wait(e);
    }

  protected:
    explicit call_service(tag_pod_thread_priority priority) : base(priority, get_service_name()) {}

    bool valid() const {
        if (this->tag() != zcl::sf::service::valid_tag) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "the service is corrupted");
            return false;
        }
        return true;
    }

  private:
    template <class E>
    bool post_and_wait(const E& e) {
        zcl::sf::waiting_calls::ticket wait = this->waits()->enter(e.completion_ptr());
        this->get_queue().post(e);
        (void)this->start_machine();
        if (this->pumped()) {
            this->pump_messages();
        }
        const zcl::sf::wait_result result = wait.wait(request_limit_ms);
        if (result != zcl::sf::wait_result::completed) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                       "the call machine did not answer (%s, limit %d ms)",
                       zcl::sf::describe(result), request_limit_ms);
            return false;
        }
        return true;
    }
};

}  // namespace zmsdk

#pragma once
// zmsdk::session_service: how a session object reaches its call's service
// (the outgoing, incoming or conference call's zcl::sf::service). The
// service is named by its handle in the runtime's registry of live services
// (sdk/zcl/sf/service.h), entered there when it has none yet, and every use
// looks the handle up first: a service that has left the registry, or
// whose tag is wrong, is refused ("the service is corrupted") and nothing
// is posted, instead of reading an object that may be gone.
//
//   zmsdk::session_service call(*service);           // the session holds `service`
//   call.post(api::hold());                          // false when not live
//   auto done = call.post_register(fn, ctx, &slot);  // queued behind api::start
//   call.wait(done, "register_callback");            // bounded, see below
//
// Waits. A registration (or its removal) is done once the call's machine
// has handled it. A machine on a thread of its own is waited for at most
// wait_limit_ms (an error line when that runs out); on that thread itself,
// where the wait could never end, the wait is refused at once with an
// error line. A machine without a thread of its own (thread priority 0,
// driven by whoever pumps it) is pumped once here instead of waited for.
//
// Threads: any; the service must outlive this object (the session holds
// a shared reference to it).

#include <memory>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/smx/event_queue.h"

namespace zcl {
namespace sf {
class service;
}
}  // namespace zcl

namespace zmsdk {

class session_service {
  public:
    // How long a registration or its removal is waited for.
    static constexpr int wait_limit_ms = 10000;

    session_service() = default;
    // The service by its registry handle (published when it had none).
    explicit session_service(zcl::sf::service& service);

    bool attached() const { return handle_ != nullptr; }
    tag_service_handle* handle() const { return handle_; }

    // The service's queue; null (logged) when the handle names no live service.
    zcl::smx::event_queue* queue() const;
    // Queues a copy of `e` on the live service; false (logged) when none.
    template <zcl::smx::machine_event E>
    bool post(const E& e, zcl::smx::priority p = zcl::smx::priority::normal) const {
        zcl::smx::event_queue* q = queue();
        if (q == nullptr) {
            return false;
        }
        q->post(e, p);
        return true;
    }

    // Queues the framework's register_callback (logged "firing event: %s")
    // with `result` as the place for the new registration's handle, which
    // the machine writes before it completes the event; null when the
    // service is not live. `result` must stay valid until the machine has
    // handled the event, whether or not anybody waits for it.
    std::shared_ptr<zcl::sf::complete_event> post_register(
        tag_service_callback function, void* context, tag_service_callback_handle** result) const;
    // Queues the framework's unregister_callback; null when not live.
    std::shared_ptr<zcl::sf::complete_event> post_unregister(
        tag_service_callback_handle* registration) const;
    // Waits for the machine to complete `done` (see the top); true once it
    // has. `what` names the request in the error lines.
    bool wait(const std::shared_ptr<zcl::sf::complete_event>& done, const char* what) const;

    // Whether the calling thread runs the service's machine on its own
    // thread (where no wait for it can end).
    bool on_machine_thread() const;
    // Whether nobody runs the service's machine but whoever pumps it (a
    // wait pumps it on the calling thread, with no hand-off to another).
    bool pumped() const;

  private:
    tag_service_handle* handle_ = nullptr;
    zcl::sf::service* service_ = nullptr;  // for pumping only; kept alive by the session
};

}  // namespace zmsdk

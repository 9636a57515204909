#pragma once
// zmsdk::session<S>: a session object over the service S of its call (the
// outgoing, incoming or conference call service). It holds one shared
// reference to the service, the manager's queue its notifications go to,
// and its callback's registration on the service (session_callback.h).
//
// What a kind of service gives the session comes from session_traits<S>,
// which each kind specialises (outgoing_session.h, incoming_session.h):
//
//   template <> struct session_traits<my_service> {
//       static constexpr int kind = session_base::outgoing;
//       static bool is_pstn(const my_service&);
//       static void* system_pointer(my_service&);
//       // only for a service whose machine the session starts (kind 0):
//       static void start(my_service&);     // "api::start", at the front
//       static tag_pod_thread_priority thread_priority(const my_service&);
//       static void start_thread(my_service&, tag_pod_thread_priority);
//   };
//
// Life: constructed without a service; set_service() attaches it and the
// manager queue and, for every kind but 0, queues the callback's
// registration on the call's machine without waiting for it: queued before
// anything else the session posts, it is handled before any of it, so no
// signal of the call's can come before it (callback_handle() is null until
// the machine has handled it; a machine run only when pumped is pumped
// once here instead); start_session() posts "api::start" (the
// incoming kind: start_and_register(), which need not wait for the
// registration: wait_registered() does); stop_session() cuts the callback
// (no notification follows), posts "api::stop" and removes the
// registration, once; the destructor does the same for a session that was
// attached but never stopped, then lets the service go.
//
// Threads: built on any thread, then used on the manager's; the callback
// runs on the call machine's.

#include <memory>
#include <utility>

#include "sdk/include/zcl/pod.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/session_objects/session_base.h"
#include "sdk/zmsdk/session_objects/session_callback.h"
#include "sdk/zmsdk/session_objects/session_service.h"

namespace zmsdk {

template <class S>
struct session_traits;

template <class S>
class session : public session_base {
  public:
    using service_type = S;
    using traits = session_traits<S>;

    session() : callback_(*this) {}
    ~session() override {
        if (service_ != nullptr && !stopped_) {
            stop_steps();
        }
        release_service();
    }

    int get_type() const override { return traits::kind; }
    zcl::smx::event_queue* get_service_queue() override { return call_.queue(); }
    void* get_system_pointer() const override {
        return service_ != nullptr ? traits::system_pointer(*service_) : nullptr;
    }
    bool is_pstn_session() const override {
        return service_ != nullptr && traits::is_pstn(*service_);
    }
    void start_session() override { (void)call_.post(fsm::event::api::start()); }
    void stop_session() override {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        stop_steps();
    }
    bool is_stopped() const override { return stopped_; }

    // Attaches the service and the manager's queue (see the top). False
    // when the callback's registration could not be queued (a service that
    // is not live): the call's signals would reach nobody.
    bool set_service(std::shared_ptr<S> service, zcl::smx::event_queue* manager) {
        callback_.set_manager(manager);
        release_service();
        service_ = std::move(service);
        call_ = service_ != nullptr ? session_service(*service_) : session_service();
        if (service_ != nullptr && traits::kind != incoming) {
            // A machine that only runs when pumped is pumped here for it.
            return callback_.add(call_, call_.pumped()) || callback_.posted();
        }
        return service_ != nullptr;
    }

    const std::shared_ptr<S>& get_service() const { return service_; }
    // Waits (bounded, session_service.h) until the call's machine has
    // handled the callback's registration; true once it has.
    bool wait_registered() { return callback_.wait_added(call_); }
    zcl::smx::event_queue* manager_queue() const { return callback_.manager(); }
    tag_service_callback_handle* callback_handle() const { return callback_.handle(); }

  protected:
    // The incoming start, in this order: "api::start", the registration
    // posted behind it, the machine's thread started with the record's
    // priority (none for 0), then, with `wait`, the registration waited
    // for; a machine without a thread is pumped once for it either way.
    // Without the wait the registration is still handled before anything
    // posted after it.
    void start_and_register(bool wait = true) {
        if (service_ == nullptr) {
            return;
        }
        traits::start(*service_);
        (void)callback_.add(call_, false);
        const tag_pod_thread_priority priority = traits::thread_priority(*service_);
        if (priority != 0) {
            traits::start_thread(*service_, priority);
        }
        if (wait || call_.pumped()) {
            (void)callback_.wait_added(call_);
        }
    }

  private:
    void stop_steps() {
        (void)call_.post(fsm::event::api::stop());
        callback_.remove(call_);
    }
    void release_service() {
        if (service_ == nullptr) {
            return;
        }
        // The last reference ends the service's machine with it.
        const bool last = service_.use_count() == 1;
        service_.reset();
        call_ = session_service();
        if (last) {
            callback_.service_released();
        }
    }

    bool stopped_ = false;
    session_callback callback_;
    session_service call_;
    std::shared_ptr<S> service_;
};

}  // namespace zmsdk

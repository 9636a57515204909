#pragma once
// The service behind every component handle (zcl::sf::service): the
// validity tag, the thread priority of the create record and the event
// queue of the component's machine. A component's service class derives
// from it and adds its system (owned) and its machine
// (zcl::smx::state_machine_th over get_queue()).
//
// Handles. A handle is an opaque pointer-sized value that names one
// service for good: every service that a component hands out is entered
// in a registry of live services under a number never given out before
// (publish), and leaves it when it is released (retire). A handle is looked
// up there before anything touches the service behind it, so a stale or
// forged handle is refused ("the service is corrupted") without reading
// freed memory, even when a new service now lives at the old one's
// address. The validity tag is checked as well.
//
// A component's flat functions therefore read:
//
//   tag_service_handle* <c>_create(...)  { ... return service::publish(new my_service(...)); }
//   int <c>_release(tag_service_handle* h) { return service::release(h) ? 1 : 0; }
//   void <c>_start(tag_service_handle* h) {
//       service::use_as<my_service>(h, [](my_service& s) { s.get_queue().post(ev::start()); });
//   }
//
// release() may be called from anywhere, one of the service's own
// callbacks included: the handle is refused from then on, no client
// callback runs once it has returned (a callback under way on another
// thread is waited for), and the service is deleted once nothing of its
// machine runs (end_machine_then).
//
// use() holds the registry's lock while its function runs, so a concurrent
// release cannot delete the service meanwhile: keep the function short
// (post, copy a shared completion event), wait outside it, and never call
// use() or release from inside it. The lock is shared among the lookups:
// use() on other threads, for the same service too, runs at the same time,
// so the function touches only what any thread may (the queue, the waits,
// what the service guards itself); only publishing and releasing wait for
// the lookups under way.

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service.h"
#include "sdk/zcl/sf/waiting_calls.h"
#include "sdk/zcl/smx/event_queue.h"

namespace zcl {
namespace sf {

class isystem;

class service {
  public:
    static constexpr uint32_t valid_tag = 0x34536a1b;

    virtual ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Runs the machine once on the calling thread: enters the initial state
    // when none is current, then transit(); returns its result.
    virtual bool pump_messages() = 0;
    // Whether the create record asked for a thread of the service's own.
    virtual bool has_thread();
    // Waits up to `milliseconds` (-1: no limit) for the system's final
    // completion event; true when it was set in time.
    virtual bool wait_final(isystem* system, int milliseconds);
    // Ends the service's machine, then runs `then` (which usually deletes
    // the service) once nothing of the machine runs; from inside one of the
    // machine's handlers, after that handler has returned. This is
    // zcl::smx::state_machine_th::dispose of the machine over get_queue();
    // without such a machine `then` runs at once. A component whose machine
    // is driven otherwise (the pump list) overrides it.
    virtual void end_machine_then(std::function<void()> then);

    // The machine's queue; logs "the service is corrupted" when the tag is wrong.
    zcl::smx::event_queue& get_queue();
    uint32_t tag() const { return tag_; }
    // The callers waiting for the machine (waiting_calls.h): copy it under
    // use() and wait outside; the service's stop and end release them.
    // The destructor releases every one still waiting.
    const std::shared_ptr<waiting_calls>& waits() const { return waits_; }
    tag_pod_thread_priority priority() const { return priority_; }

    // Enters the service in the registry and returns its new handle.
    static tag_service_handle* publish(service* s);
    // The service's handle, the service entered in the registry first when
    // it is not there yet (a service owned by shared references, which
    // leaves the registry when it is destroyed); null for null.
    static tag_service_handle* handle_of(service* s);
    // The standard release: retires the handle, then deletes the service
    // through end_machine_then. False (logged) for a handle that no live
    // service owns.
    [[nodiscard]] static bool release(tag_service_handle* handle);
    // Removes the handle's service from the registry and returns it (for
    // deletion); null, logged, for a handle that no live service owns.
    [[nodiscard]] static service* retire(tag_service_handle* handle);
    // The same for a service of type S: a live service of another kind is
    // left registered, and null returned.
    template <class S>
    [[nodiscard]] static S* retire_as(tag_service_handle* handle) {
        return dynamic_cast<S*>(
            retire_if(handle, [](service& s) { return dynamic_cast<S*>(&s) != nullptr; }));
    }
    [[nodiscard]] static service* retire_if(tag_service_handle* handle,
                                            const std::function<bool(service&)>& accept);
    // The live service that owns the handle, or null (logged unless the
    // handle is null). The caller must not release it concurrently.
    [[nodiscard]] static service* from_handle(tag_service_handle* handle);
    // Runs `f` on the handle's live service under the registry's lock.
    // False, `f` not called, when no live service owns the handle.
    static bool use(tag_service_handle* handle, const std::function<void(service&)>& f);
    // The same for a service of type S (false for a service of another kind).
    template <class S, class F>
    static bool use_as(tag_service_handle* handle, F&& f) {
        bool done = false;
        use(handle, [&](service& s) {
            if (S* typed = dynamic_cast<S*>(&s)) {
                f(*typed);
                done = true;
            }
        });
        return done;
    }

    // The creation check: throws zcl::exception "the required service
    // version is not supported" (logged, at the caller's source position)
    // when the required major version is greater than the component's.
    // The minor number is not compared.
    static void check_version(int required_major, int own_major, const char* file, int line,
                              const char* module, const char* context);

  protected:
    explicit service(tag_pod_thread_priority priority);

  private:
    uint32_t tag_;
    tag_pod_thread_priority priority_;
    zcl::smx::event_queue queue_;
    std::shared_ptr<waiting_calls> waits_ = std::make_shared<waiting_calls>();
    tag_service_handle* handle_ = nullptr;  // while published (under the registry's lock)
};

// The standard register and unregister functions of a component: post the
// framework event (logged under the component's module and context) and
// wait without limit until the machine has handled it. Registering returns
// null, and unregistering false, at once for a handle that no live service
// owns, and as soon as the machine drops the event (it has exited).
[[nodiscard]] tag_service_callback_handle* register_client_callback(tag_service_handle* handle,
                                                                    tag_service_callback function,
                                                                    void* context,
                                                                    const char* module,
                                                                    const char* log_context);
[[nodiscard]] bool unregister_client_callback(tag_service_handle* handle,
                                              tag_service_callback_handle* callback,
                                              const char* module, const char* log_context);

}  // namespace sf
}  // namespace zcl

#pragma once
// How a component's flat functions hand a request to its service's
// machine: post the event that a function builds, and for a waited event
// (one derived from zcl::sf::synch_event) wait, without a time-out, until
// the machine has completed or refused it.
//
//   bool my_stop_pin(tag_service_handle* h, tag_pin_dummy* pin) {
//       return zcl::sf::guarded("rmc_x", __PRETTY_FUNCTION__, false, [&] {
//           return zcl::sf::post_request<my_service>(h, "rmc_x", "rmcx",
//                                                    [&] { return ev::pin_stop(pin); });
//       });
//   }
//
// The service type S tells whether the calling thread runs its machine
// (bool S::on_machine_thread() const): a waited request made there could
// never be handled, so it is refused (logged, false) instead of waiting.
// A service that asks for it (S::pump_on_post() true, where S has it) is
// pumped once on the calling thread after the post. Nothing is posted
// for a handle that names no live service of type S. The caller does not
// release the service while the call runs.

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/event.h"

namespace zcl {
namespace sf {

// Runs `f`; an exception is logged (error level, `module`, `function`) and
// gives `failure`. What the flat functions wrap themselves in, so that no
// exception crosses the function interface.
template <class T, class F>
T guarded(const char* module, const char* function, T failure, F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        zlog_error(module, function, "%s", e.what());
    } catch (...) {
        zlog_error(module, function, "%s", "unknown failure");
    }
    return failure;
}

namespace detail {

// Posts what `make` builds to the live service of type S behind `h` and
// pumps it when it asks for that; false when nothing was posted. `done`,
// when given, receives the waited event's completion, and such a request
// is refused on the machine's own thread.
template <class S, class Make>
bool post_to(tag_service_handle* h, const char* module, const char* context, Make make,
             zcl::smx::priority priority, std::shared_ptr<complete_event>* done) {
    using E = std::invoke_result_t<Make>;
    S* to_pump = nullptr;
    bool posted = false;
    service::use_as<S>(h, [&](S& s) {
        if constexpr (std::is_base_of_v<synch_event, E>) {
            if (done != nullptr && s.on_machine_thread()) {
                zlog_error(module, context, "%s", "a waited request on the channel's own thread");
                return;
            }
        }
        const E e = make();
        if constexpr (std::is_base_of_v<synch_event, E>) {
            if (done != nullptr) {
                *done = e.completion_ptr();
            }
        }
        s.get_queue().post(e, priority);
        posted = true;
        if constexpr (requires { s.pump_on_post(); }) {
            if (s.pump_on_post()) {
                to_pump = &s;
            }
        }
    });
    if (to_pump != nullptr) {
        to_pump->pump_messages();
    }
    return posted;
}

}  // namespace detail

// Posts what `make` builds to the service's queue (see above). True for a
// posted event that is not waited; for a waited one, whether the machine
// completed it.
template <class S, class Make>
bool post_request(tag_service_handle* h, const char* module, const char* context, Make make,
                  zcl::smx::priority priority = zcl::smx::priority::normal) {
    using E = std::invoke_result_t<Make>;
    if constexpr (std::is_base_of_v<synch_event, E>) {
        std::shared_ptr<complete_event> done;
        return detail::post_to<S>(h, module, context, std::move(make), priority, &done) &&
               done->wait(h, -1);
    } else {
        return detail::post_to<S>(h, module, context, std::move(make), priority, nullptr);
    }
}

// A request that hands back an object through its result slot (a new pin):
// E(&slot, info) posted and waited for; null when `info` is null, nothing
// was posted or the machine made none.
template <class S, class E, class Result, class Info>
Result* request_object(tag_service_handle* h, const Info* info, const char* module,
                       const char* context, const char* function) {
    return guarded(module, function, static_cast<Result*>(nullptr), [&] {
        Result* result = nullptr;
        if (info != nullptr) {
            post_request<S>(h, module, context, [&] { return E(&result, info); });
        }
        return result;
    });
}

// The standard create function: logs "creating service v<major>.<minor>",
// publishes the service that `make` builds (an exception is logged and gives
// null), then logs "service created" or "service create failed".
template <class Make>
tag_service_handle* create_service(const char* module, const char* context, int major, int minor,
                                   const char* function, Make make) {
    zlog_status(module, context, "creating service v%d.%d", major, minor);
    tag_service_handle* h = guarded(module, function, static_cast<tag_service_handle*>(nullptr),
                                    [&] { return service::publish(make()); });
    zlog_status(module, context, "%s", h != nullptr ? "service created" : "service create failed");
    return h;
}

// The standard release function: a service of type S behind the handle is
// retired and deleted once its machine has ended; true (null accepted).
template <class S>
bool release_service(tag_service_handle* h, const char* module, const char* context,
                     const char* function) {
    zlog_status(module, context, "%s", "releasing service");
    guarded(module, function, 0, [&] {
        if (S* s = service::retire_as<S>(h)) {
            s->end_machine_then([s] { delete s; });
        }
        return 0;
    });
    zlog_status(module, context, "%s", "service released");
    return true;
}

// The standard stop function: S::stop() (which waits for the final state),
// outside the registry's lock; false for a handle of no live service and
// on the service's own machine thread. The caller does not release the
// service meanwhile.
template <class S>
bool stop_service(tag_service_handle* h, const char* module, const char* function) {
    return guarded(module, function, false, [&] {
        S* s = nullptr;
        service::use_as<S>(h, [&](S& found) {
            if (!found.on_machine_thread()) {
                s = &found;
            }
        });
        if (s == nullptr) {
            return false;
        }
        (void)s->stop();
        return true;
    });
}

// The standard callback functions: the framework's events, at the front of
// the queue, waited for.
template <class S>
tag_service_callback_handle* register_callback(tag_service_handle* h, tag_service_callback function,
                                               void* context, const char* module,
                                               const char* log_context, const char* name) {
    return guarded(module, name, static_cast<tag_service_callback_handle*>(nullptr), [&] {
        tag_service_callback_handle* result = nullptr;
        if (function != nullptr) {
            post_request<S>(
                h, module, log_context,
                [&] {
                    return event::register_callback(module, log_context, &result, function,
                                                    context);
                },
                zcl::smx::priority::front);
        }
        return result;
    });
}

// A registration that does not wait for the machine: the registration's
// item is made here, so that its handle (the item's address) is known at
// once, and posted in the queue's order (normal priority), so that the
// machine enters it before it handles anything posted after it and no
// callback is lost to an event posted later. Null, nothing posted, for a
// null function or a handle that names no live service of type S. A
// machine that drops the event (it has ended) never calls the callback;
// unregistering the handle then changes nothing. Unregister with a request
// of the same priority, so that it cannot overtake the registration.
template <class S>
tag_service_callback_handle* register_callback_ahead(tag_service_handle* h,
                                                     tag_service_callback function, void* context,
                                                     const char* module, const char* log_context,
                                                     const char* name) {
    return guarded(module, name, static_cast<tag_service_callback_handle*>(nullptr), [&] {
        if (function == nullptr) {
            return static_cast<tag_service_callback_handle*>(nullptr);
        }
        auto made = std::make_shared<event::register_callback::item_type>(
            event::register_callback::item_type{function, context});
        const bool posted = detail::post_to<S>(
            h, module, log_context,
            [&] { return event::register_callback(module, log_context, made); },
            zcl::smx::priority::normal, nullptr);
        return posted ? zcl::st_callback_list<tag_service_callback>::handle_of(made.get())
                      : nullptr;
    });
}

// Waited for; at the front of the queue, or in its order (`priority`
// normal) after a registration made ahead.
template <class S>
bool unregister_callback(tag_service_handle* h, tag_service_callback_handle* callback,
                         const char* module, const char* log_context, const char* name,
                         zcl::smx::priority priority = zcl::smx::priority::front) {
    return guarded(module, name, false, [&] {
        return post_request<S>(
            h, module, log_context,
            [&] { return event::unregister_callback(module, log_context, callback); }, priority);
    });
}

}  // namespace sf
}  // namespace zcl

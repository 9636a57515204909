#pragma once
// The two steps every component's flat function interface repeats:
//
//   guarded(module, function, failure, f)  runs f; an exception is logged
//       under the module and gives `failure` (nothing leaves a flat function).
//   post_event<S>(handle, make, priority)  posts the event that make()
//       builds to the queue of the handle's live service of type S; an event
//       whose poster waits (a zcl::sf::synch_event) is then waited for,
//       without a limit. A service that runs only when pumped (S::pumped()
//       true, where S has it) is pumped once on the calling thread first.
//       False, nothing posted, for a handle of no live S, and for a waited
//       event posted on the service's own machine thread
//       (S::on_machine_thread()), where it could never be handled. True for
//       an event that is not waited for; for a waited one, whether the
//       machine completed it.
//
// The caller does not release the service while the call runs.

#include <exception>
#include <memory>
#include <type_traits>

#include "sdk/include/zcl/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/event.h"

namespace zcl {
namespace sf {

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

template <class S, class Make>
bool post_event(tag_service_handle* handle, const char* module, const char* context, Make make,
                zcl::smx::priority priority = zcl::smx::priority::normal) {
    using E = std::invoke_result_t<Make>;
    constexpr bool waits = std::is_base_of_v<zcl::sf::synch_event, E>;
    std::shared_ptr<zcl::sf::complete_event> done;
    S* to_pump = nullptr;
    bool posted = false;
    service::use_as<S>(handle, [&](S& s) {
        if (waits && s.on_machine_thread()) {
            zlog_error(module, context, "%s", "a waited request on the service's own thread");
            return;
        }
        const E e = make();
        if constexpr (waits) {
            done = e.completion_ptr();
        }
        s.get_queue().post(e, priority);
        posted = true;
        if constexpr (requires { s.pumped(); }) {
            if (s.pumped()) {
                to_pump = &s;
            }
        }
    });
    if (!posted) {
        return false;
    }
    if (to_pump != nullptr) {
        to_pump->pump_messages();
    }
    if constexpr (waits) {
        return done->wait(handle, -1);
    } else {
        return true;
    }
}

}  // namespace sf
}  // namespace zcl

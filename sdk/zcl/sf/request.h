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
// Nothing is posted for a handle that names no live service of type S.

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

// Posts what `make` builds to the service's queue (see above). True for a
// posted event that is not waited; for a waited one, whether the machine
// completed it.
template <class S, class Make>
bool post_request(tag_service_handle* h, const char* module, const char* context, Make make,
                  zcl::smx::priority priority = zcl::smx::priority::normal) {
    using E = std::invoke_result_t<Make>;
    constexpr bool waits = std::is_base_of_v<synch_event, E>;
    std::shared_ptr<complete_event> done;
    bool posted = false;
    service::use_as<S>(h, [&](S& s) {
        if (waits && s.on_machine_thread()) {
            zlog_error(module, context, "%s", "a waited request on the channel's own thread");
            return;
        }
        const E e = make();
        if constexpr (waits) {
            done = e.completion_ptr();
        }
        s.get_queue().post(e, priority);
        posted = true;
    });
    if (!posted) {
        return false;
    }
    if constexpr (waits) {
        return done->wait(h, -1);
    } else {
        return true;
    }
}

}  // namespace sf
}  // namespace zcl

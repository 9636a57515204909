#pragma once
// What the zmsdk_ functions share (zmsdk.cpp, zmsdk_calls.cpp): the live
// SDK found in the runtime's registry before anything touches it, the
// posting of a request to its system queue, the waiting requests, and the
// guard that keeps every exception inside the function interface.

#include <memory>
#include <optional>
#include <utility>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/request.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/service.h"
#include "sdk/zmsdk/session_objects/session_base.h"

namespace zmsdk {
namespace flat {

using zcl::smx::priority;

inline void log_corrupted() {
    zlog_error("ZCL", "zcl::sf::service::use", "%s", "the service is corrupted");
}

// Runs `f` on the live SDK that `sdk` names, under the registry's lock;
// false (logged) when none does.
template <class F>
bool with_sdk(tag_service_handle* sdk, F&& f) {
    if (sdk == nullptr) {
        log_corrupted();
        return false;
    }
    bool found = false;
    // The registry logs a handle it does not know; the live handle of
    // another component is logged here.
    zcl::sf::service::use(sdk, [&](zcl::sf::service& s) {
        if (auto* z = dynamic_cast<zmsdk::service*>(&s)) {
            f(*z);
            found = true;
        } else {
            log_corrupted();
        }
    });
    return found;
}

// Queues a copy of `e` on the SDK's system queue.
template <class E>
bool post(tag_service_handle* sdk, const E& e, priority p = priority::normal) {
    return with_sdk(sdk, [&](zmsdk::service& s) { s.get_queue().post(e, p); });
}

// Queues a copy of a waited request and waits for the system thread to
// complete it, at most the limit of its kind (zmsdk::service::wait_limit_ms),
// released at once by the service's stop; refused, nothing queued, on the
// system thread itself.
template <class E>
bool post_and_wait(tag_service_handle* sdk, const E& e, priority p, service::wait_kind kind,
                   const char* function) {
    std::shared_ptr<zcl::sf::complete_event> done;
    std::optional<zcl::sf::waiting_calls::ticket> wait;
    bool refused = false;
    with_sdk(sdk, [&](zmsdk::service& s) {
        if (s.on_system_thread()) {
            refused = true;
            return;
        }
        done = e.completion_ptr();
        wait.emplace(s.waits()->enter(done));
        s.get_queue().post(e, p);
    });
    if (refused) {
        zlog_error(get_service_name(), function, "%s",
                   "a waiting call on the SDK's own thread (inside its callback) is refused");
    }
    return done && zmsdk::wait_for_system(std::move(*wait), done, function, kind);
}

template <class F>
void guarded(const char* function, F&& f) {
    (void)zcl::sf::guarded(get_service_name(), function, 0, [&] {
        f();
        return 0;
    });
}

template <class F>
int guarded_result(const char* function, F&& f) {
    return zcl::sf::guarded(get_service_name(), function, 0, [&] { return f() ? 1 : 0; });
}

inline zmsdk::session_base* session_of(void* session) {
    return static_cast<zmsdk::session_base*>(session);
}

}  // namespace flat
}  // namespace zmsdk

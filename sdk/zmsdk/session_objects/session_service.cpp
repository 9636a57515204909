#include "sdk/zmsdk/session_objects/session_service.h"

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/service.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

namespace {

// How the service's machine is run: on a thread of its own, on a run loop
// (by that loop's thread), or by whoever pumps it.
enum class runner { own_thread, run_loop, pumped };

runner runner_of(zcl::smx::event_queue& queue) {
    const zcl::smx::detail::machine_driver* driver = queue.driver();
    if (driver == nullptr || !driver->started()) {
        return runner::pumped;
    }
    return driver->threaded() ? runner::own_thread : runner::run_loop;
}

void log_firing(const char* name) {
    zlog_status(get_service_name(), get_log_context(), "firing event: %s", name);
}

}  // namespace

session_service::session_service(zcl::sf::service& service)
    : handle_(zcl::sf::service::handle_of(&service)), service_(&service) {}

zcl::smx::event_queue* session_service::queue() const {
    zcl::smx::event_queue* found = nullptr;
    if (handle_ == nullptr) {
        return nullptr;
    }
    // The registry logs a handle it does not know (or a broken tag).
    (void)zcl::sf::service::use(handle_, [&](zcl::sf::service& s) { found = &s.get_queue(); });
    return found;
}

std::shared_ptr<zcl::sf::complete_event> session_service::post_register(
    tag_service_callback function, void* context, tag_service_callback_handle** result) const {
    log_firing("register_callback");
    std::shared_ptr<zcl::sf::complete_event> done;
    (void)zcl::sf::service::use(handle_, [&](zcl::sf::service& s) {
        zcl::sf::event::register_callback e(get_service_name(), get_log_context(), result, function,
                                            context);
        done = e.completion_ptr();
        s.get_queue().post(e);
    });
    return done;
}

std::shared_ptr<zcl::sf::complete_event> session_service::post_unregister(
    tag_service_callback_handle* registration) const {
    log_firing("unregister_callback");
    std::shared_ptr<zcl::sf::complete_event> done;
    (void)zcl::sf::service::use(handle_, [&](zcl::sf::service& s) {
        zcl::sf::event::unregister_callback e(get_service_name(), get_log_context(), registration);
        done = e.completion_ptr();
        s.get_queue().post(e);
    });
    return done;
}

bool session_service::on_machine_thread() const {
    zcl::smx::event_queue* q = queue();
    if (q == nullptr) {
        return false;
    }
    const zcl::smx::detail::machine_driver* driver = q->driver();
    return runner_of(*q) != runner::pumped && driver->on_host_thread();
}

bool session_service::pumped() const {
    zcl::smx::event_queue* q = queue();
    return q != nullptr && runner_of(*q) == runner::pumped;
}

bool session_service::wait(const std::shared_ptr<zcl::sf::complete_event>& done,
                           const char* what) const {
    if (done == nullptr) {
        return false;
    }
    if (done->completed()) {
        return true;
    }
    zcl::smx::event_queue* q = queue();
    if (q == nullptr) {
        return false;
    }
    const runner r = runner_of(*q);
    if (r == runner::pumped) {
        // Nobody else runs the machine: it handles what is queued here.
        try {
            (void)service_->pump_messages();
        } catch (const std::exception& e) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s: pump failed: %s", what,
                       e.what());
        }
        return done->completed();
    }
    if (q->driver()->on_host_thread()) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "%s: refused on the call machine's own thread", what);
        return false;
    }
    if (!done->wait(nullptr, wait_limit_ms)) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "%s: the call machine did not answer within %d ms", what, wait_limit_ms);
        return false;
    }
    return true;
}

}  // namespace zmsdk

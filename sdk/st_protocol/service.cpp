/*
 * Ties the protocol service together: it builds the machine, run loop and utilities, and hands
 * work from other threads to the service's thread through one queue. A waiting caller enters its
 * wait first, then posts its event, then blocks in wait_for until the event completes, the wait is
 * released or the limit passes. Without a thread, wait_for pumps the queue on the caller's thread
 * instead. Construction and destruction each follow a fixed order, because the utilities hold
 * plain pointers to the run loop.
 */
#include "sdk/st_protocol/service.h"

#include <exception>
#include <utility>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/events.h"
#include "sdk/zcl/sf/pump.h"

namespace st_protocol {

service::service(const tag_st_protocol_create_info& plain) : service(plain, settings()) {}

service::service(const tag_st_protocol_create_info& plain, settings settings)
    : zcl::sf::service(plain.priority), info_(plain), machine_(get_queue()) {
    // Throws before the system, run loop and utilities are made.
    check_version(info_.required_major, major_version, __FILE__, __LINE__, get_service_name(),
                  get_log_context());
    system_ = std::make_unique<system>(get_queue(), info_);
    // Either source can switch this on. It has to be settled before the session utility below
    // receives the settings.
    settings.sessions.allocate_ahead =
        settings.sessions.allocate_ahead || plain.allocate_ahead != 0;
    runloop_ = std::make_shared<st_protocol_rsip_runloop>(this, std::move(settings.runloop));
    reg_utl_ = std::make_unique<st_protocol_rsip_reg_utl>(runloop_.get(), this);
    sub_utl_ =
        std::make_unique<st_protocol_rsip_sub_utl>(runloop_.get(), this, settings.subscriptions);
    sess_utl_ =
        std::make_unique<st_protocol_rsip_sess_utl>(runloop_.get(), this, settings.sessions);
    // The machine needs its system before its thread may start. With priority 0 no thread starts
    // and the owner pumps.
    machine_.set_system(system_.get());
    if (info_.priority != 0) {
        machine_.start(info_.priority);
    }
}

service::~service() {
    // Wakes callers still waiting, since the machine that would complete their events is about to
    // end.
    waits()->release(zcl::sf::waiter::stop);
    machine_.shutdown();
    sub_utl_.reset();  // its refresh timers first
    // The run loop feeds the utilities, so it is stopped before the remaining two are freed. The
    // object itself goes last because they point to it.
    runloop_->stop();
    sess_utl_.reset();
    reg_utl_.reset();
    runloop_.reset();
}

bool service::pump_messages() {
    return zcl::sf::pump_machine(machine_, get_service_name(), get_log_context(), "call failed");
}

void service::start(tag_service_handle* handle) {
    // Handle and service are recorded before the post, as the service's thread may handle start at
    // once.
    handle_ = handle;
    system_->set_service(this);
    get_queue().post(fsm::event::start());
}

void service::stop() {
    zcl::sf::waiting_calls::ticket wait =
        waits()->enter(system_->final_event(), zcl::sf::waiter::stop);
    get_queue().post(fsm::event::stop(), zcl::smx::priority::front);
    // Our own wait is of the kind `stop` and survives this release of the request waits.
    waits()->release(zcl::sf::waiter::request);
    (void)wait_for(std::move(wait), "stop", stop_limit_ms);
}

std::shared_ptr<zcl::sf::complete_event> service::post_call(std::function<void()> call) {
    fsm::event::api_event e("api_event", std::move(call));
    get_queue().post(e);
    return e.completion_ptr();
}

zcl::sf::waiting_calls::ticket service::post_waited_call(std::function<void()> call) {
    fsm::event::api_event e("api_event", std::move(call));
    // Entered before the post: a stop() coming between the two would otherwise release the waits
    // without this one.
    zcl::sf::waiting_calls::ticket wait = waits()->enter(e.completion_ptr());
    get_queue().post(e);
    return wait;
}

bool service::call_and_wait(std::function<void()> call) {
    return wait_for(post_waited_call(std::move(call)), "api_event");
}

bool service::wait_for(zcl::sf::waiting_calls::ticket wait, const char* what, int limit_ms) {
    if (!has_thread()) {
        // Without a thread the caller is the service's thread: one pump
        // handles (or drops) everything queued, the awaited event included.
        pump_messages();
        // The pump has completed or dropped the event already, so a limit of 0 just reads the
        // outcome.
        limit_ms = 0;
    }
    const zcl::sf::wait_result result = wait.wait(limit_ms);
    if (result == zcl::sf::wait_result::completed) {
        return true;
    }
    zlog_error(get_service_name(), get_log_context(),
               "%s: the service's thread did not answer (%s, limit %d ms)", what,
               zcl::sf::describe(result), limit_ms);
    return false;
}

tag_service_callback_handle* service::register_client(tag_service_callback function,
                                                      void* context) {
    tag_service_callback_handle* result = nullptr;
    zcl::sf::event::register_callback e(get_service_name(), get_log_context(), &result, function,
                                        context);
    zcl::sf::waiting_calls::ticket wait = waits()->enter(e.completion_ptr());
    get_queue().post(e, zcl::smx::priority::front);
    return wait_for(std::move(wait), "register_callback") ? result : nullptr;
}

bool service::queue_client(tag_service_callback function, void* context,
                           tag_service_callback_handle** slot) {
    if (!has_thread()) {
        *slot = register_client(function, context);
        return *slot != nullptr;
    }
    // The slot is filled when the event is handled, so it must stay valid until then. True means
    // queued, not yet registered.
    const zcl::sf::event::register_callback e(get_service_name(), get_log_context(), slot, function,
                                              context);
    get_queue().post(e, zcl::smx::priority::front);
    return true;
}

bool service::unregister_queued_client(tag_service_callback_handle** slot) {
    // Whatever runs on the thread after this call ran after the registration.
    if (has_thread() && !call_and_wait([] {})) {
        // The slot is left alone, as the registration may still be pending.
        return false;
    }
    // The slot is cleared before the withdrawal, so a second call finds null and returns true
    // without posting a removal.
    tag_service_callback_handle* const handle = *slot;
    *slot = nullptr;
    return handle == nullptr || unregister_client(handle);
}

bool service::unregister_client(tag_service_callback_handle* callback) {
    zcl::sf::event::unregister_callback e(get_service_name(), get_log_context(), callback);
    zcl::sf::waiting_calls::ticket wait = waits()->enter(e.completion_ptr());
    get_queue().post(e, zcl::smx::priority::front);
    return wait_for(std::move(wait), "unregister_callback");
}

}  // namespace st_protocol

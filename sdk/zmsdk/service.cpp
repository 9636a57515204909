#include "sdk/zmsdk/service.h"

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/smx/state_machine_th.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/create_info.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system_host.h"

namespace zmsdk {

namespace {

namespace api = zmsdk::fsm::event::api;

// Whether the preferences keep the machine off a thread of its own.
bool force_single_thread() {
    int force = 0;
    zcl::sys::settings("CallService").GetIntValue("ForceSingleThreadStateMachine", &force, 0);
    return force != 0;
}

}  // namespace

service::audio_library::audio_library() {
    rmc_audio_init();
}

service::audio_library::~audio_library() {
    rmc_audio_free();
}

service::service(const zmsdk_create_info& record) : zcl::sf::service(record.thread_priority) {
    create(create_info_ex(record));
}

void service::create(const create_info_ex& info) {
    check_version(info.version_major, major_version, __FILE__, __LINE__, get_service_name(),
                  get_log_context());
    host_ = std::make_unique<system_host>(info, get_queue());
    if (info.thread_priority != 0) {
        if (force_single_thread()) {
            zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                        "the system machine runs without a thread of its own");
        } else {
            host_->start_thread(info.thread_priority);
        }
    }
}

int service::wait_limit_ms(wait_kind kind) {
    static constexpr int limits_ms[] = {10000, 30000, 60000};  // by wait_kind
    return limits_ms[static_cast<int>(kind)];
}

void service::end_system() {
    waits()->release(zcl::sf::waiter::stop);
    host_->end_machine();
    // See wait_for_system: the machine's thread may need the calling
    // thread's loop before it can see the end.
    (void)zcl::smx::run_hosting_loop_until([this] { return host_->machine_finished(); },
                                           wait_limit_ms(wait_kind::stop));
}

service::~service() {
    waits()->release(zcl::sf::waiter::stop);
    if (host_) {
        host_->system().final_event()->abandon();
        host_.reset();
    }
}

bool service::pump_messages() {
    if (host_->threaded()) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("invalid call to pump_messages()");
    }
    return host_->pump();
}

bool service::has_thread() {
    return host_->threaded();
}

void service::start() {
    get_queue().post(api::start());
}

std::shared_ptr<zcl::sf::complete_event> service::post_stop() {
    std::shared_ptr<zcl::sf::complete_event> final_state = host_->system().final_event();
    if (!final_state->completed() && !stop_posted_.exchange(true)) {
        get_queue().post(api::stop(), zcl::smx::priority::front);
        waits()->release(zcl::sf::waiter::request);
    }
    return final_state;
}

bool service::stop() {
    if (on_system_thread()) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                   "stop refused on the SDK's own thread");
        return false;
    }
    const std::shared_ptr<zcl::sf::complete_event> final_state = post_stop();
    return wait_for_system(waits()->enter(final_state, zcl::sf::waiter::stop), final_state, "stop",
                           wait_kind::stop, true);
}

bool service::on_system_thread() const {
    return host_->on_machine_thread();
}

zcl::sf::isystem& service::get_system() {
    return host_->system();
}

bool wait_for_system(zcl::sf::waiting_calls::ticket wait,
                     const std::shared_ptr<zcl::sf::complete_event>& done, const char* what,
                     service::wait_kind kind, bool serve_loop) {
    if (done->completed()) {
        return true;
    }
    const int limit_ms = service::wait_limit_ms(kind);
    // On a thread whose run loop hosts machines (the video channels that
    // the preferences put on the main loop), that loop runs meanwhile when
    // asked: the system's threads may be waiting for those machines as
    // they stop.
    const bool served =
        serve_loop && zcl::smx::run_hosting_loop_until([&] { return done->settled(); }, limit_ms);
    const zcl::sf::wait_result result = wait.wait(served ? 0 : limit_ms);
    if (result != zcl::sf::wait_result::completed) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "%s: the SDK's thread did not answer (%s, limit %d ms)", what,
                   zcl::sf::describe(result), limit_ms);
        return false;
    }
    return true;
}

}  // namespace zmsdk

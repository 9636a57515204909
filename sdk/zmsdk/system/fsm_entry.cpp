// The SDK manager's states: their entry actions and timers.

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/smx/state_machine.h"
#include "sdk/zcl/sys/thread_reaper.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {
namespace fsm {

namespace {

tag_pod_string pod_of(const std::string& text) {
    return text.empty() ? tag_pod_string{0, nullptr}
                        : tag_pod_string{static_cast<uint32_t>(text.size()), text.c_str()};
}

void report_value(system* s, int32_t code, int32_t value) {
    s->clients().report(nullptr, code, &value);
}

}  // namespace

base::base(const char* name, system* s)
    : zcl::smx::state(get_service_name(), get_log_context(), name, s) {
    s->set_state_name(name);
}

base::base(const char* name, system* s, const zcl::smx::event& e)
    : zcl::smx::state(get_service_name(), get_log_context(), name, s, e) {
    s->set_state_name(name);
}

template <class F>
void base::enter(system* s, F&& action) noexcept {
    try {
        action();
    } catch (const std::exception& e) {
        entry_failed(s, e.what());
    } catch (...) {
        entry_failed(s, "unknown exception");
    }
}

void base::entry_failed(system* s, const char* what) noexcept {
    zcl::smx::log_transition_failure(s, what);
    try {
        s->queue().post(ev::fatal_error(what), zcl::smx::priority::front);
    } catch (...) {
        // Memory is exhausted: the state stays as it is.
    }
}

start::start(system* s) : base("start", s) {
    enter(s, [s] { s->start(); });
}

login::login(system* s, const api::start& e) : startup_states("login", s, e) {
    enter(s, [s] {
        report_value(s, zmsdk_cb_sdk_status, zmsdk_sdk_signing_in);
        s->login();
    });
}

login::login(system* s, const ev::relogin_timeout& e) : startup_states("login", s, e) {
    enter(s, [s] { s->login(); });
}

login::login(system* s, const api::network_changed& e) : startup_states("login", s, e) {
    enter(s, [s] { s->login(); });
}

login::login(system* s, const api::network_changed_force_relogin& e)
    : startup_states("login", s, e) {
    enter(s, [s] { s->login(); });
}

challenge_reply::challenge_reply(system* s, const ev::streg::authenticating& e)
    : startup_states("challenge_reply", s, e) {
    enter(s, [this, s, &e] {
        // The client has the verify-login time to answer.
        timer_ = std::make_unique<zcl::sf::event_timer<ev::challenge_reply_timeout>>(
            s->queue(), s->get_settings().verify_login_timeout_ms, false);
        tag_pod_string challenge = pod_of(e.challenge);
        s->clients().report(nullptr, zmsdk_cb_login_challenge, &challenge);
    });
}

authenticate::authenticate(system* s, const api::challenge_reply& e)
    : startup_states("authenticate", s, e) {
    enter(s, [s, &e] {
        s->challenge_reply(e.z_cookie, e.t_cookie, e.crumb, e.cookie_text, e.number);
    });
}

idle::idle(system* s, const ev::streg::login_ok& e) : ready_states("idle", s, e) {
    enter(s, [s, &e] {
        s->login_success(e.address, e.port, e.keepalive_min, e.keepalive_max);
        // Outgoing calls made before the sign-in wait for it.
        for (const auto& [handle, session] : s->sessions()) {
            session->post(e);
        }
        report_value(s, zmsdk_cb_sdk_status, zmsdk_sdk_signed_in);
    });
}

namespace {

// The sign-out after a failure: zmsdk_cb_authentication {1} when `report`
// says so. A sign-out the registration service refused is never confirmed:
// the back-off starts at once.
void sign_out(system* s, bool report) {
    if (!s->logout()) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                    "the sign-out was refused: the relogin goes on without it");
        s->queue().post(ev::streg::logout_ok());
    }
    if (report) {
        report_value(s, zmsdk_cb_authentication, 1);
    }
}

}  // namespace

relogin::relogin(system* s, const ev::streg::network_error& e) : startup_states("relogin", s, e) {
    enter(s, [s] { sign_out(s, s->login_attempts() > 1); });
}

relogin::relogin(system* s, const ev::streg::login_failed& e) : startup_states("relogin", s, e) {
    enter(s, [s] { sign_out(s, s->login_attempts() > 1); });
}

relogin::relogin(system* s, const ev::challenge_reply_timeout& e)
    : startup_states("relogin", s, e) {
    enter(s, [s] { sign_out(s, true); });
}

relogin::relogin(system* s, const api::network_changed& e) : startup_states("relogin", s, e) {
    enter(s, [s] { sign_out(s, false); });
}

relogin::relogin(system* s, const api::network_changed_force_relogin& e)
    : startup_states("relogin", s, e) {
    enter(s, [s] { sign_out(s, false); });
}

relogin_timeout::relogin_timeout(system* s, const ev::streg::logout_ok& e)
    : startup_states("relogin_timeout", s, e) {
    enter(s, [s] {
        s->timers().erase(ev::relogin_timeout::id);
        const unsigned int attempt = s->login_attempts();
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "*** the relogin attempt=[%u]",
                    attempt);
        // A failed sign-in is retried with the back-off, through a proxy too.
        const unsigned int delay = s->get_settings().get_relogin_timeout(attempt);
        s->timers()[ev::relogin_timeout::id] =
            std::make_shared<zcl::sf::event_timer<ev::relogin_timeout>>(
                s->queue(), static_cast<int>(delay), false);
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "*** the relogin timeout=[%u]", delay);
    });
}

relogin_timeout::~relogin_timeout() {
    auto* s = static_cast<system*>(system_pointer());
    s->timers().erase(ev::relogin_timeout::id);
}

shutdown::shutdown(system* s, const api::stop& e) : ready_states("shutdown", s, e) {
    try {
        timer_ = std::make_unique<zcl::sf::event_timer<ev::sdk_stopped>>(
            s->queue(), s->get_settings().shutdown_wait_ms, false);
        if (s->sessions().empty()) {
            s->queue().post(ev::sdk_stopped());
            return;
        }
        // Each session's stop is posted, none waited for: its
        // session_stopped, or the stop delay, ends the shutdown.
        const system::session_table sessions = s->sessions();
        for (const auto& [handle, session] : sessions) {
            zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                        "destroy session: system=[%p], type=[%d], state=[%d]",
                        session->get_system_pointer(), session->get_type(), session->last_status);
            s->operations().destroy_session(*s, handle, false);
        }
    } catch (const std::exception& failure) {
        // Nothing is left to wait for: the manager stops now.
        zcl::smx::log_transition_failure(s, failure.what());
        s->queue().post(ev::sdk_stopped(), zcl::smx::priority::front);
    }
}

final::final(system* s, const api::stop& e) : base("final", s, e) {
    finish(s);
}

final::final(system* s, const ev::sdk_stopped& e) : base("final", s, e) {
    finish(s);
}

void final::finish(system* s) noexcept {
    try {
        s->stop();
        // The services are released: the threads that some of them let go
        // of on the thread itself (released by their own handlers) are
        // joined before the stop returns, so that none outlives it.
        (void)zcl::sys::thread_reaper::shared().join_all(s->get_settings().stop_join_wait_ms);
    } catch (const std::exception& failure) {
        zcl::smx::log_transition_failure(s, failure.what());
    } catch (...) {
        zcl::smx::log_transition_failure(s, "unknown exception");
    }
    // Whoever waits for the end is released whatever happened.
    s->signal_final_state();
}

fatal_error::fatal_error(system* s, const ev::fatal_error& e) : base("fatal_error", s, e) {
    zlog_error(get_service_name(), __PRETTY_FUNCTION__, "the manager stopped working: %s",
               e.what.c_str());
}

}  // namespace fsm
}  // namespace zmsdk

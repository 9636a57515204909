// The states of the road to the registration and back: idle,
// register_required, registering, authenticating, registered and
// unregistering (the clean-up states are in fsm_cleanup.cpp).

#include "sdk/st_reg/fsm.h"

#include "sdk/include/st_reg/st_reg.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_reg {
namespace fsm {

namespace {

// The name goes in as an argument of a fixed format, so a percent sign in it cannot be read as a
// conversion.
void log_line(const char* state, const zcl::smx::event& e) {
    zlog_status(module_name, log_context, "%s: %s", state, e.name().c_str());
}

}  // namespace

reg_state_base::reg_state_base(const char* name, system* s)
    : zcl::sf::state(module_name, log_context, name, s), sys_(s) {}

reg_state_base::reg_state_base(const char* name, system* s, const zcl::smx::event& e)
    : zcl::sf::state(module_name, log_context, name, s, e), sys_(s) {}

void reg_state_base::unhandled() const {
    zlog_status(module_name, log_context, "%s: UNHANDLED-EVENT", state_name().c_str());
}

// Reached through reg_state's common_handlers, so the states built on it need no code of their own
// for an incoming session. The machine stays in its state.
void reg_state::on_event(system* s, const ev::ev_incoming_session_ptr& e) {
    zlog_status(module_name, log_context, "%s: %s refused", state_name().c_str(),
                e.event->name().c_str());
    // The session is dealt with before either completion is signalled: first the inner event's,
    // then the wrapper's own. A new path through this handler has to reach both.
    s->reject_incoming_session(e.event->session);
    e.event->completion->complete();
    e.complete();
}

// state_idle

state_idle::state_idle(system* s) : reg_state("state_idle", s) {}

// Entered from register_required, where no un-REGISTER is under way, so there is no timer to stop
// here, unlike in the two answers below.
state_idle::state_idle(system* s, const ev::stop& e) : reg_state("state_idle", s, e) {
    log_line("state_idle", e);
    s->handle_idle_stop();
}

state_idle::state_idle(system* s, const ev::ev_unregister_ok& e) : reg_state("state_idle", s, e) {
    log_line("state_idle", e);
    // The answer has come, so its timer is stopped before the stop is finished; otherwise a
    // timeout could still be raised in idle.
    s->stop_unregister_timer();
    s->handle_idle_stop();
}

state_idle::state_idle(system* s, const ev::ev_unregister_fail& e) : reg_state("state_idle", s, e) {
    log_line("state_idle", e);
    s->stop_unregister_timer();
    s->handle_idle_stop();
}

state_idle::state_idle(system* s, const ev::ev_register_stop_cleanup_ok& e)
    : reg_state("state_idle", s, e) {
    log_line("state_idle", e);
    // This follows a timed-out un-REGISTER. state_unregister_timeout_cleanup stopped that timer on
    // its own entry, so just the idle work is left.
    s->handle_idle_stop();
}

void state_idle::on_event(system* s, const ev::stop& e) {
    // Already stopped (or never started): the stop returns at once.
    log_line("state_idle", e);
    // Handling an event inside a state runs no entry action, so the final state has to be
    // signalled here.
    s->signal_final_state();
}

// state_register_required

state_register_required::state_register_required(system* s, const ev::start& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    s->handle_start();
}

state_register_required::state_register_required(system* s, const ev::ev_domain_fail& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    // No REGISTER was started on this path, so the client is told directly and no clean-up state
    // is needed. info is a local: its address is good only until this constructor returns.
    tag_st_reg_register_fail_info info{st_reg_register_fail_no_address, 0};
    s->signal(st_reg_cb_register_failed, &info);
}

state_register_required::state_register_required(system* s, const ev::ev_logout& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    // A logout from register_failed or network_failed. The clean-up has already dealt with the
    // registration, so the secret is dropped and the client told without another un-REGISTER.
    s->forget_login_secret();
    s->signal(st_reg_cb_logged_out, nullptr);
}

state_register_required::state_register_required(system* s, const ev::ev_unregister_ok& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    s->process_logout_ok_report();
}

state_register_required::state_register_required(system* s, const ev::ev_unregister_fail& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    s->process_logout_fail_report();
}

state_register_required::state_register_required(system* s, const ev::ev_logout_cleanup_ok& e)
    : reg_state("state_register_required", s, e) {
    log_line("state_register_required", e);
    // The un-REGISTER of this logout was never answered, so the logout is reported as failed,
    // although the machine is back where a new login can start.
    s->process_logout_fail_report();
    if (s->stop_pending()) {
        // The flag is cleared before the post, so one recorded stop gives one ev::stop. That event
        // then takes this state's transition to idle.
        s->set_stop_pending(false);
        s->queue().post(ev::stop(), zcl::smx::priority::front);
    }
}

void state_register_required::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_line("state_register_required", e);
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

void state_register_required::on_event(system* s, const ev::ev_logout& e) {
    log_line("state_register_required", e);
    // Nobody is logged in here, so the state is kept and just the callback is given; a client that
    // logs out twice gets an answer both times.
    s->signal(st_reg_cb_logged_out, nullptr);
}

// state_registering

state_registering::state_registering(system* s, const ev::ev_login& e)
    : reg_state("state_registering", s, e) {
    // The login is stored first because resolve_domain takes no argument and has to work from what
    // the system holds.
    s->set_login(e);
    if (!s->resolve_domain()) {
        return;  // waits for domain_resolution
    }
    register_or_fail(e);
}

state_registering::state_registering(system* s, const ev::ev_re_login& e)
    : reg_state("state_registering", s, e) {
    // A retry from register_failed: the login and the server data the system already holds are
    // used again, so neither set_login nor resolve_domain is called.
    s->start_protocol_register();
}

state_registering::state_registering(system* s, const ev::ev_auth_response& e)
    : reg_state("state_registering", s, e) {
    zlog_status(module_name, log_context, "%s",
                "state_registering::state_registering ev_auth_response");
    if (!s->send_auth_response(e.custom_params)) {
        zlog_status(module_name, log_context, "st_protocol_register AUTH UNSUCCESSFUL: %s",
                    e.name().c_str());
        // A constructor cannot refuse the state it is entering, so an answer that could not be
        // sent is handed to the system as a failed registration.
        s->report_register_fail_self(st_register_fail_unauthorised);
    }
}

void state_registering::register_or_fail(const zcl::smx::event& e) {
    // Both ways into this function, the login entry and the last domain answer, need the server
    // chosen here before a REGISTER can start. On false an event is posted, since a state cannot
    // be changed from inside its own constructor; ev_domain_fail then leads to register_required,
    // which reports st_reg_register_fail_no_address.
    if (sys_->reset_login_params()) {
        sys_->start_protocol_register();
        return;
    }
    zlog_status(module_name, log_context, "st_protocol_register AUTH UNSUCCESSFUL: %s",
                e.name().c_str());
    sys_->queue().post(ev::ev_domain_fail());
}

void state_registering::on_event(system* s, const ev::ev_set_pinhole& e) {
    zlog_status(module_name, log_context, "%s", "state_registering::on_event ev_set_pinhole");
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

void state_registering::on_event(system* s, const ev::domain_resolution& e) {
    zlog_status(module_name, log_context, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<void*>(s));
    // An answer with a host or an error goes to set_domain_info, and false from it means keep
    // waiting. With neither host nor error the test stops at its left side: set_domain_info is
    // skipped and registration goes on with what has been collected so far.
    if ((e.host || e.error) && !s->set_domain_info(e)) {
        return;  // more answers to come
    }
    register_or_fail(e);
}

// state_authenticating

state_authenticating::state_authenticating(system* s, const ev::ev_auth_challenge& e)
    : reg_state("state_authenticating", s, e) {
    zlog_status(module_name, log_context, "%s",
                "state_authenticating::state_authenticating ev_auth_challenge");
    // The client's answer is waited for as long as a REGISTER's answer.
    s->start_login_timer();
    // A challenge shows that this port reached a server. With all ports marked, a failure after
    // this point leaves register_failed no unused port to retry on.
    s->mark_all_ports_used();
    tag_pod_string challenge{0, nullptr};
    // An empty challenge is passed as length 0 with a null pointer. Otherwise the pointer refers
    // to the event's own string, not a copy, so it is good only while the event lives.
    if (!e.challenge.empty()) {
        challenge = tag_pod_string{static_cast<uint32_t>(e.challenge.size()), e.challenge.c_str()};
    }
    s->signal(st_reg_cb_auth_challenge, &challenge);
}

void state_authenticating::on_event(system* s, const ev::ev_set_pinhole& e) {
    zlog_status(module_name, log_context, "%s", "state_authenticating::on_event ev_set_pinhole");
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

// state_registered

state_registered::state_registered(system* s, const ev::ev_register_ok& e)
    : reg_state_base("state_registered", s, e) {
    zlog_status(module_name, log_context, "state_registered::on_event[Enter]: %s",
                e.name().c_str());
    // The system takes in the registration before the client hears of it, so a call the client
    // makes from the callback finds it in place.
    s->handle_register_ok(e);
    const tag_zelvo_custom_data custom = e.custom_params.getData();
    tag_st_reg_registered_info info{};
    // With no local address the field keeps its zeroed value from info{}. Otherwise it points into
    // the event, as the challenge does in state_authenticating.
    if (!e.local_address.empty()) {
        info.local_address =
            tag_pod_string{static_cast<uint32_t>(e.local_address.size()), e.local_address.c_str()};
    }
    info.server_port = e.server_port;
    info.custom = custom;
    s->signal(st_reg_cb_registered, &info);
    zlog_status(module_name, log_context, "state_registered::on_event[Exit]: %s, Server Port<%d>",
                e.name().c_str(), e.server_port);
}

state_registered::state_registered(system* s, const ev::ev_incoming_session_ptr& e)
    : reg_state_base("state_registered", s, *e.event) {
    log_line("state_registered", *e.event);
    // This entry is a transition from registered to itself. It leaves out handle_register_ok and
    // st_reg_cb_registered, so a session neither sets the registration up again nor reports it
    // twice.
    s->handle_incoming_session(e.event->session);
    e.event->completion->complete();
    e.complete();
}

void state_registered::on_event(system*, const ev::ev_register_ok& e) {
    // A further success while registered is just logged: the client has had its callback on entry.
    zlog_status(module_name, log_context, "state_registered::on_event: %s", e.name().c_str());
}

void state_registered::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_line("state_registered", e);
    // True is passed in this state alone; the other states that take ev_set_pinhole pass false.
    s->handle_set_pinhole_value(e.pinhole_duration, true);
}

void state_registered::on_event(system* s, const ev::ev_refresh& e) {
    log_line("state_registered", e);
    s->handle_re_register();
}

void state_registered::on_event(system* s, const ev::ev_pinhole& e) {
    log_line("state_registered", e);
    s->handle_pinhole();
}

// state_unregistering

state_unregistering::state_unregistering(system* s, const ev::ev_logout& e)
    : reg_state_base("state_unregistering", s, e) {
    log_line("state_unregistering", e);
    // Timers are cleared before the un-REGISTER starts, because that request has a timeout of its
    // own which the reverse order could cancel.
    s->disable_all_timers();
    s->start_protocol_unregister(unregister_cause_logout);
}

state_unregistering::state_unregistering(system* s, const ev::ev_incoming_session_ptr& e)
    : reg_state_base("state_unregistering", s, *e.event) {
    log_line("state_unregistering", *e.event);
    // A session during the logout enters the state again, but the un-REGISTER is not started a
    // second time.
    s->handle_incoming_session(e.event->session);
    e.event->completion->complete();
    e.complete();
}

void state_unregistering::on_event(system* s, const ev::ev_refresh& e) {
    log_line("state_unregistering", e);
    // A refresh raised just before the logout may still arrive. Its timer is stopped and no
    // REGISTER follows, since one would renew what is being withdrawn.
    s->stop_re_register_timer();
}

void state_unregistering::on_event(system* s, const ev::ev_pinhole& e) {
    log_line("state_unregistering", e);
    s->stop_pinhole_timer();
}

void state_unregistering::on_event(system* s, const ev::ev_auth_challenge& e) {
    log_line("state_unregistering", e);
    // The state is kept: the logout still ends with the answer to the un-REGISTER or with its
    // timeout.
    s->answer_unregister_challenge();
}

}  // namespace fsm
}  // namespace st_reg

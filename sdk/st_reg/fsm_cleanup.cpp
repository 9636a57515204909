// The clean-up states of the registration machine and the two failure
// states: register_fail_cleanup, register_failed, network_fail_cleanup,
// network_failed, register_stop_cleanup and unregister_timeout_cleanup.

#include <ctime>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_reg/fsm.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_reg {
namespace fsm {

namespace {

// Both helpers are local to this file through the unnamed namespace, so they do not clash with
// log_line in fsm.cpp.
void log_cleanup_event(const char* state, const zcl::smx::event& e) {
    zlog_status(module_name, log_context, "%s: %s", state, e.name().c_str());
}

void log_cleanup_step(const char* text) {
    zlog_status(module_name, log_context, "%s", text);
}

// A stop that arrived while a clean-up ran is taken now that it has ended.
void resume_pending_stop(system* s) {
    // Called last by the entries that follow a timed-out un-REGISTER, after their report. Clearing
    // the flag before posting keeps one recorded stop from being posted again by a later clean-up,
    // and the front priority puts it ahead of events already waiting.
    if (s->stop_pending()) {
        s->set_stop_pending(false);
        s->queue().post(ev::stop(), zcl::smx::priority::front);
    }
}

}  // namespace

// state_register_fail_cleanup

state_register_fail_cleanup::state_register_fail_cleanup(system* s, const ev::ev_connection_fail& e)
    : reg_state("state_register_fail_cleanup", s, e) {
    log_cleanup_step("state_register_fail_cleanup::state_register_fail_cleanup ev_connection_fail");
    // The reason is stored now and reported when register_failed is entered, after the un-REGISTER
    // has ended.
    s->set_register_failure(st_reg_register_fail_connection);
    // Comes before the un-REGISTER so that the timeout of that request is not cleared along with
    // the login timer.
    s->disable_all_timers();
    s->start_protocol_unregister(unregister_cause_register_fail);
}

state_register_fail_cleanup::state_register_fail_cleanup(system* s,
                                                         const ev::ev_register_timeout& e)
    : reg_state("state_register_fail_cleanup", s, e) {
    log_cleanup_step(
        "state_register_fail_cleanup::state_register_fail_cleanup ev_register_timeout");
    // The timeout event brings no reason from the server, so a fixed one is recorded.
    s->set_register_failure(st_reg_register_fail_no_answer);
    s->disable_all_timers();
    s->start_protocol_unregister(unregister_cause_register_fail);
}

state_register_fail_cleanup::state_register_fail_cleanup(system* s, const ev::ev_register_fail& e)
    : reg_state("state_register_fail_cleanup", s, e) {
    log_cleanup_step("ev_register_fail");
    // The protocol's reason is translated for the client, but the retry test below still uses the
    // untranslated e.reason.
    s->set_register_failure(protocol2register_fail_reason(e.reason), e.retry_after);
    // Marking all ports leaves register_failed without an unused one, which is how the automatic
    // retry is switched off. A reason for which another port cannot help ends up here.
    if (!register_retry_applicable(e.reason)) {
        log_cleanup_step("Setting all ports Used");
        s->mark_all_ports_used();
    }
    // A server that names a waiting time is not tried on another port at once. With a retryable
    // reason and retry_after 30 the ports are still all marked; with retry_after 0 they are left
    // alone and the next unused one can be tried.
    if (e.retry_after != 0) {
        zlog_status(module_name, log_context, "RetryAfter=%d; Setting all ports Used",
                    e.retry_after);
        s->mark_all_ports_used();
    }
    s->disable_all_timers();
    s->start_protocol_unregister(unregister_cause_register_fail);
}

void state_register_fail_cleanup::on_event(system*, const ev::ev_connection_fail&) {
    // The failure is already recorded and the un-REGISTER is running, so the first reason is kept
    // and the wait goes on.
    log_cleanup_step("state_register_fail_cleanup: ev_connection_fail - UNHANDLED...");
}

void state_register_fail_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_cleanup_step("state_register_fail_cleanup::on_event ev_set_pinhole");
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

// state_register_failed

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_ok& e)
    : reg_state("state_register_failed", s, e) {
    log_cleanup_event("state_register_failed", e);
    // Stopped before the report, since the report may start another attempt and an old timeout
    // must not reach it.
    s->stop_unregister_timer();
    s->process_register_fail_report();
}

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_fail& e)
    : reg_state("state_register_failed", s, e) {
    log_cleanup_event("state_register_failed", e);
    s->stop_unregister_timer();
    s->process_register_fail_report();
}

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_fail_cleanup_ok& e)
    : reg_state("state_register_failed", s, e) {
    log_cleanup_event("state_register_failed", e);
    // The report comes before the stop is taken up again, so the client hears of the failure
    // first. No timer is stopped here: the timeout clean-up did that on entry.
    s->process_register_fail_report();
    resume_pending_stop(s);
}

void state_register_failed::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_cleanup_event("state_register_failed", e);
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

// state_network_fail_cleanup

state_network_fail_cleanup::state_network_fail_cleanup(system* s, const ev::ev_connection_fail& e)
    : reg_state("state_network_fail_cleanup", s, e) {
    // Recorded first because the report is sent later, from network_failed, when this event is
    // gone.
    s->set_network_failure(protocol2network_fail_reason(e.reason));
    s->disable_all_timers();
    // Done for a lost connection but not for a refused registration below, where the stored value
    // is kept.
    s->remove_pinhole_value();
    s->set_registered(false);
    // The cause is passed along so that, if no answer comes, the timeout clean-up can still find
    // its way to network_failed.
    s->start_protocol_unregister(unregister_cause_network_error);
    s->reg_log_connection_alive_stats(s->seconds_registered(std::time(nullptr)));
}

state_network_fail_cleanup::state_network_fail_cleanup(system* s, const ev::ev_register_fail& e)
    : reg_state("state_network_fail_cleanup", s, e) {
    // A refusal while registered has one fixed reason for the client, so e.reason is not
    // translated here.
    s->set_network_failure(st_reg_network_fail_refused);
    s->disable_all_timers();
    s->set_registered(false);
    s->start_protocol_unregister(unregister_cause_network_error);
}

void state_network_fail_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_cleanup_step("state_network_fail_cleanup::on_event ev_set_pinhole");
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

// state_network_failed

state_network_failed::state_network_failed(system* s, const ev::ev_connection_fail& e)
    : reg_state("state_network_failed", s, e) {
    log_cleanup_event("state_network_failed", e);
    // A second connection failure arrived during the clean-up, so the wait for the un-REGISTER is
    // given up and the loss reported at once. The reason reported is the one recorded on entry to
    // the clean-up.
    s->process_network_fail_report();
}

state_network_failed::state_network_failed(system* s, const ev::ev_unregister_ok& e)
    : reg_state("state_network_failed", s, e) {
    log_cleanup_event("state_network_failed", e);
    s->stop_unregister_timer();
    s->process_network_fail_report();
}

state_network_failed::state_network_failed(system* s, const ev::ev_unregister_fail& e)
    : reg_state("state_network_failed", s, e) {
    log_cleanup_event("state_network_failed", e);
    s->stop_unregister_timer();
    s->process_network_fail_report();
}

state_network_failed::state_network_failed(system* s, const ev::ev_network_error_cleanup_ok& e)
    : reg_state("state_network_failed", s, e) {
    log_cleanup_event("state_network_failed", e);
    // As in register_failed, the report precedes the pending stop. That stop then leads through
    // register_stop_cleanup to idle.
    s->process_network_fail_report();
    resume_pending_stop(s);
}

void state_network_failed::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_cleanup_event("state_network_failed", e);
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

// state_register_stop_cleanup

state_register_stop_cleanup::state_register_stop_cleanup(system* s, const ev::stop& e)
    : reg_state("state_register_stop_cleanup", s, e) {
    log_cleanup_event("state_register_stop_cleanup", e);
    s->disable_all_timers();
    // unregister_cause_stop replaces the cause of any un-REGISTER already under way, for example a
    // logout, so that a timeout now leads to idle.
    s->start_protocol_unregister(unregister_cause_stop);
}

void state_register_stop_cleanup::on_event(system*, const ev::ev_connection_fail&) {
    // The stop goes on regardless: the answer to the un-REGISTER or its timeout ends this state.
    log_cleanup_step("state_register_stop_cleanup: ev_connection_fail - UNHANDLED");
}

void state_register_stop_cleanup::on_event(system* s, const ev::ev_auth_challenge& e) {
    log_cleanup_event("state_register_stop_cleanup", e);
    // Without an answer to the challenge the stop would have to wait for the timeout.
    s->answer_unregister_challenge();
}

// state_unregister_timeout_cleanup

state_unregister_timeout_cleanup::state_unregister_timeout_cleanup(
    system* s, const ev::ev_unregister_timeout& e)
    : reg_state("state_unregister_timeout_cleanup", s, e) {
    log_cleanup_event("state_unregister_timeout_cleanup", e);
    s->stop_unregister_timer();
    // The protocol registration is given up before the clean-up is reported as done, so the state
    // that follows starts without it. The report comes back as ev_unregister_cleanup_ok and is
    // handled below, after this entry has finished.
    s->destroy_protocol_register();
    s->report_unregister_cleanup_ok_self();
}

void state_unregister_timeout_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) {
    log_cleanup_step("state_unregister_timeout_cleanup: ev_set_pinhole");
    s->handle_set_pinhole_value(e.pinhole_duration, false);
}

void state_unregister_timeout_cleanup::on_event(system*, const ev::ev_unregister_ok&) {
    // Following a late answer would need a next state, and the one to go to is chosen from the
    // cause, not from the answer.
    log_cleanup_step("state_unregister_timeout_cleanup: unregister_ok UNHANDLED...");
}

void state_unregister_timeout_cleanup::on_event(system*, const ev::ev_unregister_fail&) {
    log_cleanup_step("state_unregister_timeout_cleanup: unregister_fail UNHANDLED...");
}

void state_unregister_timeout_cleanup::on_event(system* s, const ev::ev_unregister_cleanup_ok& e) {
    zlog_status(module_name, log_context, "ev_unregister_cleanup_ok: %s", e.name().c_str());
    // A stop recorded meanwhile ends the clean-up in idle.
    const tag_st_reg_unregister_cause cause =
        s->stop_pending() ? unregister_cause_stop : s->unregister_cause();
    // A pending stop outranks the recorded cause. A logout that timed out with a stop pending is
    // routed as unregister_cause_stop: the machine goes to idle and the logout clean-up is not
    // reported.
    switch (cause) {
        case unregister_cause_stop:
            // The stop is being carried out by this very route, so the flag is cleared to keep it
            // from being taken a second time.
            s->set_stop_pending(false);
            s->report_register_stop_cleanup_ok_self();
            break;
        case unregister_cause_logout:
            // The flag is not touched on this route or the two below: a stop that arrives after
            // this choice, but before the next state is entered, sets it, and that state's entry
            // then posts the stop.
            s->report_logout_cleanup_ok_self();
            break;
        case unregister_cause_network_error:
            s->report_network_error_cleanup_ok_self();
            break;
        default:
            // Registration failure, and any cause out of range: the
            // clean-up still ends (as after a failed registration).
            if (cause != unregister_cause_register_fail) {
                zlog_error(module_name, log_context, "%s",
                           "state_unregister_timeout_cleanup UNREGISTER_CAUSE_ERROR!!!");
            }
            s->report_unregister_fail_cleanup_ok_self();
            break;
    }
    // Cleared after the route is chosen, so the next clean-up does not act on an old cause.
    s->set_unregister_cause(unregister_cause_none);
}

void state_unregister_timeout_cleanup::on_event(system* s, const ev::stop&) {
    // Both values are set because they serve different moments: before the cause is read, either
    // one leads to idle; after it, only the flag is still looked at, by the entry of the next
    // state.
    s->set_unregister_cause(unregister_cause_stop);
    s->set_stop_pending(true);
}

}  // namespace fsm
}  // namespace st_reg

// The call session's release states: the termination under way, its
// time-out, its completion and the final state.

#include "sdk/st_session/fsm.h"
#include "sdk/st_session/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_session {
namespace fsm {

namespace {
const rmp::custom_params kNone;
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_local_release& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_local, st_session_reason_local, 0, kNone);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_remote_release& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_remote, st_session_reason_remote, 0, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_cancel& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_remote, st_session_reason_cancelled, 0, kNone);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_reject& e)
    : base("state_release_cleanup", s, e) {
    const int status = reject_status(e.cause);
    zlog_status(module_name, __PRETTY_FUNCTION__, "state_release_cleanup, with Reject Status =[%d]",
                status);
    s->reject_incoming(status);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_acknowledge_timeout& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_protocol_fail, st_session_reason_not_acknowledged, 0,
                                kNone);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_protocol_fail& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_protocol_fail, e.reason, e.status_code, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_connect_fail& e)
    : base("state_release_cleanup", s, e) {
    s->log_connect_fail_error_code(e.status_code);
    s->release_protocol_session(release_cause_connect_fail, e.reason, e.status_code, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_out_connect_timeout& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_connect_fail, st_session_reason_timeout, 0, kNone);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::stop& e)
    : base("state_release_cleanup", s, e) {
    s->release_protocol_session(release_cause_stop, st_session_reason_other, 0, kNone);
}

void state_release_cleanup::on_event(system* s, const ev::stop& e) {
    line(e);
    s->release_cause = release_cause_stop;
}

void state_release_cleanup::on_event(system*, const any_event&) {
    unhandled();
}

state_release_timeout_cleanup::state_release_timeout_cleanup(system* s,
                                                             const ev::ev_local_release_timeout& e)
    : base("state_release_timeout_cleanup", s, e) {
    s->report_local_release_timeout_complete_self();
}

void state_release_timeout_cleanup::on_event(system* s, const ev::stop& e) {
    line(e);
    s->release_cause = release_cause_stop;
}

void state_release_timeout_cleanup::on_event(system*, const any_event&) {
    unhandled();
}

state_release_complete::state_release_complete(system* s, const ev::ev_local_release_ok& e)
    : base("state_release_complete", s, e) {
    s->process_release_complete();
}

state_release_complete::state_release_complete(system* s,
                                               const ev::ev_local_release_timeout_complete& e)
    : base("state_release_complete", s, e) {
    s->process_release_complete();
}

void state_release_complete::on_event(system* s, const ev::stop& e) {
    // The completion of the earlier cause is already queued; the final
    // state sees the stop's cause and signals instead of reporting.
    line(e);
    s->release_cause = release_cause_stop;
}

void state_release_complete::on_event(system*, const any_event&) {
    unhandled();
}

state_final::state_final(system* s, const ev::stop& e) : base("state_final", s, e) {
    s->signal_final_state();
}

state_final::state_final(system* s, const ev::ev_stop_release_complete& e)
    : base("state_final", s, e) {
    s->signal_final_state();
}

state_final::state_final(system* s, const ev::ev_remote_release_complete& e)
    : base("state_final", s, e) {
    released(s);
}

state_final::state_final(system* s, const ev::ev_local_release_complete& e)
    : base("state_final", s, e) {
    released(s);
}

state_final::state_final(system* s, const ev::ev_protocol_failure_release_complete& e)
    : base("state_final", s, e) {
    released(s);
}

state_final::state_final(system* s, const ev::ev_connect_fail_release_complete& e)
    : base("state_final", s, e) {
    released(s);
}

void state_final::released(system* s) {
    if (s->release_cause == release_cause_stop) {
        s->signal_final_state();
    } else {
        s->report_session_release();
    }
}

void state_final::on_event(system*, const any_event&) {
    unhandled();
}

}  // namespace fsm
}  // namespace st_session

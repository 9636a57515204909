// The incoming call machine's connect acknowledgement and the refusal and
// release states: decline, hangup, play_disconnect and final.

#include "sdk/zcl/sf/system.h"
#include "sdk/zmsdk/in/fsm.h"

namespace zmsdk {
namespace in {
namespace fsm {

namespace {

// The release's details in an end report.
void add_release(ev::notify_session_state& r, const sts::released& e) {
    r.release_kind = e.reason;
    r.status_code = e.code;
    r.custom = e.custom;
}

// A release that never comes is taken as come after the bound.
std::unique_ptr<zcl::sf::event_timer<sts::released>> release_guard(system* s) {
    return std::make_unique<zcl::sf::event_timer<sts::released>>(
        s->queue(), s->bounds.hangup_ms, false, st_session_reason_timeout, 0, rmp::custom_params());
}

}  // namespace

connect_ack::connect_ack(system* s, const sts::accept_ack& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
    s->mark_answered();
    s->connect_streams();
    s->notify_connect_ack(rmp::custom_params());
    s->prepare_media();
} catch (...) {
    entry_failed(s);
}

connect_ack::connect_ack(system* s, const sts::update_ok& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
} catch (...) {
    entry_failed(s);
}

connect_ack::connect_ack(system* s, const sts::remote_update_ok& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
} catch (...) {
    entry_failed(s);
}

void decline::refuse(system* s, tag_st_session_reject_cause cause) {
    s->decline(cause);
    guard_ = release_guard(s);
}

decline::decline(system* s, const api::decline_incoming& e) try
    : entered(s, "decline"), sb("decline", s, e) {
    refuse(s, static_cast<tag_st_session_reject_cause>(e.value));
} catch (...) {
    entry_failed(s);
}

decline::decline(system* s, const api::hangup& e) try : entered(s, "decline"), sb("decline", s, e) {
    refuse(s, st_session_reject_decline);
} catch (...) {
    entry_failed(s);
}

decline::decline(system* s, const sts::allocation_failed& e) try
    : entered(s, "decline"), sb("decline", s, e) {
    refuse(s, reject_allocation_failed);
} catch (...) {
    entry_failed(s);
}

hangup::hangup(system* s, const api::hangup& e) try
    : entered(s, "hangup"), hangup_states("hangup", s, e) {
    s->terminate_session();
    guard_ = release_guard(s);
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const sts::released& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    s->mark_ended();
    s->play_disconnect();
    ev::notify_session_state report = s->end_report(release_session_released);
    add_release(report, e);
    s->signal_end(report);
} catch (...) {
    entry_failed(s);
}

play_disconnect::~play_disconnect() {
    static_cast<system*>(system_pointer())->stop_disconnect();
}

final::final(system* s, const sts::released& e) try : entered(s, "final"), sb("final", s, e) {
    s->mark_ended();
    ev::notify_session_state report = s->end_report(release_session_released);
    add_release(report, e);
    s->signal_end(report);
    s->finish();
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const streg::login_failed& e) try : entered(s, "final"), sb("final", s, e) {
    s->mark_ended();
    ev::notify_session_state report = s->end_report(release_login_failure);
    s->signal_end(report);
    s->finish();
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const ev::action_error& e) try : entered(s, "final"), sb("final", s, e) {
    s->end_after_failure(e.code);
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const ev::play_disconnect_done& e) try
    : entered(s, "final"), sb("final", s, e) {
    s->finish();
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const api::stop& e) try : entered(s, "final"), sb("final", s, e) {
    s->finish();
} catch (...) {
    entry_failed(s);
}

void final::on_event(system* s, const api::stop& e) {
    zmsdk::ss::logged::log(s, e, __PRETTY_FUNCTION__);
}

void final::on_event(system*, const zcl::sf::event::register_callback& e) {
    zmsdk::ss::released_call::refuse(e);
}

void final::on_event(system*, const any_event& e) {
    zmsdk::ss::released_call::unexpected(e);
}

}  // namespace fsm
}  // namespace in
}  // namespace zmsdk

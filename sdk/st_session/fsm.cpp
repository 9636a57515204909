// The call session states: set-up, the established dialog and its media
// updates. The release states: fsm_release.cpp.

#include "sdk/st_session/fsm.h"

#include "sdk/st_session/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_session {
namespace fsm {

base::base(const char* name, system* s)
    : zcl::sf::state(module_name, log_context, name, s), sys_(s) {}

base::base(const char* name, system* s, const zcl::smx::event& e)
    : zcl::sf::state(module_name, log_context, name, s, e), sys_(s) {
    line(e);
}

void base::line(const zcl::smx::event& e) const {
    zlog_status(module_name, state_name().c_str(), "%s: %s", state_name().c_str(),
                e.name().c_str());
}

void base::line(const char* prefix, const zcl::smx::event& e) const {
    zlog_status(module_name, state_name().c_str(), "%s: %s", prefix, e.name().c_str());
}

void base::unhandled() const {
    zlog_status(module_name, state_name().c_str(), "%s: UNHANDLED-EVENT", state_name().c_str());
}

void base::on_event(system* s, const ev::ev_allocate& e) {
    line("Allocate request event", e);
    s->determine_pstn_handling(e.custom);
    s->send_allocate(session_params_record(*s, st_protocol::media_data(), e.custom));
}

void base::on_event(system* s, const ev::ev_allocation_ok& e) {
    line("Allocation ok", e);
    s->process_allocation_info_ok(e.custom);
}

void base::on_event(system* s, const ev::ev_allocation_fail& e) {
    line("Allocation failed", e);
    s->report_session_allocation_fail(e.status_code);
}

void base::on_event(system* s, const ev::ev_local_custom_msg& e) {
    line(e);
    s->refuse_custom_msg(e.context);
}

// The established dialog.

void state_connected_base::on_event(system* s, const ev::ev_connect_fail& e) {
    line("state_connected_base", e);
    s->report_protocol_fail_self(e.reason, e.status_code, e.custom);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg& e) {
    line("state_connected_base", e);
    s->send_custom_msg(e.custom, e.context);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg_ok& e) {
    line("state_connected_base", e);
    s->handle_received_custom_msg_ok(e.context);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg_fail& e) {
    line("state_connected_base", e);
    s->handle_received_custom_msg_fail(e.context);
}

void state_connected_base::on_event(system* s, const ev::ev_remote_custom_msg& e) {
    line("state_connected_base", e);
    s->handle_received_custom_msg(e.custom);
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer& e) {
    line("ev_session_timer", e);
    s->handle_received_session_timer();
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer_ok& e) {
    line("ev_session_timer_ok", e);
    s->handle_received_session_timer_ok();
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer_fail& e) {
    line("state_connected_base", e);
    s->handle_received_session_timer_fail(e.reason, e.status_code, e.custom);
}

// Set-up.

state_idle::state_idle(system* s) : base("state_idle", s) {}

state_init::state_init(system* s, const ev::start& e) : base("state_init", s, e) {
    if (s->session_dir == st_session_dir_outgoing) {
        zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "state_init: OUT Session");
    } else if (s->session_dir == st_session_dir_incoming) {
        zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "state_init: IN Session");
    } else {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "state_init: INVALID_Session_dir");
    }
}

state_out_inviting::state_out_inviting(system* s, const ev::ev_out_setup& e)
    : base("state_out_inviting", s, e) {
    s->set_local_media_session_params(e.media);
    s->set_local_custom_session_params(e.custom);
    s->determine_pstn_handling(e.custom);
    s->create_outgoing(session_params_record(*s, e.media, e.custom));
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "state_out_inviting [EXIT]: ");
}

state_out_inviting::state_out_inviting(system* s, const ev::ev_out_ringing& e)
    : base("state_out_inviting", s, e) {
    s->handle_received_ringing(e.media, e.custom);
}

state_out_inviting::state_out_inviting(system* s, const ev::ev_out_progress& e)
    : base("state_out_inviting", s, e) {
    s->handle_received_progress(e.media, e.custom);
}

void state_out_inviting::on_event(system* s, const ev::ev_out_auth_challenge& e) {
    line(e);
    s->handle_auth_challenge(e.custom);
}

void state_out_inviting::on_event(system* s, const ev::ev_out_trying& e) {
    line(e);
    s->handle_received_trying();
}

state_out_connecting::state_out_connecting(system* s, const ev::ev_out_connected& e)
    : base("state_out_connecting", s, e) {
    s->post_self(ev::ev_out_acknowledge());
    s->handle_received_connected(e.media, e.custom, e.local_refresher, e.refresh_interval);
}

void state_out_connecting::on_event(system* s, const ev::ev_connect_fail& e) {
    line(e);
    s->report_protocol_fail_self(e.reason, e.status_code, e.custom);
}

state_in_presenting::state_in_presenting(system* s, const ev::ev_in_setup& e)
    : base("state_in_presenting", s, e) {}

void state_in_presenting::on_event(system* s, const ev::ev_in_ringing& e) {
    line(e);
    s->set_local_media_session_params(e.media);
    s->set_local_custom_session_params(e.custom);
    s->send_ringing(session_params_record(*s, e.media, e.custom), e.session_progress);
}

void state_in_presenting::on_event(system*, const any_event&) {
    unhandled();
}

state_in_connecting::state_in_connecting(system* s, const ev::ev_in_accept& e)
    : base("state_in_connecting", s, e) {
    s->set_local_media_session_params(e.media);
    s->set_local_custom_session_params(e.custom);
    s->accept_incoming(session_params_record(*s, e.media, e.custom));
}

void state_in_connecting::on_event(system* s, const ev::ev_connect_fail& e) {
    line(e);
    s->report_protocol_fail_self(e.reason, e.status_code, e.custom);
}

state_in_connecting_release::state_in_connecting_release(system* s, const ev::ev_local_release& e)
    : base("state_in_connecting_release", s, e) {}

state_in_connecting_release::state_in_connecting_release(system* s, const ev::ev_in_acknowledge& e)
    : base("state_in_connecting_release", s, e) {
    // The ACK has come: now the BYE can follow it.
    s->post_self(ev::ev_local_release());
}

// Connected.

state_connected::state_connected(system* s, const ev::ev_out_acknowledge& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_outgoing_acknowledge();
}

state_connected::state_connected(system* s, const ev::ev_in_acknowledge& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_incoming_connected();
}

state_connected::state_connected(system* s, const ev::ev_local_update_ok& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_received_update_ok(e.media, e.custom);
    s->run_deferred_session_timer();
}

state_connected::state_connected(system* s, const ev::ev_local_update_fail& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_received_update_fail(e.reason, e.status_code, e.custom);
    s->run_deferred_session_timer();
}

state_connected::state_connected(system* s, const ev::ev_remote_update_ok& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_received_remote_update_ok();
    s->run_deferred_session_timer();
}

state_connected::state_connected(system* s, const ev::ev_remote_update_fail& e)
    : state_connected_base("state_connected", s, e) {
    s->handle_received_remote_update_fail();
    s->run_deferred_session_timer();
}

void state_connected::on_event(system* s, const ev::ev_in_acknowledge& e) {
    line("state_connected_base", e);
    s->handle_received_acknowledge();
}

void state_connected::on_event(system* s, const ev::ev_session_timer_expired& e) {
    line("state_connected_base", e);
    s->handle_session_timer_expired();
}

void state_connected::on_event(system* s, const ev::ev_local_refresh& e) {
    line("state_connected_base", e);
    s->refresh_now();
}

// Updating.

state_local_updating::state_local_updating(system* s, const ev::ev_local_update& e)
    : state_connected_base("state_local_updating", s, e) {
    s->process_local_update(e.media, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_remote_update& e) {
    line(e);
    s->reject_update(st_session_reject_unavailable);
}

void state_local_updating::on_event(system* s, const ev::ev_out_trying& e) {
    line(e);
    s->handle_received_connected_trying();
}

void state_local_updating::on_event(system* s, const ev::ev_out_ringing& e) {
    line(e);
    s->handle_received_connected_ringing(e.media, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_out_progress& e) {
    line(e);
    s->handle_received_connected_progress(e.media, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_out_auth_challenge& e) {
    line(e);
    tag_zelvo_custom_data plain = e.custom.getData();
    s->signal(st_session_cb_auth_challenge, &plain);
}

void state_local_updating::on_event(system* s, const ev::ev_session_timer_expired& e) {
    line(e);
    s->defer_session_timer();
}

void state_local_updating::on_event(system* s, const ev::ev_local_refresh& e) {
    line(e);
    s->defer_refresh();
}

state_remote_updating::state_remote_updating(system* s, const ev::ev_remote_update& e)
    : state_connected_base("state_remote_updating", s, e) {
    s->handle_received_update(e.media, e.custom);
}

state_remote_updating::~state_remote_updating() {
    ack_timer_.reset();
}

void state_remote_updating::on_event(system* s, const ev::ev_in_acknowledge& e) {
    line("state_connected_base", e);
    s->post_self(ev::ev_remote_update_ok());
}

void state_remote_updating::on_event(system* s, const ev::ev_local_update& e) {
    line("state_connected_base", e);
    s->refuse_local_update(st_session_reason_update_crossed);
}

void state_remote_updating::on_event(system* s, const ev::ev_accept_remote_update& e) {
    line("state_connected_base", e);
    s->accept_update(e.media, e.custom);
    ack_timer_.reset();
    ack_timer_ = std::make_unique<zcl::sf::event_timer<ev::ev_remote_update_ack_timeout>>(
        s->queue(), s->limits().remote_update_ack_ms, false);
}

void state_remote_updating::on_event(system* s, const ev::ev_reject_remote_update& e) {
    line("state_connected_base", e);
    s->reject_update(e.cause);
    s->post_self(ev::ev_remote_update_fail());
}

void state_remote_updating::on_event(system* s, const ev::ev_remote_update_ack_timeout& e) {
    line("state_connected_base", e);
    // Our 200 with the new media was never acknowledged: the dialog is
    // ended, as an unacknowledged 2xx requires.
    s->report_protocol_fail_self(st_session_reason_timeout, 0, rmp::custom_params());
}

void state_remote_updating::on_event(system* s, const ev::ev_session_timer_expired& e) {
    line("state_connected_base", e);
    s->defer_session_timer();
}

void state_remote_updating::on_event(system* s, const ev::ev_local_refresh& e) {
    line("state_connected_base", e);
    s->defer_refresh();
}

}  // namespace fsm
}  // namespace st_session

// The media update states, and the entries of connected that end an update.

#include "sdk/zmsdk/session/ss_updates.h"

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/session/session_system.h"

namespace zmsdk {
namespace ss {

namespace {

const char* const kStateUpdatesModule = get_service_name();

bool local_hold_or_resume(const session_system* s) {
    const int t = s->get_media_update_type();
    return t == session_system::update_local_hold || t == session_system::update_local_resume;
}

void not_ready(const zcl::smx::event& e, const session_system* s) {
    zlog_status(kStateUpdatesModule, __PRETTY_FUNCTION__, "** not ready: name=%s, system=[%p]",
                e.name().c_str(), static_cast<const void*>(s));
}

// Sends the update (local) or its answer (remote) once every stream can
// describe its connection.
void send_when_ready(session_system* s, const zcl::smx::event& e, bool local) {
    if (!s->is_connection_info_ready()) {
        not_ready(e, s);
        return;
    }
    if (s->current_update() && !s->current_update()->answered) {
        local ? s->send_session_update() : s->send_accept_update();
    }
}

void allocated(session_system* s, const ev::sts::allocation_info& e, bool local) {
    s->set_allocation_info(e.relay_tokens, e.peer_user_agent, e.pstn);
    s->discover_connection_info();
    send_when_ready(s, e, local);
}

void connection_info(session_system* s, const ev::rmnet::connection_info& e, bool local) {
    s->set_stream_connection_info(!e.rtcp, e.stream, e.info);
    send_when_ready(s, e, local);
}

void flags(session_system* s, bool flag) {
    ev::notify_sound_board_status board(flag);
    s->signal(signal_sound_board_status, &board);
    ev::notify_sound_track_status track(flag);
    s->signal(signal_sound_track_status, &track);
}

// The call's state again after an update that changed nothing.
void report_state(session_system* s) {
    if (s->local_hold) {
        s->signal_state(zmsdk_call_held);
    } else {
        s->notify_established();
    }
}

}  // namespace

// ---- local updates

void local_update_states_shared::on_event(session_system* s, const api::update_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    if (local_hold_or_resume(s)) {
        accept_internal_update(s, e);
    }
}

void local_update_states_shared::on_event(session_system* s, const api::set_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    if (local_hold_or_resume(s)) {
        base_shared::on_event(s, e);
    }
}

wait_update_allocation_shared::wait_update_allocation_shared(const char* name, session_system* s,
                                                             const api::update_media& e)
    : local_update_states_shared(name, s, e) {
    rmp::custom_params custom;
    if (e.kind == api::update_media::kind_hold || e.kind == api::update_media::kind_resume) {
        (void)custom.headers.set(e.kind == api::update_media::kind_hold ? ZEXT_CALL_INVITE_HOLD
                                                                        : ZEXT_CALL_INVITE_RESUME,
                                 ZEXT_CALL_INVITE);
    } else if (s->media_committed()) {
        s->queue().post(ev::sts::update_failed({}, {}, 0, 0));
        return;
    } else if (s->is_internal_update()) {
        s->queue().post(ev::internal_media_update());
        return;
    }
    s->begin_local_update(custom);
    if (s->local_hold) {
        // Only a resume is possible while on hold.
        if (s->get_media_update_type() == session_system::update_local_resume) {
            s->queue().post(ev::go_next());
        } else {
            s->queue().post(ev::sts::update_failed({}, {}, 0, 0));
        }
    } else {
        s->request_update_allocation();
    }
}

updating_shared::updating_shared(const char* name, session_system* s, const ev::go_next& e)
    : local_update_states_shared(name, s, e) {
    send_when_ready(s, e, true);
}

updating_shared::updating_shared(const char* name, session_system* s,
                                 const ev::sts::allocation_info& e)
    : local_update_states_shared(name, s, e) {
    allocated(s, e, true);
}

void updating_shared::on_event(session_system* s, const ev::rmnet::connection_info& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    connection_info(s, e, true);
}

updating_progress_shared::updating_progress_shared(const char* name, session_system* s,
                                                   const ev::sts::update_progress& e)
    : local_update_states_shared(name, s, e) {
    s->signal_state(zmsdk_call_updating);
}

void updating_progress_shared::on_event(session_system* s, const ev::sts::update_progress& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}

updating_ringing_shared::updating_ringing_shared(const char* name, session_system* s,
                                                 const ev::sts::update_ringing& e)
    : local_update_states_shared(name, s, e) {
    s->signal_state(zmsdk_call_updating);
}

void updating_ringing_shared::on_event(session_system* s, const ev::sts::update_ringing& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}

connect_ack_shared::connect_ack_shared(const char* name, session_system* s,
                                       const ev::sts::update_ok& e)
    : connected_states_shared(name, s, e) {
    const rmp::custom_params custom{e.session.contents.getList(), e.session.headers.getList()};
    switch (s->get_media_update_type()) {
        case session_system::update_local_hold:
            s->queue().post(ev::go_next());
            break;
        case session_system::update_local_resume:
            s->notify_connect_ack(custom);
            break;
        default:
            s->stop_media(false);
            s->commit_media(e.session);
            s->notify_connect_ack(custom);
            break;
    }
}

connect_ack_shared::connect_ack_shared(const char* name, session_system* s,
                                       const ev::sts::remote_update_ok& e)
    : connected_states_shared(name, s, e) {
    switch (s->get_media_update_type()) {
        case session_system::update_remote_hold:
            s->remote_hold = true;
            s->queue().post(ev::go_next());
            break;
        case session_system::update_remote_resume:
            s->remote_hold = false;
            s->queue().post(ev::go_next());
            break;
        default:
            s->stop_media(false);
            s->commit_media();
            s->notify_connect_ack(rmp::custom_params());
            break;
    }
}

// ---- remote updates

presenting_remote_update_shared::presenting_remote_update_shared(const char* name,
                                                                 session_system* s,
                                                                 const ev::sts::remote_update& e)
    : connected_states_shared(name, s, e) {
    s->begin_remote_update(e.session);
    const int t = s->get_media_update_type();
    if (t == session_system::update_remote_hold || t == session_system::update_remote_resume) {
        s->queue().post(api::accept_update(media_info_list()));
        return;
    }
    if (s->local_hold) {
        s->reject_remote_update();
        s->queue().post(api::reject_update());
        return;
    }
    tag_zmsdk_media_info_list record{};
    e.session.media.get_zmsdk_list(record);
    media_info_list offered(record);
    s->combine_media_list(offered);
    if (!s->is_media_changed(e.session)) {
        s->queue().post(api::accept_update(offered));
        return;
    }
    ev::notify_session_state state(zmsdk_call_remote_update);
    state.media = offered;
    state.custom = rmp::custom_params(e.session.contents.getList(), e.session.headers.getList());
    s->signal(signal_session_state, &state);
    // The client has no way to refuse by silence: the peer gets a rejection.
    bound_ = std::make_unique<zcl::sf::event_timer<api::reject_update>>(s->queue(), answer_bound_ms,
                                                                        false);
}

wait_remote_update_allocation_shared::wait_remote_update_allocation_shared(
    const char* name, session_system* s, const api::accept_update& e)
    : connected_states_shared(name, s, e) {
    s->set_new_media(e.media);
    s->request_update_allocation();
}

accepting_remote_update_shared::accepting_remote_update_shared(const char* name, session_system* s,
                                                               const ev::go_next& e)
    : connected_states_shared(name, s, e) {
    if (s->current_update() && !s->current_update()->answered) {
        s->send_accept_update();
    }
}

accepting_remote_update_shared::accepting_remote_update_shared(const char* name, session_system* s,
                                                               const ev::sts::allocation_info& e)
    : connected_states_shared(name, s, e) {
    allocated(s, e, false);
}

void accepting_remote_update_shared::on_event(session_system* s,
                                              const ev::rmnet::connection_info& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    connection_info(s, e, false);
}

// ---- the entries of connected that end an update

connected_shared::connected_shared(const char* name, session_system* s, const ev::go_next& e)
    : connected_states_shared(name, s, e) {
    switch (s->get_media_update_type()) {
        case session_system::update_local_hold:
            s->local_hold = true;
            s->stop_media(true);
            s->signal_state(zmsdk_call_held);
            break;
        case session_system::update_remote_hold:
            s->stop_media(true);
            flags(s, false);
            s->signal_info(zmsdk_call_info_remote_hold);
            break;
        case session_system::update_remote_resume:
            s->start_media(true);
            s->signal_info(zmsdk_call_info_remote_resume);
            flags(s, true);
            break;
        default:
            break;
    }
    s->end_update();
}

connected_shared::connected_shared(const char* name, session_system* s,
                                   const ev::internal_media_update& e)
    : connected_states_shared(name, s, e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->commit_media();
    s->end_update();
    s->signal_info(zmsdk_call_info_media_update_done);
}

connected_shared::connected_shared(const char* name, session_system* s,
                                   const ev::sts::update_failed& e)
    : connected_states_shared(name, s, e) {
    update_failed(s);
}

connected_shared::connected_shared(const char* name, session_system* s,
                                   const ev::sts::allocation_failed& e)
    : connected_states_shared(name, s, e) {
    // The peer's update still waits for its answer.
    s->reject_remote_update();
    update_failed(s);
}

connected_shared::connected_shared(const char* name, session_system* s,
                                   const ev::sts::remote_update& e)
    : connected_states_shared(name, s, e) {
    update_failed(s);
    s->queue().post(e);
}

connected_shared::connected_shared(const char* name, session_system* s,
                                   const ev::sts::remote_update_fail& e)
    : connected_states_shared(name, s, e) {
    s->end_update();
    s->signal_info(zmsdk_call_info_media_update_failed);
}

connected_shared::connected_shared(const char* name, session_system* s, const api::reject_update& e)
    : connected_states_shared(name, s, e) {
    s->reject_remote_update();
    report_state(s);
    s->end_update();
}

}  // namespace ss
}  // namespace zmsdk

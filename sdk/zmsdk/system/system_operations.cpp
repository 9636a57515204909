#include "sdk/zmsdk/system/system_operations.h"

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/system/machine_events.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace ev = fsm::event;

system_operations::~system_operations() = default;

void system_operations::not_available(const char* what) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "not available: %s", what);
}

void system_operations::setup_outgoing_session(system& s, const ev::api::create_outgoing_session& e,
                                               const local_from_end_point& from, bool signed_in) {
    const end_point to{e.call_kind, e.remote_identity, e.remote_alias};
    try {
        s.setup_outgoing_session(e.session, from, to, e.custom_text, signed_in);
    } catch (const std::exception& failure) {
        // The client's handle then names no call: its requests are dropped.
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "the call could not be set up: session=[%p], %s",
                   static_cast<void*>(e.session.get()), failure.what());
    }
}

void system_operations::setup_conference_session(system& s, const ev::api::create_conf_session& e,
                                                 const local_from_end_point& from, bool signed_in) {
    const end_point to{e.call_kind, e.remote_identity, e.remote_alias};
    try {
        s.setup_conference_session(e.session, from, to, e.custom_text, e.conference_id, signed_in);
    } catch (const std::exception& failure) {
        // The client's handle then names no call: its requests are dropped.
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "the conference could not be set up: session=[%p], %s",
                   static_cast<void*>(e.session.get()), failure.what());
    }
}

bool system_operations::dispatch_incoming(system& s, const in::pending_call_ptr& service) {
    return s.dispatch_incoming(service);
}

session_ptr system_operations::make_incoming_session(system& s,
                                                     const in::pending_call_ptr& service) {
    return s.make_incoming_session(service);
}

void system_operations::setup_incoming_session(system& s, const session_ptr& session) {
    s.setup_incoming_session(session);
}

void system_operations::destroy_session(system& s, session_base* session, bool verify_finished) {
    s.destroy_session(session, verify_finished);
}

void system_operations::connect_ack(system& s, const ev::api::connect_ack& e) {
    s.connect_ack(e.session, e.flag);
}

void system_operations::update_session_state(system& s, const ev::notify_session_state& e) {
    if (const session_ptr session = s.record_session_state(e)) {
        report_session_state(s, session, e);
    }
}

void system_operations::report_session_state(system& s, const session_ptr& session,
                                             const ev::notify_session_state& e) {
    s.report_session_state(session, e);
}
void system_operations::update_session_info(system& s, const ev::notify_session_info& e) {
    s.update_session_info(e);
}
void system_operations::update_session_audio_event(system& s,
                                                   const ev::notify_session_audio_event& e) {
    s.update_session_audio_event(e);
}
void system_operations::update_call_stats(system& s, const ev::notify_call_stats& e) {
    s.update_call_stats(e);
}
void system_operations::update_session_incoming_dtmf(system& s,
                                                     const ev::notify_session_incoming_dtmf& e) {
    s.update_session_incoming_dtmf(e);
}
void system_operations::update_sound_board_status(system& s,
                                                  const ev::notify_sound_board_status& e) {
    s.update_sound_board_status(e);
}
void system_operations::update_sound_track_status(system& s,
                                                  const ev::notify_sound_track_status& e) {
    s.update_sound_track_status(e);
}
void system_operations::update_sound_track_streaming_status(
    system& s, const ev::notify_sound_track_streaming_status& e) {
    s.update_sound_track_streaming_status(e);
}
void system_operations::update_sound_track_streaming_pos(
    system& s, const ev::notify_sound_track_streaming_pos& e) {
    s.update_sound_track_streaming_pos(e);
}
void system_operations::process_pstn_billing(system& s, const ev::notify_pstn_billing& e) {
    s.process_pstn_billing(e);
}
void system_operations::notify_account_info(system& s, const std::string& text) {
    s.notify_account_info(text);
}
void system_operations::set_default_devices(system& s, const ev::api::set_default_devices& e) {
    s.set_default_devices(e);
}
void system_operations::set_default_ringing_info(system& s,
                                                 const ev::api::set_default_ringing_info& e) {
    s.set_default_ringing(e.ringing);
}
void system_operations::detect_bandwidth(system& s) {
    s.detect_bandwidth();
}
void system_operations::report_bandwidth(system& s, const ev::api::detect_bw_result& e) {
    s.report_bandwidth(e);
}
void system_operations::set_nat_type(system& s, const ev::nat_type_detected& e) {
    s.set_nat_type(e.test, e.type, e.address);
}
void system_operations::nat_failed(system& s, const ev::nat_type_detection_error& e) {
    s.nat_failed(e.test);
}
void system_operations::local_video_update(system& s, const ev::api::video_render& e) {
    s.local_video_update(e);
}
void system_operations::start_local_video(system& s, const ev::api::start_local_video& e) {
    s.start_local_video(e.device, e.render);
}
void system_operations::stop_local_video(system& s) {
    s.stop_local_video();
}
void system_operations::take_local_video_snapshot(system& s, int pixel_format) {
    s.take_local_video_snapshot(pixel_format);
}
void system_operations::free_snapshot(system& s, const ev::api::free_snapshot& e) {
    (void)s.free_snapshot(e.buffer);
}
void system_operations::save_snapshot(system& s, const ev::rmch::video_snapshot& e) {
    s.save_snapshot(e.buffer);
}

}  // namespace zmsdk

// The SDK manager's states: the handlers of the events that do not change
// the state.

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/forward_to_session.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/system/client_records.h"
#include "sdk/zmsdk/system/fsm.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {
namespace fsm {

namespace {

// The session the client's handle names, or null (logged) when the
// manager tracks none there.
session_base* tracked(system* s, session_base* handle, const std::string& event) {
    // The handle is only compared with the map's keys and never dereferenced here, so a pointer to
    // a session that is already gone is caught by the lookup instead of being read. The handlers
    // that go through this function touch the session only after it returns non-null.
    if (handle != nullptr && s->sessions().count(handle) != 0) {
        return handle;
    }
    // The log prints the handle as a bare address, which is fine for a pointer that may no longer
    // point to anything.
    zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                "unknown session: session=[%p], %s dropped", static_cast<void*>(handle),
                event.c_str());
    return nullptr;
}

void log_event(system* s, const zcl::smx::event& e) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "on_event: %s, zmsdk::system=[%p]",
                e.name().c_str(), static_cast<void*>(s));
}

// Posts a copy of the request to the call's queue, once its session is found.
template <class E>
void forward(system* s, const E& e) {
    // Nothing is logged here on success, so the media and hangup handlers that use this leave a
    // line from this code only when the session is unknown and the request is dropped.
    if (session_base* session = tracked(s, e.session, e.name())) {
        session->post(e);
    }
}

// Completes a waiting call once `work` has run; when it throws the caller
// is released with a failure and the exception goes on.
template <class E, class Work>
void answer(const E& e, Work&& work) {
    // A return inside `work` leaves only the lambda, so the caller is still released by complete()
    // below. That call stands outside the try block: an exception thrown by it does not lead to
    // abandon() as well.
    try {
        work();
    } catch (...) {
        // The caller has to be released before the exception goes on, since nothing after the
        // rethrow in this function would wake it.
        e.abandon();
        throw;
    }
    e.complete();
}

}  // namespace

// The sessions' reports, handed to the manager's reporting.
void base::on_event(system* s, const ev::notify_session_info& e) {
    // This report and the ones after it, down to the streaming position, go on without a log line
    // and without a lookup of the session here.
    s->operations().update_session_info(*s, e);
}
void base::on_event(system* s, const ev::notify_session_audio_event& e) {
    s->operations().update_session_audio_event(*s, e);
}
void base::on_event(system* s, const ev::notify_call_stats& e) {
    s->operations().update_call_stats(*s, e);
}
void base::on_event(system* s, const ev::notify_session_incoming_dtmf& e) {
    s->operations().update_session_incoming_dtmf(*s, e);
}
void base::on_event(system* s, const ev::notify_sound_board_status& e) {
    s->operations().update_sound_board_status(*s, e);
}
void base::on_event(system* s, const ev::notify_sound_track_status& e) {
    s->operations().update_sound_track_status(*s, e);
}
void base::on_event(system* s, const ev::notify_sound_track_streaming_status& e) {
    s->operations().update_sound_track_streaming_status(*s, e);
}
void base::on_event(system* s, const ev::notify_sound_track_streaming_pos& e) {
    s->operations().update_sound_track_streaming_pos(*s, e);
}

void base::on_event(system* s, const ev::session_api_call& e) {
    (void)ev::forward_session_api_call(e, s, [s](const session_base* session) {
        // The map is keyed by non-const pointers, hence the cast; the pointer serves as a key
        // only. An unknown session yields a null queue, and the result of the forwarding is
        // discarded.
        const auto found = s->sessions().find(const_cast<session_base*>(session));
        return found != s->sessions().end() ? found->second->get_service_queue() : nullptr;
    });
}

// A call's reports to the client.
void base::on_event(system* s, const ev::notify_send_message& e) {
    log_event(s, e);
    if (session_base* session = tracked(s, e.session, e.name())) {
        // The success flag comes from the event but the status comes from the session, read at the
        // moment of reporting, which is why the session must be found first. The record lives on
        // this stack frame, so its address is good only until the handler returns.
        tag_zmsdk_message_result record{e.success ? 1 : 0, session->last_status};
        s->clients().report(session, zmsdk_cb_message_result, &record);
    }
}
void base::on_event(system* s, const ev::notify_remote_message& e) {
    log_event(s, e);
    if (session_base* session = tracked(s, e.session, e.name())) {
        tag_pod_string text = client_pod(e.text);
        s->clients().report(session, zmsdk_cb_remote_message, &text);
    }
}
void base::on_event(system* s, const ev::notify_call_forward& e) {
    log_event(s, e);
    if (session_base* session = tracked(s, e.session, e.name())) {
        tag_pod_string text = client_pod(e.text);
        s->clients().report(session, zmsdk_cb_call_forward, &text);
    }
}
void base::on_event(system* s, const ev::notify_remote_video_snapshot& e) {
    log_event(s, e);
    if (session_base* session = tracked(s, e.session, e.name())) {
        // The record borrows the picture: get() leaves ownership with the event's buffer, so the
        // pointer is good only as long as something still holds that buffer.
        tag_zmsdk_snapshot_info record{e.pixel_format, e.first, e.second, e.buffer.get(), e.size};
        s->clients().report(session, zmsdk_cb_video_snapshot, &record);
    }
}

// The client's registrations: served in every state.
void base::on_event(system* s, const api::register_callback& e) {
    log_event(s, e);
    // The work finishes before the waiting caller is released, so a caller that returns normally
    // has its callback registered already.
    answer(e, [&] { s->clients().add(e.callback, e.context); });
}
void base::on_event(system* s, const api::unregister_callback& e) {
    log_event(s, e);
    // The result of the removal is dropped: the caller is released in the same way whether or not
    // the callback and context pair matched a registration.
    answer(e, [&] { (void)s->clients().remove(e.callback, e.context); });
}

// Calls.
void base::on_event(system* s, const api::create_outgoing_session& e) {
    log_event(s, e);
    // The flag says that the user is not signed in; idle replaces this handler with one that
    // passes true.
    create_outgoing(s, e, false);
}

void base::create_outgoing(system* s, const api::create_outgoing_session& e, bool signed_in) {
    // Builds the caller's side of the call. The event's own identity wins, and the login name
    // steps in only when that is empty. Both kinds of call use the result as the number; they
    // differ in the display name and the caller id.
    const std::string identity =
        e.local_identity.empty() ? s->myself().login_name : e.local_identity;
    local_from_end_point from;
    from.number = identity;
    if (e.call_kind == end_point_phone) {
        from.kind = end_point_phone;
        // The comparison ignores case. "Anonymous" gives the display name "anonymous" and leaves
        // caller_id as constructed, while "5550100" is copied into both fields. In either case
        // from.number keeps the identity.
        if (zcl::to_lower(e.caller_id_number) == "anonymous") {
            from.display_name = "anonymous";
        } else {
            from.display_name = e.caller_id_number;
            from.caller_id = e.caller_id_number;
        }
    } else {
        // For calls that are not to a phone, the event's caller_id_number is not used: the
        // identity serves as both number and display name.
        from.kind = end_point_user;
        from.display_name = identity;
    }
    s->operations().setup_outgoing_session(*s, e, from, signed_in);
}

// A conference goes out as the user, signed in or not; the event's own
// caller texts play no part.
void base::on_event(system* s, const api::create_conf_session& e) {
    log_event(s, e);
    local_from_end_point from;
    from.kind = end_point_user;
    from.number = s->myself().login_name;
    from.display_name = s->myself().login_name;
    s->operations().setup_conference_session(*s, e, from, true);
}

void base::on_event(system* s, const api::initiate_outgoing_session& e) {
    log_event(s, e);
    // Looked up directly instead of through tracked(), because the owning pointer in the map is
    // needed and not just the raw handle. On a miss, tracked() is called only to log the dropped
    // event.
    const auto found = s->sessions().find(e.session);
    if (found == s->sessions().end()) {
        (void)tracked(s, e.session, e.name());
        return;
    }
    // A copy of the owning pointer, so the session stays valid to the end of the handler even if
    // its map entry goes away during the calls below.
    const session_ptr session = found->second;
    // The device check runs before the request is posted to the session's queue.
    s->initiate_outgoing(session);
    session->post(e);
}

void base::on_event(system* s, const api::connect_ack& e) {
    log_event(s, e);
    // Unlike the media requests, this one is not posted to the session: the session is only
    // checked, and the manager's operations do the work.
    if (tracked(s, e.session, e.name()) != nullptr) {
        s->operations().connect_ack(*s, e);
    }
}

void base::on_event(system* s, const api::set_media& e) {
    forward(s, e);
}
void base::on_event(system* s, const api::update_media& e) {
    forward(s, e);
}
void base::on_event(system* s, const api::hangup& e) {
    forward(s, e);
}

void base::on_event(system* s, const ev::streg::new_incoming_session& e) {
    log_event(s, e);
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                "an incoming call while not signed in: refused");
    // An event without a call service has nobody to answer, so it is only logged.
    if (e.service != nullptr) {
        (void)e.service->reject(in::unavailable_status);
    }
}

// The local preview.
namespace {

// Sends one preview event with up to three numbers, whose meaning depends on the kind. The null
// session marks an event that belongs to no call, and slots a kind does not use are sent as zero.
void report_preview(system* s, int32_t kind, int32_t a, int32_t b, int32_t c) {
    tag_zmsdk_local_video_event record{kind, {a, b, c}};
    s->clients().report(nullptr, zmsdk_cb_local_video, &record);
}

// The channel's errors the client hears of, by the kind it hears.
struct channel_error_kind {
    int error;
    int32_t kind;
};
// An error missing from this table never reaches the client and is only logged, so a new error
// that the client should hear of needs a row here.
constexpr channel_error_kind channel_error_kinds[] = {
    {rmc_video_error_no_picture, 6},
    {rmc_video_error_picture_back, 7},
    {rmc_video_error_run, 1},
};

}  // namespace

void base::on_event(system* s, const ev::rmch::channel_error& e) {
    log_event(s, e);
    // The first matching row ends the search: rmc_video_error_no_picture, for example, goes out as
    // kind 6 with three zeros.
    for (const channel_error_kind& known : channel_error_kinds) {
        if (known.error == e.error) {
            report_preview(s, known.kind, 0, 0, 0);
            return;
        }
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "local video error %d: not reported",
                e.error);
}
void base::on_event(system* s, const ev::rmch::local_frame_rate& e) {
    log_event(s, e);
    // Kind 4 carries the rate in the first slot.
    report_preview(s, 4, e.rate, 0, 0);
}
void base::on_event(system* s, const ev::rmch::local_frame_size& e) {
    log_event(s, e);
    // Kind 5 leaves the first slot zero and puts the height before the width: a 640 by 480 picture
    // goes out as {0, 480, 640}.
    report_preview(s, 5, 0, e.height, e.width);
}
void base::on_event(system* s, const ev::rmch::video_snapshot& e) {
    log_event(s, e);
    // The saving comes first, so it has run by the time the client gets the buffer's address and
    // can react to it.
    s->operations().save_snapshot(*s, e);
    tag_zmsdk_snapshot_info record{e.pixel_format, e.first, e.second, e.buffer.get(), e.size};
    s->clients().report(nullptr, zmsdk_cb_video_snapshot, &record);
}

// Devices, ringing, detection, preview.
void base::on_event(system* s, const api::set_default_devices& e) {
    log_event(s, e);
    s->operations().set_default_devices(*s, e);
}
void base::on_event(system* s, const api::set_default_ringtone& e) {
    log_event(s, e);
    // The text is only stored in the settings; nothing is played or loaded at this point.
    s->get_settings().sounds.custom_ringtone = e.text;
}
void base::on_event(system* s, const api::set_default_ringing_info& e) {
    log_event(s, e);
    s->operations().set_default_ringing_info(*s, e);
}
void base::on_event(system* s, const api::apply_preferences& e) {
    log_event(s, e);  // nothing to apply
}
void base::on_event(system* s, const api::detect_bw& e) {
    log_event(s, e);
    // Only starts the detection. The outcome is reported by the handler of detect_bw_result below.
    s->operations().detect_bandwidth(*s);
}
void base::on_event(system* s, const api::detect_bw_result& e) {
    log_event(s, e);
    s->operations().report_bandwidth(*s, e);
}
void base::on_event(system* s, const api::video_render& e) {
    log_event(s, e);
    s->operations().local_video_update(*s, e);
}
void base::on_event(system* s, const api::start_local_video& e) {
    log_event(s, e);
    s->operations().start_local_video(*s, e);
}
void base::on_event(system* s, const api::stop_local_video& e) {
    log_event(s, e);
    s->operations().stop_local_video(*s);
}
void base::on_event(system* s, const api::local_video_snapshot& e) {
    log_event(s, e);
    s->operations().take_local_video_snapshot(*s, e.value);
}
void base::on_event(system* s, const api::free_snapshot& e) {
    log_event(s, e);
    s->operations().free_snapshot(*s, e);
}
void base::on_event(system* s, const api::log_level& e) {
    log_event(s, e);
    s->set_log_level(e.value);
}

// Synchronous answers.
void base::on_event(system* s, const api::get_st_protocol& e) {
    log_event(s, e);
    answer(e, [&] {
        // The result is written before the caller is released, so the caller finds it in place on
        // return. A null pointer skips the write, yet the call still completes.
        if (e.result != nullptr) {
            *e.result = s->get_st_protocol();
        }
    });
}

void base::on_event(system* s, const api::get_session_stat& e) {
    log_event(s, e);
    answer(e, [&] {
        // Without a statistics handle the outputs stay untouched, and the caller is still
        // released, because this return leaves only the lambda.
        if (s->callstat_handle() == nullptr) {
            return;
        }
        std::string text;
        std::string full;
        // Fills two texts, of which only the first goes back to the caller.
        callstat_getstats(s->callstat_handle(), text, full);
        // The length is that of the whole text, not of the part that fits, so a caller can tell a
        // cut answer by comparing it with its buffer size.
        if (e.length != nullptr) {
            *e.length = static_cast<int>(text.size());
        }
        // A size of zero must be kept out, since size - 1 below would wrap round to a huge count.
        if (e.buffer != nullptr && e.size > 0) {
            // Clearing the whole buffer and copying at most size - 1 bytes keeps the text
            // terminated. With a size of 8 and a text of 20 bytes, 7 bytes are copied, the last
            // stays zero and the length reads 20; with a size of 1 only the zero is left.
            std::memset(e.buffer, 0, static_cast<size_t>(e.size));
            std::memcpy(e.buffer, text.data(),
                        std::min(text.size(), static_cast<size_t>(e.size) - 1));
        }
    });
}

void base::on_event(system* s, const api::network_changed_force_relogin& e) {
    // At this level the event is only logged; no new sign-in is started here.
    log_event(s, e);
}
void base::on_event(system* s, const api::network_changed& e) {
    log_event(s, e);
}

// The sign-in states and the ready states.
void startup_states::on_event(system* s, const api::destroy_session& e) {
    log_event(s, e);
    s->operations().destroy_session(*s, e.session, true);
}
void startup_states::on_event(system* s, const ev::notify_session_state& e) {
    log_event(s, e);
    // The state change is applied only for a session that the manager still tracks; a late report
    // about another one is logged and dropped.
    if (tracked(s, e.session, e.name()) != nullptr) {
        s->operations().update_session_state(*s, e);
    }
}
void startup_states::on_event(system* s, const ev::session_stopped& e) {
    log_event(s, e);
    s->on_session_stopped(e.session);
}

void ready_states::on_event(system* s, const ev::notify_pstn_billing& e) {
    log_event(s, e);
    s->operations().process_pstn_billing(*s, e);
}
void ready_states::on_event(system* s, const ev::stacct::account_info& e) {
    log_event(s, e);
    s->operations().notify_account_info(*s, e.text);
}

void idle::on_event(system* s, const api::create_outgoing_session& e) {
    log_event(s, e);
    // The same build-up as in the base handler, but told that the user is signed in.
    create_outgoing(s, e, true);
}

void idle::on_event(system* s, const ev::streg::new_incoming_session& e) {
    log_event(s, e);
    const in::pending_call_ptr& service = e.service;
    if (service == nullptr) {
        return;
    }
    // The limit counts the sessions already tracked, before the new one is made. With a limit of
    // 2, a call arriving beside one session goes on and a call arriving beside two is refused as
    // busy; a limit of 0 refuses every call.
    const int cap = s->get_settings().CsMaxSessions;
    if (static_cast<int>(s->sessions().size()) >= cap) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                    "%d calls already: the incoming call is refused", cap);
        (void)service->reject(in::busy_status);
        return;
    }
    // True means that the call has been dealt with there, so no session is made and nothing is
    // rejected here.
    if (s->operations().dispatch_incoming(*s, service)) {
        return;
    }
    // The record stays the client's to read once the call's service has it.
    const std::shared_ptr<const in::service_create_info> info = service->get_create_info();
    const session_ptr session = s->operations().make_incoming_session(*s, service);
    // Both are needed from here on: the record dereferences the create info, and the steps after
    // it use the session. If either is missing the call is refused as unavailable before the
    // client has heard of it.
    if (session == nullptr || info == nullptr) {
        (void)service->reject(in::unavailable_status);
        return;
    }
    // The client hears of the call first; the call's machine is set up and
    // started while it reacts. Whatever it asks of the call comes through
    // this queue, so it reaches the call behind the set-up.
    incoming_call_record record(session.get(), *info);
    zcl::call_trace::step("callee-offered", session.get());
    s->clients().report(session.get(), zmsdk_cb_incoming_call, &record.plain);
    s->operations().setup_incoming_session(*s, session);
    s->initiate_outgoing(session);  // the same device check: zmsdk_call_info_no_audio_device
}

void idle::on_event(system* s, const ev::nat_type_detected& e) {
    log_event(s, e);
    s->operations().set_nat_type(*s, e);
}
void idle::on_event(system* s, const ev::nat_type_detection_error& e) {
    log_event(s, e);
    s->operations().nat_failed(*s, e);
}

void relogin_timeout::on_event(system* s, const api::initiate_outgoing_session& e) {
    // The base handler runs first and in full. The timeout event is posted afterwards even when
    // that handler found no such session, and it waits in the manager's queue instead of being
    // handled inside this call.
    base::on_event(s, e);
    s->queue().post(ev::relogin_timeout());
}

void shutdown::on_event(system* s, const ev::session_stopped& e) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "on_event: %s, system=[%p]",
                e.name().c_str(), static_cast<void*>(s));
    // This has to come before the test below, which must see the sessions as they are after this
    // stop. With two sessions left, the first stop posts nothing and the second, which empties the
    // map, posts sdk_stopped.
    ready_states::on_event(s, e);
    if (s->sessions().empty()) {
        s->queue().post(ev::sdk_stopped());
    }
}

void shutdown::on_event(system* s, const ev::streg::new_incoming_session& e) {
    log_event(s, e);
    // The caller gets the stopping status here, where the base handler would answer unavailable.
    if (e.service != nullptr) {
        (void)e.service->reject(in::stopping_status);
    }
}

// Events that end up in this catch-all are dropped silently while shutting down, without even a
// log line.
void shutdown::on_event(system*, const zcl::smx::any_event&) {}

// Ignored on purpose-built ground: shutdown posts one sdk_stopped for each stop that finds the map
// empty, so more than one can arrive.
void final::on_event(system*, const ev::sdk_stopped&) {}
void final::on_event(system*, const zcl::smx::any_event&) {}

}  // namespace fsm
}  // namespace zmsdk

// The SDK manager's report of a call's status to the client
// (zmsdk_cb_call_status, and zmsdk_cb_sound_board and zmsdk_cb_sound_track
// around it).

#include <cstdint>
#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zmsdk/session/release_reason.h"
#include "sdk/zmsdk/system/client_records.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace {

// Call-statistics key of an ended call's duration, in seconds.
constexpr int duration_key = 52;

// Tells the client of the sound board's or track's availability when
// `flag` changes to `on`.
void report_edge(const client_callbacks& clients, session_base* session, int32_t code, bool& flag,
                 bool on) {
    if (flag == on) {
        return;
    }
    flag = on;
    uint8_t value = on ? 1 : 0;
    clients.report(session, code, &value);
}

void put_aside(const client_callbacks& clients, session_base& session) {
    report_edge(clients, &session, zmsdk_cb_sound_track, session.sound_track, false);
    report_edge(clients, &session, zmsdk_cb_sound_board, session.sound_board, false);
}

int release_reason_of(const session_base& session, const fsm::event::notify_session_state& e) {
    int reason = 0;
    return session.recorded_release(reason) ? reason
                                            : map_release_reason(e, session.is_pstn_session());
}

}  // namespace

void system::report_session_state(const session_ptr& session,
                                  const fsm::event::notify_session_state& e) {
    tag_zmsdk_call_status_info status{e.status, nullptr, nullptr};
    switch (e.status) {
        case zmsdk_request_connect_ack:
        case zmsdk_call_established:
        case zmsdk_call_remote_update: {
            call_media_record media(e.media, e.custom);
            status.media = &media.plain;
            clients_.report(session.get(), zmsdk_cb_call_status, &status);
            if (e.status == zmsdk_call_established) {
                report_edge(clients_, session.get(), zmsdk_cb_sound_track, session->sound_track,
                            true);
                report_edge(clients_, session.get(), zmsdk_cb_sound_board, session->sound_board,
                            true);
            }
            return;
        }
        case zmsdk_call_held:
            put_aside(clients_, *session);
            break;
        case zmsdk_call_ended: {
            put_aside(clients_, *session);
            const int64_t d = e.duration.seconds > 0 ? e.duration.seconds : 0;
            tag_zmsdk_call_release_info release{
                release_reason_of(*session, e), client_pod(e.feedback),
                static_cast<int32_t>(d / 3600), static_cast<int32_t>(d / 60 - 60 * (d / 3600)),
                static_cast<int32_t>(d % 60)};
            status.release = &release;
            clients_.report(session.get(), zmsdk_cb_call_status, &status);
            const int64_t total = release.hours * 3600 + release.minutes * 60 + release.seconds;
            if (callstat_handle() != nullptr) {
                callstat_replacestats(callstat_handle(), duration_key,
                                      std::to_string(total).c_str());
            }
            return;
        }
        default:
            break;
    }
    clients_.report(session.get(), zmsdk_cb_call_status, &status);
}

}  // namespace zmsdk

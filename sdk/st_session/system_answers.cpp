// The call session's control object: what the peer or the SIP layer
// answered, the reports to the owner, and the four timers.

#include <algorithm>
#include <utility>

#include "platform/os/Random.h"
#include "sdk/st_session/system.h"
#include "sdk/zcl/log/zlog.h"

namespace st_session {

namespace ev = fsm::event;

namespace {

constexpr uint32_t kMinimumRefreshSeconds = 30;
// A day: what the network's answers may set the session timer to at most.
constexpr uint32_t kMaximumTimerSeconds = 86400;

tag_st_media_data plain_media(const st_protocol::media_data& media) {
    tag_st_media_data plain{};
    plain.address = st_protocol::plain_text(media.address);
    plain.bandwidth = media.bandwidth;
    media.media.get(plain.media);
    return plain;
}

}  // namespace

void system::signal_mid_session(int code, const st_protocol::media_data& m,
                                const rmp::custom_params& c) {
    tag_st_session_event_mid_session record{plain_media(m), c.getData()};
    signal(code, &record);
}

void system::signal_fail(int code, int reason, int status, const rmp::custom_params& c) {
    tag_st_session_event_fail record{reason, status, c.getData()};
    signal(code, &record);
}

void system::handle_received_trying() {
    log(__PRETTY_FUNCTION__, "handle_received_trying");
    signal(st_session_cb_trying, nullptr);
}

void system::handle_received_ringing(const st_protocol::media_data& m,
                                     const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_ringing");
    start_connect_timer();
    signal_mid_session(st_session_cb_ringing, m, c);
}

void system::handle_received_progress(const st_protocol::media_data& m,
                                      const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_progress");
    start_connect_timer();
    signal_mid_session(st_session_cb_progress, m, c);
}

void system::handle_received_connected(const st_protocol::media_data& m,
                                       const rmp::custom_params& c, bool refresher,
                                       uint32_t interval) {
    log(__PRETTY_FUNCTION__, "handle_received_connected");
    stop_connect_timer();
    if (session_dir == st_session_dir_outgoing) {
        local_refresher = refresher;
        refresh_interval = interval;
    }
    stop_session_timer();
    peer_refreshed = false;
    if (refresh_interval != 0) {
        start_session_timer();
    }
    signal_mid_session(st_session_cb_connected, m, c);
}

void system::handle_received_acknowledge() {
    stop_in_acknowledge_timer();
    log(__PRETTY_FUNCTION__, "handle_received_acknowledge [ACK] Received -");
    signal(st_session_cb_acknowledged, nullptr);
}

void system::handle_incoming_connected() {
    stop_session_timer();
    peer_refreshed = false;
    if (refresh_interval != 0) {
        start_session_timer();
    }
    handle_received_acknowledge();
}

void system::handle_received_connected_trying() {
    log(__PRETTY_FUNCTION__, "handle_received_connected_trying");
    signal(st_session_cb_connected_trying, nullptr);
}

void system::handle_received_connected_ringing(const st_protocol::media_data& m,
                                               const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_connected_ringing");
    stop_connect_timer();
    signal_mid_session(st_session_cb_connected_ringing, m, c);
}

void system::handle_received_connected_progress(const st_protocol::media_data& m,
                                                const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_connected_progress");
    stop_connect_timer();
    signal_mid_session(st_session_cb_connected_progress, m, c);
}

void system::handle_received_update_ok(const st_protocol::media_data& m,
                                       const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_update_ok");
    if (!st_protocol_acknowledge_session_update(protocol_, protocol_session_)) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****st_protocol_acknowledge_session_update Failed");
        report_protocol_fail_self(st_session_reason_not_sent, 0, {});
        return;
    }
    // A completed re-INVITE refreshes the session as well.
    peer_refreshed = true;
    signal_mid_session(st_session_cb_update_ok, m, c);
}

void system::handle_received_update_fail(int reason, int code, const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_update_fail [UPDATE] Failed -");
    local_custom = previous_custom;
    local_media = previous_media;
    signal_fail(st_session_cb_update_fail, reason, code, c);
}

void system::refuse_local_update(int reason) {
    log(__PRETTY_FUNCTION__, "refuse_local_update");
    signal_fail(st_session_cb_update_fail, reason, 0, {});
}

void system::handle_received_update(const st_protocol::media_data& m, const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_update");
    // What a failure of this update puts back.
    remote_previous_media_ = local_media;
    remote_previous_custom_ = local_custom;
    signal_mid_session(st_session_cb_remote_update, m, c);
}

void system::handle_received_remote_update_ok() {
    log(__PRETTY_FUNCTION__, "handle_received_update_ok");
    peer_refreshed = true;
    signal(st_session_cb_remote_update_ok, nullptr);
}

void system::handle_received_remote_update_fail() {
    log(__PRETTY_FUNCTION__, "handle_received_update_fail [UPDATE] Failed -");
    local_custom = remote_previous_custom_;
    local_media = remote_previous_media_;
    signal_fail(st_session_cb_remote_update_fail, st_session_reason_timeout, 0, {});
}

void system::handle_received_session_timer() {
    log(__PRETTY_FUNCTION__, "handle_received_session_timer");
    peer_refreshed = true;
}

void system::handle_received_session_timer_ok() {
    log(__PRETTY_FUNCTION__, "handle_received_session_timer_ok");
    crossed_refreshes_ = 0;
}

void system::handle_received_session_timer_fail(int /*reason*/, int code,
                                                const rmp::custom_params& c) {
    log(__PRETTY_FUNCTION__, "handle_received_session_timer_fail");
    // The status says whether the dialog is still there.
    // A peer that crosses every refresh is not waited on for ever: past
    // kCrossedRefreshLimit in a row, a 491 is a refusal like any other.
    if (code == 491 && crossed_refreshes_ < kCrossedRefreshLimit) {
        ++crossed_refreshes_;
        zlog_status(module_name, __PRETTY_FUNCTION__, "%s",
                    "the refresh crossed a request of the peer's: it is sent again");
        start_refresh_retry_timer();
        return;
    }
    crossed_refreshes_ = 0;
    if (code != 0 && code != 408 && code != 481) {
        zlog_status(module_name, __PRETTY_FUNCTION__,
                    "the refresh was refused with %d: the session stays", code);
        return;
    }
    report_connect_fail_self(st_session_reason_refresh_failed, code, c);
}

bool system::send_refresh() {
    // Any refresh that goes out stands for the owner's one kept back too.
    refresh_deferred_ = false;
    if (refresh_retry_timer_) {
        stop_refresh_retry_timer();
    }
    return st_protocol_send_session_timer(protocol_, protocol_session_);
}

void system::refresh_now() {
    log(__PRETTY_FUNCTION__, "refresh_now");
    refresh_deferred_ = false;
    if (!send_refresh()) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****refresh_now - Send Failed");
        report_connect_fail_self(st_session_reason_refresh_failed, 0, {});
    }
}

void system::handle_session_timer_expired() {
    log(__PRETTY_FUNCTION__, "handle_session_timer_expired");
    session_timer_deferred_ = false;
    if (!local_refresher && !peer_refreshed) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****handle_session_timer_expired - Session Timer was not received Failed");
        report_connect_fail_self(st_session_reason_refresh_failed, 0, {});
        return;
    }
    // The next interval starts now: it is armed before our refresh goes
    // out, so its answer always finds it running.
    stop_session_timer();
    peer_refreshed = false;
    if (refresh_interval != 0) {
        start_session_timer();
    }
    if (local_refresher && !send_refresh()) {
        stop_session_timer();
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****handle_session_timer_expired - Send Session Timer Failed");
        report_connect_fail_self(st_session_reason_refresh_failed, 0, {});
    }
}

void system::run_deferred_session_timer() {
    if (session_timer_deferred_) {
        handle_session_timer_expired();
    }
    if (refresh_deferred_) {
        refresh_now();
    }
}

void system::handle_received_custom_msg(const rmp::custom_params& c) {
    tag_zelvo_custom_data plain = c.getData();
    signal(st_session_cb_custom_msg, &plain);
}

void system::handle_received_custom_msg_ok(void* context) {
    signal(st_session_cb_custom_msg_ok, &context);
}

void system::handle_received_custom_msg_fail(void* context) {
    signal(st_session_cb_custom_msg_fail, &context);
}

void system::process_allocation_info_ok(const rmp::custom_params& c) {
    tag_zelvo_custom_data plain = c.getData();
    signal(st_session_cb_allocation_ok, &plain);
}

void system::report_session_allocation_fail(int status) {
    tag_st_session_allocation_fail fail{(status == 408 || status == 504) ? 0 : 1, status};
    signal(st_session_cb_allocation_fail, &fail);
}

// Timers. Each posts its event to the session's own queue when it fires
// (on the main loop); stopping one cancels a pending expiry (one already
// posted stays queued, and the state then in place decides).

template <class E>
void system::arm(std::unique_ptr<zcl::sf::event_timer_base>& timer, int milliseconds,
                 const char* line, uint32_t seconds) {
    timer.reset();
    zlog_status(module_name, line, "%s expire=[%u]", line, seconds);
    timer = std::make_unique<zcl::sf::event_timer<E>>(queue(), milliseconds, false);
}

void system::disarm(std::unique_ptr<zcl::sf::event_timer_base>& timer, const char* line) {
    zlog_status(module_name, line, "%s", line);
    timer.reset();
}

void system::start_connect_timer() {
    stop_connect_timer();
    arm<ev::ev_out_connect_timeout>(connect_timer_, connect_ms(), "start_connect_timer",
                                    static_cast<uint32_t>(connect_ms() / 1000));
}

void system::stop_connect_timer() {
    disarm(connect_timer_, "stop_connect_timer");
}

void system::start_in_acknowledge_timer() {
    stop_in_acknowledge_timer();
    arm<ev::ev_in_acknowledge_timeout>(acknowledge_timer_, connect_ms(),
                                       "start_in_acknowledge_timer",
                                       static_cast<uint32_t>(connect_ms() / 1000));
}

void system::stop_in_acknowledge_timer() {
    disarm(acknowledge_timer_, "stop_in_acknowledge_timer");
}

uint32_t system::session_timer_seconds() const {
    if (local_refresher) {
        return std::min(refresh_interval, kMaximumTimerSeconds);
    }
    // The peer refreshes at half the session interval; it is given until
    // the interval less a margin (a third of it, at most 32 s) to do so.
    const uint64_t interval = uint64_t{refresh_interval} * 2;
    return static_cast<uint32_t>(
        std::min<uint64_t>(interval - std::min<uint64_t>(32, interval / 3), kMaximumTimerSeconds));
}

void system::start_session_timer() {
    stop_session_timer();
    if (refresh_interval <= kMinimumRefreshSeconds) {
        zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "session timer less than 30 seconds");
        return;
    }
    const uint32_t seconds = session_timer_seconds();
    arm<ev::ev_session_timer_expired>(session_timer_, static_cast<int>(seconds * 1000),
                                      "start_session_timer", seconds);
}

void system::stop_session_timer() {
    disarm(session_timer_, "stop_session_timer");
}

void system::start_refresh_retry_timer() {
    // The glare wait, in steps of 10 ms: the owner of the Call-ID (the
    // caller) waits 2.1 to 4 s, the other side up to 2 s.
    const bool owner = session_dir == st_session_dir_outgoing;
    const int steps = static_cast<int>(os::randomUInt64() % (owner ? 190 : 200));
    const int milliseconds = (owner ? 2100 : 0) + steps * 10;
    arm<ev::ev_local_refresh>(refresh_retry_timer_, milliseconds, "start_refresh_retry_timer",
                              static_cast<uint32_t>(milliseconds / 1000));
}

void system::stop_refresh_retry_timer() {
    disarm(refresh_retry_timer_, "stop_refresh_retry_timer");
}

void system::start_disconnect_timer() {
    stop_disconnect_timer();
    arm<ev::ev_local_release_timeout>(disconnect_timer_, settings_.disconnect_ms,
                                      "start_disconnect_timer",
                                      static_cast<uint32_t>(settings_.disconnect_ms / 1000));
}

void system::stop_disconnect_timer() {
    disarm(disconnect_timer_, "stop_disconnect_timer");
}

void system::disable_all_timers() {
    stop_connect_timer();
    stop_disconnect_timer();
    stop_in_acknowledge_timer();
    stop_session_timer();
    stop_refresh_retry_timer();
    session_timer_deferred_ = false;
}

}  // namespace st_session

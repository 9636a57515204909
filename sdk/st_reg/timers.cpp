// The four timers of the registration, the refresh and the keep-alive.
// Each timer is a one-shot zcl::sf::event_timer on the main run loop that
// posts its event to the machine; stopping it deletes it, and once that
// has returned its callback is neither pending nor running.

#include <cstdint>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

namespace st_reg {

namespace {

// One day, 86,400,000 ms, fits the int that arm casts to, whereas a 32-bit count of seconds
// multiplied by 1000 may not.
constexpr int64_t kMaxTimerMs = 86400LL * 1000;

void log_text(const char* text) {
    zlog_status(module_name, log_context, "%s", text);
}

// Works on an empty pointer too, since reset then does nothing and only the line is logged;
// disable_all_timers relies on this and checks none of the four. The null left behind is what the
// timer_armed methods test.
void stop_timer(std::unique_ptr<zcl::sf::event_timer_base>& timer, const char* line) {
    log_text(line);
    timer.reset();
}

}  // namespace

// E is the event type the timer posts to the machine's queue. Callers stop a held timer first,
// because this assignment builds the new timer before it destroys the old one, so both would exist
// for a moment.
template <class E>
void system::arm(std::unique_ptr<zcl::sf::event_timer_base>& timer, int64_t milliseconds) {
    // The limit is applied before the narrowing cast: 100,000 s arrives as 100,000,000 ms and is
    // cut to 86,400,000.
    const int64_t ms = milliseconds > kMaxTimerMs ? kMaxTimerMs : milliseconds;
    timer = std::make_unique<zcl::sf::event_timer<E>>(queue(), static_cast<int>(ms), false);
}

void system::start_login_timer() {
    if (login_timer_) {
        stop_timer(login_timer_, "stop_login_timer");
    }
    zlog_status(module_name, log_context, "start_login_timer expire=[%lu]",
                static_cast<unsigned long>(settings_.login_timeout_ms / 1000));
    arm<fsm::event::ev_register_timeout>(login_timer_, settings_.login_timeout_ms);
}

void system::stop_login_timer() {
    stop_timer(login_timer_, "stop_login_timer");
}

void system::start_re_register_timer() {
    if (re_register_timer_) {
        stop_timer(re_register_timer_, "stop_re_register_timer");
    }
    // The previous timer is already gone here, so a zero interval leaves no refresh timer at all
    // rather than one that fires at once.
    if (re_register_interval_ == 0) {
        zlog_error(module_name, log_context, "%s",
                   "*** start_re_register_timer INVALID Timer Value");
        return;
    }
    zlog_status(module_name, log_context, "start_re_register_timer expire=[%lu]",
                static_cast<unsigned long>(re_register_interval_));
    // Widened before the multiplication, as 32-bit arithmetic would wrap above 4,294,967 seconds.
    arm<fsm::event::ev_refresh>(re_register_timer_, int64_t{re_register_interval_} * 1000);
}

void system::stop_re_register_timer() {
    stop_timer(re_register_timer_, "stop_re_register_timer");
}

void system::start_unregister_timer() {
    if (unregister_timer_) {
        stop_timer(unregister_timer_, "stop_unregister_timer");
    }
    zlog_status(module_name, log_context, "start_unregister_timer expire=[%lu]",
                static_cast<unsigned long>(settings_.unregister_timeout_ms));
    arm<fsm::event::ev_unregister_timeout>(unregister_timer_, settings_.unregister_timeout_ms);
}

void system::stop_unregister_timer() {
    stop_timer(unregister_timer_, "stop_unregister_timer");
}

void system::start_pinhole_timer() {
    if (pinhole_timer_) {
        stop_timer(pinhole_timer_, "stop_pinhole_timer");
    }
    if (pinhole_duration_ == 0) {
        zlog_error(module_name, log_context, "%s", "*** start_pinhole_timer INVALID Timer Value");
        return;
    }
    zlog_status(module_name, log_context, "start_pinhole_timer expire=[%lu]",
                static_cast<unsigned long>(pinhole_duration_));
    arm<fsm::event::ev_pinhole>(pinhole_timer_, int64_t{pinhole_duration_} * 1000);
}

void system::stop_pinhole_timer() {
    stop_timer(pinhole_timer_, "stop_pinhole_timer");
}

void system::disable_all_timers() {
    stop_re_register_timer();
    stop_login_timer();
    stop_unregister_timer();
    stop_pinhole_timer();
}

void system::handle_re_register() {
    log_text("handle_re_register");
    // The timer is one-shot, so the refresh cycle goes on only through the restart below. When the
    // request is refused nothing is re-armed, and the connection failure posted to the machine
    // takes over.
    if (!st_protocol_register_refresh(protocol_handle_)) {
        log_text("st_protocol_register REGISTER_REFRESH UNSUCCESSFUL");
        report_connection_fail_self(4);
        return;
    }
    start_re_register_timer();
}

void system::handle_pinhole() {
    log_text("handle_pinhole");
    if (!st_protocol_register_keepalive(protocol_handle_)) {
        log_text("handle_pinhole PINHOLE UNSUCCESSFUL");
        report_connection_fail_self(4);
        return;
    }
    // Nothing here clears the pointer when a timer fires, so the restart normally finds the spent
    // timer still held, deletes it and arms a new one.
    start_pinhole_timer();
}

void system::handle_register_ok(const fsm::event::ev_register_ok& e) {
    // The intervals must be stored before the timers start, because start_re_register_timer reads
    // re_register_interval_ from the member: an answer giving 3600 arms the refresh for 3,600,000
    // ms.
    re_register_interval_ = e.ping_expires;
    pinhole_min_ = e.keepalive_min;
    pinhole_max_ = e.keepalive_max;
    pinhole_duration_ = e.keepalive_expires;
    local_address_ = e.local_address;
    server_port_ = e.server_port;
    registered_time_ = std::time(nullptr);
    registered_ = true;
    // The answer has arrived, so the limit on waiting for it must not fire into the new
    // registration.
    stop_login_timer();
    zlog_status(module_name, log_context, "system::handle_register_ok m_CurrentServerPort=[%d]",
                server_port_);
    (void)zcl::sys::settings("CallService").SetIntValue("CsServerPrefPort", server_port_);
    start_re_register_timer();
    initiate_pinhole_handling();
    reg_log_register_ok_stats();
}

}  // namespace st_reg

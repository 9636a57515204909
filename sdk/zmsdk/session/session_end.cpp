// The end of a call (session_system.h, "The call's end"): the call's
// clock, the end report, the end after a failure and the final state's
// road, which the outgoing and the incoming machines share.

#include "platform/os/Clock.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/session/session_system.h"

namespace zmsdk {

namespace {

int64_t call_clock_ms() {
    return os::Clock::shared().monotonicMillis();
}

}  // namespace

void session_system::terminate_session() {
    if (sip_ && !sip_->api().terminate(sip_->handle())) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "the release was refused");
    }
}

void session_system::follow_audio_receipt(int error) {
    if (error == kChannelPacketsAgain) {
        audio_silent_ = false;
        return;
    }
    if (error != kChannelNoPackets || audio_silent_) {
        return;
    }
    audio_silent_ = true;
    // Held media send nothing; a call not answered or over has no dialog to prove.
    if (!answered() || ended_ || local_hold || remote_hold || !sip_) {
        return;
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                "no audio past the packet time-out: the session is refreshed");
    if (!sip_->api().refresh(sip_->handle())) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "the refresh was refused");
    }
}

void session_system::mark_answered() {
    if (answered_ms_ < 0) {
        answered_ms_ = call_clock_ms();
    }
}

void session_system::mark_ended() {
    ended_ms_ = call_clock_ms();
}

zcl::sys::utc_time session_system::call_duration() const {
    if (answered_ms_ < 0 || ended_ms_ < answered_ms_) {
        return zcl::sys::utc_time{0};
    }
    return zcl::sys::utc_time{(ended_ms_ - answered_ms_) / 1000};
}

fsm::event::notify_session_state session_system::end_report(release_type release) {
    return fsm::event::notify_session_state(zmsdk_call_ended, release, call_duration(),
                                            get_peer_number(), get_feedback_info());
}

void session_system::signal_end(fsm::event::notify_session_state& report) {
    if (end_signalled_) {
        return;
    }
    end_signalled_ = true;
    signal(signal_session_state, &report);
}

void session_system::end_after_failure(int code) {
    if (ended_) {
        return;
    }
    end_session_after_failure();
    mark_ended();
    fsm::event::notify_session_state report = end_report(release_action_error);
    report.action_error = code;
    signal_end(report);
    finish();
}

void session_system::finish() {
    if (ended_) {
        return;
    }
    ended_ = true;
    stop();
    signal_final_state();
}

}  // namespace zmsdk

// The incoming call machine's states before the answer is out: start,
// startup, alerting, wait_allocation_info and accepting.

#include <cstring>
#include <string>

#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/event_catalogue.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/in/fsm.h"

namespace zmsdk {
namespace in {
namespace fsm {

namespace {

const char* const kModule = get_service_name();

void log_on_event(const char* function, const zcl::smx::event& e, const system* s) {
    zlog_status(kModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

// The stream's local connection description (the event's flag names the
// control channel).
void store_connection_info(system* s, const rmnet::connection_info& e) {
    s->set_stream_connection_info(!e.rtcp, e.stream, e.info);
}

}  // namespace

void ringtone::handle(system* s, const api::set_session_ringtone& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->set_session_ringtone(e.text);
}

void preparing::handle(system* s, const api::update_media& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->drop_reshaped_streams();
    s->commit_media();
    s->signal_info(zmsdk_call_info_media_update_done);
    s->prepare();
}

void preparing::handle(system* s, const sts::allocation_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->take_allocation(e);
    s->prepare();
}

void preparing::handle(system* s, const sts::allocation_failed& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->allocation_ahead_failed();
}

void entry_failed(system* s) {
    s->end_after_failure(ev::action_error::entry_failed);
}

void presenting_states::on_event(system* s, const api::video_render& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
}

start::start(system* s) try : entered(s, "start"), sb("start", s) {
} catch (...) {
    entry_failed(s);
}

start::~start() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "exited [state::%s], system=[%p]", "start",
                system_pointer());
}

void start::on_event(system* s, const api::set_ringing_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->set_ringing_info(e.ringing);
}

startup::startup(system* s, const api::start& e) try
    : entered(s, "startup"), presenting_states("startup", s, e) {
    s->start();
} catch (...) {
    entry_failed(s);
}

void startup::on_event(system* s, const api::set_ringing_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->set_ringing_info(e.ringing);
}

alerting::alerting(system* s, const api::incoming_ack& e) try
    : entered(s, "alerting"), presenting_states("alerting", s, e) {
    st_session_media_params p;
    std::memset(&p, 0, sizeof p);
    if (st_session* sip = s->sip_session();
        sip != nullptr && !sip->api().ring_incoming(sip->handle(), &p)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the ringing answer was refused");
    }
    // The client hears of the ringing as soon as the peer is told; the
    // streams' discovery then runs while the ring players are made.
    zcl::call_trace::step("callee-alerted", s);
    ev::notify_session_state ringing(zmsdk_call_incoming);
    ringing.value = static_cast<int>(ringing.time_stamp.seconds);
    s->signal(signal_session_state, &ringing);
    s->let_in();
    if (s->allocation_pending()) {
        ring_wait_ = std::make_unique<zcl::sf::event_timer<ev::ring_due>>(
            s->queue(), s->bounds.ring_wait_ms, false);
    } else {
        ring_next(s);
    }
} catch (...) {
    entry_failed(s);
}

alerting::~alerting() {
    static_cast<system*>(system_pointer())->stop_ringing();
}

void alerting::ring_next(system* s) {
    ring_wait_.reset();
    if (ring_due_) {
        s->queue().post(ev::ring_due(), zcl::smx::priority::normal);
    }
}

void alerting::ring(system* s) {
    ring_wait_.reset();
    if (ring_due_) {
        ring_due_ = false;
        s->start_ringing();
    }
}

void alerting::on_event(system* s, const api::set_ringing_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->stop_ringing();
    s->set_ringing_info(e.ringing);
    if (!ring_due_) {
        s->start_ringing();  // a ring held back plays the new list when due
    }
}

void alerting::on_event(system* s, const sts::allocation_info& e) {
    preparing::handle(s, e);
    ring_next(s);
}

void alerting::on_event(system* s, const sts::allocation_failed& e) {
    preparing::handle(s, e);
    ring_next(s);
}

void alerting::on_event(system* s, const ev::ring_due& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    ring(s);
}

void alerting::on_event(system* s, const api::ringer_cmd& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    ring_wait_.reset();
    ring_due_ = false;
    if (e.value == 0) {
        s->stop_ringing();
        s->signal_info(zmsdk_call_info_ringer_muted);
    } else {
        s->start_ringing();
        s->signal_info(zmsdk_call_info_ringer_unmuted);
    }
}

void alerting::on_event(system* s, const rmnet::connection_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    store_connection_info(s, e);
}

wait_allocation_info::wait_allocation_info(system* s, const api::accept_incoming& e) try
    : entered(s, "wait_allocation_info"), presenting_states("wait_allocation_info", s, e) {
    if (s->wait_for_allocation_ahead()) {
        return;  // the allocation asked ahead answers, within its own bound
    }
    if (s->relay_tokens().size() < s->media().size()) {
        guard_ = s->request_allocation();
    } else {
        s->discover_connection_info();
        s->queue().post(ev::go_next());
    }
} catch (...) {
    entry_failed(s);
}

void wait_allocation_info::on_event(system* s, const api::update_media& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    sb::accept_internal_update(s, e);
}

void wait_allocation_info::on_event(system* s, const rmnet::connection_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    store_connection_info(s, e);
}

accepting::accepting(system* s, const ev::go_next& e) try
    : entered(s, "accepting"), sb("accepting", s, e) {
    if (s->is_connection_info_ready()) {
        s->accept();
    }
} catch (...) {
    entry_failed(s);
}

accepting::accepting(system* s, const sts::allocation_info& e) try
    : entered(s, "accepting"), sb("accepting", s, e) {
    s->take_allocation(e);
    s->discover_connection_info();
    if (s->is_connection_info_ready()) {
        s->accept();
    }
} catch (...) {
    entry_failed(s);
}

void accepting::on_event(system* s, const api::update_media& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    sb::accept_internal_update(s, e);
}

void accepting::on_event(system* s, const rmnet::connection_info& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    store_connection_info(s, e);
    if (s->is_connection_info_ready()) {
        s->accept();
    }
}

void accepting::on_event(system* s, const rmnet::connection_status& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    s->process_connection_status(e.stream, e.status, !e.rtcp);
}

}  // namespace fsm
}  // namespace in
}  // namespace zmsdk

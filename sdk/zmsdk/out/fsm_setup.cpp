// The set-up states of the outgoing call machine: from the machine's
// start until the offer is out and the first reply awaited.

#include <string>

#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/out/fsm.h"
#include "sdk/zmsdk/streams/media_stream.h"

namespace zmsdk {
namespace out {
namespace fsm {

namespace {

const char* const kSetupModule = get_service_name();

void log_setup_event(const char* function, const zcl::smx::event& e, const system* s) {
    zlog_status(kSetupModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

}  // namespace

void entry_failed(system* s) {
    s->end_after_failure(ev::action_error::entry_failed);
}

void startup_states::on_event(system* s, const streg::login_ok& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
    s->out_info().signed_in = true;
}

void startup_states::on_event(system* s, const api::video_render& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
}

void connecting_states::on_event(system* s, const api::update_media& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
    base::accept_internal_update(s, e);
}

start::start(system* s) try : entered(s, "start"), base("start", s) {
} catch (...) {
    entry_failed(s);
}

startup::startup(system* s, const api::start& e) try
    : entered(s, "startup"), startup_states("startup", s, e) {
    s->start();
} catch (...) {
    entry_failed(s);
}

verify_login::verify_login(system* s, const api::initiate_outgoing_session& e) try
    : entered(s, "verify_login"), startup_states("verify_login", s, e) {
    s->signal_state(zmsdk_call_connecting);
    if (s->out_info().signed_in) {
        zcl::call_trace::step("sign-in-checked", s);
        s->queue().post(ev::go_next());
    }
    timer_ = std::make_unique<zcl::sf::event_timer<ev::verify_login_timeout>>(
        s->queue(), s->session_settings().verify_login_timeout_ms, false);
} catch (...) {
    entry_failed(s);
}

verify_login::~verify_login() = default;

wait_for_allocation_info::wait_for_allocation_info(system* s, const ev::go_next& e) try
    : entered(s, "wait_for_allocation_info"), startup_states("wait_for_allocation_info", s, e) {
    request(s);
} catch (...) {
    entry_failed(s);
}

wait_for_allocation_info::wait_for_allocation_info(system* s, const streg::login_ok& e) try
    : entered(s, "wait_for_allocation_info"), startup_states("wait_for_allocation_info", s, e) {
    s->out_info().signed_in = true;
    zcl::call_trace::step("sign-in-checked", s);
    request(s);
} catch (...) {
    entry_failed(s);
}

void wait_for_allocation_info::request(system* s) {
    guard_ = s->request_allocation();
    // The audio channel's engine gets ready while the allocation is asked.
    s->open_audio_ahead();
    if (guard_) {
        // So do the streams; the answer gives them their relay.
        s->make_call_streams_ahead();
    }
}

void wait_for_allocation_info::on_event(system* s, const api::update_media& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
    base::accept_internal_update(s, e);
}

void wait_for_allocation_info::on_event(system* s, const rmnet::connection_info& e) {
    // A stream made ahead that reports before the answer: kept for the offer.
    log_setup_event(__PRETTY_FUNCTION__, e, s);
    s->set_stream_connection_info(!e.rtcp, e.stream, e.info);
}

wait_for_challenge_reply::wait_for_challenge_reply(system* s, const sts::authenticating& e) try
    : entered(s, "wait_for_challenge_reply"), connecting_states("wait_for_challenge_reply", s, e) {
} catch (...) {
    entry_failed(s);
}

initiate_session::initiate_session(system* s, const sts::allocation_info& e) try
    : entered(s, "initiate_session"), connecting_states("initiate_session", s, e) {
    s->signal_state(zmsdk_call_calling);
    s->initiate_session(e.server_info, e.relay_tokens, e.peer_user_agent, e.pstn);
    offer_when_ready(s);
} catch (...) {
    entry_failed(s);
}

initiate_session::initiate_session(system* s, const api::challenge_reply& e) try
    : entered(s, "initiate_session"), connecting_states("initiate_session", s, e) {
    offer_when_ready(s);
} catch (...) {
    entry_failed(s);
}

void initiate_session::offer(system* s) {
    guard_.reset();
    zcl::call_trace::step("offer-written", s);
    s->start_media_negotiation();
    // What was offered may come before the answer: its inputs are made
    // while the answer comes.
    s->prepare_receive();
}

void initiate_session::offer_when_ready(system* s) {
    if (s->offer_sent()) {
        return;
    }
    if (s->is_connection_info_ready()) {
        offer(s);
    } else if (!guard_) {
        // Candidates that never come end the call as a hang-up would.
        guard_ = std::make_unique<zcl::sf::event_timer<api::hangup>>(
            s->queue(), s->bounds.discovery_ms, false, nullptr);
    }
}

void initiate_session::on_event(system* s, const sts::trying& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
}

void initiate_session::on_event(system* s, const rmnet::connection_info& e) {
    log_setup_event(__PRETTY_FUNCTION__, e, s);
    s->set_stream_connection_info(!e.rtcp, e.stream, e.info);
    if (s->offer_sent()) {
        return;
    }
    if (s->is_connection_info_ready()) {
        offer(s);
    } else {
        zlog_status(kSetupModule, __PRETTY_FUNCTION__, "** not ready: name=%s, system=[%p]",
                    e.name().c_str(), static_cast<void*>(s));
    }
}

}  // namespace fsm
}  // namespace out
}  // namespace zmsdk

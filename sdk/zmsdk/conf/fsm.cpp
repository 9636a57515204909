#include "sdk/zmsdk/conf/fsm.h"

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/session/ss_shared.h"

namespace zmsdk {
namespace conf {
namespace fsm {

namespace {

const char* const kModule = get_service_name();
const char* const kContext = "conf";

// An entry action's work; a failure is logged as a failed transition and
// the state is entered all the same, so that a release always goes on.
template <class F>
void guarded(system* s, F&& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        zcl::smx::log_transition_failure(s, failure.what());
    }
}

void log_event(const char* function, const zcl::smx::event& e, const system* s) {
    zlog_status(kModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

}  // namespace

base::base(const char* name, system* s) : zcl::sf::state(kModule, kContext, name, s) {}
base::base(const char* name, system* s, const zcl::smx::event& e)
    : zcl::sf::state(kModule, kContext, name, s, e) {}

void base::on_event(system* s, const api::set_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->forward_media(e.enable, e.media);
}

void base::on_event(system* s, const api::update_media& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->commit_leg_media();
}

void startup_states::on_event(system* s, const ev::notify_session_state& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_out_session_startup_state(e);
}

void connected_states::on_event(system* s, const ev::notify_session_state& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_out_session_connected_state(e);
}

start::start(system* s) : entered(s, "start"), base("start", s) {}

startup::startup(system* s, const api::start& e)
    : entered(s, "startup"), startup_states("startup", s, e) {
    guarded(s, [&] {
        ev::notify_session_state connecting(zmsdk_call_connecting);
        s->do_start();
        s->signal(signal_session_state, &connecting);
    });
}

sess_connecting::sess_connecting(system* s, const api::initiate_outgoing_session& e)
    : entered(s, "sess_connecting"), startup_states("sess_connecting", s, e) {
    if (s->conf_info().signed_in) {
        guarded(s, [&] { s->request_allocation_info(); });
    }
}

connected::connected(system* s, const api::connect_ack& e)
    : entered(s, "connected"), connected_states("connected", s, e) {
    guarded(s, [&] { s->process_connect_ack(e.session, e.flag); });
}

void connected::on_event(system*, const sts::remote_update&) {}

void connected::on_event(system* s, const ev::conf::mixer_status& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
}

void connected::on_event(system* s, const ev::conf::add_incoming& e) {
    s->process_add_incoming(e.service, e.settings, e.media);
}

mixer_release::mixer_release(system* s, const api::stop& e)
    : entered(s, "mixer_release"), base("hangup", s, e) {
    s->stop_flag = true;
    guarded(s, [&] { s->stop(); });
}

mixer_release::mixer_release(system* s, const api::hangup& e)
    : entered(s, "mixer_release"), base("hangup", s, e) {
    guarded(s, [&] { s->stop_mixer_service(); });
}

void mixer_release::on_event(system* s, const ev::notify_session_state& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_out_session_mixer_release_state(e);
}

void mixer_release::on_event(system* s, const api::stop&) {
    s->stop_flag = true;
}

sess_release::sess_release(system* s, const ev::conf::mixer_finished& e)
    : entered(s, "sess_release"), base("hangup", s, e) {
    if (s->stop_flag) {
        // A stop is under way: nothing waits for the leg any more.
        s->queue().post(ev::conf::out_sess_finished());
        return;
    }
    guarded(s, [&] { s->hangup_out_sess(); });
    if (s->leg_finished()) {
        s->queue().post(ev::conf::out_sess_finished());
    }
}

void sess_release::on_event(system* s, const ev::notify_session_state& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->process_out_session_sess_release_state(e);
}

final::final(system* s, const api::hangup& e)
    : entered(s, "final"), zcl::sf::state(kModule, kContext, "final", s, e) {
    s->finish(true);
}

final::final(system* s, const api::stop& e)
    : entered(s, "final"), zcl::sf::state(kModule, kContext, "final", s, e) {
    s->finish(false);
}

final::final(system* s, const ev::conf::out_sess_finished& e)
    : entered(s, "final"), zcl::sf::state(kModule, kContext, "final", s, e) {
    s->finish(!s->stop_flag);
}

void final::on_event(system* s, const api::stop& e) {
    log_event(__PRETTY_FUNCTION__, e, s);
    s->stop();
}

void final::on_event(system*, const zcl::sf::event::register_callback& e) {
    zmsdk::ss::released_call::refuse(e);
}

void final::on_event(system*, const any_event& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "the final state: unexpected event id=[%s]",
                zmsdk::ss::event_name(e.event_id).c_str());
}

}  // namespace fsm
}  // namespace conf
}  // namespace zmsdk

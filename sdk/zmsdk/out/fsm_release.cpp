// The release states of the outgoing call machine: hangup, play_disconnect
// and final.

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/out/fsm.h"

namespace zmsdk {
namespace out {
namespace fsm {

namespace {

struct no_details {
    void operator()(ev::notify_session_state&) const {}
};

}  // namespace

hangup::hangup(system* s, const api::hangup& e) try
    : entered(s, "hangup"), hangup_states("hangup", s, e) {
    s->terminate_session();
    // A release that never comes is taken as come after the bound.
    guard_ = std::make_unique<zcl::sf::event_timer<sts::released>>(
        s->queue(), s->bounds.hangup_ms, false, st_session_reason_timeout, 0, rmp::custom_params());
} catch (...) {
    entry_failed(s);
}

template <class Details>
void play_disconnect::end(system* s, release_type release, Details details) {
    s->mark_ended();
    s->play_disconnect();
    ev::notify_session_state report = s->end_report(release);
    details(report);
    s->signal_end(report);
}

play_disconnect::play_disconnect(system* s, const api::hangup& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_local_hangup, no_details());
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const streg::network_error& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_network_error,
        [&e](ev::notify_session_state& r) { r.network_error = e.reason; });
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const streg::login_failed& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_login_failure, no_details());
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const ev::verify_login_timeout& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_login_failure, no_details());
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const sts::allocation_failed& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_allocation_failure, no_details());
} catch (...) {
    entry_failed(s);
}

play_disconnect::play_disconnect(system* s, const sts::released& e) try
    : entered(s, "play_disconnect"), play_disconnect_base("play_disconnect_base", s, e) {
    end(s, release_session_released, [&e](ev::notify_session_state& r) {
        r.release_kind = e.reason;
        r.status_code = e.code;
        r.custom = e.custom;
    });
} catch (...) {
    entry_failed(s);
}

play_disconnect::~play_disconnect() {
    static_cast<system*>(system_pointer())->stop_disconnect();
}

final::final(system* s, const ev::play_disconnect_done& e) try
    : entered(s, "final"), base("final", s, e) {
    s->finish();
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const api::stop& e) try : entered(s, "final"), base("final", s, e) {
    s->finish();
} catch (...) {
    entry_failed(s);
}

final::final(system* s, const ev::action_error& e) try : entered(s, "final"), base("final", s, e) {
    s->end_after_failure(e.code);
} catch (...) {
    entry_failed(s);
}

void final::on_event(system* s, const api::stop& e) {
    zmsdk::ss::logged::log(s, e, __PRETTY_FUNCTION__);
}

void final::on_event(system*, const zcl::sf::event::register_callback& e) {
    zmsdk::ss::released_call::refuse(e);
}

void final::on_event(system*, const any_event& e) {
    zmsdk::ss::released_call::unexpected(e);
}

}  // namespace fsm
}  // namespace out
}  // namespace zmsdk

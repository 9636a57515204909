// The states between the invitation and the established call (ringing,
// progress, the answer) and the exit of the established call.

#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/out/fsm.h"
#include "sdk/zmsdk/session/billing_info.h"

namespace zmsdk {
namespace out {
namespace fsm {

namespace {

const char* const kModule = get_service_name();

rmp::custom_params custom_of(const session_event_mid_session& session) {
    return rmp::custom_params(session.contents.getList(), session.headers.getList());
}

void log_on_event(const char* function, const zcl::smx::event& e, const system* s) {
    zlog_status(kModule, function, "on_event: %s, system=[%p]", e.name().c_str(),
                static_cast<const void*>(s));
}

// The entry of local_ringback and progress: zmsdk_call_proceeding unless
// ring-back plays, ring-back (or the early media) started, billing and
// forwarding.
void ringing_entry(system* s, const session_event_mid_session& reply) {
    if (!s->ringback_playing) {
        s->signal_state(zmsdk_call_proceeding);
    }
    s->play_ringback(reply.media);
    notify_pstn_billing_and_call_forward(s, custom_of(reply));
}

// The same reply again: ring-back restarted with its media, no status.
void ringing_again(system* s, const session_event_mid_session& reply) {
    s->stop_ringback();
    s->play_ringback(reply.media);
    notify_pstn_billing_and_call_forward(s, custom_of(reply));
}

}  // namespace

bool call_forward_destination(const rmp::custom_params& params, std::string& destination) {
    return params.headers.get(destination, ZEXT_CALL_FORWARD, ZEXT_CALL_FORWARD_DEST);
}

void notify_pstn_billing_and_call_forward(system* s, const rmp::custom_params& params) {
    zmsdk_pstn_call_billing_info_data billing{};
    std::string text;
    if (parse_billing_info(billing, params)) {
        ev::notify_pstn_billing e(billing);
        s->signal(signal_pstn_billing, &e);
    } else if (params.headers.get(text, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_RATE_PARAM)) {
        zlog_warning(kModule, __PRETTY_FUNCTION__, "%s", "billing ignored: the rate does not read");
    }
    std::string destination;
    if (call_forward_destination(params, destination)) {
        ev::notify_call_forward e(destination);
        s->signal(signal_call_forward, &e);
    } else if (params.headers.get(text, ZEXT_CALL_FORWARD)) {
        zlog_warning(kModule, __PRETTY_FUNCTION__, "%s", "forwarding ignored: no destination");
    }
}

local_ringback::local_ringback(system* s, const sts::ringback& e) try
    : entered(s, "local_ringback"), connecting_states("local_ringback", s, e) {
    ringing_entry(s, e.session);
} catch (...) {
    entry_failed(s);
}

local_ringback::~local_ringback() {
    static_cast<system*>(system_pointer())->stop_ringback();
}

void local_ringback::on_event(system* s, const sts::ringback& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    ringing_again(s, e.session);
}

progress::progress(system* s, const sts::progress& e) try
    : entered(s, "progress"), connecting_states("progress", s, e) {
    ringing_entry(s, e.session);
} catch (...) {
    entry_failed(s);
}

progress::~progress() {
    static_cast<system*>(system_pointer())->stop_ringback();
}

void progress::on_event(system* s, const sts::progress& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    ringing_again(s, e.session);
}

void progress::on_event(system* s, const api::send_dtmf& e) {
    log_on_event(__PRETTY_FUNCTION__, e, s);
    if (!s->send_dtmf(e.key)) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "the key was not sent");
    }
}

connect_ack::connect_ack(system* s, const sts::connected& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
    s->mark_answered();
    s->set_remote_description(e.session);
    s->connect_streams();
    const rmp::custom_params custom = custom_of(e.session);
    s->log_session_pstn_stats(custom);
    if (s->streams().empty()) {
        // Nothing of the answer can carry media: the call ends.
        zlog_warning(kModule, __PRETTY_FUNCTION__, "%s", "no stream connects to the answer");
        s->queue().post(ev::media_error(0, 3, 21));
        s->terminate_session();
    } else {
        s->notify_connect_ack(custom);
        s->prepare_media();
    }
    guard(s);
} catch (...) {
    entry_failed(s);
}

connect_ack::connect_ack(system* s, const sts::update_ok& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
    guard(s);
} catch (...) {
    entry_failed(s);
}

connect_ack::connect_ack(system* s, const sts::remote_update_ok& e) try
    : entered(s, "connect_ack"), connect_ack_shared("connect_ack", s, e) {
    guard(s);
} catch (...) {
    entry_failed(s);
}

void connect_ack::guard(system* s) {
    // A client that never acknowledges hangs up after the bound.
    guard_ = std::make_unique<zcl::sf::event_timer<api::hangup>>(
        s->queue(), s->bounds.connect_ack_ms, false, nullptr);
}

}  // namespace fsm
}  // namespace out
}  // namespace zmsdk

// The call session's control object: attachment, local parameters, the
// requests and answers it hands to the protocol service, release and the
// self reports. What the peer answered, and the timers: system_answers.cpp.

#include "sdk/st_session/system.h"

#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/st_session/session_table.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"

namespace st_session {

namespace ev = fsm::event;

// Turns the failure kind given by the protocol side into the reason the owner sees. Kind 1 has no
// case of its own and, like any unknown value, becomes st_session_reason_other.
int failure_kind_to_reason(int kind) {
    switch (kind) {
        case 0:
            return st_session_reason_not_sent;
        case 2:
            return st_session_reason_timeout;
        case 3:
            return st_session_reason_refresh_failed;
        case 4:
            return st_session_reason_error_response;
        default:
            return st_session_reason_other;
    }
}

// A cause without a case gives 480, so a rejection has a final status whatever the caller passed.
// The results lie between 415 and 603, which is why the later casts to short lose nothing.
int reject_status(st_session_reject_cause cause) {
    switch (cause) {
        case st_session_reject_busy:
            return 486;
        case st_session_reject_unsupported_media:
            return 415;
        case st_session_reject_not_acceptable:
            return 488;
        case st_session_reject_busy_everywhere:
            return 600;
        case st_session_reject_decline:
            return 603;
        default:
            return 480;
    }
}

// The order matters: params_ takes its own copies first, and plain_ is then filled from those
// copies rather than from the arguments. The plain record therefore does not depend on the
// system's strings or on the caller's media and custom parameters once the constructor is done.
session_params_record::session_params_record(const system& s, const st_protocol::media_data& media,
                                             const rmp::custom_params& custom) {
    params_.local_id = s.local_number;
    params_.local_name = s.local_display_name;
    params_.remote_id = s.remote_number;
    params_.remote_name = s.remote_display_name;
    params_.media = media;
    params_.custom = custom;
    plain_.local_id = st_protocol::plain_text(params_.local_id);
    plain_.local_name = st_protocol::plain_text(params_.local_name);
    plain_.remote_id = st_protocol::plain_text(params_.remote_id);
    plain_.remote_name = st_protocol::plain_text(params_.remote_name);
    plain_.media.address = st_protocol::plain_text(params_.media.address);
    plain_.media.bandwidth = params_.media.bandwidth;
    params_.media.media.get(plain_.media.media);
    plain_.custom = params_.custom.getData();
}

system::system(zcl::smx::event_queue& queue, tag_service_handle* callstat, settings s)
    : zcl::sf::system(queue, module_name, log_context), settings_(s) {
    set_callstat_handle(callstat);
}

// The timers go first, since one that fired during the teardown would still post to the queue. The
// protocol session is destroyed only after a successful attachment; before that it belongs to
// whoever passed it in.
system::~system() {
    refresh_retry_timer_.reset();
    session_timer_.reset();
    acknowledge_timer_.reset();
    disconnect_timer_.reset();
    connect_timer_.reset();
    if (holds_session_) {
        st_protocol_destroy_session_handle(protocol_, protocol_session_);
    }
}

void system::log(const char* function, const char* text) const {
    zlog_status(module_name, function, "%s, Call=%p", text, protocol_session_);
}

void system::attach_protocol(tag_service_handle* protocol, const void* service,
                             void* protocol_session) {
    protocol_ = protocol;
    service_ = service;
    protocol_session_ = protocol_session;
    // The record is entered before the callback is registered, because the callback finds its
    // session through this table. In the other order an early event would find no record and be
    // lost.
    g_Sessions().append(tag_st_sess_rec{service, protocol_session, &queue()});
    // Queued ahead of the session's requests, not waited for: the
    // protocol service's thread registers it before it handles any of them.
    if (!st_protocol_register_callback_queued(protocol, &st_sess_protocol_callback_fn,
                                              const_cast<void*>(service), &protocol_callback_)) {
        (void)g_Sessions().remove(service);
        // By now the record has been taken out again, so no entry is left pointing at a queue that
        // is about to go. holds_session_ is still false, which leaves the protocol session to the
        // caller.
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                      true)("Could not register the protocol callback");
    }
    holds_session_ = true;
}

void system::detach_protocol() {
    tag_st_sess_rec record;
    // The lookup serves as the test for being attached; the copied record is not used further. A
    // second detach therefore ends here with a log line and does not withdraw the callback twice.
    if (!g_Sessions().get_entry(service_, record)) {
        zlog_error(module_name, __PRETTY_FUNCTION__,
                   "st_session_detach_protocol INVALID Session <%p>", service_);
        return;
    }
    // The record goes first: from then on nothing is posted to this
    // session, whatever the protocol service's thread is doing.
    (void)g_Sessions().remove(service_);
    (void)st_protocol_unregister_queued_callback(protocol_, &protocol_callback_);
}

void system::set_local_media_session_params(const st_protocol::media_data& media) {
    // The caller may pass the system's own member, for example to send the current parameters
    // again; the copy is then skipped.
    if (&media != &local_media) {
        local_media = media;
    }
}

void system::set_local_custom_session_params(const rmp::custom_params& custom) {
    if (&custom != &local_custom) {
        local_custom = custom;
    }
}

// Keeps one level of history. A second call before the first update is settled replaces the saved
// values with those of the first. The arguments must not refer to previous_media or
// previous_custom, which are overwritten before the arguments are read.
void system::set_temp_local_session_params(const st_protocol::media_data& media,
                                           const rmp::custom_params& custom) {
    previous_custom = local_custom;
    previous_media = local_media;
    local_media = media;
    local_custom = custom;
}

// The flag makes connect_ms() return the PSTN limit, by default 120000 ms instead of 60000, so it
// has to be set before the connect timer is armed.
void system::determine_pstn_handling(const rmp::custom_params& custom) {
    pstn_session = zelvo_extension_is_pstn(custom.headers);
}

// A failed request is reported twice: the owner is signalled at once, while the connect failure
// goes through the queue, so that the machine leaves its state only after the current event.
void system::send_allocate(const session_params_record& params) {
    if (!st_protocol_get_allocation_info(protocol_, protocol_session_, params.plain())) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****create_outgoing Create Outgoing Failed");
        tag_st_session_allocation_fail fail{1, 1};
        signal(st_session_cb_allocation_fail, &fail);
        report_connect_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::create_outgoing(const session_params_record& params) {
    // Each new INVITE may have one challenge answered, so the mark of an earlier attempt is
    // cleared before sending.
    challenge_answered_ = false;
    if (st_protocol_create_outgoing_session(protocol_, protocol_session_, params.plain())) {
        // Armed only when the request went out. Otherwise no answer can come, and the posted
        // connect failure ends the attempt without waiting for a time limit.
        start_connect_timer();
    } else {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****create_outgoing Create Outgoing Failed");
        report_connect_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::handle_outgoing_acknowledge() {
    (void)st_protocol_acknowledge_outgoing_session(protocol_, protocol_session_);
}

// Take two challenges in a row: the first finds challenge_answered_ false, sets it and sends the
// answer; the second finds it true and posts a connect failure with status 401. The owner is
// signalled both times, before the decision. Without the mark, wrong credentials would be sent
// again for as long as the peer kept challenging.
void system::handle_auth_challenge(const rmp::custom_params& custom) {
    tag_zelvo_custom_data plain = custom.getData();
    signal(st_session_cb_auth_challenge, &plain);
    if (challenge_answered_) {
        // The answer was challenged again: the credentials do not do.
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                   "****the answer to the challenge was refused");
        report_connect_fail_self(st_session_reason_error_response, 401, custom);
        return;
    }
    challenge_answered_ = true;
    const session_params_record params(*this, local_media, local_custom);
    if (!st_protocol_session_auth_response(protocol_, protocol_session_, params.plain())) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****the challenge answer failed");
        report_connect_fail_self(st_session_reason_not_sent, 0, {});
        return;
    }
    // The answer is a new request to the peer, so the wait for a connection is timed again from
    // here.
    start_connect_timer();
}

void system::send_ringing(const session_params_record& params, bool session_progress) {
    (void)st_protocol_alert_incoming_session(protocol_, protocol_session_, params.plain(),
                                             session_progress);
}

void system::accept_incoming(const session_params_record& params) {
    // Armed before the 200 goes out, so that it runs whenever the peer
    // sees the answer.
    start_in_acknowledge_timer();
    if (!st_protocol_accept_incoming_session(protocol_, protocol_session_, params.plain())) {
        // Without a 200 on its way no ACK will arrive, so the timer must not be left to report a
        // second failure on top of the one posted below.
        stop_in_acknowledge_timer();
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****accept_incoming Failed");
        report_protocol_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::reject_incoming(int status) {
    // Stops the timers before the disconnect timer is started further down, since that one is
    // among those disabled. The release fields are set before sending because
    // process_release_complete picks its event by release_cause, and the final report reads the
    // reason and the status, such as 486 for busy.
    disable_all_timers();
    released_reason = st_session_reason_local;
    release_cause = release_cause_local;
    release_code = status;
    if (st_protocol_reject_incoming_session(protocol_, protocol_session_,
                                            static_cast<short>(status))) {
        start_disconnect_timer();
    } else {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****reject_incoming Failed");
        report_protocol_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::process_local_update(const st_protocol::media_data& media,
                                  const rmp::custom_params& custom) {
    // The new parameters become the local ones before the request is built from them. The old ones
    // stay in previous_media and previous_custom until the update has been answered or has failed.
    set_temp_local_session_params(media, custom);
    const session_params_record params(*this, local_media, local_custom);
    if (!st_protocol_update_session_media(protocol_, protocol_session_, params.plain())) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****process_local_update Failed");
        report_local_update_fail_self();
    }
}

void system::accept_update(const st_protocol::media_data& media, const rmp::custom_params& custom) {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "accept_update ENTER");
    // Answers the peer's update. Unlike process_local_update it saves no previous values, and a
    // failed send is posted as a protocol failure, not as a failed update.
    const session_params_record params(*this, media, custom);
    local_media = media;
    local_custom = custom;
    if (!st_protocol_accept_session_update(protocol_, protocol_session_, params.plain())) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****accept_update Failed");
        report_protocol_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::reject_update(st_session_reject_cause cause) {
    // For example, unsupported media gives 415 and an unknown cause 480. As with accepting, an
    // answer that cannot be sent counts as a protocol failure.
    const int status = reject_status(cause);
    zlog_status(module_name, __PRETTY_FUNCTION__, "reject_update, with UPDATE Reject Status =[%d]",
                status);
    if (!st_protocol_reject_session_update(protocol_, protocol_session_,
                                           static_cast<short>(status))) {
        zlog_error(module_name, __PRETTY_FUNCTION__, "%s", "****reject_update Failed");
        report_protocol_fail_self(st_session_reason_not_sent, 0, {});
    }
}

void system::send_custom_msg(const rmp::custom_params& custom, void* context) {
    const tag_zelvo_custom_data plain = custom.getData();
    // Success is only logged at this point, since the peer has yet to answer. A failed send is
    // posted with the owner's context, so that the failure can be matched to its message.
    if (st_protocol_send_session_custom_msg(protocol_, protocol_session_, &plain, context)) {
        log(__PRETTY_FUNCTION__, "send_custom_msg [Sent]");
    } else {
        report_local_custom_msg_fail_self(context);
        log(__PRETTY_FUNCTION__, "send_custom_msg [FAILED]");
    }
}

// Nothing was sent, so the failure handler is called directly instead of through the queue. The
// owner gets the same kind of report as for a message that failed on its way.
void system::refuse_custom_msg(void* context) {
    log(__PRETTY_FUNCTION__, "send_custom_msg refused: the session is not established");
    handle_received_custom_msg_fail(context);
}

// Records why the session ends before it sends anything, because the completion event and the
// final report are built from these fields later. After a successful send the disconnect timer,
// 5000 ms by default, limits the wait for the peer's confirmation.
void system::release_protocol_session(tag_st_session_release_cause cause, int reason, int code,
                                      const rmp::custom_params& custom) {
    release_cause = cause;
    released_reason = reason;
    release_code = code;
    release_custom = custom;
    // Has to come before start_disconnect_timer, which it would otherwise undo. It also keeps a
    // connect or session timer from firing into a session that is already being released.
    disable_all_timers();
    if (st_protocol_terminate_session(protocol_, protocol_session_, true)) {
        start_disconnect_timer();
        return;
    }
    // Nothing reached the peer: the session ends here, and the report
    // says so instead of telling of a confirmed release.
    zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
               "****release_protocol_session the termination could not be sent");
    // Only the reason is replaced. release_cause keeps its value, so process_release_complete
    // still posts the completion event that belongs to the original cause.
    released_reason = st_session_reason_not_sent;
    report_local_release_ok_self();
}

// Turns the recorded cause into the matching completion event. The event is posted, not handled in
// place, so the current state finishes its work before the machine moves on.
void system::process_release_complete() {
    disable_all_timers();
    switch (release_cause) {
        case release_cause_remote:
            post_self(ev::ev_remote_release_complete());
            break;
        case release_cause_local:
            post_self(ev::ev_local_release_complete());
            break;
        case release_cause_protocol_fail:
            post_self(ev::ev_protocol_failure_release_complete());
            break;
        case release_cause_connect_fail:
            post_self(ev::ev_connect_fail_release_complete());
            break;
        case release_cause_stop:
            post_self(ev::ev_stop_release_complete());
            break;
        // release_cause_none ends up here: no release was begun, so there is no completion to
        // announce. The call is logged and nothing is posted.
        default:
            zlog_error(module_name, __PRETTY_FUNCTION__, "%s",
                       "system::process_release_complete INVALID ReleaseCause");
            break;
    }
}

// Must run after reject_incoming or release_protocol_session has filled in the release fields;
// before that it would report their initial values, st_session_reason_other and status 0.
void system::report_session_release() {
    signal_fail(st_session_cb_released, released_reason, release_code, release_custom);
}

void system::log_connect_fail_error_code(int code) {
    // The code is written as decimal text with a line end, so 486 becomes "486" followed by a
    // newline. The temporary string lives until the call returns, which keeps the pointer valid
    // for its duration.
    callstat_addstats(callstat_handle(), 57, (std::to_string(code) + "\n").c_str());
}

// Like the other self reports it queues an event behind those already waiting. Functions that call
// it can therefore fail in the middle of a state's work without the state changing under them.
void system::report_connect_fail_self(int reason, int code, const rmp::custom_params& custom) {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "system::report_connect_fail_self");
    post_self(ev::ev_connect_fail(reason, code, custom));
}

void system::report_protocol_fail_self(int reason, int code, const rmp::custom_params& custom) {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "system::report_protocol_fail_self");
    post_self(ev::ev_protocol_fail(reason, code, custom));
}

void system::report_local_update_fail_self() {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "system::report_local_update_fail_self");
    // The reason is fixed and the status 0 because process_local_update calls this when the
    // request could not be sent, so there is no answer from the peer to quote.
    post_self(ev::ev_local_update_fail(st_session_reason_not_sent, 0, rmp::custom_params()));
}

void system::report_local_custom_msg_fail_self(void* context) {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s",
                "system::report_local_custom_msg_fail_self");
    post_self(ev::ev_local_custom_msg_fail(context));
}

// release_protocol_session uses it when the termination could not be sent: the machine then gets
// its release event from here, since no answer will come and no disconnect timer was started.
void system::report_local_release_ok_self() {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", "system::report_local_release_ok_self");
    post_self(ev::ev_local_release_ok());
}

void system::report_local_release_timeout_complete_self() {
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s",
                "system::report_local_release_timeout_complete_self");
    post_self(ev::ev_local_release_timeout_complete());
}

}  // namespace st_session

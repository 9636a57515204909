// The dialog utility's receiving half for responses: the answers to our
// INVITE, relay-allocation INVITE, re-INVITE, UPDATE and MESSAGE.

#include <algorithm>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/service.h"
#include "sdk/st_protocol/sess_utl.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using st_protocol::kModule;
// Shared by the provisional branch of handleInviteResponse and by handle_invite_ok, so a 183 and
// the 200 log the same text and differ only in the number.
constexpr const char* kInProgress =
    "Received [%d ST_SIP_RESPONSE_INPROGRESS/ST_SIP_RESPONSE_OFFERING] Call=[%p]";
// A peer that keeps answering 422 gets no further INVITE after this many.
constexpr int kMaxTimerRetries = 3;

// The register's key of an answer: its transaction and its status, so that
// only the same answer again counts as a retransmission.
std::string answer_key(const sip::Message& response) {
    // A 183 and a 200 of one transaction T give "T/183" and "T/200", so the 200 is still reported
    // after the 183, while a second "T/200" is found in the register and dropped.
    return response.transactionId() + "/" + std::to_string(response.statusCode());
}

}  // namespace

namespace st_protocol {

// The result borrows from its argument, so callers keep the media_data in a named local for as
// long as the plain form is in use. A temporary passed here would leave it dangling.
tag_st_media_data plain_media(const media_data& media) {
    tag_st_media_data plain{};
    plain.address = plain_text(media.address);
    plain.bandwidth = media.bandwidth;
    media.media.get(plain.media);
    return plain;
}

}  // namespace st_protocol

// Gathers what a listener needs from one message: its media, its custom parameters and the timer
// values, which only handle_invite_ok fills. The other callers pass false and 0, meaning that no
// refresh is asked of the listener.
void st_protocol_rsip_sess_utl::signal_mid_session(int code, const sip::Message& message,
                                                   void* session, bool local_refresher,
                                                   int32_t session_timer) {
    st_protocol::media_data media;
    (void)payload_.read(message, media);  // what is not readable leaves no media
    rmp::custom_params custom;
    rmp::extract_custom_params(message, custom);
    // Both `media` and `custom` must outlive the signal call, because `info` is filled from them.
    // Listeners run synchronously inside signal, so locals are enough, but a listener has to copy
    // whatever it wants to keep.
    tag_st_protocol_mid_session_info info{};
    info.session = session;
    info.media = st_protocol::plain_media(media);
    info.custom = custom.getData();
    info.local_refresher = local_refresher ? 1 : 0;
    info.session_timer = session_timer;
    sys().signal(code, &info);
}

// The reason tells the listener which exchange failed: 4 for the INVITE, 5 for a re-INVITE, 3 for
// a session-refresh UPDATE. The SIP status travels beside it, so a 486 to our INVITE arrives as
// reason 4, status 486.
void st_protocol_rsip_sess_utl::signal_failure(int code, const sip::Message& response,
                                               void* session, int32_t reason) {
    rmp::custom_params custom;
    rmp::extract_custom_params(response, custom);
    tag_st_protocol_mid_session_fail_info info{session, reason, response.statusCode(),
                                               custom.getData()};
    sys().signal(code, &info);
}

// Works on a copy of the call record, found by the answer's Call-ID. Changes to `r` count only
// once update_call_info has written them back, which is why each branch that alters it does so
// before it signals. An answer whose session or record is already gone is dropped without an
// event.
void st_protocol_rsip_sess_utl::handleInviteResponse(sip::Message* response,
                                                     st_protocol::service* /*service*/,
                                                     void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    const int status = response->statusCode();
    sip::Message* invite = session_message(session);
    tag_call_info r;
    if (invite == nullptr || !get_call_info(response, r)) {
        return;
    }
    if (status == 100) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "ST_SIP_RESPONSE_TRYING Call=[%p]", session);
        signal_event(st_protocol_session_trying, session);
    } else if (status == 180 || status == 181 || status == 183) {
        // A provisional answer leaves the record untouched, so final_status stays 0 and the call
        // can still be cancelled. 183 is reported as progress, 180 and 181 as ringing, and all
        // three may carry early media.
        zlog_status(kModule, __PRETTY_FUNCTION__, kInProgress, status, session);
        signal_mid_session(
            status == 183 ? st_protocol_session_progress : st_protocol_session_ringing, *response,
            session, false, 0);
    } else if (status == 200) {
        handle_invite_ok(response, r, *invite);
    } else if (status == 401) {
        // The whole 401 is kept because the authenticated INVITE is built later, from its
        // challenge. The nonce count starts over, since it counts the uses of one particular
        // nonce.
        r.challenge = *response;
        r.nonce_count = 0;
        r.final_status = status;
        (void)update_call_info(response, r);
        rmp::custom_params custom;
        rmp::extract_custom_params(*response, custom);
        tag_st_protocol_session_authenticating_info info{session, custom.getData()};
        // Raised after the record is stored: a listener that reacts from within the notification
        // reads the call table, not this function's copy, and has to find the challenge there.
        sys().signal(st_protocol_session_authenticating, &info);
    } else if (status == 422) {
        // This test and those for 401 and 487 must stay ahead of the general `>= 300` branch,
        // which would otherwise report these answers as a failed call.
        handle_interval_too_small(response, r, *invite);
    } else if (status == 487) {
        // The end of an INVITE that was cancelled. Only the final status is recorded; no connect
        // failure is signalled for a call that was given up on purpose.
        zlog_status(kModule, __PRETTY_FUNCTION__, "Cancel terminated Call=[%p]", session);
        r.final_status = status;
        (void)update_call_info(response, r);
    } else if (status >= 300) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "Received [%d error response] Call=[%p]", status,
                    session);
        r.final_status = status;
        (void)update_call_info(response, r);
        signal_failure(st_protocol_session_connect_fail, *response, session, 4);
    }
}

// Takes the 2xx through four steps: drop repeats, store the answer and the peer's tag, finish a
// call that was ended meanwhile, and otherwise work out the session timer and report the call as
// connected. `r` is the caller's copy of the record and is written back here.
void st_protocol_rsip_sess_utl::handle_invite_ok(sip::Message* response, tag_call_info& r,
                                                 sip::Message& invite) {
    void* session = r.inv;
    if (!r.answer.isResponse()) {
        zcl::call_trace::step("answer-received", session);
    }
    // A stored answer is the first mark of a repeated 200. The peer repeats its 2xx until the ACK
    // reaches it, so without this check one call could be reported as connected several times.
    if (r.answer.isResponse()) {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "Retransmission Received [%d "
                    "ST_SIP_RESPONSE_INPROGRESS/ST_SIP_RESPONSE_OFFERING] Call=[%p]",
                    200, session);
        return;
    }
    const std::string key = answer_key(*response);
    // The second guard asks the register shared with the re-INVITE answers, in case this very
    // answer was entered there while the record holds no 2xx.
    if (checkTransaction(key)) {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "dropping reinvite resp=200 retransmission Call=[%p]", session);
        return;
    }
    r.answer = *response;
    // The To of the answer brings the peer's tag, which later requests of the dialog must carry
    // and in_dialog compares. Without a To the address already known is kept.
    r.remote = response->to().value_or(r.remote);
    r.final_status = 200;
    (void)update_call_info(response, r);
    zlog_status(kModule, __PRETTY_FUNCTION__, kInProgress, 200, session);
    addTransaction(key, response->callId());
    // Comes after the answer and the remote tag are stored, since the ACK and the BYE are made
    // from `r`. The application gets no connected event on this path, and the BYE goes out only if
    // the ACK could be sent.
    if (r.terminated) {
        // Ended before the answer came (our CANCEL crossed it): acknowledge
        // the 2xx and end the call at the peer too.
        if (send_ack(r, invite, false)) {
            send_bye(r, invite);
        }
        return;
    }
    bool local_refresher = false;
    int32_t timer = 0;
    if (const auto expires = response->sessionExpires()) {
        // The header's value is unsigned and is capped at INT32_MAX before the cast, so it cannot
        // turn negative.
        r.session_interval = static_cast<int32_t>(std::min<uint32_t>(expires->interval, INT32_MAX));
        r.min_session_interval = sys().min_session_interval();
        (void)update_call_info(response, r);
        // A refresh is due at half the interval: 1800 seconds gives 900, and 1801 also gives 900.
        // Without Session-Expires the timer stays 0 and no side is named as refresher.
        timer = r.session_interval / 2;
        // We sent the INVITE, so we are the "uac" of this transaction; that value means the
        // refresh is ours to send.
        local_refresher = expires->refresher == "uac";
    }
    signal_mid_session(st_protocol_session_connected, *response, session, local_refresher, timer);
}

// Answers a 422 by changing the session's own INVITE in place and sending it again, either with
// the interval the peer asks for or with no session timer at all. The handle and the Call-ID stay
// as they are, so the new answer finds the same record.
void st_protocol_rsip_sess_utl::handle_interval_too_small(sip::Message* response, tag_call_info& r,
                                                          sip::Message& invite) {
    // A 422 without Min-SE counts as a suggestion of 0, which is never above our own minimum
    // unless that is negative, and so normally leads to the branch that drops the timer.
    const int32_t suggested =
        static_cast<int32_t>(std::min<uint32_t>(response->minSE().value_or(0), INT32_MAX));
    zlog_status(kModule, __PRETTY_FUNCTION__, "Session timer value rejected suggested value=%d",
                suggested);
    // An INVITE without Session-Expires has already lost its timer, so another 422 cannot be met.
    // The counter bounds the other path: with a limit of 3, three INVITEs are sent again and the
    // fourth 422 is reported as a failure.
    if (!invite.sessionExpires() || r.timer_retries >= kMaxTimerRetries) {
        // Nothing left to give up: the INVITE is refused.
        r.final_status = 422;
        (void)update_call_info(response, r);
        signal_failure(st_protocol_session_connect_fail, *response, r.inv, 4);
        return;
    }
    ++r.timer_retries;
    // With a minimum of our own of 90, a suggestion of 120 is taken over as both the interval and
    // the minimum. A suggestion of 90 or less asks for nothing we had not allowed already, so the
    // timer is dropped instead.
    if (suggested > sys().min_session_interval()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s",
                    "Accepting Server specified session timer value");
        invite.setSessionExpires(static_cast<uint32_t>(suggested), "uac");
        invite.setMinSE(static_cast<uint32_t>(suggested));
        r.session_interval = suggested;
        r.min_session_interval = suggested;
    } else {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "Cant negotiate session timer removing session timer attributes Call=[%p]",
                    r.inv);
        invite.setSupported({});
        // Removing this header also makes the next 422 final, through the sessionExpires test
        // above.
        invite.removeHeader("Session-Expires");
        invite.removeHeader("Min-SE");
        invite.setAllow(allow_);
    }
    // An INVITE sent again needs a higher CSeq within the same Call-ID, so 1 becomes 2. The number
    // is held at INT32_MAX because signed overflow would be undefined.
    r.seq = r.seq < INT32_MAX ? r.seq + 1 : r.seq;
    invite.setCSeq(static_cast<uint32_t>(r.seq));
    // A new transaction: a new branch.
    add_branch(&invite);
    // The INVITE is open again, so the record must not keep a final answer. It is stored before
    // sending, so that the next answer meets the new sequence number and retry count.
    r.final_status = 0;
    (void)update_call_info(response, r);
    send(invite);
}

// Sorts the answers to a relay-allocation INVITE. A final one is reported at once if the call has
// asked for its allocation, or kept if the request went out ahead of the call's own.
void st_protocol_rsip_sess_utl::handleAllocateResponse(sip::Message* response,
                                                       st_protocol::service* /*service*/,
                                                       void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    const int status = response->statusCode();
    if (status >= 200) {
        zcl::call_trace::step("allocation-answered", session);
    }
    if (status == 100 || status == 180 || status == 181 || status == 183) {
        zlog_status(
            kModule, __PRETTY_FUNCTION__,
            "Received provisional allocation response=[%x] for Call=[%p]; ignoring response",
            static_cast<unsigned>(status), session);
        return;
    }
    // A final answer closes the allocation, so its Call-ID no longer leads to the session.
    allocations_.erase(response->callId());
    if (const auto ahead = ahead_.find(session); ahead != ahead_.end()) {
        if (!ahead->second.claimed) {
            // A copy is needed, because the received message belongs to process_cb and does not
            // outlive its handling. The entry stays in ahead_ until the call claims it or it is
            // forgotten.
            ahead->second.answer = std::make_unique<sip::Message>(*response);
            return;  // told when the call asks
        }
        ahead_.erase(ahead);
    }
    report_allocation_answer(*response, session);
}

// For an allocation a 401 is the success: its custom parameters are handed over with the
// allocation_ok event. Every other status given here is reported as a failure, a 200 included.
void st_protocol_rsip_sess_utl::report_allocation_answer(const sip::Message& response,
                                                         void* session) {
    const int status = response.statusCode();
    if (status == 401) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "Received 401 allocation response for Call=[%p]",
                    session);
        rmp::custom_params custom;
        rmp::extract_custom_params(response, custom);
        tag_st_protocol_session_terminate_info info{session, custom.getData()};
        sys().signal(st_protocol_allocation_ok, &info);
        return;
    }
    // The status is logged in hexadecimal, so a 486 reads as 1e6; the event carries the plain
    // number.
    zlog_error(kModule, __PRETTY_FUNCTION__,
               "Received final allocation response=[%x] for Call=[%p]; reporing allocation fail",
               static_cast<unsigned>(status), session);
    tag_st_protocol_allocation_fail_info info{session, status};
    sys().signal(st_protocol_allocation_fail, &info);
}

// Reports each distinct answer once. The INVITE's record is not read or changed here; only the
// register remembers what was told.
void st_protocol_rsip_sess_utl::handleReInviteResponse(sip::Message* response,
                                                       st_protocol::service* /*service*/,
                                                       void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    const int status = response->statusCode();
    zlog_status(kModule, __PRETTY_FUNCTION__, "%d response received Call=[%p]", status, session);
    if (status == 100) {
        return;
    }
    const std::string key = answer_key(*response);
    if (checkTransaction(key)) {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "dropping reinvite resp=%d retransmission Call=[%p]", status, session);
        return;
    }
    // Entered before the signal, so the answer already counts as reported while listeners run. The
    // entry is filed under the Call-ID and goes when remove_call_info clears the call.
    addTransaction(key, response->callId());
    if (status == 200) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "reporting update session ok Call=[%p]", session);
        signal_mid_session(st_protocol_session_update_ok, *response, session, false, 0);
    } else {
        zlog_status(kModule, __PRETTY_FUNCTION__, "reporting update session fail Call=[%p]",
                    session);
        signal_failure(st_protocol_session_update_fail, *response, session, 5);
    }
}

// The event needs nothing but the session handle and the answer, so neither the call record nor
// the register of answers is consulted.
void st_protocol_rsip_sess_utl::handleUpdateResponse(sip::Message* response,
                                                     st_protocol::service* /*service*/,
                                                     void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    const int status = response->statusCode();
    zlog_status(kModule, __PRETTY_FUNCTION__, "Session refresh response=%d Call=[%p]", status,
                session);
    if (status == 200) {
        signal_event(st_protocol_session_timer_ok, session);
    } else {
        signal_failure(st_protocol_session_timer_fail, *response, session, 3);
    }
}

// Finds the sender's context for a MESSAGE by the CSeq number of the answer, so several messages
// of one call can be under way and be answered in any order. With 3 and 4 pending, an answer with
// CSeq 4 returns the context stored under 4.
void st_protocol_rsip_sess_utl::handleMessageResponse(sip::Message* response,
                                                      st_protocol::service* /*service*/,
                                                      void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    tag_call_info r;
    if (!get_call_info(response, r)) {
        return;
    }
    const auto found = r.pending_messages.find(static_cast<int32_t>(response->cseq()));
    // A null context is treated like a missing entry: the answer is logged and no event is raised.
    if (found == r.pending_messages.end() || found->second == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__,
                   "***error*** couldnt find context for the message for Call=[%p]", session);
        return;
    }
    // Read before the erase below, which invalidates `found`. That iterator points into the copy
    // `r`, so the removal reaches the call table only through update_call_info.
    void* context = found->second;
    const int status = response->statusCode();
    if (status >= 200) {
        // The MESSAGE's transaction has ended: its entry goes.
        r.pending_messages.erase(found);
        (void)update_call_info(response, r);
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "Message response=%d Call=[%p]", status, session);
    if (status == 200) {
        signal_event(st_protocol_session_custom_msg_ok, session, context);
    } else {
        tag_st_protocol_custom_msg_fail_info info{};
        info.session = session;
        info.reason = 4;
        info.status = status;
        info.context = context;
        sys().signal(st_protocol_session_custom_msg_fail, &info);
    }
}

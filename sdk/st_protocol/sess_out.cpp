// The dialog utility's writing half: the requests and responses it sends
// for a call.

#include <algorithm>
#include <climits>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/reg_utl.h"
#include "sdk/st_protocol/service.h"
#include "sdk/st_protocol/sess_utl.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"

namespace {

using st_protocol::kModule;
// Used as a %s argument right before "Call=[%p]", so its trailing space keeps the two parts of the
// log line apart.
constexpr const char* kNoRecord =
    "***error*** couldnt find session service handle dropping message ";
// The SIP option tag for session timers. Put in Supported, it tells the peer that this side
// understands Session-Expires and Min-SE.
const std::vector<std::string> kTimer = {"timer"};

// The next CSeq number of a dialog (it never wraps).
int32_t next_seq(int32_t seq) {
    // At INT_MAX the number stays put, because adding one would overflow a signed integer, which
    // is undefined. Below that it simply steps, for example from 1 to 2.
    return seq < INT_MAX ? seq + 1 : seq;
}

}  // namespace

// Builds a request outside any dialog, with a fresh Call-ID and branch on every call. It neither
// sends nor records anything; that is left to the caller. The contact, From and To all start as
// copies of the target, so they share its port and transport unless changed here.
sip::Message st_protocol_rsip_sess_utl::create_message(const st_protocol::login_info& login,
                                                       const st_protocol::session_params& params,
                                                       const std::string& method) const {
    const std::string local_name = zcl::sys::escape_url(params.local_name);
    // The remote id becomes the user part of a SIP URI, where a raw '@' would be read as the end
    // of the user part.
    const std::string remote_user = zcl::sys::escape_url(params.remote_id);
    const std::string remote_name = zcl::sys::escape_url(params.remote_name);

    sip::Uri target_uri = sip::Uri::sip(remote_user, login.domain, login.port);
    target_uri.setParam("transport", "tcp");
    const sip::NameAddr target(target_uri);
    sip::NameAddr contact = target;
    contact.uri.user = st_protocol::escape_user(login.user);
    contact.uri.host = "127.0.0.1";
    sip::NameAddr from = target;
    from.displayName = local_name;
    from.uri.user = st_protocol::escape_user(login.user);
    sip::NameAddr to = target;
    to.displayName = remote_name;

    sip::Message message = sip::makeRequest(method, target, from, contact);
    // A new id for each request keeps calls apart. send_allocation_invite also uses it as the key
    // under which it remembers the session.
    message.setCallId(st_protocol::generate_uuid());
    message.setTo(to);
    message.setUserAgent(st_protocol::user_agent);
    add_branch(&message);
    return message;
}

// Shared opening of most methods here: checks the handles, finds the session's stored INVITE and
// copies its call record into r. A null result means the caller must stop. Since r is a copy, a
// change to it lasts only once update_call_info has written it back.
sip::Message* st_protocol_rsip_sess_utl::enter(const char* function, tag_service_handle* service,
                                               void* session, tag_call_info& r, missing how,
                                               bool log_user) const {
    zlog_status(kModule, function, "Call=[%p]", session);
    if (!check(function, service, session, log_user)) {
        return nullptr;
    }
    sip::Message* invite = session_message(session);
    if (!get_call_info(invite, r)) {
        // The choice affects only the level and wording of the log line; both ways end in a null
        // result.
        if (how == missing::status) {
            zlog_status(kModule, function, "invalid session handle Call=[%p]", session);
        } else {
            zlog_error(kModule, function, "%sCall=[%p]", kNoRecord, session);
        }
        return nullptr;
    }
    return invite;
}

// Starts an outgoing call. The new INVITE overwrites the session's own message, which later
// requests, the CANCEL and the ACK are built from, and a new call record is added for it.
bool st_protocol_rsip_sess_utl::send_invite(tag_service_handle* service, void* session,
                                            const st_protocol::session_params& params) {
    zlog_status(kModule, __PRETTY_FUNCTION__, " Call=[%p]", session);
    if (!check(__PRETTY_FUNCTION__, service, session)) {
        return false;
    }
    sip::Message* invite = session_message(session);
    *invite = create_message(sys().login(), params, "INVITE");

    tag_call_info r;
    r.inv = session;
    // The dialog's CSeq counter, so the next request takes 2. It must not be 0, which the accept,
    // alert and reject methods read as an invitation whose INVITE has not come yet.
    r.seq = 1;
    // Decides how the call ends: terminate may cancel a call we placed, and reject_invite sends no
    // response for one.
    r.caller = true;
    r.local = invite->from().value_or(sip::NameAddr());
    r.remote = invite->to().value_or(sip::NameAddr());
    r.session_interval = sys().session_interval();
    r.min_session_interval = sys().min_session_interval();
    add_call_info(invite, r);

    payload_.write(invite, params);
    // A negative interval is raised to 0 first, because the cast would turn -1 into 4294967295.
    // The header also serves as a flag later: other methods look for Session-Expires on the stored
    // INVITE before they add timer headers of their own.
    invite->setSessionExpires(static_cast<uint32_t>(std::max(r.session_interval, 0)), "uac");
    invite->setMinSE(static_cast<uint32_t>(std::max(r.min_session_interval, 0)));
    invite->setSupported(kTimer);
    invite->setAllow(allow_);
    zcl::call_trace::step("invite-sent", session);
    send(*invite);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Invite message Call=[%p]", session);
    return true;
}

// Asks for an allocation with a separate INVITE. The session's stored message is left alone and no
// call record is made, so the Call-ID entry in allocations_ is the link back to the session.
bool st_protocol_rsip_sess_utl::send_allocation_invite(tag_service_handle* service, void* session,
                                                       const st_protocol::session_params& params) {
    zlog_status(kModule, __PRETTY_FUNCTION__, " Call=[%p]", session);
    if (!check(__PRETTY_FUNCTION__, service, session)) {
        return false;
    }
    // When this yields true, the request is already taken care of, so nothing is sent and the
    // method reports success.
    if (take_allocation_ahead(session, params)) {
        return true;
    }
    sip::Message invite = create_message(sys().login(), params, "INVITE");
    // Entered before the send, so that an answer can be matched by its Call-ID as soon as it
    // arrives.
    allocations_[invite.callId()] = session;
    payload_.write(&invite, params);
    zcl::call_trace::step("allocation-asked", session);
    send(invite);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Allocation Invite message Call=[%p]", session);
    return true;
}

// Repeats the stored INVITE with credentials for the challenge kept in the record. The message is
// changed in place, so it keeps its Call-ID, and a later CANCEL or ACK is built from this newer
// attempt.
bool st_protocol_rsip_sess_utl::send_invite_auth(tag_service_handle* service, void* session,
                                                 const st_protocol::session_params& params) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::status);
    if (invite == nullptr) {
        return false;
    }
    // Without a stored challenge response there is nothing to compute credentials from.
    if (!r.challenge.isResponse()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "invalid session handle Call=[%p]", session);
        return false;
    }
    // SIP wants the same Call-ID but a higher CSeq on a request repeated with credentials, so a
    // first INVITE numbered 1 goes out again as 2.
    r.seq = next_seq(r.seq);
    invite->setCSeq(static_cast<uint32_t>(r.seq));
    // The payload is written onto this same message again below, so extension headers from the
    // earlier attempt come off first and cannot linger beside the new ones.
    for (const std::string& name : invite->removeExtensionHeaders()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "removed Header %s", name.c_str());
    }
    // Credentials from an earlier round must not stay next to those made for the current
    // challenge.
    invite->removeHeader("Authorization");
    const st_protocol::login_info& login = sys().login();
    // A failure here is only logged; the INVITE still goes out, without an Authorization header.
    if (!sip::addAuthorization(*invite, r.challenge, login.user, login.password, r.nonce_count)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "no usable challenge: no Authorization Call=[%p]",
                   session);
    }
    // The repeat is a new transaction and needs its own branch, or it would be taken for a
    // retransmission of the first INVITE.
    add_branch(invite);
    payload_.write(invite, params);
    // If the refusal's code stayed here, terminate would take the INVITE as already answered and
    // send no CANCEL.
    r.final_status = 0;  // a new transaction awaits its answer
    (void)update_call_info(invite, r);
    send(*invite);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Invite message Call=[%p]", session);
    return true;
}

// Sends a re-INVITE inside the dialog. The stored first INVITE stays as it is; the new request is
// kept in the record as r.reinvite, from which ack_session_update later builds the ACK.
bool st_protocol_rsip_sess_utl::update_session(tag_service_handle* service, void* session,
                                               const st_protocol::session_params& params) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::status);
    if (invite == nullptr) {
        return false;
    }
    sip::Message request = in_dialog_request(r, *invite, "INVITE");
    zlog_status(kModule, __PRETTY_FUNCTION__, "REINVITE calid=%s", request.callId().c_str());
    r.seq = next_seq(r.seq);
    request.setCSeq(static_cast<uint32_t>(r.seq));
    // Timer headers are offered only if the call's first INVITE carried Session-Expires, so a call
    // set up without timers does not gain them midway.
    if (invite->sessionExpires()) {
        // The refresher role is counted from this request, whose uac is us. If we placed the call
        // we name ourselves, otherwise we name the peer, so refreshing stays with the side that
        // made the call.
        request.setSessionExpires(static_cast<uint32_t>(std::max(r.session_interval, 0)),
                                  r.caller ? "uac" : "uas");
        request.setMinSE(static_cast<uint32_t>(std::max(r.min_session_interval, 0)));
        request.setSupported(kTimer);
    }
    request.setAllow(allow_);
    add_branch(&request);
    payload_.write(&request, params);
    // Stored complete, with its CSeq, branch and payload, and before the send, so the record is
    // ready when the answer comes.
    r.reinvite = request;
    (void)update_call_info(invite, r);
    send(request);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Invite message Call=[%p]", session);
    return true;
}

// Keeps the session alive with an UPDATE. The request is built on the first refresh and kept in
// r.refresh; later refreshes reuse it with a new CSeq and branch.
bool st_protocol_rsip_sess_utl::refresh_session(tag_service_handle* service, void* session) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::status);
    if (invite == nullptr) {
        return false;
    }
    // True only while no UPDATE has been kept yet. Whatever is set inside this block therefore
    // stays the same for later refreshes of the call.
    if (!r.refresh.isRequest()) {
        sip::Message update = in_dialog_request(r, *invite, "UPDATE");
        zlog_status(kModule, __PRETTY_FUNCTION__, "UPDATE callid=%s", update.callId().c_str());
        if (invite->sessionExpires()) {
            update.setSessionExpires(static_cast<uint32_t>(std::max(r.session_interval, 0)), "uac");
            update.setMinSE(static_cast<uint32_t>(std::max(r.min_session_interval, 0)));
            update.setSupported(kTimer);
        }
        update.setAllow(allow_);
        r.refresh = std::move(update);
    }
    // A reused UPDATE still needs a higher number, drawn from the counter shared with the dialog's
    // other requests. If a MESSAGE took 4, this refresh takes 5.
    r.seq = next_seq(r.seq);
    r.refresh.setCSeq(static_cast<uint32_t>(r.seq));
    add_branch(&r.refresh);
    (void)update_call_info(invite, r);
    sip::Message copy = r.refresh;
    send(copy);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Session Refresh message Call=[%p]", session);
    return true;
}

// Sends a MESSAGE inside the dialog and keeps the caller's context pointer in the call record
// until the outcome is known.
bool st_protocol_rsip_sess_utl::send_custom_message(tag_service_handle* service, void* session,
                                                    rmp::custom_params custom, void* context) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::status);
    if (invite == nullptr) {
        return false;
    }
    sip::Message message = in_dialog_request(r, *invite, "MESSAGE");
    r.seq = next_seq(r.seq);
    message.setCSeq(static_cast<uint32_t>(r.seq));
    // A partial refusal does not stop the message; it goes out with the parameters that were
    // accepted.
    if (!rmp::add_custom_params(&message, custom)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "custom parameters refused in part Call=[%p]",
                   session);
    }
    // Filed under the CSeq number, which a response repeats, so the response can be matched to its
    // context. It is stored before the send for the same reason.
    r.pending_messages.emplace(r.seq, context);
    (void)update_call_info(invite, r);
    send(message);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Session Custom message Call=[%p]", session);
    return true;
}

// Acknowledges either the first INVITE, using the answer held in the record, or the re-INVITE kept
// in r.reinvite. The caller's r is changed directly, so after a first ACK it sees connected set
// without reading the record again.
bool st_protocol_rsip_sess_utl::send_ack(tag_call_info& r, sip::Message& session, bool reinvite) {
    sip::Message ack;
    if (!reinvite) {
        if (!r.answer.isResponse()) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "no answer to acknowledge Call=[%p]", r.inv);
            return false;
        }
        ack = sip::makeFailureAck(session, r.answer);
    } else {
        // Both checks are needed: the ACK copies its headers from the kept re-INVITE and is
        // addressed to that request's URI.
        const std::optional<sip::Uri> uri = r.reinvite.requestUri();
        if (!r.reinvite.isRequest() || !uri) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "no re-INVITE to acknowledge Call=[%p]",
                       r.inv);
            return false;
        }
        ack = sip::Message::request("ACK", *uri);
        ack.setCallId(r.reinvite.callId());
        ack.setFrom(r.reinvite.from().value_or(sip::NameAddr()));
        ack.setTo(r.reinvite.to().value_or(sip::NameAddr()));
        if (auto via = r.reinvite.topVia()) {
            ack.setVias({*via});
        }
        // An ACK carries the number of the INVITE it acknowledges, so the dialog's counter is not
        // advanced here.
        ack.setCSeq(r.reinvite.cseq(), "ACK");
        // The same routes make the ACK follow the path that the re-INVITE took.
        ack.setRoutes(r.reinvite.routes());
    }
    ack.setMaxForwards(70);
    send(ack);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent ACK message Call=[%p]", r.inv);
    if (!reinvite) {
        // From now on terminate ends the call with a BYE. An ACK to a re-INVITE skips this, as it
        // belongs to a call already set up.
        r.connected = true;
        (void)update_call_info(&session, r);
    }
    return true;
}

bool st_protocol_rsip_sess_utl::ack_invite_response(tag_service_handle* service, void* session,
                                                    bool reinvite) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::error);
    if (invite == nullptr) {
        return false;
    }
    return send_ack(r, *invite, reinvite);
}

bool st_protocol_rsip_sess_utl::ack_session_update(tag_service_handle* service, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    return ack_invite_response(service, session, true);
}

// Answers the session's stored INVITE or, with reinvite set, the request in r.reinvite. Null
// params mean a response without a payload. Only answers to the first INVITE are tracked in
// final_status.
bool st_protocol_rsip_sess_utl::send_response(tag_call_info& r, sip::Message& session, int code,
                                              const st_protocol::session_params* params,
                                              bool reinvite) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "creating %d response", code);
    sip::Message response;
    if (!reinvite) {
        // An INVITE gets one final answer. Ringing with 180 leaves final_status at 0, so a 200 may
        // follow; once that is recorded, a later 486 is turned down here.
        if (r.final_status != 0) {
            zlog_error(kModule, __PRETTY_FUNCTION__,
                       "the INVITE has its final answer %d already: no %d Call=[%p]",
                       r.final_status, code, r.inv);
            return false;
        }
        response = sip::makeResponse(session, code);
        // Every answer to the first INVITE must carry our own dialog tag, so that a 180 and the
        // 200 after it belong to one dialog. A re-INVITE already has both tags in its headers.
        response.setToTag(r.local.tag());
    } else {
        if (!r.reinvite.isRequest()) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "no re-INVITE to answer Call=[%p]", r.inv);
            return false;
        }
        response = sip::makeResponse(r.reinvite, code);
    }
    if (params != nullptr) {
        payload_.write(&response, *params);
    }
    // Timers are confirmed only in a 200, and only if the first INVITE asked for them. In a
    // response, "uac" means the side that sent the request, so the peer is named as refresher.
    if (code == 200 && session.sessionExpires()) {
        response.setSupported(kTimer);
        response.setSessionExpires(static_cast<uint32_t>(std::max(r.session_interval, 0)), "uac");
        response.setMinSE(static_cast<uint32_t>(std::max(r.min_session_interval, 0)));
    }
    if (code >= 200 && code < 300) {
        // A 2xx to an INVITE names where the dialog's requests go.
        sip::NameAddr contact = r.local;
        // The tag identifies the dialog in From and To and has no place in a Contact.
        contact.removeTag();
        response.setContacts({contact});
    }
    response.setAllow(allow_);
    send(response);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Invite response %d message for Call=[%p]", code,
                r.inv);
    // Codes from 100 to 199 are provisional and leave the INVITE open for its final answer.
    if (!reinvite && code >= 200) {
        r.final_status = code;
        (void)update_call_info(&session, r);
    }
    return true;
}

bool st_protocol_rsip_sess_utl::send_invite_resp(tag_service_handle* service, void* session,
                                                 int16_t code,
                                                 const st_protocol::session_params* params,
                                                 bool reinvite) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::error);
    if (invite == nullptr) {
        return false;
    }
    return send_response(r, *invite, code, params, reinvite);
}

// Tells the caller that the call is ringing, or with early set that it is progressing. Both 183
// and 180 are provisional, so accepting or rejecting stays possible afterwards.
bool st_protocol_rsip_sess_utl::alert_invite(tag_service_handle* service, void* session,
                                             const st_protocol::session_params& params,
                                             bool early) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::error, false);
    if (invite == nullptr) {
        return false;
    }
    if (r.seq == 0) {
        return true;  // an out-of-band invitation is answered when its INVITE comes
    }
    return send_response(r, *invite, early ? 183 : 180, &params, false);
}

// Answers an incoming call with 200. It looks up the session and record itself and does not use
// the service handle.
bool st_protocol_rsip_sess_utl::accept_invite(tag_service_handle* service, void* session,
                                              const st_protocol::session_params& params) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    sip::Message* invite = session_message(session);
    if (invite == nullptr) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "invalid session handle Call=[%p]", session);
        return false;
    }
    tag_call_info r;
    if (!get_call_info(invite, r)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%sCall=[%p]", kNoRecord, session);
        return false;
    }
    // No INVITE has arrived yet, so there is nothing to respond to. The acceptance goes through
    // the callback, if one is set, and the parameters are kept in the record for the later answer.
    if (r.seq == 0) {
        if (r.oob_accept != nullptr) {
            r.oob_accept(r.oob_context);
        }
        r.stored_params = params;
        (void)update_call_info(invite, r);
        return true;
    }
    (void)service;
    zcl::call_trace::step("answer-sent", session);
    return send_response(r, *invite, 200, &params, false);
}

// Refuses a call and then reports its end. On a bad handle or code it returns false and reports
// nothing.
bool st_protocol_rsip_sess_utl::reject_invite(tag_service_handle* service, void* session,
                                              int16_t code) {
    tag_call_info r;
    sip::Message* invite = enter(__PRETTY_FUNCTION__, service, session, r, missing::error, false);
    if (invite == nullptr) {
        return false;
    }
    // Only 300 to 699 are final refusals in SIP. A 200 would accept the call and a 180 would leave
    // it open, so both are turned down before anything is sent.
    if (code < 300 || code > 699) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%d is no refusal Call=[%p]", code, session);
        return false;
    }
    // Three cases: an out-of-band invitation is refused through its callback, an incoming INVITE
    // gets the response, and for a call we placed nothing is sent.
    if (r.seq == 0) {
        if (r.oob_reject != nullptr) {
            r.oob_reject(r.oob_context);
        }
    } else if (!r.caller) {
        (void)send_response(r, *invite, code, nullptr, false);
    }
    // Reported even if the response was turned down, for instance because the INVITE already had
    // its final answer.
    signal_terminate_ok(session);
    return true;
}

// Answers the peer's re-INVITE held in r.reinvite, not the call's first INVITE, so final_status
// stays untouched.
bool st_protocol_rsip_sess_utl::accept_session_update(tag_service_handle* service, void* session,
                                                      const st_protocol::session_params& params) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    return send_invite_resp(service, session, 200, &params, true);
}

bool st_protocol_rsip_sess_utl::reject_session_update(tag_service_handle* service, void* session,
                                                      int16_t code) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    return send_invite_resp(service, session, code, nullptr, true);
}

// Ends an established call. The record is marked terminated before the BYE is built, and the new
// CSeq is stored before the send, so a repeated terminate finds the call already ended.
void st_protocol_rsip_sess_utl::send_bye(tag_call_info& r, sip::Message& session) {
    r.terminated = true;
    (void)update_call_info(&session, r);
    sip::Message bye = in_dialog_request(r, session, "BYE");
    zlog_status(kModule, __PRETTY_FUNCTION__, "BYE callid=%s", bye.callId().c_str());
    r.seq = next_seq(r.seq);
    bye.setCSeq(static_cast<uint32_t>(r.seq));
    bye.setSupported(kTimer);
    bye.setAllow(allow_);
    add_call_stats(bye, r.inv);
    (void)update_call_info(&session, r);
    add_branch(&bye);
    send(bye);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent BYE message Call=[%p]", r.inv);
}

// Statistics are optional: if no handle is known for the session, or the header is refused, the
// BYE still goes out without them.
void st_protocol_rsip_sess_utl::add_call_stats(sip::Message& message, void* session) const {
    const auto found = stats_.find(session);
    if (found == stats_.end()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "Couldn't find stats handle in map ***error adding callstats");
        return;
    }
    std::string text;
    sys().get_call_stats(found->second, text);
    if (!message.setHeader("Z-Call-Stats", text)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the call statistics cannot be written");
        return;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "Added callstats=%s", text.c_str());
}

// Ends a call in whatever state it is in. The record decides what goes out: a 486, a CANCEL, an
// ACK followed by a BYE, a BYE alone, or nothing. Once the session message is found, the end is
// reported on every path.
bool st_protocol_rsip_sess_utl::terminate(tag_service_handle* service, void* session,
                                          bool /*flag*/) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    if (service == nullptr) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "invalid service handle Call=[%p]", session);
        return false;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "username=%s", sys().login().user.c_str());
    sip::Message* invite = session_message(session);
    if (invite == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "invalid session handle Call=[%p]", session);
        return false;
    }
    tag_call_info r;
    // Without a record there is no call to end on the wire. The result is false, yet the end is
    // still reported so that a listener is not left waiting.
    if (!get_call_info(invite, r)) {
        zlog_debug(kModule, __PRETTY_FUNCTION__, "Nothing to do for Call=[%p]", session);
        signal_terminate_ok(session);
        return false;
    }
    // A second call sends nothing more but reports the end again and counts as success.
    if (r.terminated) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "already terminated Call=[%p]", session);
        signal_terminate_ok(session);
        return true;
    }
    // An incoming call without an ACK so far. Unanswered, it gets 486. If our 200 is out, SIP does
    // not let the called side send a BYE before the ACK, so only a mark is set. After a refusal
    // such as 603 nothing remains to be sent.
    if (!r.connected && !r.caller) {
        if (r.final_status == 0) {
            (void)send_response(r, *invite, 486, nullptr, false);
            zlog_status(kModule, __PRETTY_FUNCTION__, "Sent 486 message Call=[%p]", session);
        } else if (r.final_status < 300) {
            // Our 2xx is out: the call ends with a BYE once the peer has acknowledged it.
            r.bye_on_ack = true;
            (void)update_call_info(invite, r);
            zlog_status(kModule, __PRETTY_FUNCTION__, "BYE after the ACK Call=[%p]", session);
        }
    } else if (!r.connected) {
        // A call we placed that is not yet acknowledged. A stored answer rules out CANCEL, which
        // only works while the INVITE is pending. With no stored answer but a nonzero
        // final_status, nothing is sent.
        if (r.answer.isResponse()) {
            // The peer has answered 2xx: acknowledge it, then end the call.
            if (send_ack(r, *invite, false)) {
                send_bye(r, *invite);
            }
        } else if (r.final_status == 0) {
            // A CANCEL must match the INVITE it stops in Call-ID, CSeq number and branch, so
            // neither next_seq nor add_branch is used here.
            sip::Message cancel = sip::makeCancel(*invite);
            // A server cannot challenge a CANCEL, since it cannot be sent again with credentials,
            // so the INVITE's Authorization is not needed.
            cancel.removeHeader("Authorization");
            cancel.setSupported(kTimer);
            cancel.setAllow(allow_);
            send(cancel);
            zlog_status(kModule, __PRETTY_FUNCTION__, "Sent CANCEL message Call=[%p]", session);
        }
    } else {
        send_bye(r, *invite);
    }
    (void)get_call_info(invite, r);
    zlog_status(kModule, __PRETTY_FUNCTION__,
                "reporting  st_protocol_session_terminate_ok for Call=[%p]", session);
    // The record was read again just above, so what the sending methods stored is kept. Setting
    // the mark here also covers the paths that sent no BYE.
    r.terminated = true;
    (void)update_call_info(invite, r);
    // Comes after the record is stored, so whoever hears of it finds the call marked as ended. It
    // does not wait for the peer, even when a BYE is still held back for the ACK.
    signal_terminate_ok(session);
    return true;
}

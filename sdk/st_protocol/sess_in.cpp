// The dialog utility's receiving half for requests: the dispatch of every
// message of a call, new INVITEs (with the out-of-band takeover) and the
// peer's requests inside a dialog.

#include <strings.h>
#include <algorithm>
#include <climits>
#include <optional>

#include "platform/sip/Builders.h"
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

// The same user at the same host (the host without regard to case).
bool same_party(const sip::NameAddr& a, const sip::NameAddr& b) {
    // The user part is compared with regard to case. Port, display name and tags play no part.
    return a.uri.user == b.uri.user && strcasecmp(a.uri.host.c_str(), b.uri.host.c_str()) == 0;
}

// Who calls: the identity the server asserts ("P-Asserted-Identity",
// written by the server from the user it authenticated): its user (From's
// spelling when they differ only in case) and its display name, or its
// user when it has none. Without one, From's user and no name: a name the
// caller wrote is never shown, so that a caller cannot pass for somebody
// else.
void caller_of(const sip::Message& invite, const sip::NameAddr& from, std::string& id,
               std::string& name) {
    id = zcl::sys::unescape_url(from.uri.user);
    name.clear();  // a display name the caller wrote is never shown
    const auto header = invite.header("P-Asserted-Identity");
    const auto asserted = header ? sip::NameAddr::parse(*header) : std::nullopt;
    // A missing header, one that does not parse and one without a user end alike: the id stays
    // From's user and the name stays empty.
    if (!asserted || asserted->uri.user.empty()) {
        return;
    }
    const std::string user = zcl::sys::unescape_url(asserted->uri.user);
    // With From "Bob" and an asserted "bob" the id stays "Bob"; with an asserted "alice" it
    // becomes "alice".
    if (strcasecmp(user.c_str(), id.c_str()) != 0) {
        id = user;
    }
    name = asserted->displayName.empty() ? id : zcl::sys::unescape_url(asserted->displayName);
}

// Limits an unsigned interval to what int32_t holds: 3000000000 becomes 2147483647. A bare cast
// would make it negative, and the comparison with the minimum interval would then refuse a very
// long session as too short.
int32_t clamp_interval(uint32_t value) {
    return value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int32_t>(value);
}

// Sends a response of a call through `send` between the two lines every
// response of the dialog utility leaves in the log ("creating", then `sent`
// with the code). `build` makes the response.
template <class Build, class Send>
void send_logged(const char* function, int code, const char* sent, void* session, Build&& build,
                 Send&& send) {
    zlog_status(kModule, function, "creating %d response Call=[%p]", code, session);
    sip::Message response = build();
    send(response);
    zlog_status(kModule, function, "%s %d message for Call=[%p]", sent, code, session);
}

// Tells the application of the peer's request with the custom parameters it
// carried (the session and the parameters' data).
void signal_with_custom_params(st_protocol::system& sys, int event, const sip::Message& request,
                               void* session) {
    // Kept in this scope until signal returns, because `info` carries the data handed out by
    // getData.
    rmp::custom_params custom;
    rmp::extract_custom_params(request, custom);
    tag_st_protocol_session_terminate_info info{session, custom.getData()};
    sys.signal(event, &info);
}

// The answers to a request that no call takes, by method (RFC 3261
// sections 8.2.1, 11.2, 12.2.2 and 15.1.2): outside any dialog (no To
// tag), inside a dialog that is not here, and inside a call of ours whose
// handlers do not take the method. 0: the request is not answered here.
// A method of no row is one we do not serve: 405 with Allow.
struct unmatched_answer {
    sip::Method method;
    int outside;
    int unknown_dialog;
    int own_dialog;
};
constexpr unmatched_answer kUnmatched[] = {
    {sip::Method::Options, 200, 481, 200},
    // Nothing here takes a MESSAGE outside a call.
    {sip::Method::Message, 480, 481, 0},
    {sip::Method::Bye, 481, 481, 0},
    {sip::Method::Cancel, 481, 481, 0},
    {sip::Method::Update, 481, 481, 0},
    {sip::Method::Invite, 0, 0, 0},
    {sip::Method::Ack, 0, 0, 0},
};

}  // namespace

// Picks the code from kUnmatched, starting from 405 for a method without a row. `own_dialog` takes
// precedence over the To tag: an OPTIONS inside a call of ours gets 200, one with the tag of an
// unknown dialog 481, and one without a tag 200.
void st_protocol_rsip_sess_utl::answer_unmatched(const sip::Message& request, bool own_dialog) {
    int code = 405;
    for (const unmatched_answer& row : kUnmatched) {
        if (row.method == request.method()) {
            code = own_dialog                ? row.own_dialog
                   : request.toTag().empty() ? row.outside
                                             : row.unknown_dialog;
        }
    }
    // An ACK is never answered in SIP, so its row holds 0 throughout.
    if (code == 0) {
        return;
    }
    // Allow goes out with 200 and 405, where the peer is told which methods it can use.
    respond(request, code, code == 200 || code == 405, "Sent unmatched request response", nullptr);
}

// Counts the calls in which we are the callee and which have not ended. handleInInvite compares it
// with the limit before it adds the new call; setting `terminated` in a record frees a place even
// while the record still exists.
size_t st_protocol_rsip_sess_utl::incoming_count() const {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [](const auto& call) {
        return !call.second.caller && !call.second.terminated;
    }));
}

// Builds a plain response to `request` and sends it. Both lambdas run before send_logged returns,
// so capturing the parameters by reference is sound.
void st_protocol_rsip_sess_utl::respond(const sip::Message& request, int code, bool allow,
                                        const char* sent, void* session) {
    send_logged(
        __PRETTY_FUNCTION__, code, sent, session,
        [&] {
            sip::Message response = sip::makeResponse(request, code);
            if (allow) {
                response.setAllow(allow_);
            }
            return response;
        },
        [this](sip::Message& response) { send(response); });
}

// Entry point for the messages of the dialog utility. It looks for a known call first, then treats
// an INVITE as a new call, then a response as one to an allocation request; what is left is
// dropped, with an answer if it was a request.
void st_protocol_rsip_sess_utl::process_cb(sip::Message* message, zcl::sf::service* service) {
    // Takes ownership, so the message is freed on every return path. Handlers get a plain pointer
    // that is valid during their call; whatever has to outlast it must be copied, as
    // handleInInvite and handleReInvite do.
    const std::unique_ptr<sip::Message> owned(message);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "recd message");
    if (!owned) {
        return;
    }
    auto* svc = dynamic_cast<st_protocol::service*>(service);
    if (svc == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** service handle cast failed");
        return;
    }
    sip::Message* m = owned.get();
    tag_call_info r;
    // `r` is a copy of the call's record. A handler that changes such a copy has to write it back
    // with update_call_info.
    if (get_call_info(m, r)) {
        if (!in_dialog(*m, r)) {
            zlog_error(kModule, __PRETTY_FUNCTION__,
                       "***error*** tags of another dialog, dropping message Call=[%p]", r.inv);
            // A request is answered as one for an unknown dialog, though its Call-ID is known
            // here. A response is just dropped, as SIP has no answer to a response.
            if (m->isRequest()) {
                answer_unmatched(*m, false);
            }
            return;
        }
        if (m->isRequest()) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "recd message = %d Call=[%p]",
                        static_cast<int>(m->method()), r.inv);
            switch (m->method()) {
                case sip::Method::Ack:
                    // `connected` is set by the first ACK, in handleInviteAck, so an ACK that
                    // arrives later belongs to a re-INVITE.
                    if (r.connected) {
                        handleReInviteAck(m, svc, r.inv);
                    } else {
                        handleInviteAck(m, svc, r.inv);
                    }
                    break;
                case sip::Method::Bye:
                    handleBye(m, svc, r.inv);
                    break;
                case sip::Method::Cancel:
                    handleCancel(m, svc, r.inv);
                    break;
                case sip::Method::Invite:
                    // `seq` holds the CSeq of the call's INVITE. A record with 0 has none yet, so
                    // an INVITE cannot be a re-INVITE for it.
                    if (r.seq != 0) {
                        handleReInvite(m, svc, r.inv);
                    }
                    break;
                case sip::Method::Message:
                    handleMessage(m, svc, r.inv);
                    break;
                case sip::Method::Update:
                    handleUpdate(m, svc, r.inv);
                    break;
                default:
                    // The call exists but has no handler for this method: OPTIONS gets 200, a
                    // method without a row in the table gets 405.
                    answer_unmatched(*m, true);
                    break;
            }
            return;
        }
        zlog_status(kModule, __PRETTY_FUNCTION__, "recd response for message = %d Call=[%p]",
                    static_cast<int>(m->cseqMethod()), r.inv);
        // A response names the method it answers in its CSeq header, so the choice is made by
        // that. For INVITE, `connected` again separates the first one from a re-INVITE.
        switch (m->cseqMethod()) {
            case sip::Method::Invite:
                if (r.connected) {
                    handleReInviteResponse(m, svc, r.inv);
                } else {
                    handleInviteResponse(m, svc, r.inv);
                }
                break;
            case sip::Method::Message:
                handleMessageResponse(m, svc, r.inv);
                break;
            case sip::Method::Update:
                handleUpdateResponse(m, svc, r.inv);
                break;
            case sip::Method::Bye:
            case sip::Method::Cancel:
                // Logged and nothing more: these answers leave the call's record as it is.
                zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", r.inv);
                break;
            default:
                break;
        }
        return;
    }
    if (m->isRequest() && m->method() == sip::Method::Invite) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Incoming invite");
        handleInInvite(m, svc);
        return;
    }
    // Allocation requests have a Call-ID of their own, which ask_allocation_ahead enters in
    // allocations_ with the session it asks for. That entry leads the answer back to the right
    // call.
    const auto allocation = allocations_.find(m->callId());
    if (allocation != allocations_.end() && m->isResponse()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Allocate response");
        handleAllocateResponse(m, svc, allocation->second);
        return;
    }
    zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
               "***error*** couldnt find session service handle dropping message ");
    if (m->isRequest()) {
        answer_unmatched(*m, false);
    }
}

// Takes in a new call. The checks run first, and the call is recorded only after the last of them,
// so a refused INVITE leaves no session or record behind. After that the order is: report to the
// application, ask for the relay allocation, send 100.
void st_protocol_rsip_sess_utl::handleInInvite(sip::Message* invite,
                                               st_protocol::service* service) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    zcl::call_trace::step("invite-received", invite);
    rmp::custom_params custom;
    rmp::extract_custom_params(*invite, custom);
    // A missing From or To becomes an empty address instead of ending the handling.
    const sip::NameAddr from = invite->from().value_or(sip::NameAddr());
    const sip::NameAddr to = invite->to().value_or(sip::NameAddr());

    std::string oob_call_id;
    if (custom.headers.get(oob_call_id, "Z-Call-Id") && !oob_call_id.empty()) {
        tag_call_info oob;
        // A record with `seq` 0 in which we are not the caller is an invitation that came out of
        // band and still waits for its INVITE. With an unknown id or any other record, the INVITE
        // goes on as an ordinary new call.
        if (get_call_info(oob_call_id, oob) && oob.seq == 0 && !oob.caller) {
            take_over(invite, oob, service);
            return;
        }
    }

    // The call is reported through this callback; without it nobody could accept the call, so it
    // is refused as unavailable.
    if (service == nullptr || sys().notification_callback() == nullptr) {
        respond(*invite, 480, false, "Sent Invite response", invite);
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   " couldnt find service/callback for incoming session");
        return;
    }
    // With a limit of 2 and two calls open, the third is answered 486. A takeover has returned
    // above and is not held to the limit.
    if (incoming_count() >= settings_.max_incoming_sessions) {
        zlog_error(kModule, __PRETTY_FUNCTION__,
                   "%zu incoming sessions open; refusing Call-ID [%s]", incoming_count(),
                   invite->callId().c_str());
        respond(*invite, 486, false, "Sent Invite response", invite);
        return;
    }

    tag_call_info r;
    int32_t session_timer = 0;
    // Without Session-Expires the reported timer stays 0 and the record's intervals stay as
    // constructed.
    if (const auto expires = invite->sessionExpires()) {
        const int32_t minimum = sys().min_session_interval();
        const int32_t interval = clamp_interval(expires->interval);
        // With a minimum of 90, an offer of 60 is answered 422 with Min-SE 90, so that the caller
        // can try again with a longer interval. An offer of exactly 90 passes.
        if (minimum > interval) {
            send_logged(
                __PRETTY_FUNCTION__, 422, "Sent Invite response", invite,
                [&] {
                    sip::Message response = sip::makeResponse(*invite, 422);
                    // A negative minimum is raised to 0, as the cast to unsigned would turn it
                    // into a huge number.
                    response.setMinSE(static_cast<uint32_t>(std::max(minimum, 0)));
                    return response;
                },
                [this](sip::Message& response) { send(response); });
            return;
        }
        r.session_interval = interval;
        r.min_session_interval = minimum;
        // Half the interval leaves room for a refresh before the session expires: 1800 gives 900.
        session_timer = interval / 2;
        zlog_status(kModule, __PRETTY_FUNCTION__, "Reporting session timer value %d for Call=[%p]",
                    session_timer, static_cast<void*>(invite));
    }

    st_protocol::media_data media;
    // Read before the session is stored, so a refused description needs no cleaning up.
    if (!payload_.read(*invite, media)) {
        respond(*invite, 488, false, "Sent Invite response", invite);
        return;
    }

    // A copy, because process_cb frees the original on return. The copy's address is the session
    // handle the application gets and the key in sessions_, so the object has to stay in place for
    // as long as the call lives.
    auto handle = std::make_unique<sip::Message>(*invite);
    void* session = handle.get();
    sessions_.emplace(session, std::move(handle));
    r.inv = session;
    r.seq = static_cast<int32_t>(invite->cseq());
    // We are the callee, so To is our side and From the peer's.
    r.local = to;
    // Our tag is made here once and kept in the record, since it identifies the dialog together
    // with the peer's tag and the Call-ID.
    r.local.setTag(st_protocol::generate_uuid());
    r.remote = from;
    add_call_info(invite, r);

    const std::string local_id = zcl::sys::unescape_url(to.uri.user);
    const std::string local_name = zcl::sys::unescape_url(to.displayName);
    std::string remote_id;
    std::string remote_name;
    // The peer's id and name come from the asserted identity where there is one, while the
    // dialog's `remote` above keeps From as it was sent.
    caller_of(*invite, from, remote_id, remote_name);
    // The strings, `media` and `custom` behind this plain record are locals that live until the
    // callback has returned.
    tag_st_protocol_incoming_session_info info{};
    info.session = session;
    info.params.local_id = st_protocol::plain_text(local_id);
    info.params.local_name = st_protocol::plain_text(local_name);
    info.params.remote_id = st_protocol::plain_text(remote_id);
    info.params.remote_name = st_protocol::plain_text(remote_name);
    info.params.media = st_protocol::plain_media(media);
    info.params.custom = custom.getData();
    info.local_refresher = 0;
    info.session_timer = session_timer;
    zlog_status(kModule, __PRETTY_FUNCTION__, " reporting incoming session Call=[%p]", session);
    sys().notification_callback()(st_protocol_register_incoming_session, &info,
                                  sys().notification_context());
    // The call's relay allocation goes out as soon as the call is reported
    // (a report only posts): the answer waits both for it and for the
    // streams the call makes once it rings, and the way to those, through
    // the services above, is the longer one.
    st_protocol::session_params parties;
    parties.local_id = local_id;
    parties.local_name = local_name;
    parties.remote_id = remote_id;
    parties.remote_name = remote_name;
    // `custom` is passed along because a non-empty Z-Token in it means the caller has brought an
    // allocation; nothing is asked for then.
    ask_allocation_ahead(session, std::move(parties), media, custom);

    respond(*invite, 100, true, "Sent Invite response", session);
}

// Joins an INVITE to the call that was announced out of band. The session handle stays the same,
// so the application sees one call throughout, while the dialog data and the Call-ID change to
// those of the INVITE. The 200 is sent at once from the parameters stored at acceptance.
void st_protocol_rsip_sess_utl::take_over(sip::Message* invite, tag_call_info& oob,
                                          st_protocol::service* /*service*/) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "SIP invite message received for OOB call");
    sip::Message* handle = session_message(oob.inv);
    // The stored media are what the 200 below is built from; while they are empty the application
    // has not accepted and there is nothing to answer with.
    if (oob.stored_params.media.media.values.empty() || handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "****ERROR***** SIP INVITE received before OOB INVITE was accepted");
        return;
    }
    const sip::NameAddr from = invite->from().value_or(sip::NameAddr());
    const sip::NameAddr to = invite->to().value_or(sip::NameAddr());
    // Checked before anything is changed, so a refused INVITE leaves the announced call as it was.
    // From must match the record's peer and To its local side.
    if (!same_party(from, oob.remote) || !same_party(to, oob.local)) {
        // Only the peer of the invitation may claim it, and only for its callee.
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "***error*** OOB INVITE from another party refused");
        respond(*invite, 403, false, "Sent Invite response", oob.inv);
        return;
    }
    // Read before the next statement overwrites the message, because the old record is removed by
    // this Call-ID.
    const std::string old_call_id = handle->callId();
    *handle = *invite;
    // Starts from the announced call, which keeps the session handle and the stored parameters.
    // The fields set below belong to the dialog and start afresh, with a new local tag.
    tag_call_info r = oob;
    r.connected = false;
    r.caller = false;
    r.seq = static_cast<int32_t>(invite->cseq());
    r.local = to;
    r.local.setTag(st_protocol::generate_uuid());
    r.remote = from;
    r.terminated = false;
    r.final_status = 0;
    r.bye_on_ack = false;
    // Moves the record from the announced Call-ID to that of the INVITE, so the ACK and later
    // requests find it.
    remove_call_info(old_call_id);
    add_call_info(invite, r);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Sending 200 ok response");
    (void)send_response(r, *handle, 200, &r.stored_params, false);
}

// Ends a call that is still unanswered. Two requests need an answer here: the CANCEL gets its own
// 200, and the INVITE it refers to gets 487.
void st_protocol_rsip_sess_utl::handleCancel(sip::Message* request,
                                             st_protocol::service* /*service*/, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    // Sent before the record is looked at, since the CANCEL is answered whether or not it still
    // has an effect.
    respond(*request, 200, false, "sent cancel response", session);
    tag_call_info r;
    // Fills `r` with the call's record and returns the stored INVITE, or null when there is none
    // for the session.
    sip::Message* invite = record_of(session, r);
    if (invite == nullptr) {
        return;
    }
    // CANCEL acts on an INVITE the peer sent, so it means nothing for a call we placed. If the
    // INVITE has been answered 200, say, the peer has to end the call with BYE.
    if (r.caller || r.final_status != 0) {
        // The INVITE has its final answer: there is nothing left to cancel.
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "INVITE answered already, cancel ignored Call=[%p]", session);
        return;
    }
    (void)send_response(r, *invite, 487, nullptr, false);
    // Written back before the application hears of it, so the call no longer counts as open in
    // incoming_count.
    r.terminated = true;
    (void)update_call_info(invite, r);
    signal_event(st_protocol_session_cancel, session);
}

// Ends the call at the peer's wish. The record is marked first, then the BYE is answered, then the
// application is told together with the BYE's custom parameters.
void st_protocol_rsip_sess_utl::handleBye(sip::Message* request, st_protocol::service* /*service*/,
                                          void* session) {
    sip::Message* invite = session_message(session);
    tag_call_info r;
    // A missing record just skips the marking; the answer and the signal below go out all the
    // same.
    if (invite != nullptr && get_call_info(invite, r)) {
        r.terminated = true;
        (void)update_call_info(invite, r);
    }
    send_logged(
        __PRETTY_FUNCTION__, 200, "sent bye response", session,
        [&] {
            sip::Message response = sip::makeResponse(*request, 200);
            // The 200 to the BYE also carries the call's statistics, which is why respond is not
            // used here.
            add_call_stats(response, session);
            return response;
        },
        [this](sip::Message& response) { send(response); });
    signal_with_custom_params(sys(), st_protocol_session_terminate, *request, session);
}

// Passes the peer's change of the session on to the application. The 100 sent here is provisional;
// the final answer is not given in this method.
void st_protocol_rsip_sess_utl::handleReInvite(sip::Message* request,
                                               st_protocol::service* /*service*/, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    tag_call_info r;
    sip::Message* invite = record_of(session, r);
    if (invite == nullptr) {
        return;
    }
    // Stored as a copy, because `request` is freed once process_cb returns and the final answer
    // has to be built for this very request.
    r.reinvite = *request;
    (void)update_call_info(invite, r);
    zlog_status(kModule, __PRETTY_FUNCTION__, "reporting update session Call=[%p]", session);
    signal_mid_session(st_protocol_session_update, *request, session, false, 0);
    respond(*request, 100, true, "Sent ReInvite response", session);
}

// Builds the 200 for UPDATE and MESSAGE. Whether it carries timer headers depends on the stored
// INVITE `session`, not on `request`; the values come from the record.
sip::Message st_protocol_rsip_sess_utl::ok_with_timer(const sip::Message& request,
                                                      const tag_call_info& r,
                                                      const sip::Message& session) const {
    sip::Message response = sip::makeResponse(request, 200);
    // Starts with an empty Supported list, which is replaced by "timer" below when the call has a
    // session timer.
    response.setSupported({});
    if (session.sessionExpires()) {
        // "uac" leaves refreshing to the side that sent the request. With 1800 and 90 in the
        // record the response says 1800 and Min-SE 90; negative values are raised to 0 before the
        // cast.
        response.setSessionExpires(static_cast<uint32_t>(std::max(r.session_interval, 0)), "uac");
        response.setMinSE(static_cast<uint32_t>(std::max(r.min_session_interval, 0)));
        response.setSupported({"timer"});
    }
    response.setAllow(allow_);
    return response;
}

// Treats an UPDATE as a refresh of the session timer: it is answered with the agreed intervals and
// the application gets the timer event. Its body is not read.
void st_protocol_rsip_sess_utl::handleUpdate(sip::Message* request,
                                             st_protocol::service* /*service*/, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    tag_call_info r;
    sip::Message* invite = record_of(session, r);
    if (invite == nullptr) {
        return;
    }
    send_logged(
        __PRETTY_FUNCTION__, 200, "sent update response", session,
        [&] { return ok_with_timer(*request, r, *invite); },
        [this](sip::Message& response) { send(response); });
    signal_event(st_protocol_session_timer, session);
}

// A MESSAGE inside a call carries custom parameters. It is acknowledged first and then handed to
// the application, so the 200 says that it arrived, not that the application acted on it.
void st_protocol_rsip_sess_utl::handleMessage(sip::Message* request,
                                              st_protocol::service* /*service*/, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    tag_call_info r;
    sip::Message* invite = record_of(session, r);
    if (invite == nullptr) {
        return;
    }
    send_logged(
        __PRETTY_FUNCTION__, 200, "sent message response", session,
        [&] { return ok_with_timer(*request, r, *invite); },
        [this](sip::Message& response) { send(response); });
    signal_with_custom_params(sys(), st_protocol_session_custom_msg, *request, session);
}

// Completes the setup of a call we answered: the record becomes connected, and either the
// application is told or a BYE that was held back goes out.
void st_protocol_rsip_sess_utl::handleInviteAck(sip::Message* /*request*/,
                                                st_protocol::service* /*service*/, void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    tag_call_info r;
    sip::Message* invite = record_of(session, r);
    if (invite == nullptr) {
        return;
    }
    // Stored before anything else happens, since process_cb from now on sends ACKs and INVITE
    // responses of this call to the re-INVITE handlers.
    r.connected = true;
    (void)update_call_info(invite, r);
    if (r.bye_on_ack) {
        // The application ended the call before the peer acknowledged our 2xx.
        send_bye(r, *invite);
        // No acknowledge event here, as the application has already ended the call.
        return;
    }
    signal_event(st_protocol_session_acknowledge, session);
}

// The record needs no change, because the call was connected before the re-INVITE; the application
// just learns that its answer was acknowledged.
void st_protocol_rsip_sess_utl::handleReInviteAck(sip::Message* /*request*/,
                                                  st_protocol::service* /*service*/,
                                                  void* session) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "entering function Call=[%p]", session);
    signal_event(st_protocol_session_update_acknowledge, session);
}

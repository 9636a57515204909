// The dialog utility itself: session handles, call records, the register
// of reported answers, the statistics handles and the common helpers.

#include "sdk/st_protocol/sess_utl.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/sip/Builders.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/reg_utl.h"
#include "sdk/st_protocol/sdp_reader.h"
#include "sdk/st_protocol/sdp_writer.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"

namespace {
using st_protocol::kModule;
}

namespace st_protocol {

// Neither function captures anything, so the payload can be copied freely and can outlive the
// utility it is given to.
session_payload sdp_session_payload() {
    session_payload payload;
    payload.write = [](sip::Message* message, const session_params& params) {
        // A parameter that cannot be written is logged and does not stop the message: `write`
        // returns nothing, so its callers are not told.
        if (!rmp::add_session_params(message, params)) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "session parameters refused in part");
        }
    };
    // The result is passed on as it is, because callers differ in their use of it:
    // signal_mid_session ignores a false and reports the message without media.
    payload.read = [](const sip::Message& message, media_data& data) {
        return rmp::extract_sdp_params(&message, data);
    };
    return payload;
}

}  // namespace st_protocol

// Prints just the fields that tell a dialog's state, for the log lines of the call table. The
// handle is formatted by hand because the output of %p differs between platforms; 32 bytes hold
// "0x", 16 digits and the terminator.
std::string st_protocol_rsip_sess_utl::tag_call_info::getString() const {
    char pointer[32];
    if (inv == nullptr) {
        std::snprintf(pointer, sizeof pointer, "0");
    } else {
        std::snprintf(pointer, sizeof pointer, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(inv)));
    }
    return std::string("inv=") + pointer + ";connected=" + (connected ? "1" : "0") +
           ";seq=" + std::to_string(seq) + ";terminated=" + (terminated ? "1" : "0") +
           ";caller=" + (caller ? "1" : "0");
}

// Takes the default settings: four incoming calls at once and no relay allocation asked ahead.
st_protocol_rsip_sess_utl::st_protocol_rsip_sess_utl(st_protocol_rsip_runloop* runloop,
                                                     st_protocol::service* service)
    : st_protocol_rsip_sess_utl(runloop, service, settings()) {}

st_protocol_rsip_sess_utl::st_protocol_rsip_sess_utl(st_protocol_rsip_runloop* runloop,
                                                     st_protocol::service* service, settings s)
    : service_(service),
      runloop_(runloop),
      settings_(s),
      payload_(st_protocol::sdp_session_payload()) {
    // The list is built once and reused wherever an Allow header is written, as when an INVITE
    // goes out again without its session timer.
    for (const sip::Method m : {sip::Method::Invite, sip::Method::Ack, sip::Method::Cancel,
                                sip::Method::Info, sip::Method::Update, sip::Method::Bye}) {
        allow_.emplace_back(sip::methodName(m));
    }
    // Registered last, once the members and the Allow list are ready, because from here on the run
    // loop can hand messages to this object.
    runloop_->set_session_cb(this);
    // The transaction time-outs are the run loop's engine settings (16 s).
}

st_protocol_rsip_sess_utl::~st_protocol_rsip_sess_utl() {
    calls_.clear();
    transactions_.clear();
    allocations_.clear();
    stats_.clear();
}

// Reached through the service at each use, so service_ must be set and must outlive this object.
st_protocol::system& st_protocol_rsip_sess_utl::sys() const {
    return service_->get_system();
}

// The handle serves only as a map key and is not dereferenced, so a stale or foreign pointer
// yields null instead of a bad read. Code that takes a handle from outside should come through
// here first.
sip::Message* st_protocol_rsip_sess_utl::session_message(void* session) const {
    const auto found = sessions_.find(session);
    return found != sessions_.end() ? found->second.get() : nullptr;
}

// Makes an empty message and gives out its address as the session handle. With a null service
// nothing is made and the caller receives null.
void st_protocol_rsip_sess_utl::create(tag_service_handle* service, void** out) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    void* made = nullptr;
    if (service != nullptr) {
        auto message = std::make_unique<sip::Message>();
        // Taken before the move, which empties `message`. Moving the unique_ptr does not move the
        // object it owns, so the address stays valid as key and handle.
        made = message.get();
        sessions_.emplace(made, std::move(message));
        zlog_status(kModule, __PRETTY_FUNCTION__, "username=%s Call=[%p]",
                    sys().login().user.c_str(), made);
    }
    if (out != nullptr) {
        *out = made;
    }
}

// Clears all that is filed under the session. The message itself goes last, because its Call-ID is
// needed to find the call record and the entries in the register.
void st_protocol_rsip_sess_utl::destroy(tag_service_handle* /*service*/, void* session) {
    const auto found = sessions_.find(session);
    if (session == nullptr || found == sessions_.end()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "invalid session handle");
        return;
    }
    remove_call_info(found->second.get());
    // A later session never picks up this one's statistics, nor the
    // answer of its relay allocation.
    stats_.erase(session);
    // This map is keyed by the Call-ID of the allocation, not by session, so the whole of it is
    // searched by value. erase returns the next element, which keeps the loop valid while it
    // removes.
    for (auto it = allocations_.begin(); it != allocations_.end();) {
        it = it->second == session ? allocations_.erase(it) : std::next(it);
    }
    ahead_.erase(session);
    sessions_.erase(found);
}

// Files a statistics handle under the session for the BYE to use. Only the pointer is kept, a
// second call replaces it, and null takes it away.
void st_protocol_rsip_sess_utl::set_callstat_handle(tag_service_handle* service, void* session,
                                                    tag_service_handle* stats) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Call=[%p]", session);
    if (service == nullptr) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "invalid service handle Call=[%p]", session);
        return;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "username=%s", sys().login().user.c_str());
    if (session == nullptr || session_message(session) == nullptr) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "invalid session handle Call=[%p]",
                    static_cast<void*>(nullptr));
        return;
    }
    if (stats == nullptr) {
        // No statistics for this call: a BYE then goes without "Z-Call-Stats".
        stats_.erase(session);
        return;
    }
    stats_[session] = stats;
}

// Takes the key built by answer_key, transaction and status together, not the bare transaction
// identifier.
bool st_protocol_rsip_sess_utl::checkTransaction(const std::string& id) const {
    return transactions_.count(id) != 0;
}

// The Call-ID is stored as the value so that remove_call_info can find all entries of one call.
// Adding an identifier twice changes nothing: the first entry stays.
void st_protocol_rsip_sess_utl::addTransaction(const std::string& id, const std::string& call_id) {
    transactions_.emplace(id, call_id);
}

void st_protocol_rsip_sess_utl::add_branch(sip::Message* message) {
    if (message == nullptr) {
        return;
    }
    // The branch identifies the transaction, so a request sent again under its old branch would be
    // taken for a retransmission of the earlier one.
    message->setBranch(std::string(sip::kBranchCookie) + st_protocol::generate_uuid());
    message->removeTopViaParam("rport");
}

// emplace does not overwrite: if the Call-ID has a record already, that record stays. Changes to
// an existing call go through update_call_info.
void st_protocol_rsip_sess_utl::add_call_info(const sip::Message* message,
                                              const tag_call_info& info) {
    const std::string call_id = message->callId();
    calls_.emplace(call_id, info);
    zlog_status(kModule, __PRETTY_FUNCTION__, "added map for callid callid=[%s], info=[%s]",
                call_id.c_str(), info.getString().c_str());
}

// Replaces the whole record, not single fields. Anything written to the table since the caller
// took its copy is lost, so read, change and write back without another update in between.
bool st_protocol_rsip_sess_utl::update_call_info(const sip::Message* message,
                                                 const tag_call_info& info) {
    const std::string call_id = message->callId();
    const auto found = calls_.find(call_id);
    // A record that is gone is not created anew, so a late write cannot bring a removed call back
    // to life.
    if (found == calls_.end()) {
        zlog_status(kModule, __PRETTY_FUNCTION__,
                    "updated map failed for callid callid=[%s], info=[%s]", call_id.c_str(),
                    info.getString().c_str());
        return false;
    }
    found->second = info;
    zlog_status(kModule, __PRETTY_FUNCTION__, "updated map for callid callid=[%s], info=[%s]",
                call_id.c_str(), info.getString().c_str());
    return true;
}

bool st_protocol_rsip_sess_utl::get_call_info(const sip::Message* message,
                                              tag_call_info& out) const {
    return get_call_info(message->callId(), out);
}

// Hands out a copy, which the caller may change without touching the table. On a miss `out` keeps
// its former content and must not be used.
bool st_protocol_rsip_sess_utl::get_call_info(const std::string& call_id,
                                              tag_call_info& out) const {
    const auto found = calls_.find(call_id);
    if (found == calls_.end()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "match not found callid=[%s]", call_id.c_str());
        return false;
    }
    out = found->second;
    zlog_status(kModule, __PRETTY_FUNCTION__, "match found callid=[%s], info=[%s]", call_id.c_str(),
                out.getString().c_str());
    return true;
}

// Looks at the record in place, without the copy and the log line of get_call_info, as it is only
// a question about a request.
bool st_protocol_rsip_sess_utl::has_dialog(const sip::Message& request) const {
    const auto found = calls_.find(request.callId());
    return found != calls_.end() && in_dialog(request, found->second);
}

void st_protocol_rsip_sess_utl::remove_call_info(const sip::Message* message) {
    remove_call_info(message->callId());
}

// Drops the record together with the call's entries in the register, which would otherwise pile up
// over the life of the service. A Call-ID that is not known does no harm.
void st_protocol_rsip_sess_utl::remove_call_info(const std::string& call_id) {
    calls_.erase(call_id);
    // The answers of the call's transactions can no longer come back.
    for (auto it = transactions_.begin(); it != transactions_.end();) {
        it = it->second == call_id ? transactions_.erase(it) : std::next(it);
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "removed from map callid=[%s]", call_id.c_str());
}

// The way from a handle to its record: the handle gives the message, and the message's Call-ID
// gives the record. `r` is filled only when the result is not null.
sip::Message* st_protocol_rsip_sess_utl::record_of(void* session, tag_call_info& r) const {
    sip::Message* invite = session_message(session);
    return invite != nullptr && get_call_info(invite, r) ? invite : nullptr;
}

// The caller passes its own name, so the log shows which operation was refused. The service is
// tested first because nothing else is looked at without one; a null session is logged as status,
// an unknown one as an error.
bool st_protocol_rsip_sess_utl::check(const char* function, tag_service_handle* service,
                                      void* session, bool log_user) const {
    if (service == nullptr) {
        zlog_status(kModule, function, "invalid service handle Call=[%p]", session);
        return false;
    }
    if (log_user) {
        zlog_status(kModule, function, "username=%s", sys().login().user.c_str());
    }
    if (session == nullptr) {
        zlog_status(kModule, function, "invalid session handle Call=[%p]",
                    static_cast<void*>(nullptr));
        return false;
    }
    if (session_message(session) == nullptr) {
        zlog_error(kModule, function, "unknown session handle Call=[%p]", session);
        return false;
    }
    return true;
}

void st_protocol_rsip_sess_utl::send(sip::Message& message) {
    runloop_->send(message);
}

// The record lives on the stack, which suffices because listeners run before signal returns. They
// may keep the session and context values, but not the pointer to the record.
void st_protocol_rsip_sess_utl::signal_event(int code, void* session, void* context) {
    tag_st_protocol_session_event_info record{session, context};
    sys().signal(code, &record);
}

void st_protocol_rsip_sess_utl::signal_terminate_ok(void* session) {
    signal_event(st_protocol_session_terminate_ok, session);
}

// The caller aims the request at the To of its own INVITE, the callee at the remote party of the
// record. From and To come from the record in both cases, since only there do they carry the tags
// of both sides. The sender still has to set the CSeq.
sip::Message st_protocol_rsip_sess_utl::in_dialog_request(const tag_call_info& r,
                                                          const sip::Message& session,
                                                          const std::string& method) const {
    const sip::NameAddr target = r.caller ? session.to().value_or(sip::NameAddr()) : r.remote;
    sip::Message request = sip::makeRequest(method, target, r.local);
    request.setCallId(session.callId());
    request.setTo(r.remote);
    request.setFrom(r.local);
    sip::NameAddr contact = r.local;
    // A tag belongs to From and To only, so it is taken off the copy used as Contact.
    contact.removeTag();
    request.setContacts({contact});
    request.setRoutes(session.routes());
    return request;
}

// Decides by tags alone, so the caller must have matched the Call-ID first. With local tag "a" and
// remote tag "b", a BYE from "b" to "a" belongs to the dialog, and one from "c" to "a" does not.
bool st_protocol_rsip_sess_utl::in_dialog(const sip::Message& message,
                                          const tag_call_info& r) const {
    if (message.isResponse()) {
        // A response repeats the From of our request, so our tag is looked for there. The To is
        // not compared, because the peer's tag may be new to us.
        return message.fromTag() == r.local.tag();
    }
    // A request of the peer: its From is the remote party, its To us. A
    // CANCEL carries the To of the INVITE, which has no tag of ours yet.
    const std::string peer_tag = r.remote.tag();
    // While the peer's tag is unknown there is nothing to compare, and the To tag alone decides.
    if (!peer_tag.empty() && message.fromTag() != peer_tag) {
        return false;
    }
    const std::string to_tag = message.toTag();
    if (message.method() == sip::Method::Cancel) {
        return to_tag.empty() || to_tag == r.local.tag();
    }
    return to_tag == r.local.tag();
}

// The protocol callback of the call sessions: every session code of the
// protocol service becomes one event of the session it concerns. Each
// session registers this function with its service as the context; the
// function finds that service in the session table, checks that the
// callback names the session's own protocol session, and posts the event
// to the session's queue under the table's lock. It reads nothing of the
// session and never calls its owner.

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_session/session_table.h"
#include "sdk/st_session/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/smx/event_queue.h"

namespace st_session {

namespace ev = fsm::event;

namespace {

// The session codes this mapping takes, by the name they are logged under.
constexpr struct {
    // This table also acts as the filter: a code missing here is dropped before post_event sees
    // it, while a code listed here but absent from the switch is logged and then posts nothing. A
    // new code therefore needs an entry in both places.
    int code;
    const char* name;
} kCodeNames[] = {
    {st_protocol_allocation_ok, "st_protocol_allocation_ok"},
    {st_protocol_allocation_fail, "st_protocol_allocation_fail"},
    {st_protocol_session_trying, "st_protocol_session_trying"},
    {st_protocol_session_ringing, "st_protocol_session_ringing"},
    {st_protocol_session_progress, "st_protocol_session_progress"},
    {st_protocol_session_authenticating, "st_protocol_session_authenticating"},
    {st_protocol_session_connected, "st_protocol_session_connected"},
    {st_protocol_session_connect_fail, "st_protocol_session_connect_fail"},
    {st_protocol_session_acknowledge, "st_protocol_session_acknowledge"},
    {st_protocol_session_update_acknowledge, "st_protocol_session_acknowledge"},
    {st_protocol_session_cancel, "st_protocol_session_cancel"},
    {st_protocol_session_terminate, "st_protocol_session_terminate"},
    {st_protocol_session_terminate_ok, "st_protocol_session_terminate_ok"},
    {st_protocol_session_update, "st_protocol_session_update"},
    {st_protocol_session_update_ok, "st_protocol_session_update_ok"},
    {st_protocol_session_update_fail, "st_protocol_session_update_fail"},
    {st_protocol_session_timer, "st_protocol_session_timer"},
    {st_protocol_session_timer_ok, "st_protocol_session_timer_ok"},
    {st_protocol_session_timer_fail, "st_protocol_session_timer_fail"},
    {st_protocol_session_custom_msg_ok, "st_protocol_session_custom_msg_ok"},
    {st_protocol_session_custom_msg_fail, "st_protocol_session_custom_msg_fail"},
    {st_protocol_session_custom_msg, "st_protocol_session_custom_msg"},
};

// A linear search that gives null for a code the table does not hold; the callback takes that null
// as the sign to ignore the call.
const char* code_name(int code) {
    for (const auto& entry : kCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

// An unchecked cast: the code alone says which record type the pointer refers to, so each case
// below must name the type that belongs to its code. The reference is valid only as long as the
// caller's record, which is why events copy what they need.
template <class R>
const R& record(const void* data) {
    return *static_cast<const R*>(data);
}

// Builds the code's event from its record and posts it.
void post_event(zcl::smx::event_queue& q, int code, const void* data) {
    using mid = tag_st_protocol_mid_session_info;
    using fail = tag_st_protocol_mid_session_fail_info;
    using terminate = tag_st_protocol_session_terminate_info;
    switch (code) {
        case st_protocol_allocation_ok:
            q.post(ev::ev_allocation_ok(record<terminate>(data).custom));
            break;
        case st_protocol_allocation_fail:
            // Only the status travels with this event; unlike the other failures it has no mapped
            // reason and no custom data.
            q.post(
                ev::ev_allocation_fail(record<tag_st_protocol_allocation_fail_info>(data).status));
            break;
        case st_protocol_session_trying:
            q.post(ev::ev_out_trying());
            break;
        case st_protocol_session_ringing:
            q.post(ev::ev_out_ringing(record<mid>(data)));
            break;
        case st_protocol_session_progress:
            q.post(ev::ev_out_progress(record<mid>(data)));
            break;
        case st_protocol_session_authenticating:
            q.post(ev::ev_out_auth_challenge(
                record<tag_st_protocol_session_authenticating_info>(data).custom));
            break;
        case st_protocol_session_connected:
            // Besides media and custom data, this event takes the session timer from the record: a
            // positive value becomes the refresh interval and anything else becomes 0, so -1 gives
            // 0 and 1800 stays 1800.
            q.post(ev::ev_out_connected(record<mid>(data)));
            break;
        case st_protocol_session_connect_fail:
            // The event's constructor maps the record's failure kind to a released reason, so kind
            // 2 reaches the machine as reason 5, and an unlisted kind as 9. The update and session
            // timer failures below go through the same mapping.
            q.post(ev::ev_connect_fail(record<fail>(data)));
            break;
        // Both acknowledgements become one event, so the machine must tell from its own state
        // which of the two it was waiting for.
        case st_protocol_session_acknowledge:
        case st_protocol_session_update_acknowledge:
            q.post(ev::ev_in_acknowledge());
            break;
        case st_protocol_session_cancel:
            q.post(ev::ev_in_cancel());
            break;
        case st_protocol_session_terminate:
            q.post(ev::ev_remote_release(record<terminate>(data).custom));
            break;
        case st_protocol_session_terminate_ok:
            q.post(ev::ev_local_release_ok());
            break;
        case st_protocol_session_update:
            q.post(ev::ev_remote_update(record<mid>(data)));
            break;
        case st_protocol_session_update_ok:
            q.post(ev::ev_local_update_ok(record<mid>(data)));
            break;
        case st_protocol_session_update_fail:
            q.post(ev::ev_local_update_fail(record<fail>(data)));
            break;
        case st_protocol_session_timer:
            q.post(ev::ev_session_timer());
            break;
        case st_protocol_session_timer_ok:
            q.post(ev::ev_session_timer_ok());
            break;
        case st_protocol_session_timer_fail:
            q.post(ev::ev_session_timer_fail(record<fail>(data)));
            break;
        case st_protocol_session_custom_msg_ok:
            // The context is passed on as a bare pointer and is neither read nor copied here; it
            // lets the client match the result to the message it sent.
            q.post(ev::ev_local_custom_msg_ok(
                record<tag_st_protocol_session_event_info>(data).context));
            break;
        case st_protocol_session_custom_msg_fail:
            q.post(ev::ev_local_custom_msg_fail(
                record<tag_st_protocol_custom_msg_fail_info>(data).context));
            break;
        case st_protocol_session_custom_msg:
            q.post(ev::ev_remote_custom_msg(record<terminate>(data).custom));
            break;
        default:
            break;
    }
}

}  // namespace

// Runs on the caller's thread and only queues work. The context serves as a lookup key and is not
// dereferenced, so a late call for a session that has left the table finds no entry and posts
// nothing.
void st_sess_protocol_callback_fn(int code, void* data, void* context) {
    zlog_status(module_name, __PRETTY_FUNCTION__,
                "st_sess_protocol_callback_fn [code =%d, ctx =%p]", code, context);
    const char* name = code_name(code);
    // A null record is refused even for codes whose event carries nothing, such as trying, because
    // the session pointer below is read from it.
    if (name == nullptr || data == nullptr) {
        return;
    }
    zlog_status(module_name, __PRETTY_FUNCTION__, "%s", name);
    // Reads the first pointer-sized field of the record without knowing its type, so every record
    // delivered with a listed code must begin with the protocol session's handle. Moving that
    // field would break the match below for that code.
    void* session = *static_cast<void* const*>(data);
    (void)g_Sessions().with_entry(context, [&](const tag_st_sess_rec& r) {
        // A context may still be in the table while the callback concerns a different protocol
        // session than the one its entry now holds; the comparison drops such a call. An entry
        // without a queue has nowhere to post to.
        if (r.protocol_session == session && r.queue != nullptr) {
            // Posting inside the lambda keeps the entry, and the queue it points to, under the
            // table's lock until the event is queued; a pointer taken out and used afterwards
            // would lose that protection.
            post_event(*r.queue, code, data);
        }
    });
}

}  // namespace st_session

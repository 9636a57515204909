/*
 * Links a service to the protocol service in both directions: requests go out through the stored
 * handles, and answers come back through one callback that posts them as events to the service's
 * queue. The callback receives the service's address as context and treats it first as a key into
 * g_Subscribes; the object itself is touched only when a record matches. That is why attaching
 * adds the record before it registers the callback, and detaching removes it before it does
 * anything else.
 */
#include "sdk/st_acctinfo/system.h"

#include <algorithm>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_acctinfo/fsm.h"
#include "sdk/st_acctinfo/service.h"
#include "sdk/zcl/log/zlog.h"

st_sub_globals g_Subscribes;

void st_sub_globals::add(const tag_st_sub_rec& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

// Erasing the first match is enough, because attach_protocol refuses a service that already has a
// record.
bool st_sub_globals::remove(tag_service_handle* service) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(records_.begin(), records_.end(),
                                    [&](const tag_st_sub_rec& r) { return r.service == service; });
    if (found == records_.end()) {
        return false;
    }
    records_.erase(found);
    return true;
}

bool st_sub_globals::contains(tag_service_handle* service) {
    return with_entry(service, [](const tag_st_sub_rec&) {});
}

size_t st_sub_globals::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_.size();
}

namespace st_acctinfo {

namespace {

// The result is a lookup key and must equal the context pointer registered in attach_protocol.
// Both are made from the same service pointer; a pointer to a base class could hold a different
// address and would then find no record.
tag_service_handle* key_of(service* s) {
    return reinterpret_cast<tag_service_handle*>(s);
}

}  // namespace

system::system(zcl::smx::event_queue& queue) : zcl::sf::system(queue, module_name, log_context) {}

system::~system() = default;

bool system::attach_protocol(tag_service_handle* protocol, service* owner,
                             const st_protocol::subscribe_params& params) {
    // Borrows the text of params.package, which must stay alive during the call. The length leaves
    // out the terminator: "billing" gives 7, an empty package gives 0 with a null pointer.
    const st_subscribe_params plain{
        tag_pod_string{static_cast<uint32_t>(params.package.size()),
                       params.package.empty() ? nullptr : params.package.c_str()},
        params.expires};
    if (protocol == nullptr || owner == nullptr || g_Subscribes.contains(key_of(owner))) {
        zlog_error(module_name, log_context, "system::attach_protocol INVALID Parameters <%p>",
                   static_cast<void*>(owner));
        return false;
    }
    subscription_ = st_protocol_create_subscription(protocol, &plain);
    if (subscription_ == nullptr) {
        zlog_error(module_name, log_context,
                   "system::attach_protocol Could not Create Subscription <%p>",
                   static_cast<void*>(owner));
        return false;
    }
    // Entered before the callback is registered, since an answer that comes in right after
    // registration is dropped if it finds no record.
    g_Subscribes.add(tag_st_sub_rec{key_of(owner), subscription_});
    protocol_callback_ = st_protocol_register_callback(protocol, &st_sub_protocol_callback_fn,
                                                       static_cast<void*>(owner));
    if (protocol_callback_ == nullptr) {
        zlog_error(module_name, log_context,
                   "system::attach_protocol Could not register Callback <%p>",
                   static_cast<void*>(owner));
        (void)g_Subscribes.remove(key_of(owner));
        st_protocol_destroy_subscription(protocol, subscription_);
        subscription_ = nullptr;
        return false;
    }
    // Set only once everything has succeeded: after a failed attach owner_ is still null, and
    // detach_protocol stops at its first check.
    owner_ = owner;
    protocol_ = protocol;
    return true;
}

void system::detach_protocol() {
    // The record goes first: from then on no protocol code reaches the machine.
    if (owner_ == nullptr || !g_Subscribes.remove(key_of(owner_))) {
        zlog_error(module_name, log_context, "detach_protocol INVALID Session <%p>",
                   static_cast<void*>(owner_));
        // A second call also ends here, as the first one took the record away, so the subscription
        // is destroyed once.
        return;
    }
    // The handles stay as they were: a machine still running may read them,
    // and the protocol service refuses a subscription it has destroyed.
    (void)st_protocol_unregister_callback(protocol_, protocol_callback_);
    st_protocol_destroy_subscription(protocol_, subscription_);
}

void system::handle_unsubscribe() {
    if (!st_protocol_unsubscribe(protocol_, subscription_)) {
        zlog_error(module_name, log_context, "%s", "handle_unsubscribe UNSUCCESSFUL");
        // A refused request brings no confirmation from the protocol service. Without this event
        // the machine would stay in state_unsubscribing until another stop.
        queue().post(fsm::event::ev_unsubscribe_ok());
    }
}

}  // namespace st_acctinfo

void st_sub_protocol_callback_fn(int code, void* data, void* context) {
    using namespace st_acctinfo;
    zlog_status(module_name, log_context, "st_sub_protocol_callback_fn [code =%d, ctx =%p]", code,
                context);
    const char* name = nullptr;
    switch (code) {
        case st_protocol_subscribe_ok:
            name = "st_protocol_subscribe_ok";
            break;
        case st_protocol_subscribe_fail:
            name = "st_protocol_subscribe_fail";
            break;
        case st_protocol_subscribe_notification:
            name = "st_protocol_subscribe_notification";
            break;
        case st_protocol_unsubscribe_ok:
            name = "st_protocol_unsubscribe_ok";
            break;
        default:
            // Other codes leave before data is read, because only the four above are known to
            // start with a subscription handle.
            return;
    }
    zlog_status(module_name, log_context, "%s", name);
    if (data == nullptr) {
        return;
    }
    // Every record of these codes begins with the subscription handle.
    void* subscription = *static_cast<void**>(data);
    // The cast alone does not touch the object, which may already be released. It is used only
    // inside with_entry, after its record has been found.
    auto* owner = static_cast<service*>(context);
    (void)g_Subscribes.with_entry(
        static_cast<tag_service_handle*>(context), [&](const tag_st_sub_rec& record) {
            // Several account services can share one protocol service; without this test an answer
            // to one could move the machine of another.
            if (record.subscription != subscription) {
                return;  // another service's subscription
            }
            zcl::smx::event_queue& queue = owner->get_queue();
            // The table's mutex is held here and is not recursive, so nothing in this block may
            // call a method of g_Subscribes.
            switch (code) {
                case st_protocol_subscribe_ok:
                    queue.post(fsm::event::ev_subscribe_ok());
                    break;
                case st_protocol_subscribe_fail:
                    queue.post(fsm::event::ev_subscribe_fail());
                    break;
                case st_protocol_subscribe_notification: {
                    const auto* notify = static_cast<const tag_st_protocol_notify_info*>(data);
                    // The event owns copies of the contents and headers, because the machine
                    // handles it later on its own thread, when the protocol service's record may
                    // be gone.
                    queue.post(fsm::event::ev_notification(
                        rmp::custom_params(notify->custom.contents, notify->custom.headers)));
                    break;
                }
                // Can only be st_protocol_unsubscribe_ok, as the first switch returned for the
                // rest. A code added there needs its own case here too, or it would be posted as
                // ev_unsubscribe_ok.
                default:
                    queue.post(fsm::event::ev_unsubscribe_ok());
                    break;
            }
        });
}

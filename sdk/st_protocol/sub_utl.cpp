/*
 * Keeps the client side of SIP event subscriptions, each built around one SUBSCRIBE request that
 * is stored, sent, altered and sent again. create builds and stores the request, subscribe sends
 * it, and process_cb takes the answers and NOTIFYs from the run loop, arms the refresh timer and
 * signals the client. The timer only posts a call, so refreshes go out from the service's queue.
 * One table owns the subscriptions by address, and two keyed by Call-ID route incoming messages;
 * unsubscribe takes a subscription out of those two, while destroy is needed to free it.
 */
#include "sdk/st_protocol/sub_utl.h"

#include <algorithm>

#include "platform/sip/Builders.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/reg_utl.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"

namespace {
using st_protocol::kModule;
}

struct st_protocol_rsip_sub_utl::subscription {
    uint64_t id = 0;
    st_protocol_rsip_sub_utl* owner = nullptr;
    tag_service_handle* handle = nullptr;
    sip::Message message;  // the SUBSCRIBE sent next
    uint32_t expires = 0;
    bool sent = false;
    bool awaiting_first = false;  // code 8 not yet raised for the last subscribe()
    // Empty until the server's tag is learned from the first 2xx or NOTIFY; later SUBSCRIBEs carry
    // it.
    std::string dialog_tag;
    std::unique_ptr<zcl::sys::timer> timer;
};

st_protocol_rsip_sub_utl::st_protocol_rsip_sub_utl(st_protocol_rsip_runloop* runloop,
                                                   st_protocol::service* service, settings s)
    : service_(service), runloop_(runloop), settings_(s) {
    runloop_->set_subscription_cb(this);
}

st_protocol_rsip_sub_utl::~st_protocol_rsip_sub_utl() {
    handles_.clear();
    messages_.clear();
    owned_.clear();  // cancels the refresh timers
}

st_protocol_rsip_sub_utl::subscription* st_protocol_rsip_sub_utl::live(void* handle) const {
    // The pointer is only compared as a key, not dereferenced, so null or an already destroyed
    // handle can be looked up.
    const auto found = owned_.find(static_cast<subscription*>(handle));
    return found != owned_.end() ? found->second.get() : nullptr;
}

const sip::Message* st_protocol_rsip_sub_utl::message_of(void* handle) const {
    const subscription* s = live(handle);
    return s != nullptr ? &s->message : nullptr;
}

os::Duration st_protocol_rsip_sub_utl::refresh_delay(uint32_t expires) const {
    const os::Duration lifetime = std::chrono::seconds(expires);
    // With a margin of 30 s, a lifetime of 3600 s is refreshed after 3570 s. One of 60 s is not
    // above twice the margin, so half is used, 30 s. A lifetime of 1 s comes out below the floor
    // and is raised to 1 s, which keeps the timer from firing without pause.
    const os::Duration delay = lifetime > 2 * settings_.refresh_margin
                                   ? lifetime - settings_.refresh_margin
                                   : lifetime / 2;
    return std::max<os::Duration>(delay, std::chrono::seconds(1));
}

void st_protocol_rsip_sub_utl::create(tag_service_handle* handle,
                                      const st_protocol::subscribe_params& params, void** out) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    if (out != nullptr) {
        *out = nullptr;
    }
    if (params.package.empty()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** invalid package name");
        return;
    }
    if (handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** invalid service handle");
        return;
    }
    const st_protocol::login_info& login = service_->get_system().login();
    zlog_status(kModule, __PRETTY_FUNCTION__, ":: username=%s", login.user.c_str());

    sip::Uri uri = sip::Uri::sip(st_protocol::escape_user(login.user), login.domain, login.port);
    uri.setParam("transport", "tcp");
    const sip::NameAddr address(uri);
    sip::Message message = sip::makeRequest("SUBSCRIBE", address, address, address);
    message.setCallId(st_protocol::generate_uuid());
    // A negative lifetime is taken as 0; cast directly, -1 would become 4294967295 seconds.
    message.setExpires(static_cast<uint32_t>(std::max(params.expires, 0)));
    message.setEvent(params.package);
    message.removeTopViaParam("rport");
    message.setBranch(std::string(sip::kBranchCookie) + st_protocol::generate_uuid());
    message.setUserAgent(st_protocol::user_agent);

    auto owned = std::make_unique<subscription>();
    subscription* s = owned.get();
    s->id = next_id_++;
    s->owner = this;
    s->handle = handle;
    s->message = std::move(message);
    s->expires = static_cast<uint32_t>(std::max(params.expires, 0));
    // `s` was taken before the move, so it can serve as both key and client handle. `message` has
    // been moved from too, which is why the Call-ID below is read from `s->message`.
    owned_.emplace(s, std::move(owned));
    handles_.emplace(s->message.callId(), handle);
    messages_.emplace(s->message.callId(), s);
    if (out != nullptr) {
        *out = s;
    }
}

void st_protocol_rsip_sub_utl::send_subscribe(subscription& s, uint32_t expires) {
    // The first send uses the CSeq and branch as built. Each later one, refresh or unsubscribe,
    // needs a higher CSeq and a new branch, or the server could take it for a retransmission.
    if (s.sent) {
        // A new transaction in the subscription's dialog.
        s.message.setCSeq(s.message.cseq() + 1);
        s.message.setBranch(std::string(sip::kBranchCookie) + st_protocol::generate_uuid());
    }
    if (!s.dialog_tag.empty()) {
        s.message.setToTag(s.dialog_tag);
    }
    s.message.setExpires(expires);
    s.sent = true;
    sip::Message copy = s.message;
    runloop_->send(copy);
}

bool st_protocol_rsip_sub_utl::subscribe(tag_service_handle* /*handle*/, void* handle) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    subscription* s = live(handle);
    if (s == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** failed to get subs message");
        return false;
    }
    // Set here and not in refresh, so one subscribe raises one ok signal and the 2xx answers to
    // later refreshes stay silent.
    s->awaiting_first = true;
    send_subscribe(*s, s->expires);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Sent Subscribe message");
    return true;
}

// Stops refreshes and routing but leaves the object in owned_, so the client's handle stays valid
// until destroy. It can run twice, as happens with unsubscribe followed by destroy.
void st_protocol_rsip_sub_utl::forget(subscription& s) {
    s.timer.reset();
    handles_.erase(s.message.callId());
    messages_.erase(s.message.callId());
}

bool st_protocol_rsip_sub_utl::unsubscribe(tag_service_handle* handle, void* sub) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    subscription* s = live(sub);
    if (s == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** failed to get subs message");
        return false;
    }
    if (s->sent && messages_.count(s->message.callId()) != 0) {
        s->awaiting_first = false;
        send_subscribe(*s, 0);  // the server forgets it too
    }
    forget(*s);
    if (handle != nullptr) {
        void* record = sub;
        // Raised without waiting for the server: forget has removed the Call-ID, so the answer to
        // the Expires 0 request no longer finds a subscription.
        service_->get_system().signal(st_protocol_unsubscribe_ok, &record);
    }
    return true;
}

void st_protocol_rsip_sub_utl::destroy(tag_service_handle* /*handle*/, void* sub) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    subscription* s = live(sub);
    if (s == nullptr) {
        if (sub != nullptr) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** unknown subscription");
        }
        return;
    }
    // forget goes first because it reads the Call-ID from the object that the erase frees. Nothing
    // is sent to the server on this path.
    forget(*s);
    owned_.erase(s);
}

void st_protocol_rsip_sub_utl::arm_refresh(subscription& s, uint32_t expires) {
    s.timer.reset();
    if (expires == 0) {
        return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(refresh_delay(expires));
    s.timer = std::make_unique<zcl::sys::timer>(
        static_cast<int>(ms.count()), &st_protocol_rsip_sub_utl::refresh_timer, &s, false);
}

void st_protocol_rsip_sub_utl::refresh_timer(void* context) {
    auto* s = static_cast<subscription*>(context);
    st_protocol_rsip_sub_utl* owner = s->owner;
    // The id is posted, not the pointer: the subscription may be destroyed before the call runs,
    // and its address could then belong to another one.
    const uint64_t id = s->id;
    (void)owner->service_->post_call([owner, id] { owner->refresh(id); });
}

void st_protocol_rsip_sub_utl::refresh(uint64_t id) {
    for (auto& [key, s] : owned_) {
        // owned_ is keyed by address, so the id has to be searched for. The Call-ID check skips a
        // subscription that was unsubscribed after its timer fired.
        if (s->id == id && messages_.count(s->message.callId()) != 0) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "refreshing subscription");
            send_subscribe(*s, s->expires);
            return;
        }
    }
}

st_protocol_rsip_sub_utl::subscription* st_protocol_rsip_sub_utl::matched(
    const sip::Message& message) const {
    const auto handle = handles_.find(message.callId());
    if (handle == handles_.end()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "***error*** couldnt find service handle dropping message ");
        return nullptr;
    }
    const auto found = messages_.find(message.callId());
    if (handle->second == nullptr || found == messages_.end()) {
        return nullptr;
    }
    return found->second;
}

void st_protocol_rsip_sub_utl::process_cb(sip::Message* message, zcl::sf::service* /*service*/) {
    // Takes ownership, so each return below frees the message.
    const std::unique_ptr<sip::Message> owned(message);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Received subscribe response | notify message");
    if (!owned) {
        return;
    }
    subscription* s = matched(*owned);
    st_protocol::system& system = service_->get_system();
    if (owned->isResponse()) {
        if (s == nullptr) {
            return;
        }
        const int status = owned->statusCode();
        zlog_status(kModule, __PRETTY_FUNCTION__, "Received subscribe response code=%d", status);
        if (status < 200) {
            return;  // provisional: the final answer is still to come
        }
        void* record = s;
        if (status < 300) {
            if (s->dialog_tag.empty()) {
                s->dialog_tag = owned->toTag();
            }
            // The lifetime granted by the server wins over the one asked for: 3600 asked and 600
            // granted, with a 30 s margin, refreshes after 570 s. A granted 0 leaves no timer.
            arm_refresh(*s, owned->expires().value_or(s->expires));
            if (s->awaiting_first) {
                s->awaiting_first = false;
                system.signal(st_protocol_subscribe_ok, &record);
            }
        } else {
            // A final answer from 300 up ends refreshing. The fail signal is raised for a rejected
            // refresh as well, since awaiting_first is not consulted.
            s->timer.reset();
            s->awaiting_first = false;
            system.signal(st_protocol_subscribe_fail, &record);
        }
        return;
    }
    if (owned->method() == sip::Method::Ack) {
        return;
    }
    // An unknown Call-ID still gets an answer, 481, so the sender learns that the subscription
    // does not exist here.
    const int code = s != nullptr ? 200 : 481;
    zlog_status(kModule, __PRETTY_FUNCTION__, "Received notify message sending response code=%d",
                code);
    sip::Message answer = sip::makeResponse(*owned, code);
    runloop_->send(answer);
    if (s == nullptr) {
        return;
    }
    // In a request from the server its tag is on the From side; in a response it is on the To
    // side.
    if (s->dialog_tag.empty()) {
        s->dialog_tag = owned->fromTag();  // a NOTIFY ahead of the 2xx opens the dialog
    }
    rmp::custom_params custom;
    rmp::extract_custom_params(*owned, custom);
    tag_st_protocol_notify_info record{};
    record.subscription = s;
    record.custom = custom.getData();
    system.signal(st_protocol_subscribe_notification, &record);
}

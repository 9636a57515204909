// The dialog utility's relay allocation asked ahead for the callee
// (sess_utl.h, set_allocate_ahead): asked from the SIP thread as soon as
// the INVITE's offer is read, taken by the call's own request.

#include "sdk/include/zcl/extension_data.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/service.h"
#include "sdk/st_protocol/sess_utl.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using st_protocol::kModule;

constexpr const char* kTokenCount = "Z-Token-Num";

// The media of the offer that a call carries (and asks a token for).
unsigned carried_media(const st_protocol::media_data& offer) {
    unsigned count = 0;
    for (const st_protocol::media_info& m : offer.media.values) {
        count += m.type == st_media_audio || m.type == st_media_video || m.type == st_media_custom
                     ? 1
                     : 0;
    }
    return count;
}

// The number of tokens a request asks for; 0 when it names none.
unsigned asked_tokens(const st_protocol::session_params& params) {
    int count = 0;
    return params.custom.headers.get(count, kTokenCount) && count > 0 ? static_cast<unsigned>(count)
                                                                      : 0;
}

}  // namespace

void st_protocol_rsip_sess_utl::ask_allocation_ahead(void* session,
                                                     st_protocol::session_params parties,
                                                     const st_protocol::media_data& offer,
                                                     const rmp::custom_params& custom) {
    if (!settings_.allocate_ahead) {
        return;
    }
    std::string token;
    if (custom.headers.get(token, "Z-Token") && !token.empty()) {
        return;  // the caller's allocation covers the call
    }
    const unsigned tokens = carried_media(offer);
    if (tokens == 0) {
        return;
    }
    (void)parties.custom.headers.set("Yes", ZEXT_NEED_TOKEN);
    (void)parties.custom.headers.set(static_cast<int>(tokens), kTokenCount);
    sip::Message invite = create_message(sys().login(), parties, "INVITE");
    allocations_[invite.callId()] = session;
    ahead_[session] = allocation_ahead{invite.callId(), tokens, false, nullptr};
    payload_.write(&invite, parties);
    zcl::call_trace::step("allocation-asked", session);
    send(invite);
    zlog_status(kModule, __PRETTY_FUNCTION__, "Sent Allocation Invite message ahead Call=[%p]",
                session);
}

bool st_protocol_rsip_sess_utl::take_allocation_ahead(void* session,
                                                      const st_protocol::session_params& params) {
    const auto found = ahead_.find(session);
    if (found == ahead_.end()) {
        return false;
    }
    if (found->second.claimed || found->second.tokens != asked_tokens(params)) {
        forget_allocation_ahead(session);
        return false;
    }
    if (found->second.answer == nullptr) {
        found->second.claimed = true;
        return true;
    }
    const std::unique_ptr<sip::Message> answer = std::move(found->second.answer);
    ahead_.erase(found);
    report_allocation_answer(*answer, session);
    return true;
}

void st_protocol_rsip_sess_utl::forget_allocation_ahead(void* session) {
    const auto found = ahead_.find(session);
    if (found == ahead_.end()) {
        return;
    }
    allocations_.erase(found->second.call_id);
    ahead_.erase(found);
}

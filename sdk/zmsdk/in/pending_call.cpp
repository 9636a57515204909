#include "sdk/zmsdk/in/pending_call.h"

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {
namespace in {

void refuse_invite(tag_service_handle* protocol, void* session, short status) {
    if (session == nullptr) {
        return;
    }
    (void)st_protocol_reject_incoming_session(protocol, session, status);
    st_protocol_destroy_session_handle(protocol, session);
}

pending_call::pending_call(std::shared_ptr<service_create_info> info, invite_refusal refuse)
    : info_(std::move(info)), refuse_(refuse) {}

pending_call::~pending_call() {
    if (reject(unavailable_status)) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                    "incoming call dropped unanswered: session=[%p], refused %d",
                    info_ != nullptr ? info_->sip_session : nullptr, unavailable_status);
    }
}

bool pending_call::reject(short status) {
    if (answered_.exchange(true) || info_ == nullptr) {
        return false;
    }
    if (refuse_ != nullptr) {
        refuse_(info_->protocol, info_->sip_session, status);
    }
    return true;
}

std::shared_ptr<service_create_info> pending_call::take() {
    if (answered_.exchange(true)) {
        return nullptr;
    }
    return std::move(info_);
}

}  // namespace in
}  // namespace zmsdk

#include "sdk/zmsdk/in/service.h"

namespace zmsdk {
namespace in {

service::service(std::shared_ptr<const service_create_info> info, const st_session_functions& api,
                 const stream_maker* maker)
    : call_service(info->thread_priority) {
    const tag_pod_thread_priority priority = info->thread_priority;
    run(std::make_unique<system>(std::move(info), get_queue(), api, maker), priority, false, true);
}

service::~service() {
    if (on_machine_thread()) {
        return;
    }
    (void)stop();
}

bool service::stop() {
    if (!started_ && valid() && !stopping_.exchange(true)) {
        // Nobody took the call: its INVITE is refused before the call ends.
        get_queue().post(zmsdk::fsm::event::api::decline_incoming(st_session_reject_unavailable));
    }
    return call_service::stop();
}

bool service::start() {
    if (!valid()) {
        return false;
    }
    started_ = true;
    get_queue().post(zmsdk::fsm::event::api::start(), zcl::smx::priority::front);
    return true;
}

}  // namespace in
}  // namespace zmsdk

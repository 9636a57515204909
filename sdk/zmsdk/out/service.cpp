#include "sdk/zmsdk/out/service.h"

namespace zmsdk {
namespace out {

service::service(std::shared_ptr<service_create_info> info, const st_session_functions& api,
                 const stream_maker* maker)
    : call_service(info->thread_priority) {
    const tag_pod_thread_priority priority = info->thread_priority;
    run(std::make_unique<system>(std::move(info), get_queue(), api, maker), priority, false);
}

service::~service() {
    if (!on_machine_thread()) {
        (void)stop();
    }
}

bool service::start() {
    if (!valid()) {
        return false;
    }
    get_queue().post(zmsdk::fsm::event::api::start());
    return true;
}

}  // namespace out
}  // namespace zmsdk

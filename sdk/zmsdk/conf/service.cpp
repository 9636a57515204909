#include "sdk/zmsdk/conf/service.h"

#include <utility>

namespace zmsdk {
namespace conf {

service::service(std::shared_ptr<service_create_info> info, leg_maker legs)
    : call_service(info->thread_priority), conference_id_(info->conference_id) {
    const tag_pod_thread_priority priority = info->thread_priority;
    run(std::make_unique<system>(std::move(info), get_queue(), std::move(legs)), priority, false);
    get_system().create_objects();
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

}  // namespace conf
}  // namespace zmsdk

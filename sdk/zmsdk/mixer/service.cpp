#include "sdk/zmsdk/mixer/service.h"

#include <memory>

namespace zmsdk {
namespace mixer {

service::service(const service_create_info& info) : call_service(info.thread_priority) {
    run(std::make_unique<system>(info, get_queue()), info.thread_priority, false);
}

service::~service() {
    if (!on_machine_thread()) {
        (void)stop();
    }
}

}  // namespace mixer
}  // namespace zmsdk

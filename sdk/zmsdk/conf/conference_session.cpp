#include "sdk/zmsdk/conf/conference_session.h"

#include "sdk/zmsdk/conf/service.h"

namespace zmsdk {

void* session_traits<conf::service>::system_pointer(conf::service& s) {
    return &s.get_system();
}

std::string conference_session::get_conference_id() const {
    const std::shared_ptr<conf::service>& service = get_service();
    return service != nullptr ? service->conference_id() : std::string();
}

}  // namespace zmsdk

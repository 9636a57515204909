#pragma once
// The create function shared by the zmdm services: logs the creation,
// builds the service (whose constructor checks the version and describes
// the device) and publishes its handle; any failure is logged as "service
// create failed" and gives null, so no exception leaves the interface.

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/service.h"

namespace zmdm {

template <class Service, class Info>
tag_service_handle* create_service(const Info* info, int major, int minor, const char* module,
                                   const char* context) {
    try {
        zlog_status(module, context, "creating service v%d.%d", major, minor);
        if (info == nullptr) {
            zlog_error(module, context, "%s", "service create failed");
            return nullptr;
        }
        tag_service_handle* handle = zcl::sf::service::publish(new Service(*info));
        zlog_status(module, context, "%s", "service created");
        return handle;
    } catch (const std::exception&) {
        zlog_error(module, context, "%s", "service create failed");
        return nullptr;
    }
}

}  // namespace zmdm

/*
 * Builds the service in a fixed order, version check, system, protocol attachment and last the
 * machine, so that a failure throws before the machine runs.
 */
#include "sdk/st_acctinfo/service.h"

#include <memory>

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/sys/settings.h"

namespace st_acctinfo {

namespace {

constexpr const char* kPackage = "billing";
constexpr int kDefaultExpires = 3600;

}  // namespace

service::service(const tag_st_acctinfo_create_info& info)
    : attached_service(info.priority), info_(info) {
    zcl::sys::settings settings("CallService");
    check_version(info.required_major, major_version, __FILE__, __LINE__, module_name, log_context);
    auto sys = std::make_unique<system>(get_queue());
    (void)settings.GetIntValue("LoginKeepAlive", &expires_, kDefaultExpires);
    st_protocol::subscribe_params params;
    params.package = kPackage;
    params.expires = expires_;
    // Answers may arrive through this pointer before the constructor ends; the callback uses only
    // the event queue, which the already built base class provides.
    if (!sys->attach_protocol(info.protocol, this, params)) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                      true)("Could not create Subscribe Internal Handle");
    }
    run(std::move(sys), info.priority);
}

void service::stop() {
    stop_machine(fsm::event::stop());
}

}  // namespace st_acctinfo

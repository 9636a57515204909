/*
 * Builds a registration service around its system, attaches that system to the protocol and then
 * starts the machine, which a stop event later winds down.
 */
#include "sdk/st_reg/service.h"

#include <memory>

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"

namespace st_reg {

service::service(const tag_st_reg_create_info& info, settings s)
    : attached_service(info.thread_priority), info_(info) {
    check_version(info.version_major, major_version, __FILE__, __LINE__, module_name, log_context);
    auto sys = std::make_unique<system>(get_queue(), info.callstat_handle, s);
    if (!sys->set_protocol_handle(info.protocol_handle)) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                      true)("Could not Set Protocol Handle");
    }
    // Attaching must come before run, because run takes ownership of sys.
    sys->attach_protocol(info.protocol_handle, this);
    run(std::move(sys), info.thread_priority);
}

void service::stop() {
    stop_machine(fsm::event::stop(), zcl::smx::priority::front);
}

}  // namespace st_reg

#include "sdk/st_reg/service.h"

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"

namespace st_reg {

namespace {
constexpr int kStopPollMs = 100;
}

service::service(const tag_st_reg_create_info& info, settings s)
    : zcl::sf::service(info.thread_priority), info_(info), machine_(get_queue()) {
    check_version(info.version_major, major_version, __FILE__, __LINE__, module_name, log_context);
    system_ = std::make_unique<system>(get_queue(), info.callstat_handle, s);
    if (!system_->set_protocol_handle(info.protocol_handle)) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                      true)("Could not Set Protocol Handle");
    }
    system_->attach_protocol(info.protocol_handle, this);
    machine_.set_system(system_.get());
    try {
        machine_.start(info.thread_priority);
    } catch (...) {
        system_->detach_protocol();
        throw;
    }
}

service::~service() {
    if (!detached_) {
        system_->detach_protocol();
    }
    get_queue().exit();
}

bool service::pump_messages() {
    return machine_.transit();
}

void service::stop() {
    const std::shared_ptr<zcl::sf::complete_event> final_state = system_->final_event();
    get_queue().post(fsm::event::stop(), zcl::smx::priority::front);
    // A machine that ended (an entry action threw), or never ran, does not
    // signal its final state: it is not waited for.
    while (!final_state->wait(nullptr, kStopPollMs)) {
        if (!machine_.started() || machine_.finished()) {
            zlog_error(module_name, log_context, "%s", "stop: the machine does not run");
            break;
        }
    }
}

void service::release() {
    system_->detach_protocol();
    detached_ = true;
    end_machine_then([this] { delete this; });
}

}  // namespace st_reg

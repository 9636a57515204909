#include "sdk/st_acctinfo/service.h"

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/sys/settings.h"

namespace st_acctinfo {

namespace {

constexpr const char* kPackage = "billing";
constexpr int kDefaultExpires = 3600;

}  // namespace

service::service(const tag_st_acctinfo_create_info& info)
    : zcl::sf::service(info.priority), info_(info), machine_(get_queue()) {
    zcl::sys::settings settings("CallService");
    check_version(info.required_major, major_version, __FILE__, __LINE__, module_name, log_context);
    system_ = std::make_unique<system>(get_queue());
    (void)settings.GetIntValue("LoginKeepAlive", &expires_, kDefaultExpires);
    st_protocol::subscribe_params params;
    params.package = kPackage;
    params.expires = expires_;
    if (!system_->attach_protocol(info.protocol, this, params)) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module_name, log_context,
                                      true)("Could not create Subscribe Internal Handle");
    }
    machine_.set_system(system_.get());
    try {
        machine_.start(info.priority);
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
    get_queue().post(fsm::event::stop());
    final_state->wait(nullptr, -1);
}

void service::release() {
    system_->detach_protocol();
    detached_ = true;
    end_machine_then([this] { delete this; });
}

}  // namespace st_acctinfo

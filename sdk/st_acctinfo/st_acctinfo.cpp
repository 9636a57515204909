// The st_acctinfo_ function interface, on the runtime's request helpers
// (sdk/zcl/sf/request.h). No exception leaves these functions.

#include "sdk/include/st_acctinfo/st_acctinfo.h"

#include "sdk/st_acctinfo/service.h"
#include "sdk/zcl/sf/request.h"

namespace {

using st_acctinfo::log_context;
using st_acctinfo::module_name;
using st_acctinfo::service;

}  // namespace

extern "C" {

// A null pointer is accepted: nothing is written and the result is still 1.
int st_acctinfo_get_version(tag_st_acctinfo_version* version) {
    if (version != nullptr) {
        version->major = st_acctinfo::major_version;
        version->minor = st_acctinfo::minor_version;
    }
    return 1;
}

// The service is built inside the lambda, so what its constructor throws, such as an unsupported
// version, is raised within create_service and not in this C function. A null record yields a null
// service instead of being dereferenced.
tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info) {
    return zcl::sf::create_service(
        module_name, log_context, st_acctinfo::major_version, st_acctinfo::minor_version, __func__,
        [&]() -> zcl::sf::service* { return info == nullptr ? nullptr : new service(*info); });
}

// Only posts the event; success or failure of the subscription reaches the client later through
// its callbacks. Only state_idle has a transition for start, so a repeated call does not subscribe
// twice.
void st_acctinfo_start(tag_service_handle* handle) {
    (void)zcl::sf::guarded(module_name, __func__, false, [&] {
        return zcl::sf::post_request<service>(handle, module_name, log_context,
                                              [] { return st_acctinfo::fsm::event::start(); });
    });
}

// Unlike start, this waits until the machine has signalled its final state.
void st_acctinfo_stop(tag_service_handle* handle) {
    (void)zcl::sf::stop_service<service>(handle, module_name, __func__);
}

// The subscription handle lasts until this call; stop ends the subscription but does not destroy
// it.
int st_acctinfo_release(tag_service_handle* handle) {
    return zcl::sf::release_service<service>(handle, module_name, log_context, __func__) ? 1 : 0;
}

tag_service_callback_handle* st_acctinfo_register_callback(tag_service_handle* handle,
                                                           tag_service_callback callback,
                                                           void* context) {
    return zcl::sf::register_callback<service>(handle, callback, context, module_name, log_context,
                                               __func__);
}

int st_acctinfo_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback) {
    return zcl::sf::unregister_callback<service>(handle, callback, module_name, log_context,
                                                 __func__)
               ? 1
               : 0;
}

}  // extern "C"

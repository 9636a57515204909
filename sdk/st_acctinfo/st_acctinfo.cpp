// The st_acctinfo_ function interface. No exception leaves these functions.

#include "sdk/include/st_acctinfo/st_acctinfo.h"

#include <exception>

#include "sdk/st_acctinfo/service.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using st_acctinfo::log_context;
using st_acctinfo::module_name;
using st_acctinfo::service;

}  // namespace

extern "C" {

int st_acctinfo_get_version(tag_st_acctinfo_version* version) {
    if (version != nullptr) {
        version->major = st_acctinfo::major_version;
        version->minor = st_acctinfo::minor_version;
    }
    return 1;
}

tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info) {
    zlog_status(module_name, log_context, "creating service v%d.%d", st_acctinfo::major_version,
                st_acctinfo::minor_version);
    try {
        if (info == nullptr) {
            zlog_error(module_name, log_context, "%s", "service create failed");
            return nullptr;
        }
        tag_service_handle* handle = zcl::sf::service::publish(new service(*info));
        zlog_status(module_name, log_context, "%s", "service created");
        return handle;
    } catch (const std::exception&) {
        zlog_status(module_name, log_context, "%s", "service create failed");
        return nullptr;
    }
}

void st_acctinfo_start(tag_service_handle* handle) {
    try {
        service::use_as<service>(
            handle, [](service& s) { s.get_queue().post(st_acctinfo::fsm::event::start()); });
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "start failed: %s", e.what());
    }
}

void st_acctinfo_stop(tag_service_handle* handle) {
    try {
        // The wait runs outside the registry's lock; the caller does not
        // release the service meanwhile.
        service* found = nullptr;
        service::use_as<service>(handle, [&](service& s) { found = &s; });
        if (found != nullptr) {
            found->stop();
        }
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "stop failed: %s", e.what());
    }
}

int st_acctinfo_release(tag_service_handle* handle) {
    zlog_status(module_name, log_context, "%s", "releasing service");
    try {
        if (handle != nullptr) {
            if (service* s = zcl::sf::service::retire_as<service>(handle)) {
                s->release();
            }
        }
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "release failed: %s", e.what());
    }
    zlog_status(module_name, log_context, "%s", "service released");
    return 1;
}

tag_service_callback_handle* st_acctinfo_register_callback(tag_service_handle* handle,
                                                           tag_service_callback callback,
                                                           void* context) {
    try {
        return zcl::sf::register_client_callback(handle, callback, context, module_name,
                                                 log_context);
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "register failed: %s", e.what());
        return nullptr;
    }
}

int st_acctinfo_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback) {
    try {
        return zcl::sf::unregister_client_callback(handle, callback, module_name, log_context) ? 1
                                                                                               : 0;
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "unregister failed: %s", e.what());
        return 0;
    }
}

}  // extern "C"

// The st_reg_ function interface. No exception leaves these functions.

#include "sdk/include/st_reg/st_reg.h"

#include <exception>
#include <memory>

#include "sdk/st_reg/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"

namespace {

using st_reg::log_context;
using st_reg::module_name;
using st_reg::service;

constexpr const char* kRefused = "***error**** handle or record refused";

std::string text_of(const tag_pod_string& s) {
    return (s.length == 0 || s.data == nullptr) ? std::string() : zcl::pod::copy(s);
}

// Posts `e` to the handle's service; 0 (logged) for a refused handle.
template <class E>
int post(tag_service_handle* handle, const E& e, const char* function) {
    try {
        if (handle != nullptr &&
            service::use_as<service>(handle, [&](service& s) { s.get_queue().post(e); })) {
            return 1;
        }
    } catch (const std::exception& ex) {
        zlog_error(module_name, log_context, "%s failed: %s", function, ex.what());
        return 0;
    }
    zlog_error(module_name, log_context, "%s: %s", function, kRefused);
    return 0;
}

int refuse(const char* function) {
    zlog_error(module_name, log_context, "%s: %s", function, kRefused);
    return 0;
}

}  // namespace

extern "C" {

int st_reg_get_version(tag_st_reg_version* version) {
    if (version == nullptr) {
        return refuse(__func__);
    }
    version->version_major = st_reg::major_version;
    version->version_minor = st_reg::minor_version;
    return 1;
}

tag_service_handle* st_reg_create(const tag_st_reg_create_info* info) {
    zlog_status(module_name, log_context, "creating service v%d.%d", st_reg::major_version,
                st_reg::minor_version);
    try {
        if (info == nullptr) {
            zlog_status(module_name, log_context, "%s", "service create failed");
            return nullptr;
        }
        auto created = std::make_unique<service>(*info);
        service* s = created.get();
        tag_service_handle* handle = zcl::sf::service::publish(created.release());
        s->get_system().set_public_handle(handle);
        zlog_status(module_name, log_context, "%s", "service created");
        return handle;
    } catch (const std::exception&) {
        zlog_status(module_name, log_context, "%s", "service create failed");
        return nullptr;
    }
}

int st_reg_start(tag_service_handle* handle) {
    return post(handle, st_reg::fsm::event::start(), __func__);
}

int st_reg_login(tag_service_handle* handle, const tag_st_reg_login_info* info) {
    if (info == nullptr) {
        return refuse(__func__);
    }
    st_reg::fsm::event::ev_login e;
    e.user_name = text_of(info->user_name);
    e.second_user_name = text_of(info->second_user_name);
    e.password = text_of(info->password);
    e.custom_params = rmp::custom_params(info->custom_data);
    return post(handle, e, __func__);
}

int st_reg_challenge_response(tag_service_handle* handle, const tag_zelvo_custom_data* answer) {
    if (answer == nullptr) {
        return refuse(__func__);
    }
    return post(handle, st_reg::fsm::event::ev_auth_response(rmp::custom_params(*answer)),
                __func__);
}

int st_reg_logout(tag_service_handle* handle) {
    return post(handle, st_reg::fsm::event::ev_logout(), __func__);
}

int st_reg_stop(tag_service_handle* handle) {
    try {
        // The wait runs outside the registry's lock; the caller does not
        // release the service meanwhile.
        service* found = nullptr;
        if (handle != nullptr) {
            service::use_as<service>(handle, [&](service& s) { found = &s; });
        }
        if (found == nullptr) {
            return refuse(__func__);
        }
        found->stop();
        return 1;
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "stop failed: %s", e.what());
        return 0;
    }
}

int st_reg_release(tag_service_handle* handle) {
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

tag_service_callback_handle* st_reg_register_callback(tag_service_handle* handle,
                                                      tag_service_callback callback,
                                                      void* context) {
    try {
        if (callback == nullptr) {
            (void)refuse(__func__);
            return nullptr;
        }
        return zcl::sf::register_client_callback(handle, callback, context, module_name,
                                                 log_context);
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "register failed: %s", e.what());
        return nullptr;
    }
}

int st_reg_unregister_callback(tag_service_handle* handle, tag_service_callback_handle* callback) {
    try {
        if (callback == nullptr) {
            return refuse(__func__);
        }
        return zcl::sf::unregister_client_callback(handle, callback, module_name, log_context) ? 1
                                                                                               : 0;
    } catch (const std::exception& e) {
        zlog_error(module_name, log_context, "unregister failed: %s", e.what());
        return 0;
    }
}

}  // extern "C"

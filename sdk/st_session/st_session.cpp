// The st_session_ function interface. No exception leaves these functions.

#include "sdk/include/st_session/st_session.h"

#include "sdk/st_session/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/request.h"

namespace {

using st_session::log_context;
using st_session::module_name;
using st_session::service;
namespace ev = st_session::fsm::event;

constexpr const char* kRefused = "***error**** handle or record refused";

bool refuse(const char* function) {
    zlog_error(module_name, function, "%s", kRefused);
    return false;
}

// Posts what `make` builds to the handle's session; false (logged) for a
// refused handle.
template <class Make>
bool post(tag_service_handle* h, const char* function, Make make) {
    const bool posted = zcl::sf::guarded(module_name, function, false, [&] {
        return zcl::sf::post_request<service>(h, module_name, log_context, make);
    });
    return posted || refuse(function);
}

// The same for a function of one direction: a session of the other one is
// refused with "***<name> Invalid SessionDir".
template <class Make>
bool post_directed(tag_service_handle* h, int dir, const char* name, const char* function,
                   Make make) {
    int found = -1;
    (void)service::use_as<service>(h, [&](service& s) { found = s.info().session_dir; });
    if (found == -1) {
        return refuse(function);
    }
    if (found != dir) {
        zlog_error(module_name, function, "***%s Invalid SessionDir", name);
        return false;
    }
    return post(h, function, make);
}

}  // namespace

extern "C" {

bool st_session_get_version(tag_st_session_version* version) {
    if (version == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    version->version_major = st_session::major_version;
    version->version_minor = st_session::minor_version;
    return true;
}

tag_service_handle* st_session_create(const tag_st_session_create_info* info) {
    return zcl::sf::create_service(module_name, log_context, st_session::major_version,
                                   st_session::minor_version, __PRETTY_FUNCTION__,
                                   [&]() -> service* {
                                       if (info == nullptr) {
                                           return nullptr;
                                       }
                                       return new service(*info);
                                   });
}

bool st_session_release(tag_service_handle* handle) {
    return zcl::sf::release_service<service>(handle, module_name, log_context, __PRETTY_FUNCTION__);
}

bool st_session_start(tag_service_handle* handle) {
    int dir = -1;
    (void)service::use_as<service>(handle, [&](service& s) { dir = s.info().session_dir; });
    if (!post(handle, __PRETTY_FUNCTION__, [] { return ev::start(); })) {
        return false;
    }
    return dir != st_session_dir_incoming ||
           post(handle, __PRETTY_FUNCTION__, [] { return ev::ev_in_setup(); });
}

bool st_session_stop(tag_service_handle* handle) {
    return zcl::sf::stop_service<service>(handle, module_name, __PRETTY_FUNCTION__) ||
           refuse(__PRETTY_FUNCTION__);
}

tag_service_callback_handle* st_session_register_callback(tag_service_handle* handle,
                                                          tag_service_callback callback,
                                                          void* context) {
    return zcl::sf::register_callback<service>(handle, callback, context, module_name, log_context,
                                               __PRETTY_FUNCTION__);
}

bool st_session_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback) {
    if (callback == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return zcl::sf::unregister_callback<service>(handle, callback, module_name, log_context,
                                                 __PRETTY_FUNCTION__);
}

bool st_session_make_outgoing(tag_service_handle* handle, const st_session_media_params* params) {
    if (params == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post_directed(handle, st_session_dir_outgoing, "st_session_make_outgoing",
                         __PRETTY_FUNCTION__, [&] { return ev::ev_out_setup(*params); });
}

bool st_session_ring_incoming(tag_service_handle* handle, const st_session_media_params* params) {
    if (params == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post_directed(handle, st_session_dir_incoming, "st_session_ring_incoming",
                         __PRETTY_FUNCTION__, [&] { return ev::ev_in_ringing(*params, false); });
}

bool st_session_accept_incoming(tag_service_handle* handle, const st_session_media_params* params) {
    if (params == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post_directed(handle, st_session_dir_incoming, "st_session_accept_incoming",
                         __PRETTY_FUNCTION__, [&] { return ev::ev_in_accept(*params); });
}

bool st_session_reject_incoming(tag_service_handle* handle, st_session_reject_cause cause) {
    return post_directed(handle, st_session_dir_incoming, "st_session_reject_incoming",
                         __PRETTY_FUNCTION__, [&] { return ev::ev_in_reject(cause); });
}

bool st_session_terminate(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, [] { return ev::ev_local_release(); });
}

bool st_session_update_media(tag_service_handle* handle, const st_session_media_params* params) {
    if (params == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_local_update(*params); });
}

bool st_session_accept_update(tag_service_handle* handle, const st_session_media_params* params) {
    if (params == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_accept_remote_update(*params); });
}

bool st_session_reject_update(tag_service_handle* handle, st_session_reject_cause cause) {
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_reject_remote_update(cause); });
}

bool st_session_send_custom_msg(tag_service_handle* handle, const tag_zelvo_custom_data* custom,
                                void* context) {
    if (custom == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__,
                [&] { return ev::ev_local_custom_msg(*custom, context); });
}

bool st_session_get_allocation_info(tag_service_handle* handle,
                                    const tag_zelvo_custom_data* custom) {
    if (custom == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_allocate(*custom); });
}

}  // extern "C"

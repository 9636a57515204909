// The st_reg_ function interface, on the runtime's request helpers
// (sdk/zcl/sf/request.h). No exception leaves these functions.

#include "sdk/include/st_reg/st_reg.h"

#include "sdk/st_reg/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/request.h"
#include "sdk/zcl/strings.h"

namespace {

using st_reg::log_context;
using st_reg::module_name;
using st_reg::service;

constexpr const char* kRefused = "***error**** handle or record refused";

// An empty or null string record gives an empty string, so pod::copy is only given real data.
std::string text_of(const tag_pod_string& s) {
    return (s.length == 0 || s.data == nullptr) ? std::string() : zcl::pod::copy(s);
}

// Returning 0 lets an entry point log and fail in one return statement.
int refuse(const char* function) {
    zlog_error(module_name, log_context, "%s: %s", function, kRefused);
    return 0;
}

// Posts what `make` builds to the handle's service; 0 (logged) for a
// refused handle.
template <class Make>
int post(tag_service_handle* handle, Make make, const char* function) {
    // A post that does not go through comes back as false and ends in refuse, so the caller sees
    // just 1 or 0.
    const bool posted = zcl::sf::guarded(module_name, function, false, [&] {
        return zcl::sf::post_request<service>(handle, module_name, log_context, make);
    });
    return posted ? 1 : refuse(function);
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

// A null info makes the factory return null instead of a service. The service constructor may
// throw, for one when the protocol handle is null, and that happens inside create_service.
tag_service_handle* st_reg_create(const tag_st_reg_create_info* info) {
    tag_service_handle* handle = zcl::sf::create_service(
        module_name, log_context, st_reg::major_version, st_reg::minor_version, __func__,
        [&]() -> zcl::sf::service* { return info == nullptr ? nullptr : new service(*info); });
    // Code 7 names the service by this handle; nothing is posted before
    // the caller has it.
    service::use_as<service>(handle, [&](service& s) { s.get_system().set_public_handle(handle); });
    return handle;
}

int st_reg_start(tag_service_handle* handle) {
    return post(
        handle, [] { return st_reg::fsm::event::start(); }, __func__);
}

// The event is filled from the caller's record before anything is posted, so the strings it
// carries are copies of their own. A null info is refused before the first field is read.
int st_reg_login(tag_service_handle* handle, const tag_st_reg_login_info* info) {
    if (info == nullptr) {
        return refuse(__func__);
    }
    st_reg::fsm::event::ev_login e;
    e.user_name = text_of(info->user_name);
    e.second_user_name = text_of(info->second_user_name);
    e.password = text_of(info->password);
    e.custom_params = rmp::custom_params(info->custom_data);
    return post(
        handle, [&] { return e; }, __func__);
}

int st_reg_challenge_response(tag_service_handle* handle, const tag_zelvo_custom_data* answer) {
    // A null answer is refused here because the conversion below dereferences it.
    if (answer == nullptr) {
        return refuse(__func__);
    }
    const rmp::custom_params params(*answer);
    return post(
        handle, [&] { return st_reg::fsm::event::ev_auth_response(params); }, __func__);
}

int st_reg_logout(tag_service_handle* handle) {
    return post(
        handle, [] { return st_reg::fsm::event::ev_logout(); }, __func__);
}

// Stop goes through stop_service and not through post, because service::stop waits for the machine
// instead of just queueing an event.
int st_reg_stop(tag_service_handle* handle) {
    return zcl::sf::stop_service<service>(handle, module_name, __func__) ? 1 : refuse(__func__);
}

// A failed release returns 0 without the extra line from refuse; the log context goes to
// release_service itself.
int st_reg_release(tag_service_handle* handle) {
    return zcl::sf::release_service<service>(handle, module_name, log_context, __func__) ? 1 : 0;
}

tag_service_callback_handle* st_reg_register_callback(tag_service_handle* handle,
                                                      tag_service_callback callback,
                                                      void* context) {
    // Failure is a null pointer here and not 0, so refuse is called for its log line alone.
    if (callback == nullptr) {
        (void)refuse(__func__);
        return nullptr;
    }
    return zcl::sf::register_callback<service>(handle, callback, context, module_name, log_context,
                                               __func__);
}

// The callback argument is the handle that st_reg_register_callback returned, not the function
// pointer.
int st_reg_unregister_callback(tag_service_handle* handle, tag_service_callback_handle* callback) {
    if (callback == nullptr) {
        return refuse(__func__);
    }
    return zcl::sf::unregister_callback<service>(handle, callback, module_name, log_context,
                                                 __func__)
               ? 1
               : 0;
}

}  // extern "C"

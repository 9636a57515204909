// The st_session_ function interface, on the runtime's flat-interface
// helpers (sdk/zcl/sf/flat_interface.h). No exception leaves these
// functions.

#include "sdk/include/st_session/st_session.h"

#include "sdk/st_session/service.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/flat_interface.h"

namespace {

using st_session::module_name;
using st_session::service;
namespace ev = st_session::fsm::event;
using api = zcl::sf::flat_interface<service, ev::names>;

constexpr const char* kRefused = "***error**** handle or record refused";

// The result is false in every case, so callers can log and fail in one expression, as in
// "request(...) || refuse(...)".
bool refuse(const char* function) {
    zlog_error(module_name, function, "%s", kRefused);
    return false;
}

// Posts what `make` builds to the handle's session; false (logged) for a
// refused handle.
template <class Make>
bool post(tag_service_handle* h, const char* function, Make make) {
    // The refusal is logged only when the request returns false. True means the event was handed
    // over, not that the session has acted on it; the outcome reaches the owner later through its
    // callback.
    return api::request(h, function, std::move(make)) || refuse(function);
}

// The direction of the handle's session; -1 for a refused handle.
int direction_of(tag_service_handle* h) {
    // The preset -1 survives when the handle is refused, because the lambda that overwrites it is
    // then not run. The direction is set in the service's constructor and exposed only as const,
    // so it can be read here without going through the session's queue.
    int dir = -1;
    (void)service::use_as<service>(h, [&](service& s) { dir = s.info().session_dir; });
    return dir;
}

// The same for a function of one direction: a session of the other one is
// refused with "***<name> Invalid SessionDir".
template <class Make>
bool post_directed(tag_service_handle* h, int dir, const char* name, const char* function,
                   Make make) {
    // Checking first and posting afterwards is sound because a session's direction does not
    // change. A handle that stops being valid between the two steps is refused by post itself.
    const int found = direction_of(h);
    if (found == -1) {
        return refuse(function);
    }
    if (found != dir) {
        zlog_error(module_name, function, "***%s Invalid SessionDir", name);
        return false;
    }
    return post(h, function, std::move(make));
}

}  // namespace

extern "C" {

// Needs no handle, so a caller can compare versions before it fills in a creation record.
bool st_session_get_version(tag_st_session_version* version) {
    if (version == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    version->version_major = service::major_version;
    version->version_minor = service::minor_version;
    return true;
}

tag_service_handle* st_session_create(const tag_st_session_create_info* info) {
    return api::create(__PRETTY_FUNCTION__, [&]() -> service* {
        // A null record makes the factory return null before any service is built. Otherwise the
        // constructor does all the work, and what it throws has to be caught inside api::create,
        // since this is a C interface.
        return info == nullptr ? nullptr : new service(*info);
    });
}

bool st_session_release(tag_service_handle* handle) {
    return api::release(handle, __PRETTY_FUNCTION__);
}

bool st_session_start(tag_service_handle* handle) {
    // Read before anything is posted. A refused handle gives -1 here, and the post below then
    // fails and logs the refusal.
    const int dir = direction_of(handle);
    if (!post(handle, __PRETTY_FUNCTION__, [] { return ev::start(); })) {
        return false;
    }
    // An outgoing session is done after start and waits for st_session_make_outgoing. An incoming
    // one already has its INVITE, so the setup event follows at once, queued behind start so that
    // the machine has been started when it arrives.
    return dir != st_session_dir_incoming ||
           post(handle, __PRETTY_FUNCTION__, [] { return ev::ev_in_setup(); });
}

bool st_session_stop(tag_service_handle* handle) {
    return api::stop(handle, __PRETTY_FUNCTION__) || refuse(__PRETTY_FUNCTION__);
}

tag_service_callback_handle* st_session_register_callback(tag_service_handle* handle,
                                                          tag_service_callback callback,
                                                          void* context) {
    // Not waited: the session's thread may not even run yet, and whatever
    // the owner asks next is queued behind the registration.
    return api::register_callback_ahead(handle, callback, context, __PRETTY_FUNCTION__);
}

bool st_session_unregister_callback(tag_service_handle* handle,
                                    tag_service_callback_handle* callback) {
    if (callback == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    // In the queue's order, so that it cannot overtake a registration the
    // machine has not entered yet; waited for.
    return api::unregister_callback_in_order(handle, callback, __PRETTY_FUNCTION__);
}

bool st_session_make_outgoing(tag_service_handle* handle, const st_session_media_params* params) {
    // Checked here because the lambda below dereferences the pointer. The lambda captures by
    // reference, so the event must be built before this function returns; the caller's record is
    // not needed by the lambda after that.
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

// Only an incoming call can be rejected this way; on an outgoing one the request is refused and
// logged. A call of either direction is ended with st_session_terminate.
bool st_session_reject_incoming(tag_service_handle* handle, st_session_reject_cause cause) {
    return post_directed(handle, st_session_dir_incoming, "st_session_reject_incoming",
                         __PRETTY_FUNCTION__, [&] { return ev::ev_in_reject(cause); });
}

// Uses post rather than post_directed because either side of a call may end it. The same holds for
// the refresh, the media updates and the custom messages below.
bool st_session_terminate(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, [] { return ev::ev_local_release(); });
}

bool st_session_refresh(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, [] { return ev::ev_local_refresh(); });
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

// The cause is passed on unchanged. The SIP status is chosen on the session's side by
// reject_status, so a value that is not a known cause is not refused here.
bool st_session_reject_update(tag_service_handle* handle, st_session_reject_cause cause) {
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_reject_remote_update(cause); });
}

// The context is carried along as a bare pointer and not read here, so null is accepted. It comes
// back with the report of a failed send, which lets the owner tell which message failed.
bool st_session_send_custom_msg(tag_service_handle* handle, const tag_zelvo_custom_data* custom,
                                void* context) {
    if (custom == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__,
                [&] { return ev::ev_local_custom_msg(*custom, context); });
}

// In spite of its name it returns no information: true means that the request was queued. A
// request that cannot be sent is reported to the owner through the callback.
bool st_session_get_allocation_info(tag_service_handle* handle,
                                    const tag_zelvo_custom_data* custom) {
    if (custom == nullptr) {
        return refuse(__PRETTY_FUNCTION__);
    }
    return post(handle, __PRETTY_FUNCTION__, [&] { return ev::ev_allocate(*custom); });
}

}  // extern "C"

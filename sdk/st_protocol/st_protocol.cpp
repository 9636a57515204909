// The st_protocol_ function interface. No exception leaves these functions.

#include "sdk/include/st_protocol/st_protocol.h"

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"

namespace {

using st_protocol::service;
using Call = std::function<void()>;

using st_protocol::kCastFailed;

const char* module() {
    return st_protocol::get_service_name();
}

// The common posting sequence: refuse a null or unknown handle (and, with
// `records_ok` false, a null record), then run `post` (which posts to the
// queue's back) on the handle's service under the registry's lock. The
// service posted to, or null (logged).
template <class Post>
service* post_with(tag_service_handle* handle, const char* signature, bool records_ok, Post post) {
    // The record check has to come before `post` runs: the makers passed in by the public
    // functions dereference the record at once, for example login_info(*login), so a null one must
    // not get that far. A null handle and a null record give the same log line, under the
    // `signature` of the public function rather than of this helper.
    if (handle == nullptr || !records_ok) {
        zlog_error(module(), signature, "%s", kCastFailed);
        return nullptr;
    }
    // Set only from inside the lambda, after `post` has returned. If use_as does not run the
    // lambda, this stays null and the check below reports the handle as refused.
    service* posted_to = nullptr;
    try {
        service::use_as<service>(handle, [&](service& s) {
            post(s);
            posted_to = &s;
        });
    } catch (const std::exception& e) {
        zlog_error(module(), signature, "post failed: %s", e.what());
        return nullptr;
    }
    if (posted_to == nullptr) {
        zlog_error(module(), signature, "%s", kCastFailed);
    }
    return posted_to;
}

// Posts the call that `make` builds for the handle's service.
template <class Make>
bool post(tag_service_handle* handle, const char* signature, bool records_ok, Make make) {
    // The result of post_call is dropped, so true means that the service was found and nothing
    // threw while the call was built and handed over. It does not say that the operation ran or
    // succeeded.
    return post_with(handle, signature, records_ok,
                     [&](service& s) { (void)s.post_call(make(s)); }) != nullptr;
}

// The same, then waits for the call to have run (or been dropped, or
// released by the stop), at most service::request_limit_ms.
template <class Make>
bool post_and_wait(tag_service_handle* handle, const char* signature, bool records_ok, Make make) {
    std::optional<zcl::sf::waiting_calls::ticket> wait;
    service* s = post_with(handle, signature, records_ok,
                           [&](service& s) { wait.emplace(s.post_waited_call(make(s))); });
    // The wait starts after post_with has returned, so the registry's lock is not held while it
    // lasts. The && also protects the dereference: the ticket is filled before post_with can
    // return a service, but with a null `s` the optional may be empty.
    return s != nullptr && s->wait_for(std::move(*wait), signature);
}

// The service of a handle for the lifecycle functions (null, logged, when refused).
service* service_of(tag_service_handle* handle, const char* signature) {
    // Unlike post_with, this hands the service out of use_as, and the caller works on it after the
    // lookup has ended. A null handle skips the lookup and an unknown one leaves `found` null, so
    // both reach the same log line.
    service* found = nullptr;
    if (handle != nullptr) {
        service::use_as<service>(handle, [&](service& s) { found = &s; });
    }
    if (found == nullptr) {
        zlog_error(module(), signature, "%s", kCastFailed);
    }
    return found;
}

// Custom parameters are optional: null becomes a default-constructed object instead of a refusal,
// which is why callers leave `custom` out of `records_ok`. The queued call holds this object in
// place of the caller's pointer.
rmp::custom_params custom_of(const st_custom_params* custom) {
    return custom != nullptr ? rmp::custom_params(*custom) : rmp::custom_params();
}

}  // namespace

extern "C" {

// Needs no service, so it may be called before st_protocol_create. A null `version` is tolerated,
// and the answer is true either way.
bool st_protocol_get_version(tag_st_protocol_version* version) {
    if (version != nullptr) {
        version->major = service::major_version;
        version->minor = service::minor_version;
    }
    return true;
}

// Null is the one sign of failure, whether `info` was null, the constructor threw or publishing
// threw. A handle returned from here stays with the caller until it is passed to
// st_protocol_release, which deletes the service.
tag_service_handle* st_protocol_create(const tag_st_protocol_create_info* info) {
    zlog_status(module(), __PRETTY_FUNCTION__, "creating service v%d.%d", service::major_version,
                service::minor_version);
    try {
        if (info == nullptr) {
            zlog_status(module(), __PRETTY_FUNCTION__, "%s", "service create failed");
            return nullptr;
        }
        // The unique_ptr owns the service until publish has succeeded. If publish throws, the
        // service is deleted during unwinding and no handle gets out; releasing it before publish
        // would leak it in that case.
        auto created = std::make_unique<service>(*info);
        tag_service_handle* handle = zcl::sf::service::publish(created.get());
        created.release();
        zlog_status(module(), __PRETTY_FUNCTION__, "%s", "service created");
        return handle;
    } catch (...) {
        zlog_status(module(), __PRETTY_FUNCTION__, "%s", "service create failed");
        return nullptr;
    }
}

void st_protocol_start(tag_service_handle* handle) {
    try {
        if (service* s = service_of(handle, __PRETTY_FUNCTION__)) {
            s->start(handle);
        }
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "start failed: %s", e.what());
    }
}

void st_protocol_stop(tag_service_handle* handle) {
    try {
        if (service* s = service_of(handle, __PRETTY_FUNCTION__)) {
            s->stop();
        }
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "stop failed: %s", e.what());
    }
}

// Returns true for every outcome, including a null handle and a caught exception, so the result
// cannot tell the caller whether a service was deleted.
bool st_protocol_release(tag_service_handle* handle) {
    zlog_status(module(), __PRETTY_FUNCTION__, "%s", "releasing service");
    try {
        if (handle != nullptr) {
            delete zcl::sf::service::retire_as<service>(handle);
        }
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "release failed: %s", e.what());
    }
    zlog_status(module(), __PRETTY_FUNCTION__, "%s", "service released");
    return true;
}

// Runs directly on the calling thread instead of being posted, so the caller's buffer is not
// referred to by a queued call. A refused handle leaves the buffer as the caller had it.
void st_protocol_retrieve_server_domains(tag_service_handle* handle, char* buffer, int size) {
    if (service* s = service_of(handle, __PRETTY_FUNCTION__)) {
        s->get_system().get_server_domain(buffer, size);
    }
}

bool st_protocol_register_notification_callback(tag_service_handle* handle,
                                                tag_service_callback callback, void* context) {
    service* s = service_of(handle, __PRETTY_FUNCTION__);
    return s != nullptr && s->get_system().set_notification_callback(callback, context);
}

bool st_protocol_unregister_notification_callback(tag_service_handle* handle,
                                                  tag_service_callback callback, void* context) {
    try {
        service* s = service_of(handle, __PRETTY_FUNCTION__);
        if (s == nullptr) {
            return false;
        }
        // Cleared on the service's thread, which is where the callback
        // runs; a service whose queue takes no calls runs none.
        auto cleared = std::make_shared<bool>(false);
        // The lambda holds its own reference to `cleared`, so it would have somewhere valid to
        // write even if it ran after this function had left.
        if (!s->call_and_wait([s, callback, context, cleared] {
                *cleared = s->get_system().clear_notification_callback(callback, context);
            })) {
            *cleared = s->get_system().clear_notification_callback(callback, context);
        }
        return *cleared;
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "unregister failed: %s", e.what());
        return false;
    }
}

tag_service_callback_handle* st_protocol_register_callback(tag_service_handle* handle,
                                                           tag_service_callback callback,
                                                           void* context) {
    try {
        service* s = service_of(handle, __PRETTY_FUNCTION__);
        return s != nullptr ? s->register_client(callback, context) : nullptr;
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "register failed: %s", e.what());
        return nullptr;
    }
}

bool st_protocol_register_callback_queued(tag_service_handle* handle, tag_service_callback callback,
                                          void* context, tag_service_callback_handle** slot) {
    // The slot is the way the client handle gets back to the caller, so a null one is refused
    // before anything else. It is cleared ahead of the lookup, so after a refused handle it holds
    // null and not an old value.
    if (slot == nullptr) {
        return false;
    }
    *slot = nullptr;
    try {
        service* s = service_of(handle, __PRETTY_FUNCTION__);
        return s != nullptr && s->queue_client(callback, context, slot);
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "register failed: %s", e.what());
        return false;
    }
}

bool st_protocol_unregister_queued_callback(tag_service_handle* handle,
                                            tag_service_callback_handle** slot) {
    // The argument is the address of the slot, as given at registration, not the handle stored
    // there; st_protocol_unregister_callback is the one that takes the handle itself.
    if (slot == nullptr) {
        return false;
    }
    try {
        service* s = service_of(handle, __PRETTY_FUNCTION__);
        return s != nullptr && s->unregister_queued_client(slot);
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "unregister failed: %s", e.what());
        return false;
    }
}

bool st_protocol_unregister_callback(tag_service_handle* handle,
                                     tag_service_callback_handle* callback) {
    try {
        service* s = service_of(handle, __PRETTY_FUNCTION__);
        return s != nullptr && s->unregister_client(callback);
    } catch (const std::exception& e) {
        zlog_error(module(), __PRETTY_FUNCTION__, "unregister failed: %s", e.what());
        return false;
    }
}

void st_protocol_create_register(tag_service_handle* handle, const st_login_info* login,
                                 const st_custom_params* custom) {
    (void)post(handle, __PRETTY_FUNCTION__, login != nullptr, [&](service& s) -> Call {
        // The pattern of the posted calls below: this maker runs while the caller is still inside
        // the public function, so `*login` is converted now and the pointer itself is not kept.
        // Only the inner lambda goes on the queue. It holds the address of the service's utility,
        // so the service has to outlive its queued calls.
        return [utl = &s.reg_utl(), handle, l = st_protocol::login_info(*login),
                c = custom_of(custom)]() mutable { utl->create(handle, l, c); };
    });
}

bool st_protocol_register(tag_service_handle* handle, const st_login_info* login,
                          const st_custom_params* custom) {
    // What reg returns is discarded inside the queued call, so true to the caller means posted,
    // not registered.
    return post(handle, __PRETTY_FUNCTION__, login != nullptr, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle, l = st_protocol::login_info(*login),
                c = custom_of(custom)]() mutable { (void)utl->reg(handle, l, c); };
    });
}

bool st_protocol_register_auth_response(tag_service_handle* handle,
                                        const st_auth_response* response) {
    return post(handle, __PRETTY_FUNCTION__, response != nullptr, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle, r = st_protocol::auth_response(*response)]() mutable {
            (void)utl->auth_response(handle, r);
        };
    });
}

bool st_protocol_register_refresh(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle] { (void)utl->refresh(handle); };
    });
}

bool st_protocol_register_keepalive(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle] { (void)utl->keepalive(handle); };
    });
}

bool st_protocol_unregister(tag_service_handle* handle) {
    return post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle] { (void)utl->unreg(handle); };
    });
}

// Waits, unlike the other registration calls, so that normally the call has run when this returns.
// The wait is bounded and its result ignored, so after a timeout the call may still run later.
void st_protocol_destroy_register(tag_service_handle* handle) {
    (void)post_and_wait(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.reg_utl(), handle] { utl->destroy(handle); };
    });
}

void* st_protocol_create_subscription(tag_service_handle* handle,
                                      const st_subscribe_params* params) {
    // The call writes its result through this heap slot, which both sides own. A local variable
    // would not do: the wait can end at its time limit while the call is still queued, and the
    // later write would hit a dead stack frame.
    auto slot = std::make_shared<void*>(nullptr);
    (void)post_and_wait(handle, __PRETTY_FUNCTION__, params != nullptr, [&](service& s) -> Call {
        return [utl = &s.sub_utl(), handle, p = st_protocol::subscribe_params(*params), slot] {
            utl->create(handle, p, slot.get());
        };
    });
    // Null if the record or the handle was refused, if create rejected the input (an empty package
    // name, say), or if the call had not run by the time the wait ended.
    return *slot;
}

bool st_protocol_subscribe(tag_service_handle* handle, void* subscription) {
    return post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        // `subscription` is passed on unchecked. The utility looks it up among the subscriptions
        // it owns when the call runs, so an unknown pointer shows up there as a log line and not
        // as false here.
        return [utl = &s.sub_utl(), handle, subscription] {
            (void)utl->subscribe(handle, subscription);
        };
    });
}

bool st_protocol_unsubscribe(tag_service_handle* handle, void* subscription) {
    return post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.sub_utl(), handle, subscription] {
            (void)utl->unsubscribe(handle, subscription);
        };
    });
}

// Posted without waiting. Calls join at the back of the queue, so a subscribe posted earlier by
// the same thread is ahead of this one.
void st_protocol_destroy_subscription(tag_service_handle* handle, void* subscription) {
    (void)post(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.sub_utl(), handle, subscription] { utl->destroy(handle, subscription); };
    });
}

}  // extern "C"

namespace {

using sess = st_protocol_rsip_sess_utl;

// The session rows: posts a call of the dialog utility of the handle's service.
template <class Make>
bool post_session(tag_service_handle* handle, const char* signature, bool records_ok, Make make) {
    return post(handle, signature, records_ok,
                [&](service& s) -> Call { return make(&s.sess_utl()); });
}

// A row whose operation takes the session and its converted parameters.
using params_op = bool (sess::*)(tag_service_handle*, void*, const st_protocol::session_params&);
// The member pointer picks the operation, so one body serves the session calls whose only extra
// input is the parameter record. The maker converts `*params` before this returns and is not
// reached when it is null.
bool post_params(tag_service_handle* handle, const char* signature, void* session,
                 const st_session_params* params, params_op op) {
    return post_session(handle, signature, params != nullptr, [&](sess* utl) {
        return [utl, handle, session, p = st_protocol::session_params(*params), op] {
            (void)(utl->*op)(handle, session, p);
        };
    });
}

// A row whose operation takes the session and one value.
template <class Op, class... Values>
bool post_values(tag_service_handle* handle, const char* signature, void* session, Op op,
                 Values... values) {
    // The pack may be empty or hold several values: destroy passes none, terminate one flag,
    // send_custom_message two. They are taken and captured by value, so the queued call does not
    // refer to the caller's arguments, though a pointer among them is copied only as a pointer.
    return post_session(handle, signature, true, [&](sess* utl) {
        return
            [utl, handle, session, op, values...] { (void)(utl->*op)(handle, session, values...); };
    });
}

}  // namespace

extern "C" {

void* st_protocol_create_session_handle(tag_service_handle* handle) {
    // Shared for the same reason as in st_protocol_create_subscription: the call may outlast the
    // wait, and the slot must still be there when it writes.
    auto slot = std::make_shared<void*>(nullptr);
    (void)post_and_wait(handle, __PRETTY_FUNCTION__, true, [&](service& s) -> Call {
        return [utl = &s.sess_utl(), handle, slot] { utl->create(handle, slot.get()); };
    });
    return *slot;
}

// Not waited for, so the session may still exist when this returns.
void st_protocol_destroy_session_handle(tag_service_handle* handle, void* session) {
    (void)post_values(handle, __PRETTY_FUNCTION__, session, &sess::destroy);
}

void st_protocol_set_callstat_handle(tag_service_handle* handle, void* session,
                                     tag_service_handle* callstat) {
    (void)post_values(handle, __PRETTY_FUNCTION__, session, &sess::set_callstat_handle, callstat);
}

bool st_protocol_get_allocation_info(tag_service_handle* handle, void* session,
                                     const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::send_allocation_invite);
}

bool st_protocol_create_outgoing_session(tag_service_handle* handle, void* session,
                                         const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::send_invite);
}

bool st_protocol_session_auth_response(tag_service_handle* handle, void* session,
                                       const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::send_invite_auth);
}

bool st_protocol_acknowledge_outgoing_session(tag_service_handle* handle, void* session) {
    // The trailing false is fixed here; callers of this function have no way to pass true to
    // ack_invite_response.
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::ack_invite_response, false);
}

bool st_protocol_alert_incoming_session(tag_service_handle* handle, void* session,
                                        const st_session_params* params, bool early) {
    // Written out because alert_invite takes `early` after the record, which does not fit
    // params_op. The null check and the conversion ahead of queueing are the same as in
    // post_params.
    return post_session(handle, __PRETTY_FUNCTION__, params != nullptr, [&](sess* utl) {
        return [utl, handle, session, p = st_protocol::session_params(*params), early] {
            (void)utl->alert_invite(handle, session, p, early);
        };
    });
}

bool st_protocol_accept_incoming_session(tag_service_handle* handle, void* session,
                                         const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::accept_invite);
}

bool st_protocol_reject_incoming_session(tag_service_handle* handle, void* session, short status) {
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::reject_invite,
                       static_cast<int16_t>(status));
}

bool st_protocol_terminate_session(tag_service_handle* handle, void* session, bool flag) {
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::terminate, flag);
}

bool st_protocol_update_session_media(tag_service_handle* handle, void* session,
                                      const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::update_session);
}

bool st_protocol_accept_session_update(tag_service_handle* handle, void* session,
                                       const st_session_params* params) {
    return post_params(handle, __PRETTY_FUNCTION__, session, params, &sess::accept_session_update);
}

bool st_protocol_reject_session_update(tag_service_handle* handle, void* session, short status) {
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::reject_session_update,
                       static_cast<int16_t>(status));
}

bool st_protocol_acknowledge_session_update(tag_service_handle* handle, void* session) {
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::ack_session_update);
}

bool st_protocol_send_session_timer(tag_service_handle* handle, void* session) {
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::refresh_session);
}

bool st_protocol_send_session_custom_msg(tag_service_handle* handle, void* session,
                                         const st_custom_params* custom, void* context) {
    // A null `custom` is accepted and passed on as a default-constructed set, and the queued call
    // holds the converted object. `context` travels as the raw pointer, so it has to stay valid
    // for as long as the session utility uses it.
    return post_values(handle, __PRETTY_FUNCTION__, session, &sess::send_custom_message,
                       custom_of(custom), context);
}

}  // extern "C"

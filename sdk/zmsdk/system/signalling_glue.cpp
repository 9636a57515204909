#include "sdk/zmsdk/system/signalling_glue.h"

#include <algorithm>
#include <exception>
#include <string>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/in/incoming_record.h"
#include "sdk/zmsdk/system/signalling_events.h"

namespace zmsdk {

namespace ev = fsm::event;

namespace {

template <class T>
service_functions<T> borrowing(service_functions<T> f) {
    f.create = nullptr;
    f.release = nullptr;
    return f;
}

// The "Z-Keepalive" item `item` of the 200's headers, held to the range.
int keepalive_item(const zelvo_extension_helper& headers, const char* item, int fallback,
                   int floor) {
    int value = fallback;
    try {
        if (!headers.get(value, "Z-Keepalive", item)) {
            return fallback;
        }
    } catch (const std::exception& e) {
        zlog_warning(get_service_name(), __PRETTY_FUNCTION__, "Z-Keepalive %s unreadable: %s", item,
                     e.what());
        return fallback;
    }
    const int held = std::clamp(value, floor, ev::streg::login_ok::keepalive_ceiling);
    if (held != value) {
        zlog_warning(get_service_name(), __PRETTY_FUNCTION__,
                     "Z-Keepalive %s=%d out of range: %d taken", item, value, held);
    }
    return held;
}

// The "Z-Keepalive" entry of the 200 with its items apart: the servers
// write them "min=60, max=600", the item lists of the extension headers
// use ';'.
zelvo_extension_helper keepalive_bounds(const zelvo_extension_helper& headers) {
    zelvo_extension_helper bounds;
    std::string text;
    if (headers.get(text, "Z-Keepalive")) {
        std::replace(text.begin(), text.end(), ',', ';');
        (void)bounds.set(text, "Z-Keepalive");
    }
    return bounds;
}

}  // namespace

st_protocol_w::st_protocol_w(const st_protocol_functions& api,
                             const tag_st_protocol_create_info& info, zcl::smx::event_queue& queue)
    : generic_service(api.service, info) {
    attach();
}

st_protocol_w::st_protocol_w(const st_protocol_functions& api, tag_service_handle* handle,
                             zcl::smx::event_queue& queue)
    : generic_service(borrowing(api.service), handle) {
    attach();
}

st_protocol_w::~st_protocol_w() {
    detach();
}

void st_protocol_w::on_event(int /*code*/, void* /*data*/) {}

st_reg::st_reg(const st_reg_functions& api, const tag_st_reg_create_info& info,
               zcl::smx::event_queue& queue, tag_service_handle* protocol,
               in::invite_refusal refuse, incoming_factory make_incoming)
    : generic_service(api.service, info),
      queue_(queue),
      protocol_(protocol),
      refuse_(refuse),
      make_incoming_(std::move(make_incoming)) {
    if (!make_incoming_) {
        make_incoming_ = [refuse](std::shared_ptr<in::service_create_info> record) {
            return std::make_shared<in::pending_call>(std::move(record), refuse);
        };
    }
    attach();
}

st_reg::~st_reg() {
    detach();
}

void st_reg::on_event(int code, void* data) {
    switch (code) {
        case st_reg_cb_registered:
            on_registered(data);
            return;
        case st_reg_cb_register_failed: {
            const auto* fail = static_cast<const tag_st_reg_register_fail_info*>(data);
            if (fail == nullptr) {
                zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                           "a failed sign-in without its record: reason 7");
            }
            queue_.post(ev::streg::login_failed(fail != nullptr ? fail->reason : 7));
            return;
        }
        case st_reg_cb_auth_challenge: {
            const auto* text = static_cast<const tag_pod_string*>(data);
            queue_.post(
                ev::streg::authenticating(text != nullptr ? zcl::pod::copy(*text) : std::string()));
            return;
        }
        case st_reg_cb_network_failed: {
            const auto* reason = static_cast<const int32_t*>(data);
            if (reason == nullptr) {
                zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                           "a network failure without its reason: reason 5");
            }
            queue_.post(ev::streg::network_error(reason != nullptr ? *reason : 5));
            return;
        }
        case st_reg_cb_logged_out:
        case st_reg_cb_logout_failed:
            queue_.post(ev::streg::logout_ok());
            return;
        case st_reg_cb_incoming_session:
            on_incoming(data);
            return;
        default:
            return;
    }
}

void st_reg::on_registered(const void* data) {
    const auto* r = static_cast<const tag_st_reg_registered_info*>(data);
    int min = ev::streg::login_ok::default_keepalive_min;
    int max = ev::streg::login_ok::default_keepalive_max;
    if (r == nullptr) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                   "a sign-in without its record: no address, default keep-alives");
        queue_.post(ev::streg::login_ok(std::string(), 0, min, max));
        return;
    }
    const zelvo_extension_helper headers =
        keepalive_bounds(zelvo_extension_helper(r->custom.headers));
    min = keepalive_item(headers, "min", min, ev::streg::login_ok::keepalive_floor);
    max = keepalive_item(headers, "max", std::max(max, min), min);
    queue_.post(ev::streg::login_ok(zcl::pod::copy(r->local_address), r->server_port, min, max));
}

void st_reg::on_incoming(const void* data) {
    const auto* r = static_cast<const tag_st_reg_incoming_session*>(data);
    if (r == nullptr) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                   "an incoming session without its record: nothing to answer");
        return;
    }
    void* session = r->session;
    in::pending_call_ptr service;
    std::string failure = "no service";
    try {
        service = make_incoming_(in::make_incoming_record(protocol_, *r));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (service == nullptr) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "incoming session=[%p] cannot be built (%s): refused %d", session,
                   failure.c_str(), in::unavailable_status);
        if (refuse_ != nullptr) {
            refuse_(protocol_, session, in::unavailable_status);
        }
        return;
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "incoming session: session=[%p]", session);
    // From here the service answers for the INVITE: should the post fail,
    // or the queue have ended, its destruction refuses the call.
    queue_.post(ev::streg::new_incoming_session(std::move(service)));
}

st_acctinfo::st_acctinfo(const st_acctinfo_functions& api, const tag_st_acctinfo_create_info& info,
                         zcl::smx::event_queue& queue)
    : generic_service(api.service, info), queue_(queue) {
    attach();
}

st_acctinfo::~st_acctinfo() {
    detach();
}

void st_acctinfo::on_event(int code, void* data) {
    if (code != st_acctinfo_cb_notification || data == nullptr) {
        return;
    }
    const auto* notification = static_cast<const tag_zelvo_custom_data*>(data);
    const tag_zelvo_extension_data* part = nullptr;
    try {
        part = find_mime_type("billing+xml", notification->contents);
    } catch (const std::exception& e) {
        zlog_warning(get_service_name(), __PRETTY_FUNCTION__, "no billing part: %s", e.what());
        return;
    }
    if (part == nullptr) {
        return;
    }
    queue_.post(ev::stacct::account_info(zcl::pod::copy(part->value)));
}

}  // namespace zmsdk

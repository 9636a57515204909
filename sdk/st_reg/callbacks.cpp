// The callbacks that other services call (the protocol service's protocol
// and notification callbacks) and the reading of the answer 200's
// keep-alive headers. None of them touches the system: each turns what it
// is given into an event of the machine and posts it.

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_reg/service.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"

namespace st_reg {

namespace {

// Upper bound for the header values, and the cap put on the retry delay of a failed registration.
constexpr uint32_t kMaxSeconds = 86400;
// Six digits hold the largest accepted value, 86400, with one to spare. A longer run without
// leading zeros is cut to at least 100000, which seconds_value still refuses.
constexpr size_t kMaxDigits = 6;

// A whole decimal number of seconds in 1 to 86400 (blanks around it
// allowed); false for anything else.
bool seconds_value(const std::string& text, uint32_t& out) {
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    const std::string digits = text.substr(start, end - start + 1);
    // Nine digits at most keep the number below 2^32, so strtoul cannot overflow even where long
    // has 32 bits. The digit test comes first because strtoul by itself would take a sign or stop
    // quietly at trailing text.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    // The output is written only on success, so a caller's default survives a refused value.
    if (value == 0 || value > kMaxSeconds) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// After the first `word` in `value`: skips the characters in `skip`, then
// takes up to six digits ("" when none follow).
std::string number_after(const std::string& value, const char* word, const char* skip) {
    const size_t at = value.find(word);
    if (at == std::string::npos) {
        return {};
    }
    // The search may run off the end and give npos, which the loop tests before indexing. With
    // "min=90, max=600" and the word "min", the "=" is skipped, "90" is taken and the comma ends
    // the number.
    size_t i = value.find_first_not_of(skip, at + std::char_traits<char>::length(word));
    std::string digits;
    while (i != std::string::npos && i < value.size() && digits.size() < kMaxDigits &&
           std::isdigit(static_cast<unsigned char>(value[i]))) {
        digits += value[i++];
    }
    return digits;
}

// An absent string, whether by null data or zero length, becomes an empty one, so callers need no
// null test of their own.
std::string text_of(const tag_pod_string& s) {
    return (s.length == 0 || s.data == nullptr) ? std::string() : zcl::pod::copy(s);
}

// Turns the opaque callback context back into the service. A null context or a wrong tag is logged
// and gives null, and the callers then post nothing.
service* owner_of(void* context) {
    auto* s = static_cast<service*>(context);
    if (s == nullptr || s->tag() != zcl::sf::service::valid_tag) {
        zlog_error(module_name, log_context, "%s", "the service is corrupted");
        return nullptr;
    }
    return s;
}

}  // namespace

// Finds the two numbers by separate searches, so "max=600,min=90" reads the same as the other
// order. Both must be valid before either output is written, which keeps a half-read header from
// mixing with the defaults. The order of the two values is not checked here; the caller does that.
bool parse_keepalive_bounds(const std::string& value, uint32_t& minimum, uint32_t& maximum) {
    const std::string low = value.empty() ? std::string() : number_after(value, "min", " =\t");
    if (low.empty()) {
        return false;
    }
    const std::string high = number_after(value, "max", " ,=\t");
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (high.empty() || !seconds_value(low, lo) || !seconds_value(high, hi)) {
        return false;
    }
    minimum = lo;
    maximum = hi;
    return true;
}

// Starts from the defaults of the record and overwrites one field group for each recognised
// header, so a missing or refused header leaves its default in place. Names must match exactly,
// case included, and when a header is repeated the last valid value wins.
void st_reg_extract_custom_register_ok_params(const tag_zelvo_custom_data& custom,
                                              tag_ev_register_ok_info& out) {
    out = tag_ev_register_ok_info{};
    const tag_zelvo_extension_data_list& headers = custom.headers;
    for (int32_t i = 0; headers.data != nullptr && i < headers.count; ++i) {
        const std::string key = text_of(headers.data[i].key);
        const std::string value = text_of(headers.data[i].value);
        if (key == "Z-Ping-Expires") {
            if (!seconds_value(value, out.ping_expires)) {
                zlog_warning(module_name, log_context, "%s", "Z-Ping-Expires refused");
            }
        } else if (key == "Z-Keepalive-Expires") {
            if (!seconds_value(value, out.keepalive_expires)) {
                zlog_warning(module_name, log_context, "%s", "Z-Keepalive-Expires refused");
            }
        } else if (key == "Z-Keepalive") {
            (void)parse_keepalive_bounds(value, out.keepalive_min, out.keepalive_max);
            // Bounds that contradict each other are replaced as a pair: "min=900,max=300" ends as
            // 60 and 600. Equal bounds are kept.
            if (out.keepalive_max < out.keepalive_min) {
                out.keepalive_min = 60;
                out.keepalive_max = 600;
            }
        }
    }
}

// Maps by name rather than by number, so the two enumerations may be numbered differently. A
// reason without a case becomes the general one.
tag_st_reg_register_fail_reason protocol2register_fail_reason(int reason) {
    switch (reason) {
        case st_register_fail_unauthorised:
            return st_reg_register_fail_unauthorised;
        case st_register_fail_timeout:
            return st_reg_register_fail_timeout;
        case st_register_fail_unavailable:
            return st_reg_register_fail_unavailable;
        case st_register_fail_forbidden:
            return st_reg_register_fail_forbidden;
        default:
            return st_reg_register_fail_other;
    }
}

// Passes the number through unchanged from 0 up to and including the last connection reason, so
// both sides must number that range alike. Negative or larger values become the general reason.
int32_t protocol2network_fail_reason(int reason) {
    return (reason >= 0 && reason <= st_reg_network_fail_last_connection_reason)
               ? reason
               : st_reg_network_fail_other;
}

// Takes the protocol service's reason, before any mapping. Refused credentials and a forbidden
// account rule out a retry; other reasons, unknown ones included, allow it.
bool register_retry_applicable(int reason) {
    return reason != st_register_fail_unauthorised && reason != st_register_fail_forbidden;
}

// Dispatches on the code; cases that read data check it for null first, and a missing record or an
// invalid context means that no event is posted.
void st_reg_protocol_callback_fn(int code, void* data, void* context) {
    zlog_status(module_name, log_context, "st_reg_protocol_callback_fn [code =%d, ctx =%p]", code,
                context);
    using namespace fsm::event;
    switch (code) {
        case st_protocol_register_ok: {
            zlog_status(module_name, log_context, "%s", "st_protocol_register_ok");
            service* s = owner_of(context);
            if (s == nullptr || data == nullptr) {
                return;
            }
            const auto* r = static_cast<const tag_st_protocol_register_ok_info*>(data);
            ev_register_ok e;
            // The event is passed as its tag_ev_register_ok_info base, so the reset to defaults
            // inside touches the four intervals only.
            st_reg_extract_custom_register_ok_params(r->custom, e);
            e.local_address = text_of(r->local_address);
            e.server_port = r->port;
            e.custom_params = rmp::custom_params(r->custom.contents, r->custom.headers);
            s->get_queue().post(e);
            return;
        }
        case st_protocol_register_fail: {
            zlog_status(module_name, log_context, "%s", "st_protocol_register_fail");
            service* s = owner_of(context);
            if (s == nullptr || data == nullptr) {
                return;
            }
            const auto* r = static_cast<const tag_st_protocol_register_fail_info*>(data);
            // The cap is applied before the narrowing to int, so a delay too large for int cannot
            // turn negative: 100000 becomes 86400.
            const int retry = r->retry_after > kMaxSeconds ? static_cast<int>(kMaxSeconds)
                                                           : static_cast<int>(r->retry_after);
            // The reason travels as the protocol service's number; translating it is left to the
            // receiver of the event.
            s->get_queue().post(ev_register_fail(r->reason, retry));
            return;
        }
        case st_protocol_register_authenticating: {
            if (data == nullptr) {
                zlog_error(module_name, log_context, "%s",
                           "***st_protocol_register_auhenticating Data Error");
                return;
            }
            // For this code data points directly at the challenge string, not at a record that
            // contains one.
            if (service* s = owner_of(context)) {
                s->get_queue().post(
                    ev_auth_challenge(text_of(*static_cast<const tag_pod_string*>(data))));
            }
            return;
        }
        case st_protocol_register_connection_fail: {
            zlog_status(module_name, log_context, "%s", "st_protocol_register_connection_fail");
            if (data == nullptr) {
                zlog_error(module_name, log_context, "%s",
                           "*** st_protocol_register_connection_fail Data Error");
                return;
            }
            // The integer is copied into the event at once, because
            // st_protocol::system::signal_connection_fail passes the address of a local variable.
            if (service* s = owner_of(context)) {
                s->get_queue().post(ev_connection_fail(*static_cast<const int32_t*>(data)));
            }
            return;
        }
        // Logged only; the machine gets no event for a connected network.
        case st_protocol_network_connected:
            zlog_status(module_name, log_context, "%s", "st_protocol_network_connected");
            return;
        // Neither unregister answer reads data, so a null there is no reason to drop the event.
        case st_protocol_unregister_ok:
            if (service* s = owner_of(context)) {
                s->get_queue().post(ev_unregister_ok());
            }
            return;
        case st_protocol_unregister_fail:
            zlog_status(module_name, log_context, "%s", "st_protocol_unregister_fail");
            if (service* s = owner_of(context)) {
                s->get_queue().post(ev_unregister_fail());
            }
            return;
        default:
            return;
    }
}

void st_reg_notification_callback_fn(int code, void* data, void* context) {
    zlog_status(module_name, log_context, "st_reg_notification_callback_fn [code =%d, ctx =%p]",
                code, context);
    // Any other code is ignored here, and the record is not touched until both tests have passed.
    if (code != st_protocol_register_incoming_session || data == nullptr) {
        return;
    }
    zlog_status(module_name, log_context, "%s", "st_protocol_register_incoming_session");
    const auto* r = static_cast<const tag_st_protocol_incoming_session_info*>(data);
    incoming_session session;
    session.params = st_protocol::session_params(r->params);
    // Only the pointer is copied, so the event refers to the same session object as the record
    // does.
    session.session = r->session;
    // A positive value switches the timer on and is kept, so 1800 gives true and 1800. Zero or a
    // negative value gives false and 0, which also keeps a negative number from becoming a huge
    // unsigned one.
    session.session_timer = r->session_timer > 0;
    session.session_timer_value =
        r->session_timer > 0 ? static_cast<uint32_t>(r->session_timer) : 0;
    service* s = owner_of(context);
    if (s == nullptr) {
        return;
    }
    // The event is held by a shared pointer, so what is queued refers to this one object and its
    // completion instead of copying the session.
    auto e = std::make_shared<fsm::event::ev_incoming_session>(std::move(session));
    s->get_queue().post(fsm::event::ev_incoming_session_ptr(e));
}

}  // namespace st_reg

/*
 * Builds the context that the protocol service works with and does the small operations on it. The
 * constructor copies the create record and works out the session intervals and content types once;
 * the accessors then read those stored values. Statistics calls go straight to the callstat
 * functions, and the notification callback is a single slot that must be cleared before another
 * can take it.
 */
#include "sdk/st_protocol/system.h"

#include <cstring>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/st_protocol/RsipLogger.h"
#include "sdk/st_protocol/fsm.h"
#include "sdk/zcl/log/zlog.h"

namespace st_protocol {

namespace {
constexpr int kStatsKey = 701;
constexpr int kDefaultInterval = 90;
}  // namespace

system::system(zcl::smx::event_queue& queue, const create_info& info)
    : zcl::sf::system(queue, get_service_name(), get_log_context()),
      info_(info),
      session_interval_(info.session_interval),
      min_session_interval_(info.min_session_interval) {
    set_callstat_handle(info.callstat);
    zlog_status(get_service_name(), get_log_context(), "%s", "st_rsip_protocol system ctor");
    RsipLogger::install();
    // A negative interval selects the default for both values, so a minimum given with it is
    // dropped. Zero is kept as given.
    if (session_interval_ < 0) {
        session_interval_ = kDefaultInterval;
        min_session_interval_ = kDefaultInterval;
    }
    for (const std::string& name : info.content_names) {
        content_types_.push_back("application/" + name);
    }
}

system::~system() {
    zlog_status(get_service_name(), get_log_context(), "%s", "st_rsip_protocol system dtor...");
}

void system::get_call_stats(tag_service_handle* callstat, std::string& out) const {
    callstat_get_zcallstats(callstat, out);
}

void system::get_server_domain(char* buffer, int size) const {
    if (buffer == nullptr || size <= 0) {
        return;
    }
    const std::string& domain = info_.sip_domain;
    // The comparison is strict: a 9-character domain is copied when size is 11 or more, and a size
    // of 10 gives the empty string.
    if (static_cast<long>(domain.size()) + 1 < size) {
        std::memcpy(buffer, domain.c_str(), domain.size() + 1);
    } else {
        buffer[0] = '\0';
    }
}

void system::log_stats(const std::string& text) {
    callstat_replacestats(callstat_handle(), kStatsKey, text.c_str());
}

void system::set_local_ip(const std::string& address) {
    zlog_status(module().c_str(), __PRETTY_FUNCTION__, "local ip=[%s]", address.c_str());
    local_ip_ = address;
}

void system::signal_connection_fail() {
    int32_t record = 0;
    signal(st_protocol_register_connection_fail, &record);
}

bool system::set_notification_callback(tag_service_callback function, void* context) {
    if (notification_ != nullptr) {
        return false;
    }
    notification_ = function;
    notification_context_ = context;
    return true;
}

bool system::clear_notification_callback(tag_service_callback function, void* context) {
    // The null test matters because an empty slot would otherwise match a null function with a
    // null context and report success.
    if (notification_ != function || notification_context_ != context || function == nullptr) {
        return false;
    }
    notification_ = nullptr;
    notification_context_ = nullptr;
    return true;
}

}  // namespace st_protocol

/*
 * Works out how long a NAT mapping survives idle time and turns the answer into the keep-alive
 * interval of a registration. A usable stored duration is taken at once; otherwise a 60 s interval
 * is set and a detector started, whose result comes back through the event queue to be stored and
 * put to use. The pinhole timer is started in both cases, so keep-alives do not wait for the
 * detection.
 */
#include "sdk/st_reg/pinhole.h"

#include <cstdlib>
#include <exception>

#include "sdk/include/zcl/callstat.h"
#include "sdk/p2p/P2PCEStunClient.h"
#include "sdk/st_reg/events.h"
#include "sdk/st_reg/system.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"

namespace st_reg {

namespace {

constexpr const char* kSection = "CallService";
constexpr const char* kDurationKey = "LoginPinholeDuration";
constexpr uint32_t kDetectingInterval = 60;

// "host" or "host:port" (a port of 1 to 65535; otherwise `port` stays).
std::string split_server(const std::string& text, uint16_t& port) {
    // The last colon splits the text, and the host is cut there even when the port is refused:
    // "host:3478" gives port 3478, while "host:70000" gives "host" and leaves the caller's port
    // alone.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return text;
    }
    const std::string digits = text.substr(colon + 1);
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    // The digit test is needed because strtol stops quietly at a stray character: "80x" would
    // otherwise pass as 80.
    if (!digits.empty() && digits.size() <= 5 &&
        digits.find_first_not_of("0123456789") == std::string::npos && value >= 1 &&
        value <= 65535) {
        port = static_cast<uint16_t>(value);
    }
    return text.substr(0, colon);
}

}  // namespace

reg_pinhole_detector::reg_pinhole_detector(uint16_t server_port, const std::string& local_address,
                                           uint32_t minimum, uint32_t maximum,
                                           zcl::smx::event_queue& queue, const std::string& server)
    : queue_(queue), client_(std::make_unique<P2PCEStunClient>()) {
    bool ok = true;
    client_->initialize(local_address, 0, this, ok);
    zlog_status(module_name, __func__, "%s", "enter");
    uint16_t port = server_port;
    // port goes in as the default and is overwritten only by a valid port in the server text.
    const std::string host = split_server(server, port);
    client_->detectPinholeDuration(minimum, maximum, step_seconds, host, port, true, ok);
    zlog_status(module_name, __func__,
                "reg_pinhole_detector minDuration=%d, maxDuration=%d, step=%d, isTCP=%d, "
                "LocalIP=<%s>, ServerAdr=<%s>",
                minimum, maximum, step_seconds, 0, local_address.c_str(), server.c_str());
    zlog_status(module_name, __func__, "%s", "exit");
}

reg_pinhole_detector::~reg_pinhole_detector() {
    zlog_status(module_name, __func__, "%s", "enter");
    // The close runs while the object is still whole, so a result delivered meanwhile still finds
    // onPinholeDetected and queue_.
    client_->close();
    client_.reset();
    zlog_status(module_name, __func__, "%s", "exit");
}

void reg_pinhole_detector::onPinholeDetected(const unsigned int& seconds, const bool& ok) {
    // A failure posts nothing, so the interval and the stored preference stay as they are.
    if (!ok) {
        zlog_error(module_name, log_context, "%s",
                   "reg_pinhole_detector::onPinholeDetected - PineholeDetection Failed!");
        return;
    }
    queue_.post(fsm::event::ev_set_pinhole(seconds));
}

void system::initiate_pinhole_handling() {
    zcl::sys::settings settings(kSection);
    int stored = 0;
    if (!settings.GetIntValue(kDurationKey, &stored, 0) || stored <= 0) {
        pinhole_duration_ = kDetectingInterval;
        zlog_status(module_name, log_context, "%s",
                    "initiate_pinhole_handling, Starting Pinhole Detection...");
        start_pinhole_detection();
    } else {
        uint32_t v = static_cast<uint32_t>(stored);
        // The stored value is held within the current limits without rewriting the preference:
        // with limits of 60 and 300, a stored 30 gives 60 and 900 gives 300.
        pinhole_duration_ = v < pinhole_min_ ? pinhole_min_ : v;
        if (pinhole_duration_ > pinhole_max_) {
            pinhole_duration_ = pinhole_max_;
        }
        if (callstat_handle() != nullptr) {
            callstat_replacestats_int(callstat_handle(), 8, stored);
        }
    }
    zlog_status(module_name, log_context, "initiate_pinhole_handling, m_curPinholeDuration=%d",
                pinhole_duration_);
    start_pinhole_timer();
}

void system::start_pinhole_detection() {
    zlog_status(module_name, log_context, "%s", "start_pinhole_detection enter");
    // The old detector goes first, so two never run at once, and none is left if making the new
    // one throws.
    pinhole_detector_.reset();
    std::string server;
    (void)zcl::sys::settings(kSection).GetStringValue("CsPinholeServer", server, nullptr);
    if (server.empty()) {
        server = server_address_;  // the SIP servers answer STUN on their ports
    }
    try {
        pinhole_detector_ = std::make_unique<reg_pinhole_detector>(
            server_port_, local_address_, pinhole_min_, pinhole_max_, queue(), server);
    } catch (const std::exception& e) {
        // No detection: the keep-alive stays at 60 s for this registration.
        zlog_error(module_name, log_context, "start_pinhole_detection failed: %s", e.what());
    }
}

// With restart false the value is only kept and stored, and the running timer is not touched.
void system::handle_set_pinhole_value(uint32_t value, bool restart) {
    zlog_status(module_name, log_context,
                "handle_set_pinhole_value, with value_ = %d, curPinhole = %d, do_timer=%d", value,
                pinhole_duration_, restart ? 1 : 0);
    if (value == 0) {
        zlog_error(module_name, log_context, "%s", "handle_set_pinhole_value, INVALID Value");
        return;
    }
    pinhole_duration_ = value;
    store_pinhole_value();
    if (restart) {
        // The timer armed with the old interval is stopped and the finished detector deleted
        // before handle_pinhole carries on.
        stop_pinhole_timer();
        pinhole_detector_.reset();
        handle_pinhole();
        reg_log_detected_pinhole_duration_stats(value);
    }
}

void system::store_pinhole_value() {
    if (pinhole_duration_ != 0) {
        (void)zcl::sys::settings(kSection).SetIntValue(kDurationKey,
                                                       static_cast<int>(pinhole_duration_));
    } else {
        remove_pinhole_value();
    }
}

// Once the preference is gone, the next initiate_pinhole_handling finds no duration and detects
// again.
void system::remove_pinhole_value() {
    int stored = 0;
    zcl::sys::settings settings(kSection);
    if (settings.GetIntValue(kDurationKey, &stored, 0)) {
        (void)settings.DeleteValue(kDurationKey);
    }
}

}  // namespace st_reg

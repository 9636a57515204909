#include "sdk/zmsdk/out/system.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "sdk/include/zcl/callstat.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/streams/media_stream.h"

namespace zmsdk {
namespace out {

namespace ev = zmsdk::fsm::event;

namespace {

const char* const kModule = get_service_name();

// Call statistics of an outgoing call.
constexpr int kStatCallKind = 51;
constexpr int kStatDirection = 53;
constexpr int kStatCallee = 54;
constexpr int kStatCarrier = 55;
constexpr int kStatCallZone = 56;

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// A host name: labels of letters, digits and '-', joined by single dots.
bool plain_host_name(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') {
        return false;
    }
    char last = '.';
    for (const char c : name) {
        if (!host_character(c) || (c == '.' && last == '.')) {
            return false;
        }
        last = c;
    }
    return true;
}

bool ends_with_nocase(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           strcasecmp(text.c_str() + (text.size() - tail.size()), tail.c_str()) == 0;
}

tag_pod_string counted(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()),
                          text.empty() ? nullptr : text.c_str()};
}

// The extension headers a caller's custom data may not name.
constexpr const char* kReservedHeaders[] = {"Z-Token",     "Z-Server-Info", "Z-Peer-User-Agent",
                                            "Z-PSTN-Info", "Z-User-Agent",  "Z-Cookie"};

bool reserved_header(const std::string& name) {
    for (const char* reserved : kReservedHeaders) {
        if (strcasecmp(name.c_str(), reserved) == 0) {
            return true;
        }
    }
    return false;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

bool add_custom_data(const std::string& text, rmp::custom_params& custom) {
    if (text.empty()) {
        return true;
    }
    custom.contents.add(CUSTOM_MIME_TYPE, text);
    bool all = true;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (line.compare(0, 2, "Z-") != 0 || colon == std::string::npos) {
            continue;  // not a header line
        }
        const std::string name = trimmed(line.substr(0, colon));
        if (reserved_header(name) || !custom.headers.set(trimmed(line.substr(colon + 1)), name)) {
            zlog_warning(kModule, __PRETTY_FUNCTION__, "custom header %s left out", name.c_str());
            all = false;
        }
    }
    return all;
}

bool accept_relay_host(const std::string& offered, const std::string& configured) {
    if (strcasecmp(offered.c_str(), configured.c_str()) == 0) {
        return !offered.empty();
    }
    if (!plain_host_name(offered) || !plain_host_name(configured)) {
        return false;
    }
    const size_t dot = configured.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string domain = configured.substr(dot);  // ".zelvo.example"
    if (domain.find('.', 1) == std::string::npos) {
        return false;  // a top-level domain alone is no domain of the relay's
    }
    return offered.size() > domain.size() && ends_with_nocase(offered, domain);
}

system::system(std::shared_ptr<service_create_info> info, zcl::smx::event_queue& queue,
               const st_session_functions& api, const stream_maker* maker)
    : session_system(info, queue, maker), info_(std::move(info)) {
    tag_st_session_create_info record{};
    init_st_session_create_info(record);
    set_sip_session(std::make_unique<st_session>(record, queue, api));
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "created");
}

system::~system() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    set_sip_session(nullptr);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "exit");
}

void system::start() {
    if (st_session* sip = sip_session(); sip != nullptr && !sip->api().start(sip->handle())) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the SIP session did not start");
    }
}

void system::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    log_session_config_stats();
    if (st_session* sip = sip_session(); sip != nullptr && !sip->api().stop(sip->handle())) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the SIP session did not stop");
    }
    session_system::stop();
}

std::string system::get_peer_number() const {
    return info_->get_to_number();
}

bool system::is_conf() const {
    return info_->to_kind == service_create_info::to_conference;
}

void system::initiate_session(const std::string& server_info,
                              const std::vector<std::string>& tokens,
                              const std::string& peer_user_agent, bool pstn) {
    if (!server_info.empty()) {
        settings& s = info_->settings;
        if (accept_relay_host(server_info, s.CsTurnServer)) {
            s.CsTurnServer = server_info;
        } else {
            zlog_warning(kModule, __PRETTY_FUNCTION__,
                         "relay host ignored: [%s] is not under the relay server [%s]",
                         server_info.c_str(), s.CsTurnServer.c_str());
        }
    }
    set_allocation_info(tokens, peer_user_agent, pstn);
    give_relay();
    discover_connection_info();
}

void system::make_call_streams_ahead() {
    if (info_->to_kind == service_create_info::to_phone) {
        return;
    }
    make_streams_ahead();
}

void system::start_media_negotiation() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Enter: system=[%p]", static_cast<void*>(this));
    if (offer_sent_) {
        return;
    }
    offer_sent_ = true;
    verify_stream_connection_info();
    const media_connection_list list = get_media_connection_list();
    if (list.entries.empty()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "empty media list");
        queue().post(ev::media_error(0, 3, 21));
        terminate_session();
        return;
    }
    st_session_media_params p;
    std::memset(&p, 0, sizeof p);
    uint16_t port = 0;
    const std::string address = list.get_default_ip_port(port);
    p.media.address = counted(address);
    list.get_list(p.media.media);
    rmp::custom_params custom;
    if (info_->to_kind == service_create_info::to_phone) {
        bool written = custom.headers.set("yes", ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_HANDLING);
        if (!info_->did.empty()) {
            written = custom.headers.set(info_->did, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_DID) && written;
        }
        written = custom.headers.set("yes", ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_PSTN) && written;
        if (!written) {
            zlog_warning(kModule, __PRETTY_FUNCTION__, "%s", "the caller identity was left out");
        }
    }
    if (!add_custom_data(info_->custom_data, custom)) {
        zlog_warning(kModule, __PRETTY_FUNCTION__, "%s", "a line of the custom data was left out");
    }
    p.custom = custom.getData();
    if (st_session* sip = sip_session();
        sip != nullptr && !sip->api().make_outgoing(sip->handle(), &p)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the invitation was refused");
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "Exit: system=[%p]", static_cast<void*>(this));
}

void system::play_ringback(const media_connection_list& early_media) {
    ringback_playing = true;
    const std::string file = session_settings().get_ringback_file();
    for (const auto& s : streams()) {
        try {
            s->play_ringback(early_media, file);
        } catch (const std::exception& e) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "Unable to play ringbacktone: %s", e.what());
        }
    }
}

void system::stop_ringback() {
    ringback_playing = false;
    for (const auto& s : streams()) {
        try {
            s->stop_play_ringback();
        } catch (const std::exception&) {
        }
    }
}

void system::log_session_config_stats() {
    callstat_addstats(callstat(), kStatCallKind,
                      info_->to_kind != service_create_info::to_phone ? "PC2PC" : "PSTN");
    callstat_addstats(callstat(), kStatDirection, "CALLER");
    callstat_addstats(callstat(), kStatCallee, info_->get_to_number().c_str());
}

void system::log_session_pstn_stats(const rmp::custom_params& custom) {
    if (info_->to_kind != service_create_info::to_phone) {
        return;
    }
    std::string value;
    if (custom.headers.get(value, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_CARRIER_IP_PARAM)) {
        callstat_addstats(callstat(), kStatCarrier, value.c_str());
    }
    if (custom.headers.get(value, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_CALLZONE_PARAM)) {
        callstat_addstats(callstat(), kStatCallZone, value.c_str());
    }
}

}  // namespace out
}  // namespace zmsdk

#include "sdk/zmsdk/in/system.h"

#include <cstring>
#include <exception>

#include <stdexcept>
#include "sdk/include/zcl/callstat.h"
#include "sdk/include/zcl/extension_data.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/session_signal.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/common/st_session.h"
#include "sdk/zmsdk/in/pending_call.h"
#include "sdk/zmsdk/streams/players.h"

namespace zmsdk {
namespace in {

namespace ev = zmsdk::fsm::event;

namespace {

const char* const kModule = get_service_name();

// Call statistics of an incoming call.
constexpr int kStatCallKind = 51;
constexpr int kStatDirection = 53;
constexpr int kStatCaller = 54;
constexpr int kStatCarrier = 55;
constexpr int kStatCallZone = 56;

constexpr int kToneDevice = 1;

tag_pod_string counted(const std::string& text) {
    return tag_pod_string{static_cast<uint32_t>(text.size()),
                          text.empty() ? nullptr : text.c_str()};
}

// The core reads the record; nothing of the call writes it.
std::shared_ptr<session_create_info> core_record(
    const std::shared_ptr<const service_create_info>& info) {
    return std::const_pointer_cast<service_create_info>(info);
}

}  // namespace

ring_player make_ring_player(const ringing_info& entry) {
    if (entry.device.selection_kind == kToneDevice) {
        return std::make_shared<rtttl_player>(entry.path, entry.loop);
    }
    return std::make_shared<audio_player>(entry.device, entry.path, entry.loop, [](int, void*) {});
}

system::system(std::shared_ptr<const service_create_info> info, zcl::smx::event_queue& queue,
               const st_session_functions& api, const stream_maker* maker)
    : session_system(core_record(info), queue, info->media, info->custom, info->peer_user_agent,
                     maker),
      info_(std::move(info)) {
    tag_st_session_create_info record{};
    init_st_session_create_info(record);
    record.protocol_session = info_->sip_session;
    record.session_refresher = info_->session_timer ? 1 : 0;
    record.session_expires = info_->session_expires;
    try {
        set_sip_session(std::make_unique<st_session>(record, queue, api));
    } catch (...) {
        // No session service took the INVITE: it is refused here.
        refuse_invite(info_->protocol, info_->sip_session, unavailable_status);
        throw;
    }
    set_allocation_info(info_->get_relay_tokens(), info_->peer_user_agent, info_->pstn);
    st_session* sip = sip_session();
    if (!sip->api().start(sip->handle())) {
        // The INVITE is still the session service's: refused, not left unanswered.
        (void)sip->api().reject_incoming(sip->handle(), st_session_reject_unavailable);
        set_sip_session(nullptr);
        throw std::runtime_error("the SIP session did not start");
    }
    ask_allocation_for_offer();
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "created");
}

system::~system() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "enter");
    if (st_session* sip = sip_session(); sip != nullptr && !stopped_) {
        (void)sip->api().stop(sip->handle());
    }
    set_sip_session(nullptr);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "exit");
}

void system::start() {
    log_session_pstn_stats();
}

void system::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    allocation_guard_.reset();
    stop_ringing();
    log_session_config_stats();
    if (st_session* sip = sip_session(); sip != nullptr && !sip->api().stop(sip->handle())) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the SIP session did not stop");
    }
    session_system::stop();
}

std::string system::get_peer_number() const {
    return info_->get_from_number();
}

bool system::is_conf() const {
    return info_->conference;
}

bool system::is_mixed() const {
    return info_->mixed;
}

void system::accept() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "Enter: system=[%p]", static_cast<void*>(this));
    if (accepted_ || declined_) {
        return;
    }
    accepted_ = true;
    verify_stream_connection_info();
    media_connection_list list = get_media_connection_list();
    list.inverse_sendrecv_type();
    st_session* sip = sip_session();
    if (list.entries.empty()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "empty media list");
        queue().post(ev::media_error(0, 3, 21));
        (void)sip->api().reject_incoming(sip->handle(), st_session_reject_unsupported_media);
        return;
    }
    st_session_media_params p;
    std::memset(&p, 0, sizeof p);
    uint16_t port = 0;
    const std::string address = list.get_default_ip_port(port);
    p.media.address = counted(address);
    list.get_list(p.media.media);
    const rmp::custom_params custom;
    p.custom = custom.getData();
    if (!sip->api().accept_incoming(sip->handle(), &p)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the answer was refused");
        return;
    }
    // Both ends' candidates are known once the answer goes: the checks
    // start now rather than at the caller's ACK, and the media are made
    // ready while the ACK comes.
    connect_streams();
    prepare_media();
}

void system::decline(tag_st_session_reject_cause cause) {
    if (accepted_ || declined_) {
        return;
    }
    declined_ = true;
    st_session* sip = sip_session();
    if (!sip->api().reject_incoming(sip->handle(), cause)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "the refusal was refused");
    }
    // What was made ahead of an answer that will not come goes now.
    allocation_guard_.reset();
    delete_streams();
}

void system::prepare() {
    if (accepted_ || declined_ || media().empty()) {
        return;
    }
    if (relay_tokens().size() < media().size()) {
        if (!asked_ahead_) {
            asked_ahead_ = true;
            allocation_guard_ = request_allocation_ahead();
        }
        if (let_in_ && allocation_guard_ != nullptr) {
            // The streams and their channels are made while the request is
            // out; the answer gives them their relay (take_allocation).
            make_streams_ahead();
        }
        return;
    }
    if (let_in_) {
        discover_connection_info();
    }
}

void system::ask_allocation_for_offer() {
    unsigned offered = 0;
    for (const media_connection_ptr& m : info_->media.entries) {
        const int type = m ? map_media_type(m->type) : zmsdk_media_none;
        offered +=
            type == zmsdk_media_audio || type == zmsdk_media_video || type == zmsdk_media_custom
                ? 1
                : 0;
    }
    if (offered == 0 || relay_tokens().size() >= offered) {
        return;
    }
    asked_ahead_ = true;
    allocation_guard_ = request_allocation_ahead(offered);
}

void system::let_in() {
    let_in_ = true;
    prepare();
}

void system::take_allocation(const ev::sts::allocation_info& e) {
    allocation_guard_.reset();
    set_allocation_info(e.relay_tokens, e.peer_user_agent, e.pstn);
    give_relay();
}

void system::allocation_ahead_failed() {
    if (allocation_guard_ != nullptr) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s",
                    "the allocation asked ahead failed: asked again at the answer");
    }
    allocation_guard_.reset();
    // A stream made for the relay that will not come is made again once
    // the accept's request answers.
    drop_streams_awaiting_relay();
}

bool system::wait_for_allocation_ahead() {
    if (allocation_guard_ != nullptr && relay_tokens().size() < media().size()) {
        return true;
    }
    allocation_guard_.reset();
    return false;
}

void system::set_ringing_info(const ringing_info_list& list) {
    ringing_ = list;
}

void system::start_ringing() {
    for (const ringing_info& entry : ringing_) {
        try {
            ring_player player = ring_maker(entry);
            if (entry.device.selection_kind == kToneDevice) {
                tone_ = std::move(player);
            } else {
                players_.push_back(std::move(player));
            }
        } catch (const std::exception& e) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "Unable to play ringtone: %s", e.what());
        }
    }
}

void system::stop_ringing() {
    players_.clear();
    tone_.reset();
}

void system::on_audio_player_event(int, void*) {}

std::string system::ringtone_file() const {
    return ringtone_.empty() ? session_settings().get_ringtone_file() : ringtone_;
}

void system::log_session_config_stats() {
    callstat_addstats(callstat(), kStatCallKind, info_->pstn ? "PSTN" : "PC2PC");
    callstat_addstats(callstat(), kStatDirection, "CALLEE");
    callstat_addstats(callstat(), kStatCaller, info_->get_from_number().c_str());
}

void system::log_session_pstn_stats() {
    if (!info_->pstn) {
        return;
    }
    std::string value;
    if (info_->custom.headers.get(value, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_CARRIER_IP_PARAM)) {
        callstat_addstats(callstat(), kStatCarrier, value.c_str());
    }
    if (info_->custom.headers.get(value, ZEXT_PSTN_INFO, ZEXT_PSTN_INFO_CALLZONE_PARAM)) {
        callstat_addstats(callstat(), kStatCallZone, value.c_str());
    }
}

void system::end_session_after_failure() {
    if (!accepted_) {
        decline(st_session_reject_unavailable);
    } else {
        terminate_session();
    }
}

}  // namespace in
}  // namespace zmsdk

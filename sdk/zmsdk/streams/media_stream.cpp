#include "sdk/zmsdk/streams/media_stream.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "sdk/rm_network/records.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/streams/video_targets.h"

namespace zmsdk {

namespace {

using rm_network::pod_of;
using rm_network::text_of;

const settings& default_settings() {
    static const settings s;
    return s;
}

// What an end may do with a direction: {send, receive}.
struct capability {
    bool send;
    bool receive;
};

capability local_capability(int media_mode) {
    switch (media_mode) {
        case zmsdk_media_sendonly:
            return {true, false};
        case zmsdk_media_recvonly:
            return {false, true};
        case zmsdk_media_sendrecv:
            return {true, true};
        default:
            return {false, false};
    }
}

capability remote_capability(tag_st_media_sendrecv_type mode) {
    switch (mode) {
        case st_media_sendonly:
            return {true, false};
        case st_media_recvonly:
            return {false, true};
        case st_media_inactive:
            return {false, false};
        default:
            return {true, true};  // no direction: SDP's default
    }
}

int mode_of(capability c) {
    if (c.send && c.receive) {
        return st_media_sendrecv;
    }
    if (c.send) {
        return st_media_sendonly;
    }
    return c.receive ? st_media_recvonly : st_media_inactive;
}

// A peer record over `remote`, valid while `remote` and `list` are.
tag_rm_network_remote_dest_info destination_of(const media_connection_info& remote,
                                               tag_zelvo_extension_data_list list) {
    tag_rm_network_remote_dest_info d{};
    d.remote_context = 1;
    d.default_address = pod_of(remote.address);
    d.default_port = remote.port;
    d.attributes = list;
    return d;
}

int media_kind_of(int type) {
    if (type == zmsdk_media_audio) {
        return 0;
    }
    return type == zmsdk_media_video ? 1 : 3;
}

void release_unwrapped(tag_service_handle* handle) {
    if (handle != nullptr) {
        rm_network_release(handle);
    }
}

}  // namespace

int connection_mode_of(int local_media_mode, const tag_st_media_sendrecv_type* remote) {
    const capability local = local_capability(local_media_mode);
    if (remote == nullptr) {
        return mode_of(local);
    }
    const capability peer = remote_capability(*remote);
    return mode_of({local.send && peer.receive, local.receive && peer.send});
}

media_stream::media_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                           tag_pod_thread_priority priority)
    : allocation_(allocation),
      priority_(priority),
      queue_(queue),
      rcv_codecs_(map_media_type(get_type())),
      send_codecs_(rcv_codecs_.media_type),
      remote_(st_media_other),
      connection_mode_(connection_mode_of(allocation.media ? allocation.media->mode : 0, nullptr)) {
}

media_stream::~media_stream() = default;

const settings& media_stream::stream_settings() const {
    return allocation_.session_settings != nullptr ? *allocation_.session_settings
                                                   : default_settings();
}

int media_stream::get_type() const {
    return allocation_.media ? allocation_.media->media_type : zmsdk_media_none;
}

rm_network_w_ptr media_stream::wrap(tag_service_handle* handle, bool rtp) {
    auto callback = [this, rtp](int code, void* data) {
        rtp ? on_rtp_event(code, data) : on_rtcp_event(code, data);
    };
    return std::make_shared<rm_network_w>(handle, std::move(callback));
}

void media_stream::create_rm_network(bool caller) {
    const settings& s = stream_settings();
    const tag_rm_network_peer_profile local{allocation_.old_peer ? 0 : 1, !caller,
                                            pod_of(allocation_.token), allocation_.nat_type};
    const tag_rm_network_peer_profile remote{allocation_.old_peer ? 0 : 1, caller,
                                             tag_pod_string{0, nullptr}, 7};
    const tag_rm_network_host_profile host{
        pod_of(allocation_.relay), allocation_.relay_port,       pod_of(allocation_.stun),
        allocation_.stun_port,     pod_of(allocation_.local_ip), allocation_.force_relay ? 0 : 2};
    const tag_rm_network_proxy_profile proxy{s.proxy_type, pod_of(s.proxy_host), s.proxy_port,
                                             pod_of(s.proxy_user), pod_of(s.proxy_password)};
    static const uint8_t keep_alive[12] = {};
    tag_rm_network_create_info info{};
    info.thread_priority = priority_;
    info.stream_profile = tag_rm_network_stream_profile{local, remote, host, proxy};
    info.keep_alive_length = sizeof keep_alive;
    info.keep_alive_payload = keep_alive;
    info.keep_alive_period = 25000;
    info.media_kind = media_kind_of(get_type());
    info.callstat_handle = allocation_.callstat;
    // A caller's relay allocation runs while the stream's media is set up.
    info.early_allocation_timeout =
        s.CsP2PDiscoTimeout > 0 ? static_cast<uint32_t>(s.CsP2PDiscoTimeout) : 0;
    info.relay_later = allocation_.relay_later ? 1 : 0;

    tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
    tag_service_handle* rtp = list != nullptr ? list->rtp : nullptr;
    tag_service_handle* rtcp = list != nullptr ? list->rtcp : nullptr;
    std::free(list);
    if (rtp == nullptr) {
        release_unwrapped(rtcp);
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("Unable to create RTP service");
    }
    // A handle not yet held by a wrapper is released here when wrapping fails.
    try {
        rtp_ = wrap(rtp, true);
        rtp = nullptr;
        rm_network_start(rtp_->handle());
        if (rtcp != nullptr) {
            rtcp_ = wrap(rtcp, false);
            rtcp = nullptr;
            rm_network_start(rtcp_->handle());
        }
    } catch (...) {
        release_unwrapped(rtp);
        release_unwrapped(rtcp);
        throw;
    }
}

void media_stream::set_relay(const std::string& relay, uint16_t relay_port,
                             const std::string& token) {
    if (!allocation_.relay_later) {
        return;
    }
    zcl::call_trace::step("relay-given", this);
    allocation_.relay_later = false;
    allocation_.relay = relay;
    allocation_.relay_port = relay_port;
    allocation_.token = token;
    if (!rtp_) {
        return;
    }
    const tag_rm_network_relay_info info{pod_of(allocation_.relay), allocation_.relay_port,
                                         pod_of(allocation_.token)};
    if (rm_network_set_relay(rtp_->handle(), &info) != 1) {
        zlog_warning(get_service_name(), __PRETTY_FUNCTION__, "the transport took no relay: %s",
                     allocation_.relay.c_str());
    }
}

void media_stream::destroy_rm_network() {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "enter");
    if (rtcp_) {
        rm_network_stop(rtcp_->handle());
        rtcp_.reset();
    }
    if (rtp_) {
        rm_network_stop(rtp_->handle());
        rtp_.reset();
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "exit");
}

void media_stream::resume_transport() {
    set_transport_mode(st_media_sendrecv);
}

void media_stream::hold_transport() {
    set_transport_mode(st_media_inactive);
}

void media_stream::set_transport_mode(int mode) {
    // Each change waits for the service's machine: a service already in
    // the mode is not asked.
    const std::pair<tag_service_handle*, int*> services[] = {{rtp_handle(), &rtp_mode_},
                                                             {rtcp_handle(), &rtcp_mode_}};
    for (const auto& [service, current] : services) {
        if (service != nullptr && *current != mode) {
            rm_network_set_connection_mode(service, mode);
            *current = mode;
        }
    }
}

void media_stream::withdraw_inputs() {
    if (!rtcp_slot_.withdraw(kSlotWaitMs)) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "unable to lock RTCP, active_pin=[%p]",
                   static_cast<void*>(rtcp_slot_.pin()));
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("unable to lock the RTCP input pin");
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "RTCP pin locked");
    if (!rtp_slot_.withdraw(kSlotWaitMs)) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "unable to lock RTP, active_pin=[%p]",
                   static_cast<void*>(rtp_slot_.pin()));
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("unable to lock the RTP input pin");
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "RTP pin locked");
}

void media_stream::publish_inputs(tag_pin_dummy* rtp, tag_pin_dummy* rtcp) {
    if (!rtp_slot_.publish(rtp) || (rtcp != nullptr && !rtcp_slot_.publish(rtcp))) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("unable to publish the input pins");
    }
}

void media_stream::send_packet(int code, void* data) {
    if (data == nullptr || (code != rmc_pin_event_write_rtp && code != rmc_pin_event_write_rtcp)) {
        return;
    }
    auto& w = *static_cast<rmc_ed_write_data*>(data);
    tag_service_handle* service = code == rmc_pin_event_write_rtp ? rtp_handle() : rtcp_handle();
    w.written = w.length;
    if (service == nullptr) {
        w.written = -1;
        return;
    }
    const tag_rm_network_raw_data packet{w.length, static_cast<const char*>(w.data)};
    w.written = rm_network_send_data(service, &packet);
}

bool media_stream::choose_send_codecs(const media_connection_info& remote) {
    configure_send_codecs(remote);
    if (!send_codecs_.codecs.empty()) {
        return true;
    }
    zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "empty send codec list");
    post(fsm::event::media_error(get_type(), 2, 0));
    return false;
}

void media_stream::hold() {
    if (runs_media()) {
        stop_media();
    }
    held_ = true;
}

void media_stream::resume() {
    if (runs_media()) {
        start_media();
    }
    held_ = false;
}

void media_stream::start_local_discovery(const media_connection_ptr& remote, int timeout_ms) {
    // The transport's discovery is asked first: its candidates are
    // gathered on the transport's threads while the codecs are chosen
    // here, which waits for the channel's engine to be ready.
    tag_rm_network_remote_dest_info destination{};
    const tag_rm_network_remote_dest_info* peer = nullptr;
    if (remote) {
        remote_ = *remote;  // the send codecs follow the peer's list
        destination = destination_of(remote_, remote_.attributes.getList());
        peer = &destination;
    }
    const auto timeout = static_cast<uint32_t>(timeout_ms < 0 ? 0 : timeout_ms);
    if (rtp_) {
        rm_network_get_local_connection_info(rtp_->handle(), peer, timeout);
    }
    if (rtcp_) {
        rm_network_get_local_connection_info(rtcp_->handle(), peer, timeout);
    }
    if (!runs_media()) {
        return;
    }
    if (allocation_.relay_later) {
        // Both choices wait for the channel's engine: the relay's session
        // must not wait behind them (the call's thread hands the relay
        // over only once this returns).
        codecs_later_ = true;
        codecs_remote_ = remote;
        return;
    }
    choose_codecs(remote);
}

void media_stream::finish_local_discovery() {
    if (std::exchange(codecs_later_, false)) {
        choose_codecs(std::exchange(codecs_remote_, nullptr));
    }
}

void media_stream::choose_codecs(const media_connection_ptr& remote) {
    if (remote && send_codecs_.codecs.empty() && sends(get_connection_mode(remote))) {
        if (!choose_send_codecs(*remote)) {
            zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                          true)(
                "unable to find send %s codec",
                get_type() == zmsdk_media_video ? "video" : "audio");
        }
    }
    configure_rcv_codecs();
}

media_connection_info media_stream::get_local_connection_info() {
    media_connection_info info(rcv_codecs_.media_type);
    if (rcv_codecs_.codecs.empty()) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "empty rcv codec list");
    }
    info.mode = connection_mode_ >= 0 && connection_mode_ <= 2
                    ? static_cast<tag_st_media_sendrecv_type>(connection_mode_)
                    : st_media_inactive;
    if (rtp_local_) {
        info.attributes = rtp_local_->attributes;
        if (rtcp_local_) {
            info.attributes += rtcp_local_->attributes;
        }
        info.address = rtp_local_->address;
        info.port = rtp_local_->port;
    }
    info.ptime = static_cast<uint32_t>(ptime_ < 0 ? 0 : ptime_);
    info.maxptime = static_cast<uint32_t>(maxptime_ < 0 ? 0 : maxptime_);
    info.codecs = rcv_codecs_;
    return info;
}

bool media_stream::is_connection_info_ready() const {
    return (!rtp_ || rtp_local_ != nullptr) && (!rtcp_ || rtcp_local_ != nullptr);
}

void media_stream::set_local_connection_info(bool rtcp, const network_connection_info& info) {
    (rtcp ? rtcp_local_ : rtp_local_) = std::make_unique<network_connection_info>(info);
}

int media_stream::get_connection_mode(const media_connection_ptr& remote) const {
    const int local = allocation_.media ? allocation_.media->mode : zmsdk_media_mode_none;
    return remote ? connection_mode_of(local, &remote->mode) : connection_mode_of(local, nullptr);
}

bool media_stream::connect(const media_connection_list& remote) {
    connected_ = false;
    const media_connection_ptr entry = remote.find_media_by_type(get_local_connection_info());
    return entry ? connect(entry) : false;
}

bool media_stream::connect(const media_connection_ptr& remote) {
    connected_ = false;
    if (!remote || remote->type != map_media_type(get_type())) {
        return false;
    }
    const int mode = get_connection_mode(remote);
    try {
        const tag_rm_network_remote_dest_info destination =
            destination_of(*remote, remote->attributes.getList());
        const auto timeout = static_cast<uint32_t>(stream_settings().P2PConnectTimeout);
        if (rtp_) {
            rm_network_set_connection_mode(rtp_->handle(), mode);
            rtp_mode_ = mode;
            rm_network_set_remote_dest(rtp_->handle(), &destination, timeout);
        }
        if (rtcp_) {
            rm_network_set_remote_dest(rtcp_->handle(), &destination, timeout);
        }
    } catch (const std::exception& e) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "connect failed: %s", e.what());
        return false;
    }
    connection_mode_ = mode;
    remote_ = *remote;
    return true;
}

void media_stream::update_stream_media(const media_info_ptr& media) {
    if (!runs_media()) {
        const bool running = started_ && !held_;
        stop_media();
        allocation_.media = media;
        if (running) {
            start_media();
        }
        return;
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "enter");
    const media_info_ptr old = allocation_.media;
    allocation_.media = media;
    if (!started_ || held_ || !old || !media) {
        return;
    }
    if (old->mode != media->mode) {
        connection_mode_ = get_connection_mode(
            remote_.type == st_media_other ? nullptr
                                           : std::make_shared<media_connection_info>(remote_));
        start_media();
        return;
    }
    const auto* before = dynamic_cast<const device_media_info*>(old.get());
    const auto* after = devices_of();
    if (before == nullptr || after == nullptr) {
        return;
    }
    if (!same_device_lists(before->render_devices, after->render_devices)) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "render update");
        update_render_devices();
    }
    if (!same_device_lists(before->capture_devices, after->capture_devices)) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "capture update");
        update_capture_devices();
    }
}

void media_stream::play_ringback(const media_connection_list& /*remote*/,
                                 const std::string& /*file*/) {}

bool media_stream::send_dtmf(zmsdk_dtmf_key /*key*/) {
    return true;
}

void media_stream::on_read_rtp_data(unsigned long /*length*/, const char* /*data*/) {}

void media_stream::on_read_rtcp_data(unsigned long /*length*/, const char* /*data*/) {}

void media_stream::on_event(bool rtp, int code, void* data) {
    if (data == nullptr) {
        return;
    }
    switch (code) {
        case rm_network_cb_local_info: {
            const auto& r = *static_cast<const tag_rm_network_local_info*>(data);
            network_connection_info info;
            info.result = r.result;
            info.error = text_of(r.error);
            info.address = text_of(r.default_address);
            info.port = r.default_port;
            info.attributes = zelvo_extension_helper(r.attributes);
            post(fsm::event::rmnet::connection_info(this, !rtp, std::move(info)));
            break;
        }
        case rm_network_cb_connection: {
            const auto& r = *static_cast<const tag_rm_network_connection_info*>(data);
            post(fsm::event::rmnet::connection_status(
                this, !rtp, remote_status{r.remote_context, text_of(r.reason), r.reason_code}));
            break;
        }
        case rm_network_cb_channel_status: {
            const auto& r = *static_cast<const tag_rm_network_channel_status*>(data);
            if (rtp && r.active != 0 && r.connected != 0) {
                post(fsm::event::rmnet::comp_status(this, r.channel));
            }
            break;
        }
        case rm_network_cb_data: {
            const auto& r = *static_cast<const tag_rm_network_raw_data*>(data);
            const auto length = static_cast<unsigned long>(r.length < 0 ? 0 : r.length);
            rtp ? on_read_rtp_data(length, r.data) : on_read_rtcp_data(length, r.data);
            break;
        }
        default:
            break;
    }
}

}  // namespace zmsdk

#include "sdk/zmsdk/streams/audio_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sdk/zcl/log/call_trace.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/system_info.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/streams/audio_negotiation.h"

namespace zmsdk {

namespace {

const char* const kAudioModule = get_service_name();

void log_audio_status(const char* function, const char* text) {
    zlog_status(kAudioModule, function, "%s", text);
}

// The payloads of the channel's events, after their pin head.
struct level_event {
    rmc::pin_event_head head;
    int32_t level;
    int32_t second;
};
struct value_event {
    rmc::pin_event_head head;
    int32_t value;
};
struct local_rtcp_event {
    rmc::pin_event_head head;
    rmc_audio_local_rtcp report;
};
struct remote_rtcp_event {
    rmc::pin_event_head head;
    rmc_audio_remote_rtcp report;
};

// The devices of a description as device services, capture or rendering
// ones, when its direction `wants` them; each that cannot be made is logged
// and left out (*failed counts them).
std::vector<zmdm_audio_device_ptr> make_devices(const device_media_info* info, bool capture,
                                                bool wants, const audio_device_functions& api,
                                                int* failed) {
    std::vector<zmdm_audio_device_ptr> made;
    if (info == nullptr || !wants) {
        return made;
    }
    for (const media_device_info& entry : capture ? info->capture_devices : info->render_devices) {
        try {
            made.push_back(create_zmdm_audio_device(entry, capture, api));
        } catch (const std::exception& e) {
            if (capture) {
                zlog_status(kAudioModule, __PRETTY_FUNCTION__, "capture device left out: %s",
                            e.what());
            } else {
                zlog_error(kAudioModule, __PRETTY_FUNCTION__, "rendering device left out: %s",
                           e.what());
            }
            ++*failed;
        }
    }
    return made;
}

// A channel of the media control for a description (`shared` the channel
// it names, borrowed), over the first device of each kind; an owned one is
// made, not yet started.
std::unique_ptr<rmc::audio::channel> make_channel(
    tag_service_handle* shared, tag_pod_thread_priority priority, tag_service_handle* callstat,
    const std::vector<zmdm_audio_device_ptr>& capture,
    const std::vector<zmdm_audio_device_ptr>& render) {
    tag_rmc_audio_create_info info{};
    info.version_major = 1;
    info.real_time = true;
    info.rendering_mask = 1;
    info.capture_mask = 1;
    if (shared != nullptr) {
        return std::make_unique<rmc::audio::channel>(shared, info, false);
    }
    info.priority = priority;
    if (!render.empty()) {
        info.rendering_mask = 3;
        info.rendering_device = render.front()->handle();
    }
    if (!capture.empty()) {
        info.capture_mask = 3;
        info.capture_device = capture.front()->handle();
    }
    info.call_stats = callstat;
    tag_service_handle* handle = rmc_audio_create(&info);
    if (handle == nullptr) {
        throw std::runtime_error("unable to create the channel");
    }
    return std::make_unique<rmc::audio::channel>(handle, info, true);
}

}  // namespace

// What a channel opened ahead reports: to the stream that took it, or,
// before one did, its errors kept.
struct channel_relay {
    std::mutex mutex;
    audio_stream* stream = nullptr;
    std::vector<int32_t> errors;
};

audio_channel_ahead::audio_channel_ahead(media_info_ptr media, tag_pod_thread_priority priority,
                                         tag_service_handle* callstat,
                                         const audio_device_functions& devices)
    : media_(std::move(media)), device_api_(devices) {
    if (!media_ || media_->get_rmc_channel() != nullptr) {
        return;
    }
    const auto* info = dynamic_cast<const device_media_info*>(media_.get());
    const int mode = info != nullptr ? info->mode : 0;
    int ignored = 0;
    capture_devices_ =
        make_devices(info, true, audio_stream::captures(mode), device_api_, &ignored);
    render_devices_ =
        make_devices(info, false, audio_stream::renders(mode), device_api_, &render_failures_);
    channel_ = make_channel(nullptr, priority, callstat, capture_devices_, render_devices_);
    relay_ = std::make_shared<channel_relay>();
    registration_ = rmc_audio_register_callback(
        channel_->handle, &audio_stream::relayed_rmc_channel_callback, relay_.get());
    rmc_audio_start(channel_->handle);
    zcl::call_trace::step("audio-channel-ahead", this);
}

audio_channel_ahead::~audio_channel_ahead() {
    if (!channel_) {
        return;
    }
    rmc_audio_stop(channel_->handle);
    if (registration_ != nullptr) {
        rmc_audio_unregister_callback(channel_->handle, registration_);
    }
    channel_.reset();
}

audio_stream::audio_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                           tag_pod_thread_priority priority, bool mixed,
                           const audio_device_functions& devices)
    : media_stream(queue, allocation, priority), device_api_(devices), mixed_(mixed) {
    create_rm_network(allocation.caller);
    try {
        if (!take_channel_ahead()) {
            open_audio_channel();
        }
    } catch (...) {
        destroy_rm_network();
        throw;
    }
}

audio_stream::~audio_stream() {
    log_audio_status(__PRETTY_FUNCTION__, "enter");
    try {
        stop_media();
    } catch (const std::exception& e) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "stop failed: %s", e.what());
    }
    destroy_rm_network();
    log_audio_status(__PRETTY_FUNCTION__, "exit");
}

void audio_stream::destroy() {
    stop_media();
    destroy_rm_network();
}

void audio_stream::update_capt_device_list() {
    capture_devices_.clear();  // the old ones go before new ones are made
    const device_media_info* info = devices_of();
    int ignored = 0;
    capture_devices_ =
        make_devices(info, true, info != nullptr && captures(info->mode), device_api_, &ignored);
}

void audio_stream::update_rndr_device_list() {
    render_devices_.clear();
    const device_media_info* info = devices_of();
    int failed = 0;
    render_devices_ =
        make_devices(info, false, info != nullptr && renders(info->mode), device_api_, &failed);
    for (int i = 0; i < failed; ++i) {
        post(fsm::event::media_error(media_type(), 5, 0));
    }
}

bool audio_stream::take_channel_ahead() {
    const std::shared_ptr<audio_channel_ahead> ahead = std::move(allocation_.audio_ahead);
    if (!ahead || !ahead->channel_ || ahead->media_ != allocation_.media ||
        &device_api_ != &ahead->device_api_) {
        return false;
    }
    capture_devices_ = std::move(ahead->capture_devices_);
    render_devices_ = std::move(ahead->render_devices_);
    channel_ = std::move(ahead->channel_);
    capabilities_.reset();
    channel_read_ = false;
    channel_registration_ = std::exchange(ahead->registration_, nullptr);
    relay_ = std::move(ahead->relay_);
    for (int i = 0; i < ahead->render_failures_; ++i) {
        post(fsm::event::media_error(media_type(), 5, 0));
    }
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->stream = this;
    for (int32_t error : relay_->errors) {
        on_event_rmc(rmc_event_channel_error, &error);
    }
    relay_->errors.clear();
    return true;
}

void audio_stream::create_audio_channel() {
    if (channel_) {
        return;
    }
    open_audio_channel();
    configure_rcv_codecs();
}

void audio_stream::open_audio_channel() {
    update_capt_device_list();
    update_rndr_device_list();
    tag_service_handle* shared = media() ? media()->get_rmc_channel() : nullptr;
    channel_ =
        make_channel(shared, priority_, allocation_.callstat, capture_devices_, render_devices_);
    capabilities_.reset();  // a new channel is asked afresh
    channel_read_ = false;
    channel_registration_ =
        rmc_audio_register_callback(channel_->handle, &static_rmc_channel_callback, this);
    if (channel_->owned) {
        // Only posted: the engine starts on the channel's thread while
        // this one goes on (the transport's discovery).
        rmc_audio_start(channel_->handle);
        log_audio_status(__PRETTY_FUNCTION__, "audio_stream::audio_stream() RMC audio started");
    }
}

// The first reading of a channel's codecs waits for its engine to be
// ready (the devices reset on its start); the channel's settings follow it.
void audio_stream::read_audio_channel() {
    channel_read_ = true;
    zcl::call_trace::step("receive-codecs-read", this);
    if (rcv_codecs_.codecs.empty()) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "%s", "empty rcv codec list");
        post(fsm::event::media_error(media_type(), 1, 0));
    }
    apply_audio_settings();
}

void audio_stream::apply_audio_settings() {
    const settings& s = stream_settings();
    const rmc_audio_vad_info vad{s.RtpEnableVAD ? 1 : 0, s.RtpVADMode, s.vad_disable_dtx};
    rmc_audio_set_vad_info(channel_->handle, &vad);
    const rmc_audio_noise_suppression_info ns{s.RtpNoiseSuppression ? 1 : 0,
                                              s.RtpNoiseSuppressionLevel};
    rmc_audio_set_noise_suppression_info(channel_->handle, &ns);
    const int speed = zcl::sys::get_cpu_speed();
    const int echo_type = speed >= 1 && speed <= 700 ? 1 : s.echo_type;
    const rmc_audio_echo_info echo{s.RtpEchoCancellation ? 1 : 0, echo_type};
    rmc_audio_set_echo_info(channel_->handle, &echo);
}

// ---- codecs ----------------------------------------------------------------

void audio_stream::get_supported_codecs(codec_list& list, int max_ptime_ms) {
    if (!channel_) {
        return;
    }
    const settings& s = stream_settings();
    const codec_priority_map map =
        audio_priority_map(allocation_.end_point_type, s.connection_type);
    for (const rmc_audio_codec_capability& capability : codec_capabilities()) {
        const rmc_audio_codec_info& d = capability.codec;
        const std::string name(d.plname, strnlen(d.plname, sizeof d.plname));
        if (!s.is_audio_codec_enabled(name, d.pltype, d.plfreq)) {
            continue;
        }
        const int id = s.get_audio_codec_id(name, d.plfreq);
        if (id == -1) {
            continue;
        }
        list.codecs.push_back(configure_codec(capability, max_ptime_ms, id));
    }
    const codec_list peer = remote_.codecs;
    sort_by_priority(list, map, peer);
}

const std::vector<rmc_audio_codec_capability>& audio_stream::codec_capabilities() {
    if (!capabilities_) {
        // One request for all of them; a second only for an engine with
        // more codecs than the first had room for.
        std::vector<rmc_audio_codec_capability> read(rmc_audio_max_codecs);
        int count = rmc_audio_get_codec_capabilities(channel_->handle, read.data(),
                                                     static_cast<int>(read.size()));
        if (count > static_cast<int>(read.size())) {
            read.resize(static_cast<size_t>(count));
            count = rmc_audio_get_codec_capabilities(channel_->handle, read.data(), count);
        }
        read.resize(static_cast<size_t>(std::clamp(count, 0, static_cast<int>(read.size()))));
        capabilities_ = std::move(read);
    }
    return *capabilities_;
}

void audio_stream::configure_rcv_codecs() {
    rcv_codecs_.codecs.clear();
    const packet_times t =
        local_packet_times(stream_settings(), is_tcp_transport(), allocation_.end_point_type);
    ptime_ = t.ptime;
    maxptime_ = t.maxptime;
    get_supported_codecs(rcv_codecs_, maxptime_);
    log_audio_codecs("List of rcv audio codecs:", rcv_codecs_);
    if (channel_ && !channel_read_) {
        read_audio_channel();
    }
}

void audio_stream::configure_send_codecs(const media_connection_info& remote) {
    if (channel_ && !channel_read_) {
        // The channel's settings go first: the send codecs may change them.
        configure_rcv_codecs();
    }
    send_codecs_.codecs.clear();
    codec_list candidates(st_media_audio);
    get_supported_codecs(candidates, static_cast<int>(remote.maxptime));
    const send_codec_choice choice =
        match_send_codecs(candidates, remote.codecs, stream_settings().RtpEnableVAD);
    send_codecs_.codecs = choice.codecs.codecs;
    if (choice.vad_off && channel_) {
        const rmc_audio_vad_info off{0, 0, true};
        rmc_audio_set_vad_info(channel_->handle, &off);
    }
    log_audio_codecs("List of send audio codecs:", send_codecs_);
}

// ---- description ----------------------------------------------------------------

media_connection_info audio_stream::get_local_connection_info() {
    media_connection_info info = media_stream::get_local_connection_info();
    const auto dtmf = rcv_codecs_.find_by_id(101);
    if (dtmf != rcv_codecs_.end()) {
        (void)info.attributes.set(std::to_string((*dtmf)->get_pltype()) + " 0-15", "fmtp");
    }
    return info;
}

// ---- media --------------------------------------------------------------------

void audio_stream::start_media() {
    log_audio_status(__PRETTY_FUNCTION__, "enter");
    started_ = true;
    create_audio_channel();
    if (sends(connection_mode_)) {
        (void)choose_send_codecs(remote_);
        zcl::call_trace::step("send-codecs-chosen", this);
    }
    resume_transport();
    start_rtp(connection_mode_);
    if (take_tone_pins()) {
        if (capture_) {
            unmute_capture();  // as a new capture pin does
        }
    } else {
        create_capt_device_pins();
        create_rndr_device_pins();
    }
    start_render_pin();
    start_capt_pins();
    start_conf_properties();
    log_audio_status(__PRETTY_FUNCTION__, "exit");
}

audio_stream::transport_plan audio_stream::plan_transport(int mode) const {
    transport_plan plan;
    plan.mode = mode;
    plan.receives = receives(mode) && !rcv_codecs_.codecs.empty();
    plan.sends = sends(mode) && !send_codecs_.codecs.empty();
    if (plan.receives) {
        rcv_codecs_.get_rmc_audio_list(plan.receive);
    }
    if (plan.sends) {
        send_codecs_.get_rmc_audio_list(plan.send);
    }
    return plan;
}

bool audio_stream::same_plan(const transport_plan& a, const transport_plan& b) {
    // The lists are plain records without padding, filled from zero.
    return a.mode == b.mode && a.receives == b.receives && a.sends == b.sends &&
           std::memcmp(&a.receive, &b.receive, sizeof a.receive) == 0 &&
           std::memcmp(&a.send, &b.send, sizeof a.send) == 0;
}

bool audio_stream::same_receive(const transport_plan& a, const transport_plan& b) {
    return a.receives == b.receives && std::memcmp(&a.receive, &b.receive, sizeof a.receive) == 0;
}

void audio_stream::make_transport_pins(const transport_plan& plan) {
    // Input pins made ahead for the offer are kept once, unstarted, where
    // the plan receives as they were made to.
    const bool keep_inputs = inputs_ahead_ && same_receive(*inputs_ahead_, plan);
    inputs_ahead_.reset();
    // The old pins go only once no delivery can reach them.
    withdraw_inputs();
    out_.reset();
    if (!keep_inputs) {
        rtp_in_.reset();
        rtcp_in_.reset();
        make_input_pins(plan);
    }
    if (plan.sends) {
        const rmc_audio_transport_output_pin_info out_info{
            rmc_pin_rtp_output, {9, 1, 0, 0}, rtcp_handle() != nullptr};
        auto out = std::make_shared<rmc::audio::out_transport_stream>(*channel_, out_info, nullptr);
        out->init(false);
        out->set_transport_callback([this](int code, void* data) { send_packet(code, data); });
        if (plan.send.numCodecs > 0) {
            rmc_audio_update_send_codec(channel_->handle, out->pin(), &plan.send);
        }
        out_ = out;
    }
}

void audio_stream::make_input_pins(const transport_plan& plan) {
    if (!plan.receives) {
        return;
    }
    const settings& s = stream_settings();
    const rmc_audio_transport_input_pin_info rtp_info{
        rmc_pin_rtp_input, {9, 1, 0, 0}, s.media_packet_timeout_ms / 1000};
    auto rtp = std::make_shared<rmc::audio::rtp_in_transport_stream>(*channel_, rtp_info, nullptr);
    rtp->create();
    rtp_in_ = rtp;
    if (rtcp_handle() != nullptr) {
        const rmc_audio_transport_input_pin_info rtcp_info{rmc_pin_rtcp_input, {9, 1, 0, 0}, 5};
        auto rtcp =
            std::make_shared<rmc::audio::rtcp_in_transport_stream>(*channel_, rtcp_info, nullptr);
        rtcp->create();
        rtcp_in_ = rtcp;
    }
    if (plan.receive.numCodecs > 0) {
        rmc_audio_update_recv_codec(channel_->handle, rtp_in_->pin(), &plan.receive);
    }
}

void audio_stream::start_transport_pins() {
    if (rtp_in_) {
        if (rtcp_in_) {
            rtcp_in_->start();
        }
        rtp_in_->start();
        publish_inputs(rtp_in_->pin(), rtcp_in_ ? rtcp_in_->pin() : nullptr);
    }
    if (out_) {
        try {
            out_->start();
        } catch (...) {
            out_.reset();  // a pin that did not start is not kept
            throw;
        }
    }
}

void audio_stream::start_rtp(int mode) {
    const transport_plan plan = plan_transport(mode);
    if (!prepared_ || !same_plan(*prepared_, plan)) {
        make_transport_pins(plan);
    }
    prepared_.reset();
    inputs_ahead_.reset();
    start_transport_pins();
}

void audio_stream::prepare_receive() {
    if (started_ || prepared_ || inputs_ahead_ || !channel_ || rtp_in_) {
        return;
    }
    transport_plan plan = plan_transport(connection_mode_);
    if (!plan.receives) {
        return;
    }
    make_input_pins(plan);
    inputs_ahead_ = plan;
    zcl::call_trace::step("receive-prepared", this);
}

void audio_stream::prepare_media() {
    if (started_ || prepared_) {
        return;
    }
    create_audio_channel();
    if (sends(connection_mode_)) {
        // Chosen again at the start, where an empty choice is reported.
        configure_send_codecs(remote_);
    }
    const transport_plan plan = plan_transport(connection_mode_);
    make_transport_pins(plan);
    prepared_ = plan;
    zcl::call_trace::step("media-prepared", this);
}

void audio_stream::create_capt_device_pins() {
    capture_.reset();
    const device_media_info* info = devices_of();
    if (capture_devices_.empty() || info == nullptr || !captures(info->mode)) {
        return;
    }
    const rmc_audio_capture_pin_info pin_info{stream_settings().AudioLevelFreq};
    capture_ = std::make_shared<rmc::audio::capture>(*channel_, nullptr, pin_info);
    unmute_capture();
}

void audio_stream::create_rndr_device_pins() {
    render_.reset();
    const device_media_info* info = devices_of();
    if (render_devices_.empty() || info == nullptr || !renders(info->mode)) {
        return;
    }
    const rmc_audio_rendering_pin_info pin_info{stream_settings().AudioLevelFreq};
    render_ = std::make_shared<rmc::audio::render>(*channel_, nullptr, pin_info);
}

bool audio_stream::take_tone_pins() {
    if (!std::exchange(tone_pins_, false) || !render_) {
        return false;
    }
    if (render_->started() && !receives(connection_mode_)) {
        // A stopped pin is made anew: the media's own pins, none started.
        capture_.reset();
        render_.reset();
        return false;
    }
    return true;
}

void audio_stream::start_render_pin() {
    if (!render_ || !receives(connection_mode_) || render_->started()) {
        return;
    }
    render_->start();
    if (render_muted_) {
        rmc_audio_pin_set_mute(channel_->handle, render_->pin(), true);
    }
}

void audio_stream::start_capt_pins() {
    if (!capture_ || !sends(connection_mode_)) {
        return;
    }
    capture_->start();
    if (capture_muted_) {
        rmc_audio_pin_set_mute(channel_->handle, capture_->pin(), true);
    }
}

void audio_stream::unmute_capture() {
    if (capture_devices_.empty() || stream_settings().DisableAudioMixerSetup) {
        return;
    }
    tag_service_handle* device = capture_devices_.front()->handle();
    bool muted = false;
    if (zmdm_audio_device_is_muted(device, &muted) == 0) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "%s", "zmdm_audio_device_is_muted failed");
        return;
    }
    if (muted) {
        log_audio_status(__PRETTY_FUNCTION__, "unmute the device");
        if (zmdm_audio_device_mute(device, false) == 0) {
            zlog_error(kAudioModule, __PRETTY_FUNCTION__, "%s", "zmdm_audio_device_mute failed");
        }
    }
}

void audio_stream::set_capture_muted(bool muted) {
    capture_muted_ = muted;
    if (capture_ && capture_->started()) {
        rmc_audio_pin_set_mute(channel_->handle, capture_->pin(), muted);
    }
}

void audio_stream::set_render_muted(bool muted) {
    render_muted_ = muted;
    if (render_ && render_->started()) {
        rmc_audio_pin_set_mute(channel_->handle, render_->pin(), muted);
    }
}

bool audio_stream::apply_mute(bool render, bool muted) {
    tag_pin_dummy* pin = render ? render_pin() : capture_pin();
    bool& flag = render ? render_muted_ : capture_muted_;
    if (pin == nullptr || !channel_) {
        flag = muted;
        return true;
    }
    const bool ok = rmc_audio_pin_set_mute(channel_->handle, pin, muted);
    flag = ok ? muted : !muted;
    return ok;
}

void audio_stream::start_conf_properties() {
    if (!mixed_ || !channel_) {
        return;
    }
    const rmc_audio_add_to_conference_info info{true, true, true};
    if (!rmc_audio_add_to_conference(channel_->handle, &info)) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "%s",
                   "*** start_conf_properties() add_to_conference Error");
    }
}

void audio_stream::stop_conf_properties() {
    if (!mixed_ || !channel_) {
        return;
    }
    const rmc_audio_add_to_conference_info info{false, false, false};
    if (!rmc_audio_add_to_conference(channel_->handle, &info)) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "%s",
                   "*** stop_conf_properties() add_to_conference Error");
    }
}

void audio_stream::stop_media() {
    log_audio_status(__PRETTY_FUNCTION__, "enter stop_media()");
    stop_conf_properties();
    ringback_.reset();
    disconnect_.reset();
    prepared_.reset();
    inputs_ahead_.reset();
    out_.reset();
    log_audio_status(__PRETTY_FUNCTION__, "RMC transport output pin deleted");
    withdraw_inputs();
    rtp_in_.reset();
    log_audio_status(__PRETTY_FUNCTION__, "RTP pin deleted");
    rtcp_in_.reset();
    log_audio_status(__PRETTY_FUNCTION__, "RTCP pin deleted");
    hold_transport();
    log_audio_status(__PRETTY_FUNCTION__, "P2P is on hold");
    capture_.reset();
    log_audio_status(__PRETTY_FUNCTION__, "capture pin deleted");
    render_.reset();
    tone_pins_ = false;
    log_audio_status(__PRETTY_FUNCTION__, "render pin deleted");
    if (channel_) {
        if (channel_->owned) {
            rmc_audio_stop(channel_->handle);
            log_audio_status(__PRETTY_FUNCTION__, "stop_media() RMC audio stopped");
        }
        if (channel_registration_ != nullptr) {
            rmc_audio_unregister_callback(channel_->handle, channel_registration_);
            channel_registration_ = nullptr;
        }
        relay_.reset();
        channel_.reset();
        capabilities_.reset();
        log_audio_status(__PRETTY_FUNCTION__, "channel deleted");
    }
    render_devices_.clear();
    capture_devices_.clear();
    started_ = false;
    log_audio_status(__PRETTY_FUNCTION__, "exit stop_media()");
}

void audio_stream::update_render_devices() {
    render_.reset();
    update_rndr_device_list();
    create_rndr_device_pins();
    start_render_pin();
}

void audio_stream::update_capture_devices() {
    capture_.reset();
    update_capt_device_list();
    create_capt_device_pins();
    start_capt_pins();
}

// ---- tones ----------------------------------------------------------------------

void audio_stream::prepare_for_tone() {
    if (started_ && !held_) {
        return;
    }
    create_audio_channel();
    if (!render_) {
        create_capt_device_pins();
        create_rndr_device_pins();
        tone_pins_ = !started_;
    }
    if (render_ && !render_->started()) {
        render_->start();
    }
}

void audio_stream::play_ringback(const media_connection_list& remote, const std::string& file) {
    ringback_.reset();
    if (!remote.entries.empty()) {
        connect(remote);
        start_media();
        return;
    }
    prepare_for_tone();
    ringback_ = create_file_player(*channel_, file, true, nullptr);
}

void audio_stream::stop_play_ringback() {
    ringback_.reset();
    if (started_) {
        stop_media();  // the early media
        return;
    }
    // The channel and the tone's device pins stay for the media that
    // follow the answer: a new channel would first wait for its engine,
    // and the devices' pins are what the media make again at their start.
}

void audio_stream::play_disconnect() {
    disconnect_.reset();
    prepare_for_tone();
    // The pin repeats its end report while it stays started: one event.
    auto done = std::make_shared<std::atomic<bool>>(false);
    disconnect_ = create_file_player(
        *channel_, stream_settings().get_disconnect_file(), false, [this, done](int code, void*) {
            if (code == rmc_pin_event_end_of_stream && !done->exchange(true)) {
                post(fsm::event::play_disconnect_done());
            }
        });
}

void audio_stream::stop_disconnect() {
    disconnect_.reset();
}

bool audio_stream::send_dtmf(zmsdk_dtmf_key key) {
    if (!channel_ || key < 0 || key > zmsdk_dtmf_pound) {
        return false;
    }
    const rmc_audio_dtmf_info dtmf{key, false, 0};
    return rmc_audio_send_dtmf(channel_->handle, &dtmf);
}

// ---- media path and callbacks ------------------------------------------------------

void audio_stream::on_read_rtp_data(unsigned long length, const char* data) {
    const rmc_data packet{static_cast<uint32_t>(length), data};
    if (!rtp_slot_.deliver(
            [&](tag_pin_dummy* pin) { rmc_audio_recieved_transport_data(pin, &packet, 0); })) {
        log_audio_status(__PRETTY_FUNCTION__, "rtp_in pin is locked");
    }
}

void audio_stream::on_read_rtcp_data(unsigned long length, const char* data) {
    const rmc_data packet{static_cast<uint32_t>(length), data};
    if (!rtcp_slot_.deliver(
            [&](tag_pin_dummy* pin) { rmc_audio_recieved_transport_data(pin, &packet, 0); })) {
        log_audio_status(__PRETTY_FUNCTION__, "rtcp_in pin is locked");
    }
}

void audio_stream::on_event_rmc(int code, void* data) {
    if (data == nullptr) {
        return;
    }
    switch (code) {
        case rmc_event_channel_error: {
            // Packets coming again (8082) go too: the session follows the
            // audio's receipt by them and tells the client nothing.
            post(fsm::event::rmch::channel_error(this, *static_cast<const int32_t*>(data)));
            break;
        }
        case rmc_pin_event_error:
            post(fsm::event::rmch::channel_error(this, static_cast<value_event*>(data)->value));
            break;
        case rmc_pin_event_audio_level: {
            const auto& e = *static_cast<const level_event*>(data);
            if (e.head.type == rmc_pin_capture || e.head.type == rmc_pin_rendering) {
                post(fsm::event::rmch::audio_signal_level(e.head.type == rmc_pin_capture ? 0 : 1,
                                                          e.level, e.second));
            }
            break;
        }
        case rmc_pin_event_dtmf:
            post(fsm::event::rmch::dtmf(static_cast<const value_event*>(data)->value));
            break;
        case rmc_pin_event_local_rtcp:
            post(fsm::event::rmch::audio_rtcp_local(
                this, static_cast<const local_rtcp_event*>(data)->report));
            break;
        case rmc_pin_event_remote_rtcp:
            post(fsm::event::rmch::audio_rtcp_remote(
                this, static_cast<const remote_rtcp_event*>(data)->report));
            break;
        case rmc_pin_event_codec:
            post(fsm::event::rmch::audio_codec());
            break;
        default:
            break;
    }
}

void audio_stream::static_rmc_channel_callback(int code, void* data, void* context) noexcept {
    try {
        static_cast<audio_stream*>(context)->on_event_rmc(code, data);
    } catch (const std::exception& e) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "code=%d: %s", code, e.what());
    } catch (...) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "code=%d: unknown exception", code);
    }
}

void audio_stream::relayed_rmc_channel_callback(int code, void* data, void* context) noexcept {
    auto* relay = static_cast<channel_relay*>(context);
    try {
        std::lock_guard<std::mutex> lock(relay->mutex);
        if (relay->stream != nullptr) {
            relay->stream->on_event_rmc(code, data);
        } else if (code == rmc_event_channel_error && data != nullptr) {
            relay->errors.push_back(*static_cast<const int32_t*>(data));
        }
    } catch (const std::exception& e) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "code=%d: %s", code, e.what());
    } catch (...) {
        zlog_error(kAudioModule, __PRETTY_FUNCTION__, "code=%d: unknown exception", code);
    }
}

}  // namespace zmsdk

/*
 * Runs the video side of a media session on one rmc channel, either borrowed from the media object
 * or created and owned here. The constructor sets up the network and then the channel;
 * start_media() refreshes the cameras, picks send codecs, builds and starts the transport, capture
 * and render pins, and starts the graph last. stop_media() drops the pins before the channel they
 * were made on. Pins are created according to the media's direction, but started according to
 * connection_mode_. Pin and channel callbacks carry a raw pointer to the stream, so they must be
 * gone before it is.
 */
#include "sdk/zmsdk/streams/video_stream.h"

#include <exception>
#include <stdexcept>

#include "sdk/include/zmdm/video_capt_device_api.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/streams/flash_render.h"

namespace zmsdk {

namespace {

const char* const kVideoModule = get_service_name();

void log_video_status(const char* function, const char* text) {
    zlog_status(kVideoModule, function, "%s", text);
}

}  // namespace

const video_device_functions& zmdm_video_device_functions() {
    static const video_device_functions f{&zmdm_video_capt_device_count, &create_zmdm_video_device};
    return f;
}

video_stream::video_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                           tag_pod_thread_priority priority, const video_device_functions& devices)
    : media_stream(queue, allocation, priority), device_api_(devices) {
    log_video_status(__PRETTY_FUNCTION__, "enter");
    create_rm_network(allocation.caller);
    try {
        create_video_channel();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the network has
        // to be taken down here.
        destroy_rm_network();
        throw;
    }
    log_video_status(__PRETTY_FUNCTION__, "exit");
}

// An exception leaving a destructor would end the program, so a std::exception from destroy() is
// logged instead. In destroy() the network goes last and a throw from stop_media() would skip it,
// hence the second attempt in the handler.
video_stream::~video_stream() {
    try {
        destroy();
    } catch (const std::exception& e) {
        zlog_error(kVideoModule, __PRETTY_FUNCTION__, "stop failed: %s", e.what());
        destroy_rm_network();
    }
    log_video_status(__PRETTY_FUNCTION__, "done");
}

void video_stream::destroy() {
    log_video_status(__PRETTY_FUNCTION__, "enter");
    stop_media();
    destroy_rm_network();
    log_video_status(__PRETTY_FUNCTION__, "exit");
}

// Without a media object the stream counts as inactive.
int video_stream::direction() const {
    return media() ? media()->mode : zmsdk_media_inactive;
}

// ---- channel and devices ------------------------------------------------------

void video_stream::create_video_channel() {
    // Makes repeated calls harmless: start_media() calls this after the constructor has, and gets
    // a new channel only if stop_media() dropped the old one.
    if (channel_) {
        return;
    }
    // Comes before the channel because the create record below takes the first camera's handle.
    update_capt_device_list();
    tag_service_handle* shared = media() ? media()->get_rmc_channel() : nullptr;
    tag_rmc_video_create_info info{};
    if (shared != nullptr) {
        // Wrapped as not owned: a borrowed channel is neither started below nor stopped in
        // stop_media(), and dropping the wrapper does not release it.
        channel_ = std::make_unique<rmc::video::channel>(shared, info, false);
    } else {
        info.priority = priority_;
        info.version_major = 1;
        info.flags[0] = 1;
        info.flags[1] = 1;
        info.call_stats = allocation_.callstat;
        if (!capture_devices_.empty()) {
            info.capture_device_kind = rmc_video_capture_device_zmdm;
            info.capture_device = capture_devices_.front()->handle();
        }
        info.reserved_words[1] = 1;
        info.reserved_words[3] = 1;
        info.audio_ch = -1;
        tag_service_handle* handle = rmc_video_create(&info);
        if (handle == nullptr) {
            throw std::runtime_error("unable to create the channel");
        }
        channel_ = std::make_unique<rmc::video::channel>(handle, info, true);
        // The channel keeps the camera's handle: it lives as long as the channel.
        channel_camera_ = capture_devices_.empty() ? nullptr : capture_devices_.front();
    }
    // Registered before the channel starts, so events raised by the start are not missed. The raw
    // this pointer is the context, which is why stop_media() has to unregister.
    channel_registration_ =
        rmc_video_register_callback(channel_->handle, &static_rmc_channel_callback, this);
    if (channel_->owned) {
        rmc_video_start(channel_->handle);
        log_video_status(__PRETTY_FUNCTION__, "video_stream::video_stream() RMC video started");
    }
    configure_rcv_codecs();
    // Not fatal: the channel stays and a media error is posted. start_rtp() then makes no input
    // pins, but it can still make the output pin.
    if (rcv_codecs_.codecs.empty()) {
        zlog_error(kVideoModule, __PRETTY_FUNCTION__, "%s", "empty rcv codec list");
        post(fsm::event::media_error(media_type(), 1, 0));
    }
}

void video_stream::update_capt_device_list() {
    capture_devices_.clear();
    const device_media_info* info = devices_of();
    const bool sending = info != nullptr && captures(info->mode);
    // Having no camera is an error only for a stream that is to send; a receiving one just ends up
    // with an empty list.
    if (device_api_.count() == 0) {
        if (sending) {
            post(fsm::event::media_error(media_type(), 6, 0));
        }
        return;
    }
    if (!sending) {
        return;
    }
    for (const media_device_info& entry : info->capture_devices) {
        // A camera that fails to open is logged and skipped without stopping the others. As users
        // of the list take its front, with entries A and B and a failing A, B becomes the camera.
        try {
            capture_devices_.push_back(device_api_.create(entry, true));
        } catch (const std::exception& e) {
            zlog_error(kVideoModule, __PRETTY_FUNCTION__, "camera left out: %s", e.what());
        }
    }
}

// ---- pins ------------------------------------------------------------------------

void video_stream::create_capt_device_pins() {
    // Dropped before the checks, so no old pin survives when the camera or the capturing direction
    // is gone.
    capture_.reset();
    if (capture_devices_.empty() || !captures(direction())) {
        return;
    }
    capture_ = std::make_shared<rmc::video::capture>(
        *channel_, [this](int code, void* data) { on_event_pin(code, data); },
        capture_devices_.front()->handle());
}

// External render pins hold raw pointers into routes_ as their callback context, so the pins must
// go first.
void video_stream::release_render_pins() {
    render_devices_.clear();
    file_renders_.clear();
    flash_renders_.clear();
    routes_.clear();  // no pin delivers through them any more
}

// The caller must have checked that the member matching target.kind is set, since it is
// dereferenced here without a test.
void video_stream::add_render_pin(const video_render& target) {
    auto events = [this](int code, void* data) { on_event_pin(code, data); };
    switch (target.kind) {
        case zmsdk_video_render_window: {
            const video_render_window& w = *target.window;
            render_devices_.push_back(std::make_shared<rmc::video::render_device>(
                *channel_, events,
                rmc::video::window_render_device_info(w.view, w.order, w.left, w.top, w.right,
                                                      w.bottom)));
            break;
        }
        case zmsdk_video_render_external: {
            // Each route is a separate heap object, so its address, given to the pin below as
            // context, stays the same when the vector grows.
            routes_.push_back(std::make_unique<external_route>(*target.external));
            render_devices_.push_back(std::make_shared<rmc::video::render_device>(
                *channel_, events, map_pixel_format_to_rmc(target.external->pixel_format),
                &external_route::frame_change, &external_route::new_frame, routes_.back().get()));
            break;
        }
        case zmsdk_video_render_file: {
            rmc_video_codec_info codec{};
            get_recording_codec(codec);
            file_renders_.push_back(
                std::make_shared<rmc::video::file_render>(*channel_, target.file->path, codec));
            break;
        }
        case zmsdk_video_render_flash: {
            const video_render_flash& f = *target.flash;
            rmc::video::flash_render_device_info info;
            info.format = map_pixel_format_to_rmc(f.pixel_format);
            info.port = f.port;
            info.movie_path = f.player_path;
            info.policy_path = f.policy_path;
            info.cookie = f.request;
            // Read now and captured by value, so the failure callback need not ask the stream for
            // its type later.
            const int type = media_type();
            flash_renders_.push_back(std::make_shared<rmc::video::flash_render>(
                *channel_, events, info, false,
                [this, type](const char*) { post(fsm::event::media_error(type, 5, 0)); }));
            break;
        }
        default:
            break;
    }
}

void video_stream::create_rndr_device_pins() {
    // Rebuilds from nothing, so the old pins are gone even if the stream no longer renders.
    release_render_pins();
    const device_media_info* info = devices_of();
    if (info == nullptr || !renders(info->mode)) {
        return;
    }
    if (info->render_devices.empty()) {
        log_video_status(__PRETTY_FUNCTION__, "empty render list");
    }
    for (const media_device_info& entry : info->render_devices) {
        const video_render* target = entry.render.get();
        // Entries whose kind and target disagree are skipped without a log line: the external kind
        // with only window set gives false. This check is what makes the dereferences in
        // add_render_pin() valid.
        const bool complete = target != nullptr &&
                              ((target->kind == zmsdk_video_render_window && target->window) ||
                               (target->kind == zmsdk_video_render_external && target->external) ||
                               (target->kind == zmsdk_video_render_file && target->file) ||
                               (target->kind == zmsdk_video_render_flash && target->flash));
        if (complete) {
            add_render_pin(*target);
        }
    }
}

// The pin may exist and stay idle: it is created by the media's direction but started only when
// the connection mode sends.
void video_stream::start_capt_pins() {
    if (capture_ && sends(connection_mode_)) {
        capture_->start();
    }
}

void video_stream::start_rndr_pins() {
    if (!receives(connection_mode_)) {
        return;
    }
    for (const auto& d : render_devices_) {
        d->start();
    }
    for (const auto& f : file_renders_) {
        f->start();
    }
    for (const auto& f : flash_renders_) {
        f->start();
    }
}

void video_stream::make_input_pins() {
    auto events = [this](int code, void* data) { on_event_pin(code, data); };
    rtp_in_ = std::make_shared<rmc::video::rtp_in_transport_stream>(*channel_, events);
    // RTCP gets a pin only when the transport has an RTCP handle; otherwise null is published for
    // it below.
    if (rtcp_handle() != nullptr) {
        rtcp_in_ = std::make_shared<rmc::video::rtcp_in_transport_stream>(*channel_, events);
        rtcp_in_->start();
    }
    rmc_video_codec_list list{};
    rcv_codecs_.get_rmc_video_list(list);
    // The codecs are set before the RTP pin starts; an empty list is not passed to the engine.
    if (list.numCodecs > 0) {
        rmc_video_update_recv_codec(channel_->handle, rtp_in_->pin(), &list);
    }
    rtp_in_->start();
    // Published last, so that the transport learns of the pins only after both have been started.
    publish_inputs(rtp_in_->pin(), rtcp_in_ ? rtcp_in_->pin() : nullptr);
}

void video_stream::make_output_pin() {
    auto out = std::make_shared<rmc::video::out_transport_stream>(
        *channel_, [this](int code, void* data) { on_event_pin(code, data); });
    // False because the codecs come from send_codecs_ below, not from the channel's own list. This
    // call makes the pin, so the later steps depend on it.
    out->init(false);
    // Set before start(), so the first packet already has somewhere to go.
    out->set_transport_callback([this](int code, void* data) { send_packet(code, data); });
    rmc_video_codec_list list{};
    send_codecs_.get_rmc_video_list(list);
    if (list.numCodecs > 0) {
        rmc_video_update_send_codec(channel_->handle, out->pin(), &list);
    }
    out->start();
    // Stored only once every step has succeeded; if one throws, out_ stays empty, as start_rtp()
    // left it.
    out_ = out;
}

void video_stream::start_rtp(int mode) {
    // The old pins go only once no delivery can reach them.
    withdraw_inputs();
    rtp_in_.reset();
    rtcp_in_.reset();
    out_.reset();
    // A direction also needs codecs: a two-way mode with an empty receive list makes only the
    // output pin.
    if (receives(mode) && !rcv_codecs_.codecs.empty()) {
        make_input_pins();
    }
    if (sends(mode) && !send_codecs_.codecs.empty()) {
        make_output_pin();
    }
}

// ---- media ------------------------------------------------------------------------

void video_stream::start_media() {
    log_video_status(__PRETTY_FUNCTION__, "enter");
    started_ = true;
    // Without a channel, create_video_channel() refreshes the list itself, so this branch avoids
    // doing it twice. The capture pin goes first because it was made with the handle of a camera
    // that the refresh may free.
    if (channel_) {
        capture_.reset();
        update_capt_device_list();  // the direction may have changed
    }
    create_video_channel();
    // Has to come before start_rtp(), which tests send_codecs_. The result can be ignored because
    // an empty list there simply means no output pin.
    if (sends(connection_mode_)) {
        (void)choose_send_codecs(remote_);
    }
    resume_transport();
    start_rtp(connection_mode_);
    create_capt_device_pins();
    create_rndr_device_pins();
    start_rndr_pins();
    start_capt_pins();
    // Comes after the pins are built and started. Unlike rmc_video_start(), it is called on a
    // borrowed channel too.
    rmc_video_start_graph(channel_->handle);
    log_video_status(__PRETTY_FUNCTION__, "exit");
}

// Takes things down from the edges inwards: pins first, since they are released on the channel,
// then the channel, then the cameras. Inputs are withdrawn from the transport before they are
// dropped, so no packet is delivered to a dead pin. If the channel is already gone, its part is
// skipped.
void video_stream::stop_media() {
    log_video_status(__PRETTY_FUNCTION__, "enter");
    out_.reset();
    log_video_status(__PRETTY_FUNCTION__, "RMC transport output pin deleted");
    withdraw_inputs();
    rtp_in_.reset();
    rtcp_in_.reset();
    hold_transport();
    log_video_status(__PRETTY_FUNCTION__, "P2P is on hold");
    capture_.reset();
    release_render_pins();
    if (channel_) {
        if (channel_->owned) {
            rmc_video_stop(channel_->handle);
            log_video_status(__PRETTY_FUNCTION__, "stop_media() RMC video stopped");
        }
        // Needs the handle, so it precedes the reset below. It matters for a borrowed channel as
        // well, which lives on and would otherwise keep calling into this stream.
        if (channel_registration_ != nullptr) {
            rmc_video_unregister_callback(channel_->handle, channel_registration_);
            channel_registration_ = nullptr;
        }
        channel_.reset();
        // Released after the channel, which uses the camera's handle.
        channel_camera_.reset();
        log_video_status(__PRETTY_FUNCTION__, "exit stop_media()");
    }
    capture_devices_.clear();
    started_ = false;
}

// Needs an existing channel, as the pins are built on *channel_. The transport and capture pins
// keep running.
void video_stream::update_render_devices() {
    create_rndr_device_pins();
    start_rndr_pins();
}

void video_stream::update_capture_devices() {
    // The pin goes before the list is refreshed, as in start_media(), because the refresh may free
    // its camera. The camera the channel was created with stays held by channel_camera_.
    capture_.reset();
    update_capt_device_list();
    create_capt_device_pins();
    start_capt_pins();
}

}  // namespace zmsdk

/*
 * Builds, drives and tears down a camera preview made of one video channel, one capture pin and
 * one rendering pin chosen by the target's kind. Calls to the video control itself go through the
 * function table that the constructor receives. The constructor does the whole build, so an object
 * that exists has its pins started; when a pin step throws a standard exception, the channel is
 * stopped before the exception goes on. A frame server failure during the start becomes such an
 * exception, and a later one goes to the failure callback. The destructor takes the pins down
 * while the channel is still there.
 */
#include "sdk/zmsdk/system/local_video_manager.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/streams/flash_render.h"
#include "sdk/zmsdk/streams/video_targets.h"

namespace zmsdk {

namespace {

// The render requests of api::video_render.
enum { request_paint = 0, request_display_mode = 1, request_size = 2 };

}  // namespace

const local_video_functions& flat_local_video_functions() {
    // Filled once, on the first call, and kept until the program ends. That lifetime matters
    // because a manager holds only a reference to its table.
    static const local_video_functions f = [] {
        local_video_functions t;
        t.channel = rmc::video::flat_functions();
        t.create = &rmc_video_create;
        t.start = &rmc_video_start;
        t.start_graph = &rmc_video_start_graph;
        t.stop = &rmc_video_stop;
        t.get_snapshot = &rmc_video_get_snapshot;
        t.on_paint = &rmc_video_on_paint;
        t.on_size = &rmc_video_on_size;
        t.on_display_mode = &rmc_video_on_display_mode;
        t.open_camera = &create_zmdm_video_device;
        return t;
    }();
    return f;
}

tag_rmc_video_create_info local_video_manager::create_record(tag_service_handle* camera) {
    tag_rmc_video_create_info info{};
    info.priority = 1;
    info.version_major = 1;
    info.version_minor = 0;
    info.reserved = 0;
    info.flags[0] = 1;
    info.flags[1] = 1;
    info.flags[2] = 0;
    info.call_stats = nullptr;
    info.capture_device_kind = rmc_video_capture_device_zmdm;
    info.capture_device = camera;
    const int32_t words[] = {0, 1, 0, 1, 0};
    // Copies five 32-bit words, 20 bytes, so reserved_words must be at least that large.
    std::memcpy(info.reserved_words, words, sizeof words);
    info.audio_ch = -1;
    return info;
}

rmc_video_codec_info local_video_manager::file_codec() {
    rmc_video_codec_info codec{};
    codec.pltype = 124;
    // The record starts out zeroed and the copy stops one byte short of the field, so the name
    // stays terminated.
    std::strncpy(codec.name, "I420", sizeof codec.name - 1);
    codec.bitRate = 300;
    codec.maxBitRate = 0;
    codec.frameRate = 30;
    codec.height = 288;
    codec.width = 352;
    codec.quality = 0;
    codec.codecSpecific = 1;
    codec.configParameterSize = 0;
    return codec;
}

local_video_manager::local_video_manager(zmdm::video::device_ptr camera, const video_render& target,
                                         tag_service_callback channel_callback, void* context,
                                         const local_video_functions& api,
                                         std::function<void()> on_failure)
    : api_(api), camera_(std::move(camera)), target_(target), on_failure_(std::move(on_failure)) {
    build(channel_callback, context);
}

void local_video_manager::build(tag_service_callback channel_callback, void* context) {
    // A null camera is allowed and passes a null device handle, both here and to the capture pin.
    const tag_rmc_video_create_info info = create_record(camera_ ? camera_->handle() : nullptr);
    tag_service_handle* handle = api_.create(&info);
    if (handle == nullptr) {
        throw std::runtime_error("unable to create the channel");
    }
    channel_ = std::make_unique<rmc::video::channel>(handle, info, true, api_.channel);
    // Registered before the start, so that an event raised by the starting channel already finds
    // its callback.
    registration_ = api_.channel.pins.register_callback(handle, channel_callback, context);
    api_.start(handle);
    try {
        capture_ = std::make_unique<rmc::video::capture>(
            *channel_, [this](int code, void* data) { on_event(code, data); },
            camera_ ? camera_->handle() : nullptr);
        make_render_pin();
        start_pins();
        api_.start_graph(handle);
    } catch (const std::exception& failure) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "the preview cannot be built: %s",
                   failure.what());
        // Must be done here, since the destructor does not run for an object whose constructor
        // throws. The pins already made are released after this, as the members unwind.
        stop_channel();
        throw;
    }
}

void local_video_manager::make_render_pin() {
    auto events = [this](int code, void* data) { on_event(code, data); };
    // Makes exactly one rendering pin or throws. A known kind whose own description is null breaks
    // out of the switch and fails just like an unknown kind.
    switch (target_.kind) {
        case zmsdk_video_render_window:
            if (const video_render_window* w = target_.window.get()) {
                const rmc::video::window_render_device_info view(w->view, w->order, w->left, w->top,
                                                                 w->right, w->bottom);
                local_render_ = std::make_unique<rmc::video::local_render_device>(
                    *channel_, events, rmc::video::local_rendering_device_info(view));
                return;
            }
            break;
        case zmsdk_video_render_external:
            if (const video_render_external* e = target_.external.get()) {
                // The route comes first because the pin gets its raw address as the context of the
                // frame functions.
                route_ = std::make_unique<external_route>(*e);
                local_render_ = std::make_unique<rmc::video::local_render_device>(
                    *channel_, events, map_pixel_format_to_rmc(e->pixel_format),
                    &external_route::frame_change, &external_route::new_frame, route_.get());
                return;
            }
            break;
        case zmsdk_video_render_file:
            if (const video_render_file* f = target_.file.get()) {
                file_render_ = std::make_unique<rmc::video::local_file_render>(*channel_, f->path,
                                                                               file_codec());
                return;
            }
            break;
        case zmsdk_video_render_flash:
            if (const video_render_flash* f = target_.flash.get()) {
                rmc::video::flash_render_device_info info;
                info.format = map_pixel_format_to_rmc(f->pixel_format);
                info.port = f->port;
                info.movie_path = f->player_path;
                info.policy_path = f->policy_path;
                info.cookie = f->request;
                flash_ = std::make_unique<rmc::video::flash_render>(
                    *channel_, events, info, true,
                    [this](const char* reason) { flash_failed(reason); });
                return;
            }
            break;
        default:
            break;
    }
    zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                  true)("bad video render type");
}

void local_video_manager::start_pins() {
    capture_->start();
    if (local_render_) {
        local_render_->start();
    }
    if (file_render_) {
        file_render_->start();
    }
    if (flash_) {
        start_flash();
    }
}

void local_video_manager::start_flash() {
    // Checked here, so that a frame server that cannot serve is a preview
    // that could not be built, not one that silently shows nothing.
    if (target_.flash->request.empty()) {
        throw std::runtime_error("flash_render: no cookie");
    }
    if (flash_->bound_port() == 0) {
        throw std::runtime_error("flash_render: unable to bind");
    }
    // Raised only around the start: a failure reported in that span is recorded and thrown below,
    // so the constructor's caller learns of it through the exception and not through the callback.
    flash_starting_ = true;
    flash_->start();
    flash_starting_ = false;
    if (flash_failed_) {
        throw std::runtime_error("flash_render: unable to start");
    }
}

void local_video_manager::flash_failed(const char* reason) {
    // This may run on the frame server's thread while the manager's thread is inside start_flash,
    // hence the atomic flags.
    if (flash_starting_) {
        flash_failed_ = true;
        return;
    }
    zlog_error(get_service_name(), __PRETTY_FUNCTION__, "the frame server failed: %s", reason);
    // The callback runs on whichever thread reported the failure and must be fit for that. It is
    // empty by default, and then the failure is only logged.
    if (on_failure_) {
        on_failure_();
    }
}

void local_video_manager::stop_channel() {
    if (!channel_) {
        return;
    }
    api_.stop(channel_->handle);
    // Clearing the registration keeps a second call from unregistering the same callback again.
    if (registration_ != nullptr) {
        api_.channel.pins.unregister_callback(channel_->handle, registration_);
        registration_ = nullptr;
    }
}

local_video_manager::~local_video_manager() {
    // Each pin is stopped before it is released, and a pin that this kind of target never made is
    // skipped.
    const auto stop_and_drop = [](auto& pin) {
        if (pin) {
            pin->stop();
            pin.reset();
        }
    };
    stop_and_drop(capture_);
    stop_and_drop(local_render_);
    stop_and_drop(file_render_);
    stop_and_drop(flash_);
    stop_channel();
    channel_.reset();
    // Released only now, after the local rendering pin that held its address. The camera goes
    // last, as the capture pin and the channel were given its handle.
    route_.reset();
    target_ = video_render();
    camera_.reset();
}

bool local_video_manager::update(int request, void* context) {
    // File and frame server previews have no local rendering pin, so every request on them returns
    // false.
    if (!local_render_) {
        return false;
    }
    tag_service_handle* h = channel_->handle;
    tag_pin_dummy* pin = local_render_->pin();
    switch (request) {
        case request_paint:
            return api_.on_paint(h, pin, context);
        case request_display_mode:
            return api_.on_display_mode(h, pin);
        case request_size:
            return api_.on_size(h, pin);
        default:
            return false;
    }
}

bool local_video_manager::snapshot(int format) {
    // The capture pin needs no null check, because a constructor that returned has made it. The
    // result is that of the request, not of the picture, which arrives later through the channel
    // callback.
    return api_.get_snapshot(
        channel_->handle, capture_->pin(),
        map_pixel_format_to_rmc(static_cast<zmsdk_video_pixel_format>(format)));
}

uint16_t local_video_manager::flash_port() const {
    return flash_ ? flash_->bound_port() : 0;
}

void local_video_manager::on_event(int, void*) {}

}  // namespace zmsdk

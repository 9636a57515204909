/*
 * Turns render targets, codecs and transport settings into the media engine's records and creates
 * the video pins from them. A pin constructor passes the channel handle, function table, role and
 * owner callback to its base, stores what the pin needs in members, then gives the engine's new
 * pin to create(). Render targets go through rendering_device_info, which keeps kind and target in
 * agreement, so a mismatch throws before a pin is created. Transport pins work in two steps: the
 * constructor fills the record, and open() or init() makes the pin from it.
 */
#include "sdk/zmsdk/streams/video_pins.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sdk/zcl/log/zlog.h"

namespace rmc {
namespace video {

namespace {

const char* const kModule = "rmc_video";

// The noreturn mark lets copy_target() end in this call without a return statement.
[[noreturn]] void bad_type() {
    throw std::runtime_error("bad type");
}

// Copies the target by casting it to the type that the kind calls for. A null target fails the
// cast just as a wrong type does, for example the window kind with an external target, so both end
// in bad_type() and the result is never null.
std::unique_ptr<base_render_device_info> copy_target(int kind, const base_render_device_info* t) {
    if (kind == rmc_video_renderer_window) {
        if (const auto* w = dynamic_cast<const window_render_device_info*>(t)) {
            return std::make_unique<window_render_device_info>(*w);
        }
    } else if (kind == rmc_video_renderer_callbacks) {
        if (const auto* e = dynamic_cast<const external_render_device_info*>(t)) {
            return std::make_unique<external_render_device_info>(*e);
        }
    }
    bad_type();
}

// The rendering record of a described target (throws "bad type" first).
rmc_video_rendering_info rendering_record(const rendering_device_info& info) {
    rmc_video_rendering_info record{};
    info.get(record);
    return record;
}

}  // namespace

tag_pin_dummy* video_pin_of_event(int code, const void* data) {
    // List a code here only if its data begins with rmc_video_pin_head: the cast below reads the
    // pin straight from that head, and data of another layout would yield a garbage handle.
    static constexpr int kWithPin[] = {rmc_video_event_pin_error,      rmc_video_event_pin_started,
                                       rmc_pin_event_write_rtp,        rmc_pin_event_write_rtcp,
                                       rmc_video_pin_event_frame,      rmc_video_event_snapshot,
                                       rmc_video_event_snapshot_failed};
    if (data == nullptr ||
        std::find(std::begin(kWithPin), std::end(kWithPin), code) == std::end(kWithPin)) {
        return nullptr;
    }
    return static_cast<const rmc_video_pin_head*>(data)->pin;
}

const functions& flat_functions() {
    // Filled once, by the lambda on the first call; the static lives on until the program ends, so
    // references to the table stay valid.
    static const functions f = [] {
        functions t;
        t.pins.register_callback = &rmc_video_register_callback;
        t.pins.unregister_callback = &rmc_video_unregister_callback;
        t.pins.pin_start = &rmc_video_pin_start;
        t.pins.pin_stop = &rmc_video_pin_stop;
        t.pins.release_pin = &rmc_video_release_pin;
        t.pins.pin_register_cb = &rmc_video_pin_register_cb;
        t.count_codecs = &rmc_video_count_codecs;
        t.get_codec_info = &rmc_video_get_codec_info;
        t.update_send_codec = &rmc_video_update_send_codec;
        t.release = &rmc_video_release;
        return t;
    }();
    return f;
}

// ---- render targets -----------------------------------------------------

rendering_device_info::rendering_device_info(int kind,
                                             std::unique_ptr<base_render_device_info> target)
    : kind_(kind), target_(copy_target(kind, target.get())) {}

rendering_device_info::rendering_device_info(const window_render_device_info& window)
    : kind_(rmc_video_renderer_window),
      target_(std::make_unique<window_render_device_info>(window)) {}

rendering_device_info::rendering_device_info(const external_render_device_info& external)
    : kind_(rmc_video_renderer_callbacks),
      target_(std::make_unique<external_render_device_info>(external)) {}

// Copies deeply, so the two objects share no target. Declaring the copy operations also suppresses
// the implicit moves: a temporary is copied too, and no object is left with a null target.
rendering_device_info::rendering_device_info(const rendering_device_info& other)
    : kind_(other.kind_), target_(copy_target(other.kind_, other.target_.get())) {}

rendering_device_info& rendering_device_info::operator=(const rendering_device_info& other) {
    if (this != &other) {
        // The copy is made before either member changes, so if it throws, the old kind and target
        // remain a matching pair.
        target_ = copy_target(other.kind_, other.target_.get());
        kind_ = other.kind_;
    }
    return *this;
}

rendering_device_info::~rendering_device_info() = default;

// The kind alone selects the union member. The static casts rely on the constructors and the
// assignment, which let no kind be paired with a target of another type.
void rendering_device_info::get(rmc_video_rendering_info& out) const {
    out = rmc_video_rendering_info{};
    out.kind = kind_;
    if (kind_ == rmc_video_renderer_window) {
        const auto& w = static_cast<const window_render_device_info&>(*target_);
        // The braces fill the struct by position, so this order must follow the field order of the
        // engine's record.
        out.u.window = {w.view, w.order, w.left, w.top, w.right, w.bottom};
    } else if (kind_ == rmc_video_renderer_callbacks) {
        const auto& e = static_cast<const external_render_device_info&>(*target_);
        out.u.callbacks = {e.format, e.frame_change, e.new_frame, e.context};
    } else {
        bad_type();
    }
}

// ---- device pins -----------------------------------------------------------

void device_pin::on_event(int code, void*) {
    // Neither the owner's callback nor the pin callback is called from here; the pin callback is
    // reached through on_pin_event() only.
    zlog_warning(kModule, __PRETTY_FUNCTION__, "%s:on_event not handled code=%d", log_name_, code);
}

capture::capture(channel& c, callback owner, tag_service_handle* capture_device)
    : device_pin(c.handle, c.api->pins, "capture", std::move(owner), "capture"),
      device_(capture_device) {
    const rmc_video_capture_pin_info record{capture_device};
    create(rmc_video_create_capture_pin(c.handle, &record), "rmc_video_create_capture_pin");
}

render_device::render_device(channel& c, callback owner, const window_render_device_info& window)
    : device_pin(c.handle, c.api->pins, "render_device", std::move(owner), "render_device"),
      info_(window) {
    make();
}

render_device::render_device(channel& c, callback owner, rmc_video_pixel_format format,
                             rmc_video_frame_size_callback frame_change,
                             rmc_video_frame_callback new_frame, void* context)
    : device_pin(c.handle, c.api->pins, "render_device", std::move(owner), "render_device"),
      info_(external_render_device_info(format, frame_change, new_frame, context)) {
    make();
}

// Shared by both constructors and run after info_ is set. The record is built in its own statement
// so that a bad target throws before the engine is called. The text given to create() is what a
// failure shows, and it is not the exact name of the function called.
void render_device::make() {
    const rmc_video_rendering_info record = rendering_record(info_);
    create(rmc_video_create_rendering_device_pin(channel_handle(), &record),
           "rmc_video_create_rendering_pin");
}

local_render_device::local_render_device(channel& c, callback owner,
                                         const local_rendering_device_info& info)
    : device_pin(c.handle, c.api->pins, "local_render", std::move(owner), "local_render"),
      info_(info) {
    const rmc_video_rendering_info record = rendering_record(info_);
    create(rmc_video_create_local_rendering_pin(c.handle, &record),
           "rmc_video_create_local_rendering_pin");
}

local_render_device::local_render_device(channel& c, callback owner, rmc_video_pixel_format format,
                                         rmc_video_frame_size_callback frame_change,
                                         rmc_video_frame_callback new_frame, void* context)
    : device_pin(c.handle, c.api->pins, "render", std::move(owner), "local_render"),
      info_(external_render_device_info(format, frame_change, new_frame, context)) {
    const rmc_video_rendering_info record = rendering_record(info_);
    create(rmc_video_create_local_rendering_pin(c.handle, &record),
           "rmc_video_create_rendering_pin");
    // Until here the role is "render", so a failed creation reads "render: unable to create
    // rmc_video_create_rendering_pin", while a later failure, as in start(), says "local_render".
    set_role("local_render");
}

rmc_video_file_render_info file_render_record(const rmc_video_codec_info& codec,
                                              const std::string& path) {
    rmc_video_file_render_info record{};
    record.codec = codec;
    // The field is zeroed first and at most its size less one is copied, so the last byte stays
    // zero. "H264" copies 4 bytes and leaves the rest zero; a 64-byte field without a terminator
    // gives n = 63.
    std::memset(record.codec.name, 0, sizeof record.codec.name);
    const size_t n = strnlen(codec.name, sizeof codec.name - 1);
    std::memcpy(record.codec.name, codec.name, n);
    if (!path.empty()) {
        // Borrows the characters of the path, and the length leaves out the terminator: "a.mp4"
        // gives 5.
        record.file_name = tag_pod_string{static_cast<uint32_t>(path.size()), path.c_str()};
    }
    return record;
}

file_render::file_render(channel& c, const std::string& path, const rmc_video_codec_info& codec)
    : device_pin(c.handle, c.api->pins, "file_render", nullptr, "file_render"),
      path_(path),
      codec_(codec) {
    // Built from the member path_, not the parameter, so the borrowed pointer holds for the
    // wrapper's life; the destructor calls release() before path_ is destroyed.
    const rmc_video_file_render_info record = file_render_record(codec_, path_);
    create(rmc_video_create_file_rendering_pin(c.handle, &record),
           "rmc_video_create_file_rendering_pin");
}

// Uses the same role as file_render, so only the function name in a creation failure tells the two
// apart.
local_file_render::local_file_render(channel& c, const std::string& path,
                                     const rmc_video_codec_info& codec)
    : device_pin(c.handle, c.api->pins, "file_render", nullptr, "file_render"),
      path_(path),
      codec_(codec) {
    const rmc_video_file_render_info record = file_render_record(codec_, path_);
    create(rmc_video_create_local_file_rendering_pin(c.handle, &record),
           "rmc_video_create_local_file_rendering_pin");
}

// ---- transport pins --------------------------------------------------------

in_transport_stream::in_transport_stream(rmc_pin_type type, channel& c, callback owner)
    : video_pin(c.handle, c.api->pins, "in_transport_stream", std::move(owner)),
      record_{type, {9, 1, 0, 0}} {}

// The channel is passed in again because this class keeps no reference to it; record_ already
// carries the pin type chosen by the derived class.
void in_transport_stream::open(channel& c) {
    create(rmc_video_create_transport_input_pin(c.handle, &record_),
           "rmc_video_create_transport_input_pin");
}

out_transport_stream::out_transport_stream(channel& c, callback owner)
    : transport_output(c.handle, c.api->pins, "in_transport_stream", std::move(owner)),
      channel_(c),
      record_{rmc_pin_rtp_output, {9, 1, 0, 0}, true} {}

// Must run before the pin is used, since the constructor only fills record_. The channel is held
// by reference from construction on and must outlive this object.
void out_transport_stream::init(bool all_codecs) {
    create(rmc_video_create_transport_output_pin(channel_.handle, &record_),
           "rmc_video_create_transport_output_pin");
    // A creation failure above still carries the constructor's role, "in_transport_stream"; the
    // new role applies from here on.
    set_role("out_transport_stream");
    if (all_codecs) {
        give_channel_codecs(*channel_.api, channel_.handle, pin(), &rmc_video_codec_info::name);
    }
}

void out_transport_stream::on_event(int code, void* data) {
    // The callback sees events of the whole channel, so those of other pins are dropped here
    // without a log line.
    if (is_own(code, data)) {
        zlog_warning(kModule, __PRETTY_FUNCTION__,
                     "out_transport_stream:not being handled now code=%d", code);
    }
}

}  // namespace video
}  // namespace rmc

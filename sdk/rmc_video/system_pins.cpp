// The media graph's pins: creation, start, release, snapshots and the
// receiving path (system.h).

#include <sstream>

#include "sdk/include/zcl/callstat.h"
#include "sdk/rmc_audio/graph_pins.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/pin.h"
#include "sdk/rmc_video/rendering_pins.h"
#include "sdk/rmc_video/stats.h"
#include "sdk/rmc_video/system.h"
#include "sdk/rmc_video/transport_pins.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {

namespace {

// Builds the pins of one video channel, owns them and gives clients opaque handles to them. Each
// create call passes a fresh pin_config to the new pin, stores the pin in a vector or a single
// slot and returns its handle. Later work goes by pin pointer: find_pin turns a handle back into a
// pin only while the system holds it, and both release functions end pins through dispose.
// Snapshot results reach the client as events, and received packets go by handle to the input
// pins.
constexpr int kSendSizeKey = 105;

}  // namespace

pin::config system::pin_config() const {
    pin::config c;
    c.engine = engine_;
    c.stats = stats_;
    c.channel = channel_;
    c.flag = info_.flags[2] != 0;
    return c;
}

std::size_t system::pin_count() const {
    return captures_.size() + rtp_inputs_.size() + rtcp_inputs_.size() + renderings_.size() +
           (local_rendering_ ? 1 : 0) + (local_file_rendering_ ? 1 : 0) + (rtp_output_ ? 1 : 0);
}

// The vector holds pointers, so its growth moves no pin and the capture pins made earlier stay
// where they are.
tag_pin_dummy* system::create_capture_pin(const rmc_video_capture_pin_info& info) {
    captures_.push_back(std::make_unique<pin::capture>(pin_config(), info));
    return captures_.back()->handle();
}

tag_pin_dummy* system::create_transport_input_pin(const rmc_video_transport_input_pin_info& info) {
    // Set by whichever branch makes the pin, so entering it with receiving_pins and returning the
    // handle are written once for both kinds. Another type returns null before anything is created
    // or entered.
    pin::pin_root* made = nullptr;
    if (info.type == rmc_pin_rtp_input) {
        rtp_inputs_.push_back(std::make_unique<pin::rtp_input>(pin_config(), info));
        made = rtp_inputs_.back().get();
    } else if (info.type == rmc_pin_rtcp_input) {
        rtcp_inputs_.push_back(std::make_unique<pin::rtcp_input>(pin_config(), info));
        made = rtcp_inputs_.back().get();
    } else {
        return nullptr;
    }
    rmc::receiving_pins::enter(made);
    return made->handle();
}

tag_pin_dummy* system::create_transport_output_pin(
    const rmc_video_transport_output_pin_info& info) {
    // The single slot is tested before construction, so a refused second request leaves the
    // existing output pin and its engine transport untouched.
    if (rmc::refuse_second(rtp_output_, kGraphModule, __PRETTY_FUNCTION__, "RTP output")) {
        return nullptr;
    }
    rtp_output_ = std::make_unique<pin::rtp_output>(pin_config(), info);
    return rtp_output_->handle();
}

tag_pin_dummy* system::create_rendering_device_pin(const rmc_video_rendering_info& info) {
    // Only these two renderer kinds are made here; another kind yields null and renderings_ stays
    // as it was. The pin gets an empty event function, unlike the local rendering pin, which
    // reports back to the system.
    if (info.kind != rmc_video_renderer_window && info.kind != rmc_video_renderer_callbacks) {
        return nullptr;
    }
    renderings_.push_back(
        std::make_unique<pin::rendering_device>(pin_config(), info, pin::event_function()));
    return renderings_.back()->handle();
}

tag_pin_dummy* system::create_local_rendering_pin(const rmc_video_rendering_info& info) {
    if (rmc::refuse_second(local_rendering_, kGraphModule, __PRETTY_FUNCTION__,
                           "local rendering")) {
        return nullptr;
    }
    // The callback captures this, so the pin must not outlive the system that owns it. It acts on
    // the frame size code alone, because only for that code is data read as an rmc_video_size.
    local_rendering_ =
        std::make_unique<pin::local_rendering>(pin_config(), info, [this](int code, void* data) {
            if (code == rmc_video_event_local_frame_size) {
                const auto* size = static_cast<const rmc_video_size*>(data);
                on_local_frame_size(size->width, size->height);
            }
        });
    return local_rendering_->handle();
}

tag_pin_dummy* system::create_file_rendering_pin(const rmc_video_file_render_info& info) {
    // File renderings share renderings_ with the device renderings, so the existing one is found
    // by type and not by a slot. A second one throws instead of returning null, and does so before
    // anything is added.
    for (const auto& r : renderings_) {
        if (r->type() == rmc_pin_file_rendering) {
            RMCV_THROW("File render already exist.");
        }
    }
    renderings_.push_back(std::make_unique<pin::file_rendering>(pin_config(), info));
    return renderings_.back()->handle();
}

tag_pin_dummy* system::create_local_file_rendering_pin(const rmc_video_file_render_info& info) {
    if (rmc::refuse_second(local_file_rendering_, kGraphModule, __PRETTY_FUNCTION__,
                           "local file rendering")) {
        return nullptr;
    }
    local_file_rendering_ = std::make_unique<pin::local_file_rendering>(pin_config(), info);
    return local_file_rendering_->handle();
}

pin::pin_root* system::find_pin(tag_pin_dummy* handle) const {
    pin::pin_root* p = pin::pin_root::from_handle(handle);
    // The pointer made from the handle is returned only when it matches a pin held in one of these
    // members, so a handle whose pin has been released gives null.
    return rmc::holds(p, local_rendering_, local_file_rendering_, rtp_output_, captures_,
                      rtp_inputs_, rtcp_inputs_, renderings_)
               ? p
               : nullptr;
}

pin::rendering_base* system::get_render(rmc_pin_type type, pin::pin_root* p) const {
    for (const auto& r : renderings_) {
        // Both identity and type must match: a file rendering asked for as rmc_pin_rendering gives
        // null although the pin is held. The cast brings both sides to pin_root before the
        // addresses are compared.
        if (static_cast<pin::pin_root*>(r.get()) == p && r->type() == type) {
            return r.get();
        }
    }
    return nullptr;
}

void system::start_pin(pin::pin_root* p) {
    rmc::start_and_report<rmc_video_pin_head, rmc_video_pin_error>(
        this, p, rmc_video_event_pin_started, rmc_video_event_pin_error);
}

// Shared end of life for pins of each owned type. Being noexcept, it would terminate the program
// if an exception got out of it.
template <class P>
void system::dispose(std::unique_ptr<P>& p) noexcept {
    rmc::dispose(p, kGraphModule, __PRETTY_FUNCTION__);
}

void system::release_pin(pin::pin_root* p) {
    zlog_status(kGraphModule, __PRETTY_FUNCTION__, "CH=%d", channel_);
    // The send size is read from the pin's current codec, so it must go to the call statistics
    // before the pin is disposed of below. It includes earlier steps down made by
    // lower_resolution.
    if (p->type() == rmc_pin_rtp_output && rtp_output_.get() == p) {
        std::ostringstream size;
        size << "width=" << rtp_output_->width() << "height=" << rtp_output_->height() << "\n";
        callstat_replacestats(info_.call_stats, kSendSizeKey, size.str().c_str());
    }
    // Once this succeeds p points to a destroyed pin. It is read again only in the failure branch,
    // where no member held it.
    if (!rmc::release_held(
            p, [&](auto& owned) { dispose(owned); }, captures_, rtp_inputs_, rtcp_inputs_,
            renderings_, rtp_output_, local_rendering_, local_file_rendering_)) {
        zlog_error(kGraphModule, __PRETTY_FUNCTION__, "unexpected pin type=%d", int(p->type()));
    }
}

// Uses the same dispose as release_pin but writes no send size to the call statistics; that
// happens only when the output pin is released on its own.
void system::release_pins() noexcept {
    rmc::release_every([&](auto& owned) { dispose(owned); }, rtp_output_, local_file_rendering_,
                       local_rendering_, renderings_, rtcp_inputs_, rtp_inputs_, captures_);
}

bool system::update_recv_codec(const rmc_video_codec_list* list, tag_pin_dummy* handle) {
    return rmc::update_recv_codec<pin::rtp_input>(this, list, handle, kGraphModule,
                                                  __PRETTY_FUNCTION__);
}

void system::enable_filter(bool flag) {
    for (const auto& r : renderings_) {
        // renderings_ also holds file renderings, so the type test is what makes the downcast to
        // rendering_device valid.
        if (r->type() == rmc_pin_rendering) {
            static_cast<pin::rendering_device*>(r.get())->enable_filter(flag);
        }
    }
}

// Takes a picture and reports the outcome as an event. A capture pin reads the camera, while a
// device or file rendering reads the channel's picture. Other types, such as a local rendering,
// throw inside the try and so end in the failure event.
void system::get_snapshot(pin::pin_root* p, rmc_video_pixel_format format) {
    const rmc_video_pin_head head{p->type(), p->handle()};
    IZCoreVideo::VideoPicture picture{};
    int result = 0;
    try {
        if (p->type() == rmc_pin_capture) {
            result = engine_->GetSnapshotCamera(picture);
        } else if (p->type() == rmc_pin_rendering || p->type() == rmc_pin_file_rendering) {
            result = engine_->GetSnapshot(channel_, picture);
        } else {
            RMCV_THROW("invalid pin type");
        }
        if (result != 0) {
            RMCV_THROW("failed error=%d", engine_->GetLastError());
        }
    } catch (const std::exception& e) {
        // The client waits for the picture: it hears that none comes.
        zlog_error(kGraphModule, __PRETTY_FUNCTION__, "%s", e.what());
        rmc_video_pin_error failed{head, engine_->GetLastError()};
        signal(rmc_video_event_snapshot_failed, &failed);
        return;
    }
    rmc_video_snapshot shot{head,
                            {format, picture.width, picture.height, picture.data, picture.length}};
    // The record carries picture.data itself, so the picture is freed only after signal returns. A
    // receiver that needs the pixels later must copy them during the event.
    signal(rmc_video_event_snapshot, &shot);
    // A separate try block: the client already has its picture, so a failure to free it is logged
    // and does not raise a snapshot failure event as well.
    try {
        if (engine_->FreePicture(picture) != 0) {
            zlog_error(kGraphModule, __PRETTY_FUNCTION__, "failed error=%d",
                       engine_->GetLastError());
        }
    } catch (const std::exception& e) {
        zlog_error(kGraphModule, __PRETTY_FUNCTION__, "%s", e.what());
    }
}

bool system::deliver_transport_data(tag_pin_dummy* handle, const rmc_data* packet) {
    // Naming both input types lets one entry point serve RTP and RTCP handles alike.
    return rmc::deliver_packet<pin::rtp_input, pin::rtcp_input>(pin::pin_root::from_handle(handle),
                                                                packet);
}

}  // namespace rmc_video

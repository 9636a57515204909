// The video stream's codecs, media path, channel events and view requests.

#include <cstring>
#include <exception>
#include <string>

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/common/shared_functions.h"
#include "sdk/zmsdk/streams/video_events.h"
#include "sdk/zmsdk/streams/video_negotiation.h"
#include "sdk/zmsdk/streams/video_stream.h"

namespace zmsdk {

namespace {

const char* const kModule = get_service_name();

// The event of a picture: its bytes copied once (the channel frees its
// buffer when the callback returns), an empty array for none.
fsm::event::rmch::video_snapshot snapshot_of(media_stream* stream, const rmc_video_picture& p) {
    const int size = p.length > 0 && p.data != nullptr ? p.length : 0;
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[size_t(size)]);
    if (size > 0) {
        std::memcpy(bytes.get(), p.data, size_t(size));
    }
    return fsm::event::rmch::video_snapshot(stream, map_pixel_format_from_rmc(p.format), p.width,
                                            p.height, size, std::move(bytes));
}

}  // namespace

// ---- codecs -------------------------------------------------------------------------

void video_stream::get_supported_codecs(codec_list& list, int /*unused*/) {
    if (!channel_) {
        return;
    }
    const settings& s = stream_settings();
    const codec_priority_map map =
        video_priority_map(s.VideoEngineType, allocation_.end_point_type, s.connection_type);
    const int count = rmc_video_count_codecs(channel_->handle);
    for (int i = 0; i < count; ++i) {
        rmc_video_codec_capability capability{};
        if (!rmc_video_get_codec_capability(channel_->handle, i, &capability)) {
            continue;
        }
        const rmc_video_codec_info& c = capability.codec;
        const std::string name(c.name, strnlen(c.name, sizeof c.name));
        if (!s.is_video_codec_enabled(name, static_cast<uint8_t>(c.pltype))) {
            continue;
        }
        const int id = s.get_video_codec_id(name);
        if (id == -1) {
            continue;
        }
        list.codecs.push_back(make_video_codec(capability, id));
    }
    const codec_list peer = remote_.codecs;
    sort_by_priority(list, map, peer);
}

void video_stream::configure_rcv_codecs() {
    rcv_codecs_.codecs.clear();
    rcv_codecs_.media_type = st_media_video;
    get_supported_codecs(rcv_codecs_, 0);
    for (const codec_list::codec_ptr& c : rcv_codecs_.codecs) {
        c->fmtp = receive_fmtp(static_cast<const video_codec&>(*c));
    }
    log_video_codecs("List of rcv video codecs:", rcv_codecs_);
}

void video_stream::configure_send_codecs(const media_connection_info& remote) {
    send_codecs_.codecs.clear();
    send_codecs_.media_type = st_media_video;
    codec_list candidates(st_media_video);
    get_supported_codecs(candidates, 0);
    send_codecs_.codecs = match_send_codec(candidates, remote.codecs).codecs;
    log_video_codecs("List of send video codecs:", send_codecs_);
}

void video_stream::get_recording_codec(rmc_video_codec_info& info) const {
    info = rmc_video_codec_info{};
    std::string preference;
    zcl::sys::settings("CallService")
        .GetStringValue("UseVideoCodecForRecording", preference, "RURI");
    info = recording_codec(rcv_codecs_, preference);
}

// ---- media path -------------------------------------------------------------------

void video_stream::on_read_rtp_data(unsigned long length, const char* data) {
    if (length == 0) {
        return;
    }
    const rmc_data packet{static_cast<uint32_t>(length), data};
    (void)rtp_slot_.deliver(
        [&](tag_pin_dummy* pin) { (void)rmc_video_recieved_transport_data(pin, &packet); });
}

void video_stream::on_read_rtcp_data(unsigned long length, const char* data) {
    if (length == 0) {
        return;
    }
    const rmc_data packet{static_cast<uint32_t>(length), data};
    (void)rtcp_slot_.deliver(
        [&](tag_pin_dummy* pin) { (void)rmc_video_recieved_transport_data(pin, &packet); });
}

// ---- channel events ----------------------------------------------------------------

void video_stream::on_event_rmc(int code, void* data) {
    namespace rmch = fsm::event::rmch;
    if (data == nullptr) {
        return;
    }
    switch (code) {
        case rmc_video_event_error:
            post(rmch::channel_error(this, *static_cast<const int32_t*>(data)));
            break;
        case rmc_video_event_pin_error:
            // A pin that did not start: the session hears it as a failed medium.
            post(rmch::channel_error(this, static_cast<const rmc_video_pin_error*>(data)->error));
            post(fsm::event::media_error(media_type(), 0, 0));
            break;
        case rmc_video_event_incoming_rate: {
            const auto& r = *static_cast<const rmc_video_rates*>(data);
            post(rmch::incoming_frame_rate(this, r.frame_rate, r.bit_rate));
            break;
        }
        case rmc_video_event_incoming_codec: {
            const auto& c = *static_cast<const rmc_video_incoming_codec*>(data);
            post(rmch::incoming_codec_changed(this, {c.codec, c.width, c.height}));
            break;
        }
        case rmc_video_event_snapshot:
            post(snapshot_of(this, static_cast<const rmc_video_snapshot*>(data)->picture));
            break;
        case rmc_video_event_snapshot_failed:
            // The client waits for a picture: it gets one without bytes.
            post(snapshot_of(this, rmc_video_picture{}));
            break;
        default:
            break;
    }
}

void video_stream::static_rmc_channel_callback(int code, void* data, void* context) noexcept {
    try {
        static_cast<video_stream*>(context)->on_event_rmc(code, data);
    } catch (const std::exception& e) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "code=%d: %s", code, e.what());
    } catch (...) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "code=%d: unknown exception", code);
    }
}

// ---- lip sync and view requests ---------------------------------------------------

void video_stream::set_audio(tag_service_handle* audio) {
    if (!channel_) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, get_log_context(),
                                      true)("the video channel is not created");
    }
    rmc_audio_eng_info engine{};
    if (rmc_audio_get_audio_eng(audio, &engine)) {
        rmc_video_set_audio_info(channel_->handle, &engine);
    }
}

rmc::video::render_device* video_stream::window_device() const {
    for (const auto& d : render_devices_) {
        if (d->kind() == rmc_video_renderer_window) {
            return d.get();
        }
    }
    return nullptr;
}

void video_stream::take_snapshot(zmsdk_video_pixel_format format) {
    if (rmc::video::render_device* d = window_device()) {
        rmc_video_get_snapshot(channel_->handle, d->pin(), map_pixel_format_to_rmc(format));
    }
}

void video_stream::on_size() {
    if (rmc::video::render_device* d = window_device()) {
        rmc_video_on_size(channel_->handle, d->pin());
    }
}

void video_stream::on_display_mode() {
    if (rmc::video::render_device* d = window_device()) {
        rmc_video_on_display_mode(channel_->handle, d->pin());
    }
}

void video_stream::on_paint(void* context) {
    if (rmc::video::render_device* d = window_device()) {
        rmc_video_on_paint(channel_->handle, d->pin(), context);
    }
}

}  // namespace zmsdk

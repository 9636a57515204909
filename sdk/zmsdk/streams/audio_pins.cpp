#include "sdk/zmsdk/streams/audio_pins.h"

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"

namespace rmc {
namespace audio {

const functions& flat_functions() {
    static const functions f = [] {
        functions t;
        t.pins.register_callback = &rmc_audio_register_callback;
        t.pins.unregister_callback = &rmc_audio_unregister_callback;
        t.pins.pin_start = &rmc_audio_pin_start;
        t.pins.pin_stop = &rmc_audio_pin_stop;
        t.pins.release_pin = &rmc_audio_release_pin;
        t.pins.pin_register_cb = &rmc_audio_pin_register_cb;
        t.count_codecs = &rmc_audio_count_codecs;
        t.get_codec_info = &rmc_audio_get_codec_info;
        t.update_send_codec = &rmc_audio_update_send_codec;
        t.release = &rmc_audio_release;
        return t;
    }();
    return f;
}

capture::capture(channel& c, callback owner, const rmc_audio_capture_pin_info& info)
    : device_pin(c.handle, c.api->pins, "capture", std::move(owner)) {
    create(rmc_audio_create_capture_pin(c.handle, &info), "rmc_audio_create_capture_pin");
}

render::render(channel& c, callback owner, const rmc_audio_rendering_pin_info& info)
    : device_pin(c.handle, c.api->pins, "render", std::move(owner)) {
    create(rmc_audio_create_rendering_pin(c.handle, &info), "rmc_audio_create_rendering_pin");
}

in_transport_stream::in_transport_stream(channel& c, const rmc_audio_transport_input_pin_info& info,
                                         callback owner)
    : pin_wrapper(c.handle, c.api->pins, "in_transport_stream", std::move(owner)),
      channel_(c),
      info_(info) {}

void in_transport_stream::create() {
    pin_wrapper::create(rmc_audio_create_transport_input_pin(channel_.handle, &info_),
                        "rmc_audio_create_transport_input_pin");
}

out_transport_stream::out_transport_stream(channel& c,
                                           const rmc_audio_transport_output_pin_info& info,
                                           callback owner)
    : transport_output(c.handle, c.api->pins, "out_transport_stream", std::move(owner)),
      channel_(c),
      info_(info) {}

out_transport_stream::~out_transport_stream() {
    // The pin's transport entry goes with the pin: released here, while
    // the transport callback it may still call exists.
    release();
}

void out_transport_stream::init(bool all_codecs) {
    create(rmc_audio_create_transport_output_pin(channel_.handle, &info_),
           "rmc_audio_create_transport_output_pin");
    if (all_codecs) {
        give_channel_codecs(*channel_.api, channel_.handle, pin(), &rmc_audio_codec_info::plname);
    }
}

void out_transport_stream::on_event(int code, void* data) {
    if (is_own(code, data)) {
        pin_wrapper::on_event(code, data);
        return;
    }
    zlog_status(zmsdk::get_service_name(), __PRETTY_FUNCTION__,
                "out_transport_stream:ignoring code=%d", code);
}

}  // namespace audio
}  // namespace rmc

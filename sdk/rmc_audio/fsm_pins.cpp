// The idle state's handlers of the requests that work on pins (fsm.h).

#include <utility>

#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/fsm.h"
#include "sdk/rmc_audio/media_handlers.h"
#include "sdk/rmc_audio/names.h"
#include "sdk/rmc_audio/pin.h"
#include "sdk/rmc_audio/system.h"
#include "sdk/rmc_audio/transport_pins.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {
namespace fsm {

namespace {

// Runs f(pin) on the channel's pin named by a request; false for a pin of
// no pin of the channel (logged).
template <class E, class F>
bool on_pin(system* s, const E& e, F&& f) {
    return media_handler::on_pin(kModule, s, e, std::forward<F>(f));
}

// The format must hold one %s and then one %d, since the name and the type number are passed in
// that order. The function only logs: after a wrong pin type the handler's bool is still on_pin's
// own, which is false just for a pin unknown to the channel.
void invalid_type(const char* format, const std::string& name, pin::pin_root* p) {
    zlog_error(kModule, "on_event", format, name.c_str(), int(p->type()));
}

// A settings request that only a rendering pin takes: false for a pin of
// no pin of the channel.
template <class E, class F>
bool on_rendering(system* s, const E& e, F f) {
    // The pin is looked up before the settings, so an unknown pin never reaches with_settings.
    // Both lambdas capture by reference and must run before this call returns. Without settings f
    // is skipped and logged, which does not turn the result false.
    return on_pin(s, e, [&](pin::pin_root& p) {
        with_settings(s, [&](util::gips& g) {
            if (p.type() == rmc_pin_rendering) {
                f(g);
            } else {
                invalid_type("%s, invalid pin type=%d", e.name(), &p);
            }
        });
    });
}

// A volume request: `mic` on the settings for the capture pin, `speaker`
// for the rendering pin; another pin is logged with `invalid`.
template <class E, class Mic, class Speaker>
bool on_volume(system* s, const E& e, const char* invalid, Mic mic, Speaker speaker) {
    // The two actions are kept apart because the settings hold one volume for the microphone and
    // one for the speaker, not one for each pin. The string in invalid goes to invalid_type, so it
    // needs the same %s and %d.
    return on_pin(s, e, [&](pin::pin_root& p) {
        with_settings(s, [&](util::gips& g) {
            if (p.type() == rmc_pin_capture) {
                mic(g);
            } else if (p.type() == rmc_pin_rendering) {
                speaker(g);
            } else {
                invalid_type(invalid, e.name(), &p);
            }
        });
    });
}

}  // namespace

void idle::handle(system* s, const event::update_send_codec& e) {
    media_handler::update_send_codec(kModule, s, e);
}

bool idle::handle(system* s, const event::update_recv_codec& e) {
    return media_handler::update_recv_codec(kModule, s, e);
}

void idle::handle(system* s, const event::send_dtmf& e) {
    // Without an rtp output the request ends here with a log line and no exception, unlike
    // enable_filter below, which throws. The info pointer is the poster's own record, not a copy,
    // so it must not be kept after this call.
    if (s->rtp_output() == nullptr) {
        zlog_error(kModule, "on_event", "%s", "rtp_output_ is not created");
        return;
    }
    s->rtp_output()->send_dtmf(e.info);
}

void idle::handle(system* s, const event::enable_filter& e) {
    // The three functions cover the rendering pin, a capture pin and a channel with no captures. A
    // throw from one of them leaves the handler, so the waiter is released with completed false
    // and the client later gets a channel error.
    media_handler::enable_filter(
        kModule, s, e,
        [&] {
            if (s->rendering() == nullptr) {
                RMCA_THROW("rendering_ is not created code=%d", 2);
            }
            s->rendering()->enable_filer(e.flag);
        },
        [&](pin::capture& c) { c.enable_filer(e.flag); },
        [] { RMCA_THROW("captures_ is empty code=%d", 2); });
}

void idle::handle(system*, const event::create_auxin_pin&) {}
void idle::handle(system*, const event::create_local_rec_pin&) {}

void idle::handle(system* s, const event::create_broadcast_pin& e) {
    // The template argument must be the record type that the system's matching create method
    // takes. Broadcast and local play pins share the input record, while the other create handlers
    // below each name a type of their own.
    media_handler::create<rmc_audio_input_pin_info>(
        e, [s](const auto& info) { return s->create_broadcast_pin(info); });
}

void idle::handle(system* s, const event::create_local_play_pin& e) {
    media_handler::create<rmc_audio_input_pin_info>(
        e, [s](const auto& info) { return s->create_local_play_pin(info); });
}

void idle::handle(system* s, const event::create_transport_input_pin& e) {
    media_handler::create<rmc_audio_transport_input_pin_info>(
        e, [s](const auto& info) { return s->create_transport_input_pin(info); });
}

void idle::handle(system* s, const event::create_capture_pin& e) {
    media_handler::create<rmc_audio_capture_pin_info>(
        e, [s](const auto& info) { return s->create_capture_pin(info); });
}

void idle::handle(system* s, const event::create_auxout_pin& e) {
    media_handler::create<rmc_audio_output_pin_info>(
        e, [s](const auto& info) { return s->create_auxout_pin(info); });
}

void idle::handle(system* s, const event::create_transport_output_pin& e) {
    media_handler::create<rmc_audio_transport_output_pin_info>(
        e, [s](const auto& info) { return s->create_transport_output_pin(info); });
}

void idle::handle(system* s, const event::create_rendering_pin& e) {
    media_handler::create<rmc_audio_rendering_pin_info>(
        e, [s](const auto& info) { return s->create_rendering_pin(info); });
}

// This pin has no info record to pass on, so the handler skips media_handler::create and fills the
// poster's slot itself. If the creation throws, the slot is left as it was.
void idle::handle(system* s, const event::create_local_rendering_pin& e) {
    *e.result = s->create_local_rendering_pin();
}

bool idle::handle(system* s, const event::set_audio_volume_scale& e) {
    if (s->settings() == nullptr) {
        zlog_error(kModule, "on_event", "%s", "system is not initilised");
    }
    return on_pin(s, e, [&](pin::pin_root& p) {
        // This relies on the order of the pin type enumeration: each type up to rmc_pin_local_play
        // must be a pin::input. A new type placed before it that is not an input would pass this
        // test and make the unchecked cast below wrong.
        if (p.type() > rmc_pin_local_play) {
            invalid_type("%s, invalid pin type=%d", e.name(), &p);
            return;
        }
        static_cast<pin::input&>(p).set_volume_scale(e.scale);
    });
}

bool idle::handle(system* s, const event::get_audio_volume_scale& e) {
    // This reads the engine's output scale through the rendering pin, while the setter above works
    // on a single input pin, so the two do not mirror each other. On another pin type nothing is
    // written to the poster's float.
    return on_rendering(s, e, [&](util::gips& g) { g.get_output_volume_scale(e.scale); });
}

bool idle::handle(system* s, const event::set_audio_volume_pan& e) {
    return on_rendering(s, e, [&](util::gips& g) { g.set_output_volume_pan(e.left, e.right); });
}

bool idle::handle(system* s, const event::get_audio_volume_pan& e) {
    return on_rendering(s, e, [&](util::gips& g) { g.get_output_volume_pan(e.left, e.right); });
}

void idle::handle(system*, const event::pin_set_loop_mode&) {}

bool idle::handle(system* s, const event::pin_set_volume& e) {
    // A volume of 50 on the capture pin becomes set_mic_volume(50), and on the rendering pin
    // set_speaker_volume(50). The number is passed on without a range check here.
    return on_volume(
        s, e, "%s, invalid pin type=%d", [&](util::gips& g) { g.set_mic_volume(e.volume); },
        [&](util::gips& g) { g.set_speaker_volume(e.volume); });
}

bool idle::handle(system* s, const event::pin_get_volume& e) {
    return on_volume(
        s, e, "on_event: %s, invalid pin type=%d",
        [&](util::gips& g) { g.get_mic_volume(e.volume); },
        [&](util::gips& g) { g.get_speaker_volume(e.volume); });
}

bool idle::handle(system* s, const event::pin_set_mute& e) {
    return on_pin(s, e, [&](pin::pin_root& p) {
        // A capture pin is muted in the engine settings, so without them the request is logged and
        // not done. The rendering pin keeps its mute itself and needs no settings.
        if (p.type() == rmc_pin_capture) {
            with_settings(s, [&](util::gips& g) { g.mute(e.mute); });
        } else if (p.type() == rmc_pin_rendering) {
            s->rendering()->set_mute(e.mute);
        } else {
            invalid_type("on_event: %s, invalid pin type=%d", e.name(), &p);
        }
    });
}

bool idle::handle(system* s, const event::pin_start& e) {
    return media_handler::start_pin(kModule, s, e);
}

bool idle::handle(system* s, const event::pin_stop& e) {
    pin::pin_root* p = media_handler::pin_of(kModule, s, e.pin, e.name());
    // The null test comes first so that stop_pin is not given a missing pin. False therefore means
    // either an unknown pin or a refusal by stop_pin.
    return p != nullptr && s->stop_pin(p);
}

bool idle::handle(system* s, const event::register_pin_callback& e) {
    return media_handler::register_pin_callback(kModule, s, e);
}

bool idle::handle(system* s, const event::release_pin& e) {
    return media_handler::release_pin(kModule, s, e);
}

bool idle::handle(system* s, const event::unregister_pin_callback& e) {
    return media_handler::unregister_pin_callback(kModule, s, e);
}

void idle::handle(system* s, const event::notify_send_local_rtcp&) {
    s->on_notify_local_rtcp();
}

}  // namespace fsm
}  // namespace rmc_audio

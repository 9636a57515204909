#pragma once
// The idle state's handlers that the audio and the video media control's
// machines share, as templates over the channel's system (find_pin,
// rtp_output, update_recv_codec, start_pin, release_pin) and the request
// (media_events.h). `module` is the component's log module; every line is
// logged under the function "on_event".

#include <string>

#include "sdk/include/rmc_audio/rmc_types.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_audio {
namespace media_handler {

// The channel's pin named by a request, or null (logged "<request>,
// unknown pin=[<handle>]").
template <class System>
auto* pin_of(const char* module, System* s, tag_pin_dummy* handle, const std::string& name) {
    auto* p = s->find_pin(handle);
    if (p == nullptr) {
        zlog_error(module, "on_event", "%s, unknown pin=[%p]", name.c_str(),
                   static_cast<void*>(handle));
    }
    return p;
}

// Runs f(pin) on the channel's pin named by a request (E::pin); false, and
// f not run, for a pin of no pin of the channel (logged as pin_of does).
template <class System, class E, class F>
bool on_pin(const char* module, System* s, const E& e, F&& f) {
    auto* p = pin_of(module, s, e.pin, e.name());
    if (p == nullptr) {
        return false;
    }
    f(*p);
    return true;
}

// A pin creation request: what `make` builds from the request's record of
// type Info, into the poster's slot.
template <class Info, class E, class Make>
void create(const E& e, Make make) {
    *e.result = make(*static_cast<const Info*>(e.info));
}

// The send codecs go to the transport output pin ("rtp_output_ is not
// created" when there is none).
template <class System, class E>
void update_send_codec(const char* module, System* s, const E& e) {
    zlog_status(module, "on_event", "%s, numCodecs=%d", e.name().c_str(), e.list->numCodecs);
    if (s->rtp_output() == nullptr) {
        zlog_error(module, "on_event", "%s", "rtp_output_ is not created");
        return;
    }
    s->rtp_output()->update_send_codec(e.list);
}

// The receive codecs go to the transport input pin named; false when not done.
template <class System, class E>
bool update_recv_codec(const char* module, System* s, const E& e) {
    zlog_status(module, "on_event", "%s, numCodecs=%d", e.name().c_str(), e.list->numCodecs);
    return s->update_recv_codec(e.list, e.pin);
}

// A pin start: the channel starts the pin named and tells its client
// (system::start_pin); false for a pin of no pin of the channel.
template <class System, class E>
bool start_pin(const char* module, System* s, const E& e) {
    return on_pin(module, s, e, [s](auto& p) { s->start_pin(&p); });
}

// A filter request: kinds 0 and 2 take nothing, kind 1 runs `rendering()`,
// kind 3 runs `capture(c)` on each of the channel's capture pins, of which
// there must be one (`no_capture()` throws otherwise); another kind is
// logged "filtter type=<kind> unhandled".
template <class System, class E, class Rendering, class Capture, class NoCapture>
void enable_filter(const char* module, System* s, const E& e, Rendering rendering, Capture capture,
                   NoCapture no_capture) {
    zlog_status(module, "on_event", "%s, type=%d, flag=%d", e.name().c_str(), e.type,
                e.flag ? 1 : 0);
    switch (e.type) {
        case 0:
        case 2:
            return;
        case 1:
            rendering();
            return;
        case 3:
            if (s->captures().empty()) {
                no_capture();
            }
            for (const auto& c : s->captures()) {
                capture(*c);
            }
            return;
        default:
            zlog_error(module, "on_event", "filtter type=%d unhandled", e.type);
    }
}

// The pin's callbacks and its release: false for a pin of no pin of the
// channel (and a registration of no function).
template <class System, class E>
bool register_pin_callback(const char* module, System* s, const E& e) {
    auto* p = pin_of(module, s, e.pin, e.name());
    if (p == nullptr || e.function == nullptr) {
        return false;
    }
    *e.result = p->add_callback(e.function, e.context);
    return true;
}

template <class System, class E>
bool unregister_pin_callback(const char* module, System* s, const E& e) {
    return on_pin(module, s, e, [&](auto& p) { p.remove_callback(e.handle); });
}

template <class System, class E>
bool release_pin(const char* module, System* s, const E& e) {
    return on_pin(module, s, e, [s](auto& p) { s->release_pin(&p); });
}

}  // namespace media_handler
}  // namespace rmc_audio

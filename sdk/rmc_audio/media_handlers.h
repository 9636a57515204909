#pragma once
// The idle state's handlers that the audio and the video media control's
// machines share, as templates over the channel's system (find_pin,
// rtp_output, update_recv_codec, release_pin) and the request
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
    auto* p = pin_of(module, s, e.pin, e.name());
    if (p == nullptr) {
        return false;
    }
    p->remove_callback(e.handle);
    return true;
}

template <class System, class E>
bool release_pin(const char* module, System* s, const E& e) {
    auto* p = pin_of(module, s, e.pin, e.name());
    if (p == nullptr) {
        return false;
    }
    s->release_pin(p);
    return true;
}

}  // namespace media_handler
}  // namespace rmc_audio

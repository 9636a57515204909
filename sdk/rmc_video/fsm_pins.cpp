// The idle state's handlers of the requests that work on pins (fsm.h).

#include "sdk/rmc_audio/media_handlers.h"
#include "sdk/rmc_video/fsm.h"
#include "sdk/rmc_video/names.h"
#include "sdk/rmc_video/pin.h"
#include "sdk/rmc_video/rendering_pins.h"
#include "sdk/rmc_video/system.h"
#include "sdk/zcl/log/zlog.h"

namespace rmc_video {
namespace fsm {

namespace media_handler = rmc_audio::media_handler;

namespace {

// A display request: to the remote rendering pin or the preview named by
// the request; false (logged "rendering is not created") for another pin.
template <class E, class F>
bool on_display(system* s, const E& e, F f) {
    // The bool tells only whether a display pin was found. The three callers discard what the
    // pin's own method returns, so a failure there reaches the caller only as an exception.
    pin::pin_root* p = s->find_pin(e.pin);
    // A dynamic_cast of null gives null, so both a pin that get_render does not yield and one of
    // another class fall through to the preview test.
    if (auto* remote = dynamic_cast<pin::rendering_device*>(s->get_render(rmc_pin_rendering, p))) {
        f(*remote);
        return true;
    }
    // The null test must stay. Without it an unknown pin would equal a missing preview, null to
    // null, and the next line would dereference null.
    if (p != nullptr && p == s->local_rendering()) {
        f(*s->local_rendering());
        return true;
    }
    zlog_error(kModule, "on_event", "%s", "rendering is not created");
    return false;
}

}  // namespace

void idle::handle(system* s, const event::create_transport_input_pin& e) {
    media_handler::create<rmc_video_transport_input_pin_info>(
        e, [&](const auto& i) { return s->create_transport_input_pin(i); });
}

void idle::handle(system* s, const event::create_capture_pin& e) {
    media_handler::create<rmc_video_capture_pin_info>(
        e, [&](const auto& i) { return s->create_capture_pin(i); });
}

void idle::handle(system* s, const event::create_transport_output_pin& e) {
    media_handler::create<rmc_video_transport_output_pin_info>(
        e, [&](const auto& i) { return s->create_transport_output_pin(i); });
}

// The remote display and the preview share the record type rmc_video_rendering_info, so only the
// system method called in the lambda decides which of the two is made.
void idle::handle(system* s, const event::create_rendering_device_pin& e) {
    media_handler::create<rmc_video_rendering_info>(
        e, [&](const auto& i) { return s->create_rendering_device_pin(i); });
}

void idle::handle(system* s, const event::create_file_rendering_pin& e) {
    media_handler::create<rmc_video_file_render_info>(
        e, [&](const auto& i) { return s->create_file_rendering_pin(i); });
}

void idle::handle(system* s, const event::create_local_rendering_pin& e) {
    media_handler::create<rmc_video_rendering_info>(
        e, [&](const auto& i) { return s->create_local_rendering_pin(i); });
}

// As with the displays, the file record is the same for received video and camera; choosing the
// wrong system method here would still compile.
void idle::handle(system* s, const event::create_local_file_rendering_pin& e) {
    media_handler::create<rmc_video_file_render_info>(
        e, [&](const auto& i) { return s->create_local_file_rendering_pin(i); });
}

bool idle::handle(system* s, const event::pin_start& e) {
    return media_handler::start_pin(kModule, s, e);
}

// The lambda is generic because on_display calls it with a rendering_device or a local_rendering,
// and on_paint is declared separately in each, not in a shared base.
bool idle::handle(system* s, const event::on_paint& e) {
    return on_display(s, e, [&](auto& p) { (void)p.on_paint(e.context); });
}

bool idle::handle(system* s, const event::on_size& e) {
    return on_display(s, e, [](auto& p) { (void)p.on_size(); });
}

// Unlike painting and sizing, which do nothing in either pin, this reaches the engine, and a
// refusal there is thrown as an exception.
bool idle::handle(system* s, const event::on_display_mode& e) {
    return on_display(s, e, [](auto& p) { (void)p.on_display_mode(); });
}

// False has two meanings here: no pin was found, or the pin's stop() itself answered false.
bool idle::handle(system* s, const event::pin_stop& e) {
    pin::pin_root* p = media_handler::pin_of(kModule, s, e.pin, e.name());
    return p != nullptr && p->stop();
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

bool idle::handle(system* s, const event::get_snapshot& e) {
    // The format travels in the lambda, which holds s and e by reference and so must not be kept
    // after this handler returns.
    return media_handler::on_pin(kModule, s, e,
                                 [&](pin::pin_root& p) { s->get_snapshot(&p, e.format); });
}

}  // namespace fsm
}  // namespace rmc_video

#pragma once
// The video channel's machine: its events (ids shared with the function
// interface) and its three states.
//
//   state  takes                                        next
//   start  start (2)                                    idle (entry: system::init)
//          stop (3)                                     final
//          channel_cb_incoming_rate, cpu_monitor_timer  ignored
//          waited requests: refused (completed false)
//          other events: "unexpected event: %d", dropped
//   idle   stop (3)                                     final
//          the requests of the handler table (fsm.cpp)  idle
//          start (2): unexpected
//   final  (entry: system::uninit, then the final state is signalled)
//          waited requests: refused; the rest: dropped silently
//   every state: register_callback (0), unregister_callback (1)
//
// When init fails on the way into idle, what it took is given back, the
// failure is logged and idle waits for another start: until one succeeds
// it refuses waited requests and logs the others as unexpected, as start
// does. A failing uninit is logged and the final state is signalled all the
// same, so that stop() always returns.
//
// A handler that throws releases its waiter with completed false; the
// failure is logged ("transition failed") and the machine goes on with the
// next queued event in the same pass.

#include <cstring>
#include <string>
#include <type_traits>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_audio/media_events.h"
#include "sdk/rmc_audio/media_states.h"
#include "sdk/rmc_video/names.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/waited_events.h"
#include "sdk/zcl/smx/event.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/smx/state_machine.h"

namespace rmc_video {

class system;

namespace fsm {
namespace event {

// Every event of the machine: its name, logged "firing event: %s".
struct names {
    static constexpr const char* module = kModule;
    static constexpr const char* context = kContext;
};
template <int Id>
using plain = zcl::sf::machine_event::plain<names, Id>;
// A request whose poster may wait on its completion.
template <int Id>
using waited = zcl::sf::machine_event::waited<names, Id>;

#define RMCV_PLAIN_EVENT(name_, id_) \
    struct name_ : plain<id_> {      \
        name_() : plain(#name_) {}   \
    }
RMCV_PLAIN_EVENT(start, 2);
RMCV_PLAIN_EVENT(stop, 3);
RMCV_PLAIN_EVENT(start_graph, 4);
RMCV_PLAIN_EVENT(stop_graph, 5);
RMCV_PLAIN_EVENT(get_send_codec_info, 11);
RMCV_PLAIN_EVENT(get_recv_codec_info, 12);
RMCV_PLAIN_EVENT(update_codecs, 13);
RMCV_PLAIN_EVENT(create_auxin_pin, 15);
RMCV_PLAIN_EVENT(create_broadcast_pin, 16);
RMCV_PLAIN_EVENT(create_local_play_pin, 17);
RMCV_PLAIN_EVENT(create_auxout_pin, 20);
RMCV_PLAIN_EVENT(create_local_rec_pin, 21);
RMCV_PLAIN_EVENT(pin_set_loop_mode, 27);
RMCV_PLAIN_EVENT(channel_cb_request_new_key_frame, 37);
RMCV_PLAIN_EVENT(cpu_monitor_timer, 46);
RMCV_PLAIN_EVENT(cpu_monitor_cutoff_timer, 47);
#undef RMCV_PLAIN_EVENT

using count_codecs = rmc_audio::media_event::count_codecs<names, 6>;
using get_codec_info = rmc_audio::media_event::get_codec_info<names, 7, rmc_video_codec_info>;
using get_codec_capability =
    rmc_audio::media_event::get_codec_capability<names, 8, rmc_video_codec_capability>;
using update_send_codec = rmc_audio::media_event::update_send_codec<names, 9, rmc_video_codec_list>;
using update_recv_codec =
    rmc_audio::media_event::update_recv_codec<names, 10, rmc_video_codec_list>;
using enable_filter = rmc_audio::media_event::enable_filter<names, 14>;

// The pin creation requests: the poster's pin slot and its info record.
RMC_CREATE_PIN_EVENT(create_transport_input_pin, 18);
RMC_CREATE_PIN_EVENT(create_capture_pin, 19);
RMC_CREATE_PIN_EVENT(create_transport_output_pin, 22);
RMC_CREATE_PIN_EVENT(create_rendering_device_pin, 23);
RMC_CREATE_PIN_EVENT(create_file_rendering_pin, 24);
RMC_CREATE_PIN_EVENT(create_local_rendering_pin, 25);
RMC_CREATE_PIN_EVENT(create_local_file_rendering_pin, 26);

// Requests naming one pin.
RMC_PIN_EVENT(pin_plain, pin_start, 28);
RMC_PIN_EVENT(pin_plain, on_size, 30);
RMC_PIN_EVENT(pin_plain, on_display_mode, 31);
RMC_PIN_EVENT(pin_waited, pin_stop, 39);
RMC_PIN_EVENT(pin_waited, release_pin, 41);

struct on_paint : waited<29> {
    on_paint(tag_pin_dummy* pin, void* context) : waited("on_paint"), pin(pin), context(context) {}
    tag_pin_dummy* pin;
    void* context;
};
struct alarm : plain<32> {
    alarm(int type, int value) : plain("alarm"), type(type), value(value) {}
    int type;
    int value;
};
struct channel_cb_incoming_rate : plain<33> {
    channel_cb_incoming_rate(int frame_rate, int bit_rate)
        : plain("channel_cb_incoming_rate"), frame_rate(frame_rate), bit_rate(bit_rate) {}
    int frame_rate;
    int bit_rate;
};
struct channel_cb_incoming_codec_changed : plain<34> {
    channel_cb_incoming_codec_changed(int codec, int width, int height)
        : plain("channel_cb_incoming_codec_changed"), codec(codec), width(width), height(height) {}
    int codec;
    int width;
    int height;
};
struct channel_cb_incoming_csrc_changed : plain<35> {
    channel_cb_incoming_csrc_changed(unsigned csrc, bool added)
        : plain("channel_cb_incoming_csrc_changed"), csrc(csrc), added(added) {}
    unsigned csrc;
    bool added;
};
struct channel_cb_codc_config_params : plain<36> {
    channel_cb_codc_config_params(const unsigned char* bytes, int size)
        : plain("channel_cb_codc_config_params"), size(size) {
        std::memset(parameters, 0, sizeof parameters);
        if (bytes != nullptr && size > 0) {
            std::memcpy(parameters, bytes, std::size_t(size < 64 ? size : 64));
        }
    }
    unsigned char parameters[64];
    int size;
};
struct set_audio_info : plain<38> {
    explicit set_audio_info(const rmc_audio_eng_info& info) : plain("set_audio_info"), info(info) {}
    rmc_audio_eng_info info;  // a copy: the poster does not wait
};
using register_pin_callback = rmc_audio::media_event::register_pin_callback<names, 40>;
using unregister_pin_callback = rmc_audio::media_event::unregister_pin_callback<names, 42>;
struct exception_event : waited<43> {
    explicit exception_event(int code) : waited("exception_event"), code(code) {}
    int code;
};
struct pin_cb_frame_size : plain<44> {
    pin_cb_frame_size(int type, int width, int height)
        : plain("pin_cb_frame_size"), type(type), width(width), height(height) {}
    int type;
    int width;
    int height;
};
struct get_snapshot : plain<45> {
    get_snapshot(tag_pin_dummy* pin, rmc_video_pixel_format format)
        : plain("get_snapshot"), pin(pin), format(format) {}
    tag_pin_dummy* pin;
    rmc_video_pixel_format format;
};

}  // namespace event

// The exception policy: the machine has logged the failure and released
// the waiter; it goes on with the next event.
struct log_exception_and_go_on {
    static void on_exception(zcl::smx::event_queue&, const std::exception&) {}
};

// Every request whose poster waits, for refusal by id.
using all_waited =
    zcl::sf::waited_events<event::count_codecs, event::get_codec_info, event::get_codec_capability,
                           event::update_send_codec, event::update_recv_codec, event::enable_filter,
                           event::create_transport_input_pin, event::create_capture_pin,
                           event::create_transport_output_pin, event::create_rendering_device_pin,
                           event::create_file_rendering_pin, event::create_local_rendering_pin,
                           event::create_local_file_rendering_pin, event::on_paint, event::pin_stop,
                           event::register_pin_callback, event::release_pin,
                           event::unregister_pin_callback, event::exception_event>;

// Whether the poster of an event of this id waits for it.
inline bool is_waited(int id) {
    return all_waited::contains(id);
}

class idle;
class final;

class start : public rmc_audio::media_state::start<event::names, all_waited> {
  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::start, idle>,
                                                  zcl::smx::transition<event::stop, final>>;
    using handlers = zcl::smx::event_list<event::channel_cb_incoming_rate, event::cpu_monitor_timer,
                                          zcl::smx::any_event>;
    using rmc_audio::media_state::start<event::names, all_waited>::start;
    using rmc_audio::media_state::start<event::names, all_waited>::on_event;
    void on_event(system*, const event::channel_cb_incoming_rate&) {}
    void on_event(system*, const event::cpu_monitor_timer&) {}
};

class idle : public rmc_audio::media_state::idle<idle, event::names, all_waited, event::start> {
    using base = rmc_audio::media_state::idle<idle, event::names, all_waited, event::start>;
    friend base;

  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::stop, final>>;
    using handlers = zcl::smx::event_list<
        event::start, event::start_graph, event::stop_graph, event::count_codecs,
        event::get_codec_info, event::get_codec_capability, event::update_send_codec,
        event::update_recv_codec, event::get_send_codec_info, event::get_recv_codec_info,
        event::update_codecs, event::enable_filter, event::create_auxin_pin,
        event::create_broadcast_pin, event::create_local_play_pin,
        event::create_transport_input_pin, event::create_capture_pin, event::create_auxout_pin,
        event::create_local_rec_pin, event::create_transport_output_pin,
        event::create_rendering_device_pin, event::create_file_rendering_pin,
        event::create_local_rendering_pin, event::create_local_file_rendering_pin,
        event::pin_set_loop_mode, event::pin_start, event::on_paint, event::on_size,
        event::on_display_mode, event::alarm, event::channel_cb_incoming_rate,
        event::channel_cb_incoming_codec_changed, event::channel_cb_incoming_csrc_changed,
        event::channel_cb_codc_config_params, event::channel_cb_request_new_key_frame,
        event::set_audio_info, event::pin_stop, event::register_pin_callback, event::release_pin,
        event::unregister_pin_callback, event::exception_event, event::pin_cb_frame_size,
        event::get_snapshot, event::cpu_monitor_timer, event::cpu_monitor_cutoff_timer>;
    // The requests of the list (media_state::idle).
    using base::base;

  private:
    // The channel's reports of rate and load are not logged as unexpected.
    static void not_ready(int id, const void* event);

    void handle(system* s, const event::start_graph& e);
    void handle(system* s, const event::stop_graph& e);
    void handle(system* s, const event::count_codecs& e);
    bool handle(system* s, const event::get_codec_info& e);
    bool handle(system* s, const event::get_codec_capability& e);
    void handle(system* s, const event::update_send_codec& e);
    bool handle(system* s, const event::update_recv_codec& e);
    void handle(system* s, const event::enable_filter& e);
    void handle(system* s, const event::alarm& e);
    void handle(system* s, const event::channel_cb_incoming_rate& e);
    void handle(system* s, const event::channel_cb_incoming_codec_changed& e);
    void handle(system* s, const event::channel_cb_incoming_csrc_changed& e);
    void handle(system* s, const event::channel_cb_codc_config_params& e);
    void handle(system* s, const event::channel_cb_request_new_key_frame& e);
    void handle(system* s, const event::set_audio_info& e);
    void handle(system* s, const event::exception_event& e);
    void handle(system* s, const event::pin_cb_frame_size& e);
    void handle(system* s, const event::cpu_monitor_timer& e);
    void handle(system* s, const event::cpu_monitor_cutoff_timer& e);
    // The requests that no part of the system posts: logged only.
    template <int Id>
    void handle(system*, const event::plain<Id>&) {}
    // The pin requests (fsm_pins.cpp).
    void handle(system* s, const event::create_transport_input_pin& e);
    void handle(system* s, const event::create_capture_pin& e);
    void handle(system* s, const event::create_transport_output_pin& e);
    void handle(system* s, const event::create_rendering_device_pin& e);
    void handle(system* s, const event::create_file_rendering_pin& e);
    void handle(system* s, const event::create_local_rendering_pin& e);
    void handle(system* s, const event::create_local_file_rendering_pin& e);
    bool handle(system* s, const event::pin_start& e);
    bool handle(system* s, const event::on_paint& e);
    bool handle(system* s, const event::on_size& e);
    bool handle(system* s, const event::on_display_mode& e);
    bool handle(system* s, const event::pin_stop& e);
    bool handle(system* s, const event::register_pin_callback& e);
    bool handle(system* s, const event::release_pin& e);
    bool handle(system* s, const event::unregister_pin_callback& e);
    bool handle(system* s, const event::get_snapshot& e);
};

class final : public rmc_audio::media_state::final<event::names, all_waited, event::stop> {
  public:
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    using rmc_audio::media_state::final<event::names, all_waited, event::stop>::final;
};

}  // namespace fsm
}  // namespace rmc_video

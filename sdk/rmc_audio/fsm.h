#pragma once
// The audio channel's machine: its events (ids shared with the function
// interface) and its three states.
//
//   state  takes                                           next
//   start  start (2)                                       idle (entry: system::init)
//          stop (3)                                        final
//          waited requests: refused (completed false)
//          other requests: "unexpected event: %d", dropped
//   idle   stop (3)                                        final
//          the requests of the handler table (fsm.cpp)     idle
//          start (2): unexpected
//   final  (entry: system::uninit, then the final state is signalled)
//          waited requests: refused; the rest: dropped silently
//   every state: register_callback (0), unregister_callback (1)
//
// When init fails on the way into idle, what it took is given back, the
// client is told (rmc_event_channel_error with 0) and idle waits for
// another start: until one succeeds it refuses waited requests and logs the
// others as unexpected, as start does. A failing uninit is logged and the
// final state is signalled all the same, so that stop() always returns.
//
// A handler that throws releases its waiter with completed false; the
// exception policy then posts exception_event at the back of the queue,
// which idle turns into client rmc_event_channel_error with 0.

#include <functional>
#include <string>
#include <type_traits>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/media_events.h"
#include "sdk/rmc_audio/media_states.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/sf/waited_events.h"
#include "sdk/zcl/smx/event.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zcl/smx/state_machine.h"

namespace rmc_audio {

class system;
namespace util {
class gips;
}

namespace fsm {
namespace event {

// Every event of the machine: its name, logged "firing event: %s".
struct names {
    static constexpr const char* module = "rmc_audio";
    static constexpr const char* context = "rmca";
};
template <int Id>
using plain = zcl::sf::machine_event::plain<names, Id>;
// A request whose poster may wait on its completion.
template <int Id>
using waited = zcl::sf::machine_event::waited<names, Id>;

struct start : plain<2> {
    start() : plain("start") {}
};
struct stop : plain<3> {
    stop() : plain("stop") {}
};
using count_codecs = media_event::count_codecs<names, 4>;
using get_codec_info = media_event::get_codec_info<names, 5, rmc_audio_codec_info>;
using get_codec_capability =
    rmc_audio::media_event::get_codec_capability<names, 6, rmc_audio_codec_capability>;
using update_send_codec = media_event::update_send_codec<names, 7, rmc_audio_codec_list>;
using update_recv_codec = media_event::update_recv_codec<names, 8, rmc_audio_codec_list>;
struct get_audio_eng : waited<9> {
    explicit get_audio_eng(rmc_audio_eng_info* info) : waited("get_audio_eng"), info(info) {}
    rmc_audio_eng_info* info;
};
struct set_dtmf_payload : plain<10> {
    explicit set_dtmf_payload(int type) : plain("set_dtmf_payload"), type(type) {}
    int type;
};
struct enable_dtmf_feedback : plain<11> {
    enable_dtmf_feedback() : plain("enable_dtmf_feedback") {}
};
struct send_dtmf : waited<12> {
    explicit send_dtmf(const rmc_audio_dtmf_info* info) : waited("send_dtmf"), info(info) {}
    const rmc_audio_dtmf_info* info;
};
struct play_dtmf_tone : plain<13> {
    explicit play_dtmf_tone(int tone) : plain("play_dtmf_tone"), tone(tone) {}
    int tone;
};
using enable_filter = media_event::enable_filter<names, 14>;

// The settings requests: a copy of the caller's record (not null), since
// the poster does not wait. They answer nothing, and one the engine
// refuses is logged by the machine.
template <int Id, class Record>
struct settings_request : plain<Id> {
    settings_request(const char* name, const Record* info) : plain<Id>(name), info(*info) {}
    Record info;
};
struct set_echo_info : settings_request<15, rmc_audio_echo_info> {
    explicit set_echo_info(const rmc_audio_echo_info* i) : settings_request("set_echo_info", i) {}
};
struct set_noise_suppression_info : settings_request<16, rmc_audio_noise_suppression_info> {
    explicit set_noise_suppression_info(const rmc_audio_noise_suppression_info* i)
        : settings_request("set_noise_suppression_info", i) {}
};
struct set_agc_info : settings_request<17, rmc_audio_agc_info> {
    explicit set_agc_info(const rmc_audio_agc_info* i) : settings_request("set_agc_info", i) {}
};
struct set_vad_info : settings_request<18, rmc_audio_vad_info> {
    explicit set_vad_info(const rmc_audio_vad_info* i) : settings_request("set_vad_info", i) {}
};
struct enable_vad : plain<19> {
    enable_vad() : plain("enable_vad") {}
};
struct add_to_conference : plain<20> {
    explicit add_to_conference(const rmc_audio_add_to_conference_info& info)
        : plain("add_to_conference"), info(info) {}
    rmc_audio_add_to_conference_info info;  // a copy: the poster does not wait
};

// The pin creation requests: the poster's pin slot and its info record.
RMC_CREATE_PIN_EVENT(create_auxin_pin, 21);
RMC_CREATE_PIN_EVENT(create_broadcast_pin, 22);
RMC_CREATE_PIN_EVENT(create_local_play_pin, 23);
RMC_CREATE_PIN_EVENT(create_transport_input_pin, 24);
RMC_CREATE_PIN_EVENT(create_capture_pin, 25);
RMC_CREATE_PIN_EVENT(create_auxout_pin, 26);
RMC_CREATE_PIN_EVENT(create_local_rec_pin, 27);
RMC_CREATE_PIN_EVENT(create_transport_output_pin, 28);
RMC_CREATE_PIN_EVENT(create_rendering_pin, 29);
RMC_CREATE_PIN_EVENT(create_local_rendering_pin, 30);

struct set_audio_volume_scale : plain<31> {
    set_audio_volume_scale(float scale, tag_pin_dummy* pin)
        : plain("set_audio_volume_scale"), scale(scale), pin(pin) {}
    float scale;
    tag_pin_dummy* pin;
};
struct get_audio_volume_scale : waited<32> {
    get_audio_volume_scale(float* scale, tag_pin_dummy* pin)
        : waited("get_audio_volume_scale"), scale(scale), pin(pin) {}
    float* scale;
    tag_pin_dummy* pin;
};
struct set_audio_volume_pan : plain<33> {
    set_audio_volume_pan(float left, float right, tag_pin_dummy* pin)
        : plain("set_audio_volume_pan"), left(left), right(right), pin(pin) {}
    float left;
    float right;
    tag_pin_dummy* pin;
};
struct get_audio_volume_pan : waited<34> {
    get_audio_volume_pan(float* left, float* right, tag_pin_dummy* pin)
        : waited("get_audio_volume_pan"), left(left), right(right), pin(pin) {}
    float* left;
    float* right;
    tag_pin_dummy* pin;
};
struct pin_set_loop_mode : plain<35> {
    pin_set_loop_mode() : plain("pin_set_loop_mode") {}
};
struct pin_set_volume : plain<36> {
    pin_set_volume(int volume, tag_pin_dummy* pin)
        : plain("pin_set_volume"), volume(volume), pin(pin) {}
    int volume;
    tag_pin_dummy* pin;
};
struct pin_get_volume : waited<37> {
    pin_get_volume(int* volume, tag_pin_dummy* pin)
        : waited("pin_get_volume"), volume(volume), pin(pin) {}
    int* volume;
    tag_pin_dummy* pin;
};
struct pin_set_mute : plain<38> {
    pin_set_mute(bool mute, tag_pin_dummy* pin) : plain("pin_set_mute"), mute(mute), pin(pin) {}
    bool mute;
    tag_pin_dummy* pin;
};
RMC_PIN_EVENT(pin_plain, pin_start, 39);
RMC_PIN_EVENT(pin_waited, pin_stop, 40);
using register_pin_callback = media_event::register_pin_callback<names, 41>;
RMC_PIN_EVENT(pin_waited, release_pin, 42);
using unregister_pin_callback = media_event::unregister_pin_callback<names, 43>;
struct get_stats : waited<44> {
    explicit get_stats(rmc_audio_stats* stats) : waited("get_stats"), stats(stats) {}
    rmc_audio_stats* stats;
};
// Made by the machine from a failed request; nobody waits on it.
struct exception_event : waited<45> {
    explicit exception_event(const std::string& message)
        : waited("exception_event"), code(0), message(message) {}
    int code;
    std::string message;
};
struct notify_send_local_rtcp : plain<46> {
    notify_send_local_rtcp() : plain("notify_send_local_rtcp") {}
};
struct engine_error : plain<47> {
    engine_error(int error, int channel) : plain("engine_error"), error(error), channel(channel) {}
    int error;
    int channel;
};
// Every codec capability of the engine in one request: the first
// `capacity` written to `capabilities`, the engine's count of codecs to
// *count.
struct get_codec_capabilities : waited<48> {
    get_codec_capabilities(rmc_audio_codec_capability* capabilities, int capacity, int* count)
        : waited("get_codec_capabilities"),
          capabilities(capabilities),
          capacity(capacity),
          count(count) {}
    rmc_audio_codec_capability* capabilities;
    int capacity;
    int* count;
};

}  // namespace event

// The exception policy: E built from the exception's text, posted at the
// back of the machine's own queue (behind what is already queued).
template <class E>
struct post_exception_at_back {
    static void on_exception(zcl::smx::event_queue& queue, const std::exception& e) {
        queue.post(E(e.what()));
    }
};

// Every request whose poster waits, for refusal by id.
using all_waited = zcl::sf::waited_events<
    event::count_codecs, event::get_codec_info, event::get_codec_capability,
    event::get_codec_capabilities, event::update_send_codec, event::update_recv_codec,
    event::get_audio_eng, event::send_dtmf, event::enable_filter, event::create_auxin_pin,
    event::create_broadcast_pin, event::create_local_play_pin, event::create_transport_input_pin,
    event::create_capture_pin, event::create_auxout_pin, event::create_local_rec_pin,
    event::create_transport_output_pin, event::create_rendering_pin,
    event::create_local_rendering_pin, event::get_audio_volume_scale, event::get_audio_volume_pan,
    event::pin_get_volume, event::pin_stop, event::register_pin_callback, event::release_pin,
    event::unregister_pin_callback, event::get_stats, event::exception_event>;

// Whether the poster of an event of this id waits for it.
inline bool is_waited(int id) {
    return all_waited::contains(id);
}

class idle;
class final;

class start : public media_state::start<event::names, all_waited> {
  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::start, idle>,
                                                  zcl::smx::transition<event::stop, final>>;
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    using media_state::start<event::names, all_waited>::start;
};

class idle : public media_state::idle<idle, event::names, all_waited, event::start> {
    using base = media_state::idle<idle, event::names, all_waited, event::start>;
    friend base;

  public:
    using transitions = zcl::smx::transition_list<zcl::smx::transition<event::stop, final>>;
    using handlers = zcl::smx::event_list<
        event::start, event::count_codecs, event::get_codec_info, event::get_codec_capability,
        event::get_codec_capabilities, event::update_send_codec, event::update_recv_codec,
        event::get_audio_eng, event::set_dtmf_payload, event::enable_dtmf_feedback,
        event::send_dtmf, event::play_dtmf_tone, event::enable_filter, event::set_echo_info,
        event::set_noise_suppression_info, event::set_agc_info, event::set_vad_info,
        event::enable_vad, event::add_to_conference, event::create_auxin_pin,
        event::create_broadcast_pin, event::create_local_play_pin,
        event::create_transport_input_pin, event::create_capture_pin, event::create_auxout_pin,
        event::create_local_rec_pin, event::create_transport_output_pin,
        event::create_rendering_pin, event::create_local_rendering_pin,
        event::set_audio_volume_scale, event::get_audio_volume_scale, event::set_audio_volume_pan,
        event::get_audio_volume_pan, event::pin_set_loop_mode, event::pin_set_volume,
        event::pin_get_volume, event::pin_set_mute, event::pin_start, event::pin_stop,
        event::register_pin_callback, event::release_pin, event::unregister_pin_callback,
        event::get_stats, event::exception_event, event::notify_send_local_rtcp,
        event::engine_error>;
    // The requests of the list (media_state::idle); one that names a pin of
    // no pin of this channel is logged and not done.
    using base::base;

  private:
    // The client hears of a failed init (rmc_event_channel_error with 0).
    static void init_failed(system* s);
    void handle(system* s, const event::count_codecs& e);
    void handle(system* s, const event::get_codec_info& e);
    void handle(system* s, const event::get_codec_capability& e);
    void handle(system* s, const event::get_codec_capabilities& e);
    void handle(system* s, const event::get_audio_eng& e);
    void handle(system* s, const event::set_dtmf_payload& e);
    void handle(system* s, const event::enable_dtmf_feedback& e);
    void handle(system* s, const event::play_dtmf_tone& e);
    void handle(system* s, const event::set_echo_info& e);
    void handle(system* s, const event::set_noise_suppression_info& e);
    void handle(system* s, const event::set_agc_info& e);
    void handle(system* s, const event::set_vad_info& e);
    void handle(system* s, const event::enable_vad& e);
    void handle(system* s, const event::add_to_conference& e);
    void handle(system* s, const event::get_stats& e);
    void handle(system* s, const event::exception_event& e);
    void handle(system* s, const event::engine_error& e);
    // The pin requests (fsm_pins.cpp).
    void handle(system* s, const event::update_send_codec& e);
    bool handle(system* s, const event::update_recv_codec& e);
    void handle(system* s, const event::send_dtmf& e);
    void handle(system* s, const event::enable_filter& e);
    void handle(system* s, const event::create_auxin_pin& e);
    void handle(system* s, const event::create_broadcast_pin& e);
    void handle(system* s, const event::create_local_play_pin& e);
    void handle(system* s, const event::create_transport_input_pin& e);
    void handle(system* s, const event::create_capture_pin& e);
    void handle(system* s, const event::create_auxout_pin& e);
    void handle(system* s, const event::create_local_rec_pin& e);
    void handle(system* s, const event::create_transport_output_pin& e);
    void handle(system* s, const event::create_rendering_pin& e);
    void handle(system* s, const event::create_local_rendering_pin& e);
    bool handle(system* s, const event::set_audio_volume_scale& e);
    bool handle(system* s, const event::get_audio_volume_scale& e);
    bool handle(system* s, const event::set_audio_volume_pan& e);
    bool handle(system* s, const event::get_audio_volume_pan& e);
    void handle(system* s, const event::pin_set_loop_mode& e);
    bool handle(system* s, const event::pin_set_volume& e);
    bool handle(system* s, const event::pin_get_volume& e);
    bool handle(system* s, const event::pin_set_mute& e);
    bool handle(system* s, const event::pin_start& e);
    bool handle(system* s, const event::pin_stop& e);
    bool handle(system* s, const event::register_pin_callback& e);
    bool handle(system* s, const event::release_pin& e);
    bool handle(system* s, const event::unregister_pin_callback& e);
    void handle(system* s, const event::notify_send_local_rtcp& e);
};

class final : public media_state::final<event::names, all_waited, event::stop> {
  public:
    using handlers = zcl::smx::event_list<zcl::smx::any_event>;
    using media_state::final<event::names, all_waited, event::stop>::final;
};

// Runs `f` on the channel's engine settings, or logs "system is not
// initilised" when it has none.
void with_settings(system* s, const std::function<void(util::gips&)>& f);

}  // namespace fsm
}  // namespace rmc_audio

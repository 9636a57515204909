#pragma once
// The context of an audio channel's machine (rmc_audio::system): the
// channel's share of a voice engine, its engine channel, its engine
// settings and its statistics, and the client callbacks.
//
// init() and uninit() run on the machine's thread (entry of idle and of
// final). init() takes a use of the engine list, an engine for the create
// record's devices, registers for the engine's errors, creates the engine
// channel, makes the settings and statistics, unmutes the microphone and
// writes the devices into the call's statistics (key 553); when a step
// fails, what was taken is given back before the exception leaves, so a
// failed init leaves nothing behind and may be tried again. uninit()
// gives everything back; both do nothing when there is nothing to do.
//
// Engine errors arrive on the engine's thread and only post engine_error
// to the machine; error_handler (machine thread) reports those of the
// channel's own engine channel as client rmc_event_channel_error.
//
// Pins (system_pins.cpp). The graph owns every pin it makes; the handle of
// a pin is its address, and every request that names a pin is first looked
// up among the graph's own (find_pin: null for a handle of no pin of this
// graph). Capture, input, local play and broadcast pins are kept in lists;
// of rendering, local rendering, aux output and RTP output there is at
// most one: a second is refused (null) while the first lives. A pin is
// stopped (and with that detached from the engine) before it is destroyed;
// uninit and the destructor release every pin before the engine is given
// back. Transport input pins are reached from the receiving thread through
// deliver_transport_data, which a release waits for.

#include <memory>
#include <vector>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/codec_util.h"
#include "sdk/rmc_audio/stats.h"
#include "sdk/zcl/sf/system.h"

namespace rmc_audio {

class gips_engine_manager;
class gips_eng_list;

namespace pin {
class pin_root;
class capture;
class rendering;
class local_rendering;
class aux_output;
class rtp_input;
class rtcp_input;
class rtp_output;
class local_play;
class broadcast;
struct config;
}  // namespace pin

class system : public zcl::sf::system, public OutStream {
  public:
    system(zcl::smx::event_queue& queue, const tag_rmc_audio_create_info& info);
    ~system() override;

    void init();
    void uninit();

    void error_handler(int error, int channel);
    static void static_engine_error_callback(int error, int channel, void* context);
    void engine_error_callback(int error, int channel);
    // Signals client rmc_event_channel_error with the error code.
    void report_channel_error(int error);

    // Pin requests of the machine (machine thread). The create operations
    // return the new pin's handle or null, or throw.
    tag_pin_dummy* create_capture_pin(const rmc_audio_capture_pin_info& info);
    tag_pin_dummy* create_rendering_pin(const rmc_audio_rendering_pin_info& info);
    tag_pin_dummy* create_local_rendering_pin();
    tag_pin_dummy* create_transport_input_pin(const rmc_audio_transport_input_pin_info& info);
    tag_pin_dummy* create_transport_output_pin(const rmc_audio_transport_output_pin_info& info);
    tag_pin_dummy* create_local_play_pin(const rmc_audio_input_pin_info& info);
    tag_pin_dummy* create_broadcast_pin(const rmc_audio_input_pin_info& info);
    tag_pin_dummy* create_auxout_pin(const rmc_audio_output_pin_info& info);
    // The graph's pin behind a handle, or null.
    pin::pin_root* find_pin(tag_pin_dummy* handle) const;
    void start_pin(pin::pin_root* pin);
    bool stop_pin(pin::pin_root* pin);
    void release_pin(pin::pin_root* pin);
    [[nodiscard]] bool update_recv_codec(const rmc_audio_codec_list* list, tag_pin_dummy* pin);
    void on_notify_local_rtcp();
    pin::rendering* rendering() const { return rendering_.get(); }
    pin::rtp_output* rtp_output() const { return rtp_output_.get(); }
    const std::vector<std::unique_ptr<pin::capture>>& captures() const { return captures_; }
    std::size_t pin_count() const;

    // The RTP output pin's reports (any thread): rmc_pin_event_local_rtcp
    // without data posts notify_send_local_rtcp; everything else goes to
    // the client callbacks.
    void on_transport_data(int code, void* data);
    // Converted audio of a non-real-time channel: client
    // rmc_pin_event_write_data; true when the receiver took all of it;
    // false without an aux output pin.
    bool Write(const void* data, int length) override;

    // A received packet for a transport input pin (the receiving thread);
    // false when the handle names no live transport input pin.
    static bool deliver_transport_data(tag_pin_dummy* pin, const rmc_data* packet,
                                       unsigned long extra);

    bool initialised() const { return initialised_; }
    gips_engine_manager* manager() const { return manager_; }
    GIPSVoiceEngine* engine() const;
    int channel() const { return channel_; }
    util::gips* settings() const { return settings_.get(); }
    const std::shared_ptr<stats::gips>& statistics() const { return stats_; }
    const tag_rmc_audio_create_info& info() const { return info_; }

  private:
    int create_chid();
    void release_chid(int ch);
    void report_devices();
    pin::config pin_config() const;
    void notify(int code, void* data);
    // Stops (when started) and destroys every pin, in a fixed order.
    void release_pins() noexcept;
    template <class P>
    void dispose(std::unique_ptr<P>& pin) noexcept;
    // Gives back what init took, in reverse order; never throws.
    void roll_back() noexcept;

    tag_rmc_audio_create_info info_;
    gips_eng_list* list_ = nullptr;
    gips_engine_manager* manager_ = nullptr;
    tag_service_callback_handle* error_registration_ = nullptr;
    int channel_ = -1;
    std::unique_ptr<util::gips> settings_;
    std::shared_ptr<stats::gips> stats_;
    bool initialised_ = false;

    std::vector<std::unique_ptr<pin::local_play>> local_plays_;
    std::vector<std::unique_ptr<pin::broadcast>> broadcasts_;
    std::vector<std::unique_ptr<pin::capture>> captures_;
    std::vector<std::unique_ptr<pin::rtp_input>> rtp_inputs_;
    std::vector<std::unique_ptr<pin::rtcp_input>> rtcp_inputs_;
    std::unique_ptr<pin::rendering> rendering_;
    std::unique_ptr<pin::aux_output> aux_output_;
    std::unique_ptr<pin::rtp_output> rtp_output_;
    std::unique_ptr<pin::local_rendering> local_rendering_;
};

}  // namespace rmc_audio

#pragma once
// The context of a video channel's machine (rmc_video::system): its share
// of the core video engine and its engine channel, the pins it owns, the
// statistics and the CPU monitor, and the client callbacks. It is the
// receiver of the channel's notifications and of the engine's alarms.
//
// init() and uninit() run on the machine's thread (entry of idle and of
// final). init() takes a use of the engine list and the engine, reads the
// device limits, creates the engine channel, the channel object and the
// statistics, registers for the alarms and the channel's notifications,
// writes the camera into the call's statistics (key 103) and starts the
// CPU monitor; when a step fails, what was taken is given back before the
// exception leaves, so a failed init leaves nothing behind and may be
// tried again. uninit() releases every pin, then gives everything back.
//
// Notifications (channel, alarms, the preview's frame size) arrive on the
// engine's threads and only post an event to the machine.
//
// Pins (system_pins.cpp). Every request that names a pin is looked up among
// the graph's own (find_pin: null for any other handle). Of the preview,
// the camera recording and the RTP output pin there is at most one, and of
// channel recordings one: a second is refused (null) while the first
// lives. A pin is stopped before it is destroyed. Transport input pins are
// reached from the receiving thread through deliver_transport_data, which
// a release waits for.

#include <memory>
#include <vector>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_video/engine_manager.h"
#include "sdk/rmc_video/util.h"
#include "sdk/zcl/sf/system.h"

namespace rmc_video {

namespace stats {
class gips;
}

namespace pin {
class pin_root;
class capture;
class rtp_input;
class rtcp_input;
class rtp_output;
class rendering_base;
class rendering_device;
class local_rendering;
class local_file_rendering;
struct config;
}  // namespace pin

class system : public zcl::sf::system, public IZCoreVideo::ChannelCallback {
  public:
    class cpu_monitor;

    system(zcl::smx::event_queue& queue, const tag_rmc_video_create_info& info);
    ~system() override;

    void init();
    void uninit();
    void start_graph();
    void stop_graph();

    // Pin requests (machine thread): the new pin's handle or null, or throws.
    tag_pin_dummy* create_capture_pin(const rmc_video_capture_pin_info& info);
    tag_pin_dummy* create_transport_input_pin(const rmc_video_transport_input_pin_info& info);
    tag_pin_dummy* create_transport_output_pin(const rmc_video_transport_output_pin_info& info);
    tag_pin_dummy* create_rendering_device_pin(const rmc_video_rendering_info& info);
    tag_pin_dummy* create_local_rendering_pin(const rmc_video_rendering_info& info);
    tag_pin_dummy* create_file_rendering_pin(const rmc_video_file_render_info& info);
    tag_pin_dummy* create_local_file_rendering_pin(const rmc_video_file_render_info& info);
    // The graph's pin behind a handle, or null.
    pin::pin_root* find_pin(tag_pin_dummy* handle) const;
    void start_pin(pin::pin_root* pin);
    void release_pin(pin::pin_root* pin);
    // The pin when it is a rendering pin of that type, else null.
    pin::rendering_base* get_render(rmc_pin_type type, pin::pin_root* pin) const;
    [[nodiscard]] bool update_recv_codec(const rmc_video_codec_list* list, tag_pin_dummy* pin);
    void enable_filter(bool flag);
    void get_snapshot(pin::pin_root* pin, rmc_video_pixel_format format);
    void handle_alarm(int type, int value);
    void incoming_rate(int frame_rate, int bit_rate);
    void incoming_frame_changed(int width, int height);
    void on_local_frame_size(int width, int height);
    // CPU monitor ticks (cpu_monitor.cpp).
    void sample_cpu();
    void stop_cpu_sample();
    bool monitoring() const { return monitor_ != nullptr; }

    // Signals client code 0 with the code.
    void report_error(int code);

    // A received packet for a transport input pin (the receiving thread);
    // false when the handle names no live transport input pin.
    static bool deliver_transport_data(tag_pin_dummy* pin, const rmc_data* packet);

    // The channel's notifications (engine threads): each posts an event.
    void IncomingRate(int channel, int frame_rate, int bit_rate) override;
    void IncomingCodecChanged(int channel, int codec, int width, int height) override;
    void IncomingCSRCChanged(int channel, unsigned int csrc, bool added) override;
    void CodecConfigParameters(int channel, const unsigned char* parameters, int size) override;
    void RequestNewKeyFrame(int channel) override;
    void SendRate(int channel, int frame_rate, int bit_rate) override;
    // The engine manager's alarms (engine threads): post `alarm`.
    static void static_on_event(cb_type type, void* data, void* context);

    bool initialised() const { return initialised_; }
    IZCoreVideo::Engine* engine() const { return engine_; }
    int channel() const { return channel_; }
    util::gips* channel_object() const { return gips_.get(); }
    const std::shared_ptr<stats::gips>& statistics() const { return stats_; }
    const util::limits& limits() const { return limits_; }
    pin::rtp_output* rtp_output() const { return rtp_output_.get(); }
    pin::local_rendering* local_rendering() const { return local_rendering_.get(); }
    const std::vector<std::unique_ptr<pin::capture>>& captures() const { return captures_; }
    std::size_t pin_count() const;

  private:
    void read_limits();
    void report_camera();
    pin::config pin_config() const;
    // Stops (when started) and destroys every pin, in a fixed order.
    void release_pins() noexcept;
    template <class P>
    void dispose(std::unique_ptr<P>& pin) noexcept;
    // Gives back what init took, in reverse order; never throws.
    void roll_back() noexcept;

    tag_rmc_video_create_info info_;
    util::limits limits_;
    gips_video_eng_list* list_ = nullptr;
    IZCoreVideo::Engine* engine_ = nullptr;
    std::unique_ptr<util::gips> gips_;
    std::shared_ptr<stats::gips> stats_;
    int channel_ = -1;
    bool initialised_ = false;
    bool channel_callback_set_ = false;
    tag_service_callback_handle* alarm_registration_ = nullptr;
    int last_incoming_frame_rate_ = -1;
    int last_local_frame_rate_ = -1;

    std::vector<std::unique_ptr<pin::capture>> captures_;
    std::vector<std::unique_ptr<pin::rtp_input>> rtp_inputs_;
    std::vector<std::unique_ptr<pin::rtcp_input>> rtcp_inputs_;
    std::vector<std::unique_ptr<pin::rendering_base>> renderings_;
    std::unique_ptr<pin::local_rendering> local_rendering_;
    std::unique_ptr<pin::local_file_rendering> local_file_rendering_;
    std::unique_ptr<pin::rtp_output> rtp_output_;
    std::unique_ptr<cpu_monitor> monitor_;
};

}  // namespace rmc_video

#pragma once
// zmsdk::video_stream: the video leg of a call. Over the stream base (its
// pair of transport services) it owns one video media-control channel, or
// uses without owning one that its description names (get_rmc_channel),
// the cameras of the leg and on the channel a graph of pins
// (video_pins.h): one camera capture pin, the render pins of the
// description's targets (window and external rendering, file recording,
// flash views, flash_render.h), RTP and RTCP input, RTP/RTCP output. It
// chooses its codecs (video_negotiation.h), carries packets between the
// transport and the channel without queues, and turns the channel's
// callbacks into rmch events (video_events.h) for its session.
//
//   zmsdk::video_stream video(queue, allocation, 1);   // channel made, codecs chosen
//   video.start_local_discovery(remote, timeout);
//   video.connect(answer);
//   video.start_media();        // pins per the connection mode and the direction
//   video.set_audio(audio_channel_handle);              // lip sync
//   video.hold(); video.resume();                       // a new channel, new pins
//   video.destroy();
//
// Media path. Outgoing packets come on the engine's send thread through
// the output pin's transport callback and go out with rm_network_send_data.
// Received packets come on the transport's network thread and go to the
// input pin published in an input_slot (input_slot.h): no lock, no copy; a
// packet that finds its slot empty is dropped. Every (re)start of the
// transport pins first withdraws both slots, then drops the old pins, then
// publishes the new ones; stop_media withdraws them (no new delivery
// begins once it starts) before any input pin goes, and fails loudly
// (zcl::exception) instead of waiting without end.
//
// Ownership. A channel this stream made (owned flag of its record) is
// started, stopped and released by it; a borrowed one never is, whatever
// the description says later; the stream only registers its callback on
// it and makes its pins there. A receive-only stream needs no camera: only
// a sending one reports a device without cameras (media_error kind 6).
//
// Threads: every operation on the session's thread; the channel's
// callbacks on the media control's machine thread, where they only post to
// the session's queue (never throwing back into the media control); the
// external frame functions on the engine's render thread (video_targets.h).
//
// Failures: "unable to create the channel" (std::runtime_error, the
// transport services destroyed first), the pin wrappers' texts, "unable to
// find send video codec" (zcl::exception from discovery), "the video
// channel is not created" (set_audio); no codec, no camera and a flash view
// that cannot serve are posted as media_error.

#include <memory>
#include <vector>

#include "sdk/zmsdk/common/zmdm_video_device.h"
#include "sdk/zmsdk/streams/media_stream.h"
#include "sdk/zmsdk/streams/video_pins.h"
#include "sdk/zmsdk/streams/video_targets.h"

namespace rmc {
namespace video {
class flash_render;
}  // namespace video
}  // namespace rmc

namespace zmsdk {

// The camera functions a stream uses, as a table (a test's double).
struct video_device_functions {
    unsigned int (*count)() = nullptr;
    zmdm::video::device_ptr (*create)(const media_device_info& description, bool flag) = nullptr;
};

const video_device_functions& zmdm_video_device_functions();

class video_stream : public media_stream {
  public:
    video_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                 tag_pod_thread_priority priority,
                 const video_device_functions& devices = zmdm_video_device_functions());
    ~video_stream() override;

    void destroy() override;
    void start_media() override;
    void stop_media() override;
    void update_codec_settings(bool /*value*/) override {}
    void on_read_rtp_data(unsigned long length, const char* data) override;
    void on_read_rtcp_data(unsigned long length, const char* data) override;

    // Ties the channel to the audio channel `audio` for lip sync; throws
    // zcl::exception "the video channel is not created" without a channel.
    void set_audio(tag_service_handle* audio);
    // Asks the first window rendering pin for a picture (video_snapshot
    // follows, with no bytes when the engine can take none); nothing
    // without a window target.
    void take_snapshot(zmsdk_video_pixel_format format);
    void on_size();
    void on_display_mode();
    void on_paint(void* context);

    // The recording codec (video_negotiation.h) by the "CallService"
    // preference "UseVideoCodecForRecording".
    void get_recording_codec(rmc_video_codec_info& info) const;

    // The channel callback (context: the stream).
    static void static_rmc_channel_callback(int code, void* data, void* context) noexcept;

    // For the session core and tests: what exists now.
    const rmc::video::channel* channel() const { return channel_.get(); }
    bool has_capture_pin() const { return capture_ != nullptr; }
    bool has_output_pin() const { return out_ != nullptr; }
    tag_pin_dummy* output_pin() const { return out_ ? out_->pin() : nullptr; }
    bool has_rtp_input_pin() const { return rtp_in_ != nullptr; }
    bool has_rtcp_input_pin() const { return rtcp_in_ != nullptr; }
    size_t capture_device_count() const { return capture_devices_.size(); }
    size_t render_device_count() const { return render_devices_.size(); }
    size_t file_render_count() const { return file_renders_.size(); }
    size_t flash_render_count() const { return flash_renders_.size(); }

  private:
    bool runs_media() const override { return true; }
    void update_render_devices() override;
    void update_capture_devices() override;
    int media_type() const { return get_type(); }
    int direction() const;
    void create_video_channel();
    void update_capt_device_list();
    void create_capt_device_pins();
    void create_rndr_device_pins();
    void add_render_pin(const video_render& target);
    void release_render_pins();
    void start_capt_pins();
    void start_rndr_pins();
    void start_rtp(int mode);
    void make_input_pins();
    void make_output_pin();
    rmc::video::render_device* window_device() const;

    void configure_rcv_codecs() override;
    void configure_send_codecs(const media_connection_info& remote) override;
    void get_supported_codecs(codec_list& list, int unused);

    void on_event_rmc(int code, void* data);
    void on_event_pin(int, void*) {}  // pin events are not used

    const video_device_functions& device_api_;
    std::vector<zmdm::video::device_ptr> capture_devices_;
    zmdm::video::device_ptr channel_camera_;  // the camera the channel was made with
    std::unique_ptr<rmc::video::channel> channel_;
    tag_service_callback_handle* channel_registration_ = nullptr;
    // The routes outlive the pins that deliver through them (declared
    // before them), as the base's input slots do.
    std::vector<std::unique_ptr<external_route>> routes_;
    std::shared_ptr<rmc::video::capture> capture_;
    std::vector<std::shared_ptr<rmc::video::render_device>> render_devices_;
    std::vector<std::shared_ptr<rmc::video::file_render>> file_renders_;
    std::vector<std::shared_ptr<rmc::video::flash_render>> flash_renders_;
    std::shared_ptr<rmc::video::out_transport_stream> out_;
    std::shared_ptr<rmc::video::rtp_in_transport_stream> rtp_in_;
    std::shared_ptr<rmc::video::rtcp_in_transport_stream> rtcp_in_;
};

}  // namespace zmsdk

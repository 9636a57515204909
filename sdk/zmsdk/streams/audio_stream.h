#pragma once
// zmsdk::audio_stream: the audio leg of a call. Over the stream base (its
// pair of transport services) it owns one audio media-control channel, or
// uses without owning one that its description names (get_rmc_channel),
// and on it a graph of pins: capture (microphone), render (speaker), RTP
// and RTCP input, RTP/RTCP output (audio_pins.h). It negotiates its codecs
// (audio_negotiation.h), plays the ring-back and disconnect tones through
// file players on its channel (a ring-back tone stopped leaves the channel
// and its device pins to the media that follow; stopped early media stop
// the media), sends
// DTMF, carries packets between the transport and the channel without
// queues, and turns the channel's callbacks into rmch events for its
// session.
//
//   zmsdk::audio_stream audio(queue, allocation, priority, false);  // transport and channel made
//   audio.start_local_discovery(remote, timeout);  // codecs read once discovery is asked
//   audio.connect(answer);
//   audio.prepare_receive();   // optional, once the offer is out: its input pins made
//   audio.prepare_media();     // optional: the transport pins made, none started
//   audio.start_media();       // pins per the connection mode
//   audio.hold(); audio.resume();
//   audio.destroy();
//
// Media path. Outgoing packets come on the voice engine's send thread
// through the output pin's transport callback and go out with
// rm_network_send_data. Received packets come on the transport's network
// thread and go to the input pin published in an input_slot (input_slot.h):
// no lock, no copy; a packet that finds its slot empty is dropped. Every
// (re)start of the transport pins first withdraws both slots, then drops
// the old pins, then publishes the new ones; stop_media withdraws them
// (no new delivery begins once it starts) before any input pin goes, and
// fails loudly (zcl::exception) instead of waiting without end.
//
// Ahead of the start. Once its offer is out, an offerer may receive what
// it offered: prepare_receive() makes the RTP and RTCP input pins with the
// receive codecs, so that the answer leaves only the output pin to make.
// Once connected, and while the call still waits for
// its client's acknowledgement, prepare_media() makes the RTP and RTCP
// input and the output pin with their codecs (each a wait for the
// channel's thread), starts none and publishes nothing; start_media()
// starts them when the connection mode and both codec lists are still
// those they were made for, and makes them anew otherwise. Stopping the
// media drops them.
//
// Ownership. A channel this stream made (owned flag of its record) is
// started, stopped and released by it; a borrowed one never is, whatever
// the description says later.
//
// Threads: every operation on the session's thread; the channel's and the
// players' callbacks on theirs, where they only post to the session's
// queue (never throwing back into the media control).
//
// Failures: "unable to create the channel" (std::runtime_error, the
// transport services destroyed first), the pin wrappers' texts, "unable
// to find send audio codec" (zcl::exception from discovery); no codec and
// devices that cannot be opened are posted as media_error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/streams/audio_pins.h"
#include "sdk/zmsdk/streams/media_stream.h"
#include "sdk/zmsdk/streams/players.h"

namespace zmsdk {

struct channel_relay;

// An audio channel opened for a medium before its stream is made (a
// caller's, at the dial, while the relay allocation is asked): the
// medium's devices listed, the channel made and started, so that its
// engine gets ready on the channel's thread meanwhile. The audio stream
// made for the same description (the same media_info, over the same
// device functions) takes it over, with the channel errors reported before it did;
// one never taken is stopped and released with this object. Made and
// destroyed on the session's thread.
class audio_channel_ahead {
  public:
    // Throws what making the channel throws ("unable to create the
    // channel"); a description that names a shared channel opens none.
    audio_channel_ahead(media_info_ptr media, tag_pod_thread_priority priority,
                        tag_service_handle* callstat,
                        const audio_device_functions& devices = zmdm_audio_device_functions());
    ~audio_channel_ahead();
    audio_channel_ahead(const audio_channel_ahead&) = delete;
    audio_channel_ahead& operator=(const audio_channel_ahead&) = delete;

    const media_info_ptr& media() const { return media_; }
    // The channel while no stream has taken it.
    const rmc::audio::channel* channel() const { return channel_.get(); }

  private:
    friend class audio_stream;
    media_info_ptr media_;
    const audio_device_functions& device_api_;
    std::vector<zmdm_audio_device_ptr> capture_devices_;
    std::vector<zmdm_audio_device_ptr> render_devices_;
    int render_failures_ = 0;  // rendering devices left out, reported at the take
    std::unique_ptr<rmc::audio::channel> channel_;
    std::shared_ptr<channel_relay> relay_;
    tag_service_callback_handle* registration_ = nullptr;
};

class audio_stream final : public media_stream {
  public:
    audio_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                 tag_pod_thread_priority priority, bool mixed,
                 const audio_device_functions& devices = zmdm_audio_device_functions());
    ~audio_stream() override;

    void destroy() override;
    media_connection_info get_local_connection_info() override;
    // Makes the transport pins ahead of the start (see the top).
    void prepare_receive() override;
    void prepare_media() override;
    void start_media() override;
    void stop_media() override;
    void update_codec_settings(bool /*value*/) override {}
    void play_ringback(const media_connection_list& remote, const std::string& file) override;
    void stop_play_ringback() override;
    void play_disconnect() override;
    void stop_disconnect() override;
    // Keys 0 to 11; false for any other key or without a channel.
    bool send_dtmf(zmsdk_dtmf_key key) override;
    void on_read_rtp_data(unsigned long length, const char* data) override;
    void on_read_rtcp_data(unsigned long length, const char* data) override;

    // The session's microphone and speaker mute, applied to the pins now
    // and whenever they start.
    void set_capture_muted(bool muted);
    void set_render_muted(bool muted);
    bool capture_muted() const { return capture_muted_; }
    bool render_muted() const { return render_muted_; }
    // The speaker (render) or microphone (capture) pin; null when there is none.
    tag_pin_dummy* render_pin() const { return render_ ? render_->pin() : nullptr; }
    tag_pin_dummy* capture_pin() const { return capture_ ? capture_->pin() : nullptr; }
    // Mutes or unmutes the pin now (render: the speaker, else the
    // microphone): false when the media control refuses it, the flag then
    // keeps the pin's state; without the pin only the flag is set.
    bool apply_mute(bool render, bool muted);

    // For the session core and tests: what exists now.
    const rmc::audio::channel* channel() const { return channel_.get(); }
    bool has_capture_pin() const { return capture_ != nullptr; }
    bool has_render_pin() const { return render_ != nullptr; }
    bool render_pin_started() const { return render_ && render_->started(); }
    bool has_output_pin() const { return out_ != nullptr; }
    tag_pin_dummy* output_pin() const { return out_ ? out_->pin() : nullptr; }
    bool has_rtp_input_pin() const { return rtp_in_ != nullptr; }
    tag_pin_dummy* rtp_input_pin() const { return rtp_in_ ? rtp_in_->pin() : nullptr; }
    bool has_rtcp_input_pin() const { return rtcp_in_ != nullptr; }
    bool has_ringback_player() const { return ringback_ != nullptr; }
    bool has_disconnect_player() const { return disconnect_ != nullptr; }
    size_t capture_device_count() const { return capture_devices_.size(); }
    size_t render_device_count() const { return render_devices_.size(); }

  private:
    friend class audio_channel_ahead;
    bool runs_media() const override { return true; }
    // Takes over the channel opened ahead for this stream's description:
    // false (nothing taken) when there is none or it is another's.
    bool take_channel_ahead();
    void update_render_devices() override;
    void update_capture_devices() override;
    int media_type() const { return get_type(); }
    // Opens the channel (when there is none) and reads its codecs.
    void create_audio_channel();
    // Makes, registers and starts the channel without waiting for its
    // engine; its first codec reading (configure_rcv_codecs) waits.
    void open_audio_channel();
    void read_audio_channel();
    void update_capt_device_list();
    void update_rndr_device_list();
    void create_capt_device_pins();
    void create_rndr_device_pins();
    void start_render_pin();
    void start_capt_pins();
    void unmute_capture();
    // The transport pins a connection mode asks for, with the codec lists
    // chosen for them.
    struct transport_plan {
        int mode = -1;
        bool receives = false;
        bool sends = false;
        rmc_audio_codec_list receive{};
        rmc_audio_codec_list send{};
    };
    transport_plan plan_transport(int mode) const;
    static bool same_plan(const transport_plan& a, const transport_plan& b);
    static bool same_receive(const transport_plan& a, const transport_plan& b);
    // Withdraws the inputs, drops the old transport pins and makes the
    // plan's, their codecs set, none started.
    // Input pins made ahead (inputs_ahead_) that receive as the plan does
    // are kept instead.
    void make_transport_pins(const transport_plan& plan);
    // Makes the plan's RTP and RTCP input pins where it receives.
    void make_input_pins(const transport_plan& plan);
    // Starts the transport pins made and publishes the inputs.
    void start_transport_pins();
    void start_rtp(int mode);
    void start_conf_properties();
    void stop_conf_properties();
    void prepare_for_tone();
    // At the media's start: whether the device pins a tone made before are
    // kept for the media (the render pin already started only where the
    // media receive; elsewhere both go, for the media's own).
    bool take_tone_pins();
    void apply_audio_settings();

    void configure_rcv_codecs() override;
    void configure_send_codecs(const media_connection_info& remote) override;
    void get_supported_codecs(codec_list& list, int max_ptime_ms);
    // The channel's codec capabilities, asked of it once per channel in one
    // request (a wait for the channel's thread).
    const std::vector<rmc_audio_codec_capability>& codec_capabilities();

    void on_event_rmc(int code, void* data);
    static void static_rmc_channel_callback(int code, void* data, void* context) noexcept;
    // The callback of a channel opened ahead: its relay's stream, once one
    // took it, else the errors kept for it.
    static void relayed_rmc_channel_callback(int code, void* data, void* context) noexcept;

    const audio_device_functions& device_api_;
    std::vector<zmdm_audio_device_ptr> capture_devices_;
    std::vector<zmdm_audio_device_ptr> render_devices_;
    std::unique_ptr<rmc::audio::channel> channel_;
    // What codec_capabilities() read of channel_ (none read: nullopt).
    std::optional<std::vector<rmc_audio_codec_capability>> capabilities_;
    tag_service_callback_handle* channel_registration_ = nullptr;
    // The relay of a channel taken from its opening ahead, kept while
    // channel_registration_ (its registration) is.
    std::shared_ptr<channel_relay> relay_;
    // Whether the codecs of channel_ were read and its settings applied.
    bool channel_read_ = false;
    bool mixed_;
    std::shared_ptr<rmc::audio::render> render_;
    std::shared_ptr<rmc::audio::capture> capture_;
    std::shared_ptr<rmc::audio::out_transport_stream> out_;
    std::shared_ptr<rmc::audio::rtp_in_transport_stream> rtp_in_;
    std::shared_ptr<rmc::audio::rtcp_in_transport_stream> rtcp_in_;
    // The plan the transport pins were made for by prepare_media(), none
    // of them started yet (nullopt: none made ahead).
    std::optional<transport_plan> prepared_;
    // The plan the input pins were made for by prepare_receive(), none
    // started yet (nullopt: none made ahead).
    std::optional<transport_plan> inputs_ahead_;
    bool capture_muted_ = false;
    bool render_muted_ = false;
    // Whether capture_ and render_ were made for a tone before the media
    // started: start_media takes them over (take_tone_pins).
    bool tone_pins_ = false;
    file_player_ptr ringback_;
    file_player_ptr disconnect_;
};

}  // namespace zmsdk

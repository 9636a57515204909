#pragma once
// The transport pins of an audio channel: where received RTP and RTCP
// enter the engine channel (rtp_input, rtcp_input) and where the engine's
// packets leave it (rtp_output, the channel's external transport).
//
// Threads. OnRTP and OnRTCP run on the thread that received the packet
// (rmc_audio_recieved_transport_data), concurrently with the machine; the
// graph takes an input pin out of reach of that path before it destroys it
// (system.h). OnDTMFEvent runs where the engine decodes the event (the
// receiving thread). SendPacket and SendRTCPPacket run on the engine's send
// thread; check_local_audio_quality, start, stop, codecs and DTMF on the
// machine thread.

#include <atomic>

#include "sdk/rmc_audio/pin.h"

namespace rmc_audio {
namespace pin {

// Received RTP: into the engine channel (real time) or into the engine's
// conversion to the aux output (not real time). The packet time-out is
// armed and telephone events are reported (rmc_pin_event_dtmf) from
// construction to destruction; the channel listens for that time as well,
// since the engine takes packets only on a listening channel.
class rtp_input final : public input, public GIPSVEDTMFCallback {
  public:
    // Throws "GIPSVE_SetPacketTimeout timeout=%d, err=%d" when the engine
    // refuses the time-out.
    rtp_input(const config& c, const rmc_audio_transport_input_pin_info& info, bool real_time,
              notify_function notify);
    ~rtp_input() override;

    void OnRTP(const rmc_data* packet, unsigned long time);
    // Installs the list as the channel's receive codecs; false when the list
    // is empty or too long, or the engine refused an entry.
    [[nodiscard]] bool update_recv_codec(const rmc_audio_codec_list* list);
    void set_volume_scale(float scale) override;
    void OnDTMFEvent(short channel, short eventCode, bool outOfBand) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    rmc_audio_transport_input_pin_info info_;
    bool real_time_;
    int hex_count_ = 0;
    notify_function notify_;
    GIPSVENetwork* net_ = nullptr;
    GIPSVEFile* file_ = nullptr;
};

// Received RTCP: into the engine channel, then the remote figures
// (rmc_pin_event_remote_rtcp).
class rtcp_input final : public input {
  public:
    rtcp_input(const config& c, const rmc_audio_transport_input_pin_info& info,
               notify_function notify);
    ~rtcp_input() override;

    void OnRTCP(const rmc_data* packet);
    void check_remote_audio_quality();
    void set_volume_scale(float scale) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    notify_function notify_;
};

// The channel's external transport while started: every packet goes to the
// pin's callbacks (rmc_pin_event_write_rtp and rmc_pin_event_write_rtcp),
// which send it. A packet that no callback took (none registered, or
// `written` left at 0) is not sent: -1 to the engine, and for RTP a failure
// that the quality report counts.
class rtp_output final : public output, public GIPS_transport {
  public:
    // `notify` is the graph's on_transport_data.
    rtp_output(const config& c, notify_function notify,
               const rmc_audio_transport_output_pin_info& info);
    ~rtp_output() override;

    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    // The send codec is the first voice codec of the list (iSAC with
    // narrow-band SPEEX asks for automatic switching); the list's
    // telephone-event and comfort-noise entries set their payload types.
    // Throws for a count outside 1..32, a list without a voice codec and
    // every engine refusal.
    bool update_send_codec(const rmc_audio_codec_list* list);
    bool send_dtmf(const rmc_audio_dtmf_info* info);
    // Reports the local figures (rmc_pin_event_local_rtcp with data); never
    // throws.
    void check_local_audio_quality();

    int send_failures() const { return send_failures_; }

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    int deliver(int code, const void* data, int length);
    void enable_rtcp(bool enable);

    rmc_audio_transport_output_pin_info info_;
    notify_function notify_;
    std::atomic<int> hex_count_{0};
    std::atomic<int> send_failures_{0};
};

}  // namespace pin
}  // namespace rmc_audio

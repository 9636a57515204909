#pragma once
// The pins that carry the channel's RTP and RTCP: the input pins take
// received packets on the receiving thread (rmc_video_recieved_transport_data)
// straight to the engine, the output pin is the engine's send transport for
// the channel and gives each outgoing packet to its callbacks (codes 7 and
// 8, rmc_ed_write_data) on the engine's send thread. The input pin installs
// the receive codecs, the output pin the send codec.
//
// A packet received while its pin is stopped is dropped with an error
// line; nothing is thrown on the receiving or the sending thread. A codec
// list whose count is outside 1..32 is refused.

#include "sdk/rmc_video/pin.h"

namespace rmc_video {
namespace pin {

class rtp_input final : public input {
  public:
    rtp_input(const config& c, const rmc_video_transport_input_pin_info& info);
    ~rtp_input() override;

    void OnRTP(const rmc_data* packet);
    // Installs every entry as a receive codec; false for a bad count,
    // throws "SetReceiveCodec failed ch()=%d, idx=%d, error=%d".
    [[nodiscard]] bool update_recv_codec(const rmc_video_codec_list* list);

  protected:
    int start_me() override;

  private:
    int rtp_log_counter_ = 0;
};

class rtcp_input final : public input {
  public:
    rtcp_input(const config& c, const rmc_video_transport_input_pin_info& info);
    ~rtcp_input() override;

    void OnRTCP(const rmc_data* packet);

  private:
    int rtcp_log_counter_ = 0;
};

class rtp_output final : public output, public IZCoreVideo::Transport {
  public:
    rtp_output(const config& c, const rmc_video_transport_output_pin_info& info);
    ~rtp_output() override;

    // The first entry becomes the send codec, with the preferences applied;
    // throws "GIPSVE_SetSendCodec failed numCodecs=%d" for a bad count and
    // "SetSendCodec failed ch()=%d, error=%d" when the engine refuses.
    void update_send_codec(const rmc_video_codec_list* list);
    // One step down to the next lower standard size, set on the engine;
    // true when a step was made, false when nothing is left to lower.
    [[nodiscard]] bool lower_resolution();
    void enable_rtcp(bool enable);

    uint16_t width() const { return codec_.width; }
    uint16_t height() const { return codec_.height; }
    const IZCoreVideo::CodecInst& send_codec() const { return codec_; }

    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    void set_send_codec();
    int send(int code, const void* data, int length);

    IZCoreVideo::CodecInst codec_{};
    rmc_video_transport_output_pin_info info_;
    int rtp_log_counter_ = 0;
    int rtcp_log_counter_ = 0;
    bool transport_set_ = false;
};

}  // namespace pin
}  // namespace rmc_video

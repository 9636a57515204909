#pragma once
// Voice messages: the player of "Z!VM" files (their reader is
// zvm_reader.h).
//
// local_play_zvm wraps every frame into an RTP packet (ZRaw2Rtp) and hands
// it to an engine channel as if it had been received: its own channel,
// paced in real time, or the graph's channel through the engine's
// conversion to the aux output, as fast as it goes. Reads, reports and
// packets come from the pacing thread; stop waits for that thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/rmc_audio/local_play.h"
#include "sdk/rmc_audio/zvm_reader.h"

namespace zcl {
namespace sys {
class thread_functor;
}
}  // namespace zcl

namespace rmc_audio {

// One frame wrapped into RTP (RFC 3550, no CSRC, marker 0) and its pacing.
struct RawData {
    const uint8_t* data = nullptr;
    int length = 0;
};
struct RtpPacket {
    const uint8_t* data = nullptr;
    int length = 0;
};
struct RtpInfo {
    int frame_duration = 20;  // ms
    int payload_type = 0;
    int marker = 0;
    int timestamp_step = 160;  // samples
};
struct Raw2RtpInfo {
    void* context = nullptr;
    int (*get_raw_data)(int duration, RawData& raw, void* context) = nullptr;
    void (*set_rtp_packet)(const RtpPacket& packet, void* context) = nullptr;
    RtpInfo rtp;
    bool pacing = true;
};

class ZRaw2Rtp {
  public:
    ZRaw2Rtp();
    virtual ~ZRaw2Rtp();
    // The pacing thread's body: one packet per frame until the source gives
    // none or Stop() is called. With pacing, the k-th packet after an
    // anchor goes k frame durations after it; a late packet re-anchors.
    void main(const Raw2RtpInfo& info);
    // Ends main() at its next step; a wait for the next packet's time ends
    // at once.
    bool Stop();
    void GetRtpPacket(const RtpInfo& info, const RawData& raw, RtpPacket& packet);

  private:
    // Waits until `deadline` on the process clock (os::Clock) or Stop();
    // true once stopped.
    bool wait_for_stop(std::chrono::milliseconds deadline);

    std::mutex stop_mutex_;
    std::condition_variable stopped_;
    uint32_t sequence_ = 0;
    uint32_t timestamp_ = 0;
    uint32_t ssrc_;
    std::vector<uint8_t> buffer_;
    std::atomic<bool> stop_{false};
};

namespace pin {

class local_play_zvm final : public local_play {
  public:
    // Throws "local_play_zvm: GIPSVE_CreateChannel failed error=%d".
    local_play_zvm(const config& c, const rmc_audio_local_play_pin_info& info,
                   notify_function notify, bool own_channel);
    ~local_play_zvm() override;
    void set_volume_scale(float scale) override;
    int zvm_channel() const { return channel_; }

  protected:
    // 1 bad header, 2 payload type refused, 3 no usable codec, 5 playout or
    // conversion refused.
    int start_me() override;
    bool stop_me() override;

  private:
    int choose_codec(GIPSVoiceEngine* engine, GIPS_CodecInst& codec);
    int on_get_raw_data(int duration, RawData& raw);
    void on_set_rtp_packet(const RtpPacket& packet);
    bool next_frame();
    void end_of_message();
    static int cb_GetRawData(int duration, RawData& raw, void* context);
    static void cb_SetRtpPacket(const RtpPacket& packet, void* context);
    void join();

    bool own_channel_;
    int channel_ = -1;
    std::unique_ptr<ZRaw2Rtp> packetiser_;
    std::unique_ptr<zcl::sys::thread_functor> thread_;
    std::unique_ptr<zvm_reader> reader_;
    GIPS_CodecInst codec_{};
    int frame_ms_ = 20;
    int64_t last_report_ = 0;
    bool reported_ = false;
    std::atomic<bool> stop_requested_{false};
    GIPSVENetwork* net_ = nullptr;
    GIPSVEFile* file_ = nullptr;
};

}  // namespace pin
}  // namespace rmc_audio

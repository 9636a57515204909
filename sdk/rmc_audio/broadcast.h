#pragma once
// Broadcast pins: a sound played into the running call (and to the
// speaker), from data the owner supplies on request
// (rmc_pin_event_read_data), with position (rmc_pin_event_stream_position)
// and end (rmc_pin_event_end_of_stream) reports; pin type 4.
//
//   play_broadcast  formats 0 (pcm_broadcast), 2 and 3 (compr_broadcast), 4
//                   (wav_broadcast), 1 (mp3_broadcast): an out-channel plays
//                   the data as its microphone, encoded with the call's send
//                   codec; its packets loop into an in-channel that decodes
//                   them and is in conference with the call's channel.
//   zvm_broadcast   format 5: a voice-message player on its own channel, in
//                   conference with the call's channel.
//
// Threads. Start, stop and destruction on the machine thread; the play
// broadcast's own thread reports positions and the end (at most every
// 50 ms: an interval of 0 is taken as 50 ms); the out-channel's packets
// arrive on the engine's send thread, reads on its file reader. Stop wakes
// and joins the thread before it takes the channels down.

#include <atomic>
#include <memory>

#include "sdk/rmc_audio/pin.h"
#include "sdk/rmc_audio/zvm.h"
#include "sdk/zcl/sys/event.h"

namespace rmc_audio {
namespace pin {

class broadcast : public input {
  public:
    broadcast(const config& c, const rmc_audio_local_play_pin_info& info, notify_function notify);

  protected:
    const rmc_audio_local_play_pin_info& play_info() const { return info_; }
    const notify_function& notifier() const { return notify_; }

  private:
    rmc_audio_local_play_pin_info info_;
    notify_function notify_;
};

class play_broadcast : public broadcast, public GIPS_transport, public InStream {
  public:
    // Throws "unable to create in-channel", "unable to create out-channel"
    // or "GIPSVE_SetSendTransport failed".
    play_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                   notify_function notify);
    ~play_broadcast() override;

    void set_volume_scale(float scale) override;
    int Read(void* buffer, int size) override;
    int SendPacket(int channel, const void* data, int length) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    int in_channel() const { return in_channel_; }
    int out_channel() const { return out_channel_; }

  protected:
    int start_me() override;
    bool stop_me() override;
    void set_length(int ms) { length_ = ms; }
    // Makes the thread check every 50 ms (the data ran out).
    void wake() { wake_.set(); }

  private:
    void thread_proc();
    void report_position();
    void end_thread();

    int in_channel_ = -1;
    int out_channel_ = -1;
    int position_ = 0;
    int length_ = 0;
    zcl::sys::event wake_{false, ""};
    std::atomic<bool> stop_{false};
    std::unique_ptr<zcl::sys::thread_functor> thread_;
};

class pcm_broadcast final : public play_broadcast {
    using play_broadcast::play_broadcast;
};
class wav_broadcast final : public play_broadcast {
    using play_broadcast::play_broadcast;
};
class compr_broadcast final : public play_broadcast {
    using play_broadcast::play_broadcast;
};

class mp3_broadcast final : public play_broadcast {
  public:
    mp3_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                  notify_function notify);
    ~mp3_broadcast() override;
    int Read(void* buffer, int size) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    int on_read_encoded(char* buffer, int size);
    std::unique_ptr<zcl::mp3::wav_converter> converter_;
};

class zvm_broadcast final : public broadcast {
  public:
    zvm_broadcast(const config& c, const rmc_audio_local_play_pin_info& info,
                  notify_function notify);
    ~zvm_broadcast() override;
    void set_volume_scale(float scale) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    void on_local_play_event(int code, void* data);
    void set_conference(bool on);
    std::unique_ptr<local_play_zvm> player_;
};

}  // namespace pin
}  // namespace rmc_audio

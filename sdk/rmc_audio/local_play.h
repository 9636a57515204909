#pragma once
// Local play pins: a sound played to the speaker from data the pin's owner
// supplies on request (rmc_pin_event_read_data), reported with positions
// (rmc_pin_event_stream_position), the end of the data
// (rmc_pin_event_end_of_stream) and errors (rmc_pin_event_error).
//
//   local_play_wav  raw PCM (format 0), AMR (2), iLBC (3) and WAV (4) files
//                   on an engine channel of its own
//   local_play_mp3  MP3 (1): decoded to WAV and played by an inner WAV pin
//   local_play_zvm  voice messages (5), zvm.h
//
// Threads. Reads arrive on the thread the engine reads on; the WAV pin's
// position and end reports come from timers of the main run loop. Start,
// stop and destruction run on the machine thread. A stop does not wait for
// the main thread: it marks the timers' state finished (no report follows
// once it returns) and hands the timers to the main loop, which cancels
// them there, so an owner that stops the pin from inside a report cannot
// deadlock with it.

#include <memory>

#include "sdk/rmc_audio/pin.h"

namespace zcl {
namespace mp3 {
class wav_converter;
}
}  // namespace zcl

namespace rmc_audio {
namespace pin {

// A read-data request (rmc_pin_event_read_data) through `notify`: the bytes
// the owner delivered, clamped to 0..size; 0 when the owner threw ("read
// exception").
int request_data(const notify_function& notify, event_head head, void* buffer, int size);

class local_play : public input, public InStream {
  public:
    local_play(const config& c, const rmc_audio_local_play_pin_info& info, notify_function notify);
    ~local_play() override;

    int Read(void* buffer, int size) override;
    void notify_error(int code);
    void notify_position(int position, int length);
    void notify_end_of_stream();

    const rmc_audio_local_play_pin_info& play_info() const { return info_; }

  protected:
    int start_me() override;
    bool stop_me() override;
    const notify_function& notifier() const { return notify_; }

  private:
    rmc_audio_local_play_pin_info info_;
    notify_function notify_;
};

class local_play_wav final : public local_play {
  public:
    // Throws "local_play_wav: GIPSVE_CreateChannel failed error=%d" and
    // "local_play_wav: offset must by 0, offset=%d".
    local_play_wav(const config& c, const rmc_audio_local_play_pin_info& info,
                   notify_function notify);
    ~local_play_wav() override;
    void set_volume_scale(float scale) override;
    int own_channel() const { return channel_; }

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    struct clock;
    void stop_timers();

    int channel_ = -1;
    std::shared_ptr<clock> clock_;
};

class local_play_mp3 final : public local_play {
  public:
    local_play_mp3(const config& c, const rmc_audio_local_play_pin_info& info,
                   notify_function notify);
    ~local_play_mp3() override;
    void set_volume_scale(float scale) override;
    int own_channel() const { return wav_->own_channel(); }

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    void on_wav_callback(int code, void* data);
    int on_read_encoded(char* buffer, int size);

    std::unique_ptr<zcl::mp3::wav_converter> converter_;
    int length_ms_ = 0;
    std::unique_ptr<local_play_wav> wav_;
};

}  // namespace pin
}  // namespace rmc_audio

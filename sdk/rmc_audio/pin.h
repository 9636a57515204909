#pragma once
// The pins of an audio channel's graph: the common base with its start and
// stop contract, and the simple pins (capture, rendering, local rendering,
// aux output). The transport pins, the file pins and the broadcast pins
// build on these bases (transport_pins.h, local_play.h, zvm.h,
// broadcast.h).
//
// Contract (pin_root):
//   start()  throws "::start pin has not been stopped, type=[%d]" on a
//            started pin; otherwise runs start_me() and is started exactly
//            when that returned 0.
//   stop()   runs stop_me() (also on a pin that is not started, after an
//            error line) and is stopped exactly when that returned true.
// A pin works on its graph's engine channel through the graph's engine
// manager; it owns neither. Every engine call gets the interface it needs
// and gives it back before it returns.
//
// Threads. Start, stop and destruction run on the channel's machine
// thread. The pin callbacks (register_pin_callback) are a locked list:
// they may be changed on the machine thread while the engine's send
// thread calls them.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/media/VoiceEngine.h"
#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/rmc_audio/pin_core.h"
#include "sdk/rmc_audio/stats.h"
#include "sdk/zcl/sf/callback_list.h"

namespace rmc_audio {

class gips_engine_manager;

namespace pin {

// What every pin is built with: the graph's engine manager, statistics and
// engine channel, and the create record's pin flag (read by no pin).
struct config {
    gips_engine_manager* manager = nullptr;
    std::shared_ptr<stats::gips> stats;
    int channel = -1;
    bool flag = false;
};

// A pin's report to its owner: (code, payload); the graph's signal.
using notify_function = std::function<void(int code, void* data)>;

// The payload head of every pin event: the pin's type and handle, and the
// payloads that follow it.
struct event_head {
    int32_t type;
    tag_pin_dummy* pin;
};
struct error_event {  // rmc_pin_event_error
    event_head head;
    int32_t error;
};
struct position_event {  // rmc_pin_event_stream_position
    event_head head;
    int32_t position;
    int32_t length;
};
struct read_request {  // rmc_pin_event_read_data
    event_head head;
    int32_t size;
    void* buffer;
    int32_t result;
};

class pin_root : public rmc::pin_core {
  public:
    pin_root(const config& c, rmc_pin_type type);
    ~pin_root() override;

    static pin_root* from_handle(tag_pin_dummy* h) { return reinterpret_cast<pin_root*>(h); }
    int channel() const { return channel_; }

  protected:
    GIPSVoiceEngine* engine() const;
    gips_engine_manager* manager() const { return manager_; }
    const std::shared_ptr<stats::gips>& statistics() const { return stats_; }
    event_head head() { return event_head{type(), handle()}; }

  private:
    gips_engine_manager* manager_;
    std::shared_ptr<stats::gips> stats_;
    int channel_;
    bool flag_;
};

// Pins that bring audio into the channel; they can be scaled.
class input : public pin_root {
  public:
    using pin_root::pin_root;
    virtual void set_volume_scale(float scale) = 0;

  protected:
    int start_me() override { return rmc_error_start; }
    bool stop_me() override { return false; }
};

class output : public pin_root {
  public:
    using pin_root::pin_root;

  protected:
    int start_me() override { return rmc_error_start; }
    bool stop_me() override { return false; }
};

// The microphone: unmuted while started, muted when stopped. A stop whose
// mute the engine refused fails, so the pin stays started rather than
// leaving the microphone live behind a stopped pin.
class capture final : public input {
  public:
    capture(const config& c, const rmc_audio_capture_pin_info& info, notify_function notify);
    ~capture() override;
    void set_volume_scale(float) override {}
    void enable_filer(bool flag);

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    [[nodiscard]] bool set_mute(bool mute);
    int level_notification_freq_;
    notify_function notify_;
};

// The speaker: the channel's playout while started (real-time channels).
class rendering final : public output {
  public:
    rendering(const config& c, const rmc_audio_rendering_pin_info& info, bool real_time,
              notify_function notify);
    ~rendering() override;
    // Stops (true) or restarts (false) the channel's playout.
    void set_mute(bool mute);
    void enable_filer(bool flag);

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    int level_notification_freq_;
    bool real_time_;
    notify_function notify_;
    bool playing_ = false;
};

// Never starts.
class local_rendering final : public output {
  public:
    explicit local_rendering(const config& c);
    ~local_rendering() override;

  protected:
    int start_me() override;
    bool stop_me() override;
};

// The converted audio of a non-real-time channel (see system::Write); the
// engine side is set up by the graph and run by the RTP input pin.
class aux_output : public output {
  public:
    aux_output(const config& c, bool real_time);
    ~aux_output() override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    bool real_time_;
};

class auxout_pcm final : public aux_output {
  public:
    explicit auxout_pcm(const config& c) : aux_output(c, true) {}
};

class auxout_pcm_nrt final : public aux_output {
  public:
    explicit auxout_pcm_nrt(const config& c) : aux_output(c, false) {}
};

}  // namespace pin
}  // namespace rmc_audio

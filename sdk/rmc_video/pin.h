#pragma once
// The pins of a video channel's graph: the common base with its start and
// stop contract, the direction classes, and the camera capture pin. The
// rendering and transport pins build on these (rendering_pins.h,
// transport_pins.h).
//
// Contract (pin_root):
//   start()  throws "::start pin has not been stopped, type=[%d]" on a
//            started pin; otherwise runs start_me() and is started exactly
//            when that returned 0.
//   stop()   runs stop_me() (also on a pin that is not started, after an
//            error line) and is stopped exactly when that returned true.
// A pin works on its graph's engine channel; it owns neither the engine nor
// the channel. Its handle is its address.
//
// Threads. Construction, start, stop and destruction run on the channel's
// machine thread. The pin callbacks are a locked list: changed on the
// machine thread while the engine's threads call them; a callback that
// changes the list of the pin calling it meets "add() side effect" or
// "remove() side effect". `started` is atomic: the input pins read it on
// the receiving thread.

#include <memory>

#include "sdk/core_video/IZCoreVideo.h"
#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/rmc_audio/pin_core.h"

namespace rmc_video {

namespace stats {
class gips;
}

namespace pin {

// What every pin is built with: the graph's engine, statistics and engine
// channel, and the create record's pin flag (read by no pin).
struct config {
    IZCoreVideo::Engine* engine = nullptr;
    std::shared_ptr<stats::gips> stats;
    int channel = -1;
    bool flag = false;
};

class pin_root : public rmc::pin_core {
  public:
    pin_root(const config& c, rmc_pin_type type);
    ~pin_root() override;

    static pin_root* from_handle(tag_pin_dummy* h) { return reinterpret_cast<pin_root*>(h); }
    int ch() const { return channel_; }
    // Calls the pin's callbacks (see rmc::pin_core).
    bool signal(int code, void* data) { return call_callbacks(code, data); }

  protected:
    IZCoreVideo::Engine* engine() const { return engine_; }
    const std::shared_ptr<stats::gips>& statistics() const { return stats_; }

  private:
    IZCoreVideo::Engine* engine_;
    std::shared_ptr<stats::gips> stats_;
    int channel_;
    bool flag_;
};

class input : public pin_root {
  public:
    using pin_root::pin_root;

  protected:
    int start_me() override { return rmc_error_none; }
    bool stop_me() override { return true; }
};

class output : public pin_root {
  public:
    using pin_root::pin_root;

  protected:
    int start_me() override { return rmc_error_none; }
    bool stop_me() override { return true; }
};

class rendering_base : public output {
  public:
    using output::output;
};

// The camera: selected on the engine while started; once its filter is
// enabled, every captured frame goes to the pin's receivers as event 12
// (filter kind 3). A pin that goes withdraws its filter from the engine.
class capture final : public input, public IZCoreVideo::CaptureFilter {
  public:
    capture(const config& c, const rmc_video_capture_pin_info& info);
    ~capture() override;

    // Registers the pin as the engine's capture filter (for either flag);
    // throws "RegisterCaptureCallback failed ch()=%d, error=%d".
    void enable_filter(bool flag);

    int Transform(int size, unsigned char* frame) override;
    int Transform(IZCoreVideo::Yuv420Image* image) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    int init();

    tag_service_handle* device_;
    int frame_log_counter_ = 0;
    bool filtering_ = false;
};

}  // namespace pin
}  // namespace rmc_video

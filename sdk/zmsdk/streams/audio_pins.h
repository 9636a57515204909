#pragma once
// The object forms of the audio media control (rmc_audio): one
// rmc::audio::channel per channel and one wrapper per pin on it (capture,
// render, RTP and RTCP input, RTP/RTCP output), each a rmc::pin_wrapper
// (pin_wrapper.h: own events only, constructor makes, destructor stops,
// unregisters and releases). Owners hold the wrappers through shared
// pointers and drop one to stop its pin; a stopped pin is made anew.
//
//   rmc::audio::channel ch(handle, info, true);          // released when dropped
//   auto render = std::make_shared<rmc::audio::render>(ch, on_render,
//   rmc_audio_rendering_pin_info{150}); render->start();
//
// Failures: std::runtime_error "<role>: unable to ..." (pin_wrapper.h).
// Threads: as pin_wrapper.h; the channel record is the owner's.

#include <functional>
#include <memory>

#include "sdk/include/rmc_audio/rmc_audio.h"
#include "sdk/zmsdk/streams/pin_records.h"
#include "sdk/zmsdk/streams/pin_wrapper.h"

namespace rmc {
namespace audio {

// The channel functions the wrappers call, as a table (a test's double).
using functions = channel_functions<rmc_audio_codec_info, rmc_audio_codec_list>;

// The audio media control's own functions.
const functions& flat_functions();

// One channel (pin_records.h): released when dropped if owned.
using channel = basic_channel<tag_rmc_audio_create_info, functions, &flat_functions>;

using callback = pin_wrapper::callback;

// A pin with a second event entry (on_second_event) that goes to a second
// callback, empty until the owner sets it.
class device_pin : public pin_wrapper {
  public:
    void set_second_callback(callback second) { second_ = std::move(second); }
    void on_second_event(int code, void* data) {
        if (is_own(code, data) && second_) {
            second_(code, data);
        }
    }

  protected:
    using pin_wrapper::pin_wrapper;
    ~device_pin() override { second_ = nullptr; }

  private:
    callback second_;
};

// Each concrete wrapper releases its pin in its own destructor, so that no
// event of the media control reaches a wrapper whose derived part is gone.
class capture final : public device_pin {
  public:
    capture(channel& c, callback owner, const rmc_audio_capture_pin_info& info);
    ~capture() override { release(); }
};

class render final : public device_pin {
  public:
    render(channel& c, callback owner, const rmc_audio_rendering_pin_info& info);
    ~render() override { release(); }
};

// A transport input pin: made by create() (pin type 2 RTP, 3 RTCP).
class in_transport_stream : public pin_wrapper {
  public:
    in_transport_stream(channel& c, const rmc_audio_transport_input_pin_info& info, callback owner);
    ~in_transport_stream() override { release(); }
    void create();
    const rmc_audio_transport_input_pin_info& info() const { return info_; }

  private:
    channel& channel_;
    rmc_audio_transport_input_pin_info info_;
};

class rtp_in_transport_stream final : public in_transport_stream {
  public:
    using in_transport_stream::in_transport_stream;
    ~rtp_in_transport_stream() override { release(); }
};

class rtcp_in_transport_stream final : public in_transport_stream {
  public:
    using in_transport_stream::in_transport_stream;
    ~rtcp_in_transport_stream() override { release(); }
};

// The RTP/RTCP output pin: made by init(); its packets
// (rmc_pin_event_write_rtp and rmc_pin_event_write_rtcp) reach the
// transport callback installed by set_transport_callback.
// set_transport_callback (rmc_audio_pin_register_cb) throws
// "out_transport_stream: unable to register transport callback".
class out_transport_stream final : public transport_output<pin_wrapper> {
  public:
    out_transport_stream(channel& c, const rmc_audio_transport_output_pin_info& info,
                         callback owner);
    ~out_transport_stream() override;
    // Makes the pin; with `all_codecs` gives it the channel's codecs (the
    // first 32 that can be read) as send codecs.
    void init(bool all_codecs);

  protected:
    void on_event(int code, void* data) override;

  private:
    channel& channel_;
    rmc_audio_transport_output_pin_info info_;
};

}  // namespace audio
}  // namespace rmc

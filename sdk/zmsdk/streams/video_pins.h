#pragma once
// The object forms of the video media control (rmc_video): one
// rmc::video::channel per channel and one wrapper per pin on it (camera
// capture, window and external rendering, the local preview, recording to
// a file, RTP and RTCP input, RTP/RTCP output), each a rmc::pin_wrapper
// (pin_wrapper.h: constructor makes the pin and registers on the channel,
// destructor stops it when started, unregisters and releases it). Owners
// hold the wrappers through shared or owned pointers, destroy them before
// the channel, and make a stopped pin anew.
//
//   rmc::video::channel ch(handle, info, true);        // released when dropped
//   rmc::video::render_device remote(ch, nullptr, format, &on_size, &on_frame, ctx);
//   remote.start(); ... remote.stop();
//
// Events. The callback is registered on the whole channel, so every
// wrapper sees every event of its channel. Only the transport input pins
// hand the events of their own pin to their owner's callback; the output
// pin logs its own; the device pins log every event they see ("<role>:
// on_event not handled code=%d"). The second, per-pin callback (capture
// and render events; the output pin's packets) is set by the owner.
//
// Failures: std::runtime_error with fixed texts, "<role>: unable to create
// <function>", "<role>: unable to register callback", "<role>: unable to
// start" (the roles as the media control's pins were always named: the
// output pin's creation steps still say "in_transport_stream", the external
// preview's "render"); a render target of a kind other than 0 (window) or
// 1 (external) is "bad type", before any pin is made.
//
// Threads: as pin_wrapper.h; the external frame functions and the output
// pin's packet callback are called on the media engine's threads.

#include <functional>
#include <memory>
#include <string>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/zmsdk/streams/pin_records.h"
#include "sdk/zmsdk/streams/pin_wrapper.h"

namespace rmc {
namespace video {

// The channel functions the wrappers call, as a table (a test's double).
using functions = channel_functions<rmc_video_codec_info, rmc_video_codec_list>;

// The video media control's own functions.
const functions& flat_functions();

// One channel (pin_records.h): released when dropped if owned.
using channel = basic_channel<tag_rmc_video_create_info, functions, &flat_functions>;

using callback = pin_wrapper::callback;

// ---- render targets -----------------------------------------------------

struct base_render_device_info {
    virtual ~base_render_device_info() = default;
};

// An on-screen view: the view, its z order and the drawn fraction of it.
struct window_render_device_info final : base_render_device_info {
    window_render_device_info() = default;
    window_render_device_info(void* view, int order, float left, float top, float right,
                              float bottom)
        : view(view), order(order), left(left), top(top), right(right), bottom(bottom) {}
    void* view = nullptr;
    int order = 0;
    float left = 0;
    float top = 0;
    float right = 1;
    float bottom = 1;
};

// Frames handed to two functions instead of drawn.
struct external_render_device_info final : base_render_device_info {
    external_render_device_info(rmc_video_pixel_format format,
                                rmc_video_frame_size_callback frame_change,
                                rmc_video_frame_callback new_frame, void* context)
        : format(format), frame_change(frame_change), new_frame(new_frame), context(context) {}
    rmc_video_pixel_format format;
    rmc_video_frame_size_callback frame_change;
    rmc_video_frame_callback new_frame;
    void* context;
};

// A kind (rmc_video_renderer_window 0 or rmc_video_renderer_callbacks 1)
// and its target, owned; copies copy the target.
class rendering_device_info {
  public:
    // Throws "bad type" for a kind other than 0 and 1, or a target that is
    // not of the kind.
    rendering_device_info(int kind, std::unique_ptr<base_render_device_info> target);
    explicit rendering_device_info(const window_render_device_info& window);
    explicit rendering_device_info(const external_render_device_info& external);
    rendering_device_info(const rendering_device_info& other);
    rendering_device_info& operator=(const rendering_device_info& other);
    ~rendering_device_info();

    int kind() const { return kind_; }
    // The media control's record.
    void get(rmc_video_rendering_info& out) const;

  private:
    int kind_;
    std::unique_ptr<base_render_device_info> target_;
};

// The local preview's target: the same shape.
using local_rendering_device_info = rendering_device_info;

// What a flash view's frame server is made from (flash_render.h).
struct flash_render_device_info {
    rmc_video_pixel_format format = 0;
    uint16_t port = 0;        // host order
    std::string movie_path;   // the renderer movie
    std::string policy_path;  // the socket policy file
    std::string cookie;       // the streaming secret: never logged
};

// ---- pins ----------------------------------------------------------------

// The pin a video event names: the channel's pin reports (1 a pin failed,
// 2 started, 25 and 26 a snapshot) and the pin callbacks' records (7 and
// 8 packets, 12 frames) begin with the pin's type and handle; the other
// channel reports name no pin. Null for those and for no data.
tag_pin_dummy* video_pin_of_event(int code, const void* data);

// The base of the video wrappers: events read by video_pin_of_event.
class video_pin : public pin_wrapper {
  protected:
    using pin_wrapper::pin_wrapper;
    tag_pin_dummy* event_pin(int code, const void* data) const override {
        return video_pin_of_event(code, data);
    }
};

// A pin whose own per-pin events (capture or render) go to a pin callback
// that the owner sets; every channel event is logged as not handled.
class device_pin : public video_pin {
  public:
    ~device_pin() override { pin_callback_ = nullptr; }
    void set_pin_callback(callback pin_callback) { pin_callback_ = std::move(pin_callback); }
    void on_pin_event(int code, void* data) {
        if (is_own(code, data) && pin_callback_) {
            pin_callback_(code, data);
        }
    }

  protected:
    device_pin(tag_service_handle* h, const pin_functions& f, const char* role, callback owner,
               const char* log_name)
        : video_pin(h, f, role, std::move(owner)), log_name_(log_name) {}
    void on_event(int code, void* data) override;

  private:
    const char* log_name_;
    callback pin_callback_;
};

class capture final : public device_pin {
  public:
    capture(channel& c, callback owner, tag_service_handle* capture_device);
    ~capture() override { release(); }
    tag_service_handle* device() const { return device_; }

  private:
    tag_service_handle* device_;
};

// A rendering pin of the far end's video: into a view or handed over.
class render_device final : public device_pin {
  public:
    render_device(channel& c, callback owner, const window_render_device_info& window);
    render_device(channel& c, callback owner, rmc_video_pixel_format format,
                  rmc_video_frame_size_callback frame_change, rmc_video_frame_callback new_frame,
                  void* context);
    ~render_device() override { release(); }
    const rendering_device_info& info() const { return info_; }
    // The rendering kind: 0 window, 1 external.
    int kind() const { return info_.kind(); }

  private:
    void make();
    rendering_device_info info_;
};

// The local camera's preview.
class local_render_device final : public device_pin {
  public:
    local_render_device(channel& c, callback owner, const local_rendering_device_info& info);
    local_render_device(channel& c, callback owner, rmc_video_pixel_format format,
                        rmc_video_frame_size_callback frame_change,
                        rmc_video_frame_callback new_frame, void* context);
    ~local_render_device() override { release(); }
    const rendering_device_info& info() const { return info_; }

  private:
    rendering_device_info info_;
};

// The file render record of a codec and a path: the name cut to 63
// characters and terminated, an empty path as {0, null}. `path` must
// outlive the record.
rmc_video_file_render_info file_render_record(const rmc_video_codec_info& codec,
                                              const std::string& path);

// Recording what the channel receives (file_render) or the camera
// (local_file_render) into a file.
class file_render final : public device_pin {
  public:
    file_render(channel& c, const std::string& path, const rmc_video_codec_info& codec);
    ~file_render() override { release(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    rmc_video_codec_info codec_;
};

class local_file_render final : public device_pin {
  public:
    local_file_render(channel& c, const std::string& path, const rmc_video_codec_info& codec);
    ~local_file_render() override { release(); }

  private:
    std::string path_;
    rmc_video_codec_info codec_;
};

// A transport input pin (pin type 2 RTP, 3 RTCP): its own events go to
// the owner's callback.
class in_transport_stream : public video_pin {
  public:
    ~in_transport_stream() override { release(); }
    const rmc_video_transport_input_pin_info& record() const { return record_; }

  protected:
    in_transport_stream(rmc_pin_type type, channel& c, callback owner);
    // Makes the pin: called by the most derived constructor (pin_wrapper.h).
    void open(channel& c);

  private:
    rmc_video_transport_input_pin_info record_;
};

class rtp_in_transport_stream final : public in_transport_stream {
  public:
    rtp_in_transport_stream(channel& c, callback owner)
        : in_transport_stream(rmc_pin_rtp_input, c, std::move(owner)) {
        open(c);
    }
    ~rtp_in_transport_stream() override { release(); }
};

class rtcp_in_transport_stream final : public in_transport_stream {
  public:
    rtcp_in_transport_stream(channel& c, callback owner)
        : in_transport_stream(rmc_pin_rtcp_input, c, std::move(owner)) {
        open(c);
    }
    ~rtcp_in_transport_stream() override { release(); }
};

// The RTP/RTCP output pin: made by init(); its packets
// (rmc_pin_event_write_rtp and rmc_pin_event_write_rtcp) reach the
// transport callback installed by set_transport_callback.
// set_transport_callback (rmc_video_pin_register_cb) throws
// "out_transport_stream: unable to register transport callback".
class out_transport_stream final : public transport_output<video_pin> {
  public:
    out_transport_stream(channel& c, callback owner);
    ~out_transport_stream() override { release(); }
    // Makes the pin; with `all_codecs` gives it the channel's codecs (the
    // first 32 that can be read) as send codecs.
    void init(bool all_codecs);
    const rmc_video_transport_output_pin_info& record() const { return record_; }

  protected:
    void on_event(int code, void* data) override;

  private:
    channel& channel_;
    rmc_video_transport_output_pin_info record_;
};

}  // namespace video
}  // namespace rmc

#pragma once
// The output pins that show or record the video of the graph's channel:
//
//   local_rendering       10  the camera picture (the preview); also sets
//                             the channel's send codec
//   rendering_device       6  the received picture; filter of received frames
//   file_rendering        11  records the channel's received video
//   local_file_rendering  12  records the camera
//
// A display pin draws into a view (renderer kind 0) or hands every frame to
// the record's functions (kind 1); any other kind throws "Unknown renderer
// type" (the remote pin when it is made, the preview when it starts). The
// engine calls the pins' RenderCallback and filter on its render threads.
// A pin that goes takes its renderer and its filter back from the engine.

#include <functional>
#include <string>

#include "sdk/rmc_video/pin.h"

namespace rmc_video {
namespace pin {

// A display pin's renderer: the rendering record and the engine's
// RenderCallback that forwards frames and sizes to the record's functions.
class renderer final : public IZCoreVideo::RenderCallback {
  public:
    // `on_size` hears of every frame size change of a callback renderer.
    renderer(const rmc_video_rendering_info& info, std::function<void(int, int)> on_size);

    // Adds the renderer to the engine, as the local one or the channel's
    // remote one; throws "Unknown renderer type" or the engine's failure.
    void add(IZCoreVideo::Engine* engine, bool local, int channel);
    // Removes it again (failures logged); nothing when it is not added.
    void remove(IZCoreVideo::Engine* engine, bool local, int channel);
    bool added() const { return added_; }
    bool is_callbacks() const { return info_.kind == rmc_video_renderer_callbacks; }

    int FrameSizeChange(int width, int height, int streams) override;
    int DeliverFrame(unsigned char* frame, int length) override;

  private:
    rmc_video_rendering_info info_;
    std::function<void(int, int)> on_size_;
    bool added_ = false;
};

// Notifications of a pin to its graph: (rmc_video_event_code, data).
using event_function = std::function<void(int code, void* data)>;

class local_rendering final : public output {
  public:
    local_rendering(const config& c, const rmc_video_rendering_info& info, event_function events);
    ~local_rendering() override;

    // One step down for a lighter load: the next lower standard size, or
    // else 15 frames per second; the lowered codec is set on the engine.
    // True when a step was made, false when nothing is left to lower.
    [[nodiscard]] bool lower_resolution();
    int on_display_mode();
    int on_paint(void*) { return 0; }
    int on_size() { return 0; }

    // The preview's send codec as last set.
    const IZCoreVideo::CodecInst& send_codec() const { return codec_; }

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    void set_send_codec();
    void report_size(int width, int height);

    renderer renderer_;
    event_function events_;
    IZCoreVideo::CodecInst codec_{};
};

class rendering_device final : public rendering_base, public IZCoreVideo::RenderFilter {
  public:
    rendering_device(const config& c, const rmc_video_rendering_info& info, event_function events);
    ~rendering_device() override;

    // Registers the pin as the channel's render filter (for either flag);
    // throws "RegisterRenderCallback failed ch()=%d, error=%d".
    void enable_filter(bool flag);
    int on_display_mode();
    int on_paint(void*) { return 0; }
    int on_size() { return 0; }

    int Transform(int size, unsigned char* frame) override;
    int Transform(IZCoreVideo::Yuv420Image* image) override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    renderer renderer_;
    event_function events_;
    int frame_log_counter_ = 0;
    bool filtering_ = false;
};

// Recording to a file: the channel's received video, or the camera. The
// name is copied when the pin is made; an empty name records nothing.
class recording : public rendering_base {
  public:
    recording(const config& c, const rmc_video_file_render_info& info, bool camera);
    ~recording() override;

  protected:
    int start_me() override;
    bool stop_me() override;

  private:
    rmc_video_codec_info codec_;
    std::string file_name_;
    bool camera_;
    bool recording_ = false;
};

class file_rendering final : public recording {
  public:
    file_rendering(const config& c, const rmc_video_file_render_info& info)
        : recording(c, info, false) {}
};

class local_file_rendering final : public recording {
  public:
    local_file_rendering(const config& c, const rmc_video_file_render_info& info)
        : recording(c, info, true) {}
};

}  // namespace pin
}  // namespace rmc_video

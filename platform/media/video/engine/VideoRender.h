#pragma once
// A renderer of the engine: a view of the UI layer (ui::VideoRenderView)
// that shows the pictures, or a render callback that receives them (I420
// bytes, after a size change notice). render() runs on the thread that
// produced the picture (capture thread for the local renderer, the thread
// that handed in the packets for a channel's, or the capture thread for a
// picture that waited for its audio); the engine holds renderers
// in CallbackSlots, so a removed renderer is never called again.

#include <memory>

#include "platform/media/video/VideoCodec.h"
#include "platform/media/video/engine/VideoEngine.h"

namespace ui {
class VideoRenderView;
}

namespace media::video {

class Renderer {
  public:
    virtual ~Renderer() = default;
    // True for a view renderer (the engine draws into a view).
    virtual bool drawsIntoView() const = 0;
    virtual void render(const I420Frame& picture) = 0;
    // Pictures rendered so far.
    uint64_t rendered() const { return rendered_; }

    // Null for a null view, or a view not owned by a shared pointer.
    // `stretch`: the picture fills the view; otherwise it keeps its aspect.
    static std::unique_ptr<Renderer> forView(ui::VideoRenderView* view, bool stretch);
    // Null for a null callback or a format other than I420.
    static std::unique_ptr<Renderer> forCallback(int videoType, GIPSVideoRenderCallback* callback);

  protected:
    uint64_t rendered_ = 0;
};

}  // namespace media::video

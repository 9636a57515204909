#pragma once
// A video stream's render targets as the media control sees them: the
// SDK's kinds of target against the rendering pins' own numbering, when
// two device lists of a description count as equal (so the stream keeps
// its pins), and the route by which one external rendering pin hands its
// frames to the client's callback.
//
// External frames. Each external rendering pin gets a route of its own as
// the context of its two frame functions: an immutable copy of one target
// (pixel format, callback, context), owned by the stream and dropped only
// after the pin is released (the media control's release returns once no
// frame function runs), so the render thread never reads a list that the
// session's thread changes. A pin's frames go to its own target only.
//
// No state of its own; the route functions run on the media engine's
// render thread, the rest on the caller's.

#include <memory>

#include "sdk/include/rmc_video/rmc_video.h"
#include "sdk/zmsdk/common/media_records.h"

namespace zmsdk {

// The rendering kind of a rendering pin for an SDK target kind: window
// (SDK 1) is the pin's 0, external (SDK 0) its 1; -1 for the kinds that
// are not rendering pins (file 2, flash 3) and anything else.
int rendering_kind_of(int sdk_kind);

// Whether two targets are equal: both absent, or the same kind and, for a
// window, the same view, z order and area; for a flash view, the same
// pixel format, port and texts. External and file targets never are.
bool same_render_target(const video_render* a, const video_render* b);
// The one comparison of the streams' device lists (a media update's, see
// media_stream.h): entries are equal when their selection kind and name
// are and, for an entry with a render target, the target (its id is not
// compared), for a device entry (no target), the id; lists when their
// entries are, position by position.
bool same_device_lists(const media_device_info_list& a, const media_device_info_list& b);

// One external pin's target.
struct external_route {
    explicit external_route(const video_render_external& target) : target(target) {}
    const video_render_external target;

    // The pin's frame functions (context: the route): code 0 with {width,
    // height, third}, code 1 with {frame, length}.
    static void frame_change(int width, int height, int third, void* context);
    static void new_frame(unsigned char* frame, int length, void* context);
};

// The frame-size record (code 0) and the frame record (code 1) the
// client's callback receives.
struct external_frame_size {
    int32_t width;
    int32_t height;
    int32_t third;
};
struct external_frame {
    int32_t length;
    unsigned char* data;
};

}  // namespace zmsdk

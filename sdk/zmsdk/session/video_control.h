#pragma once
// zmsdk::video_control: what a call's session asks of its video stream
// beyond the media_stream base: lip synchronisation with the audio
// channel, snapshots of the incoming picture and the client's rendering
// events. The video stream's maker (stream_maker.h) hands out streams that
// implement it; the session finds it on a stream of zmsdk_media_video by
// dynamic_cast and leaves a stream without it alone.
//
// Threads: the session's, as every stream operation.

#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmsdk/zmsdk_media.h"

namespace zmsdk {

class video_control {
  public:
    virtual ~video_control();
    // Ties the stream to the audio channel `channel` (null: to none).
    virtual void set_audio(tag_service_handle* channel) = 0;
    // Asks for a picture; it arrives as an rmch::video_snapshot event.
    virtual void take_snapshot(zmsdk_video_pixel_format format) = 0;
    virtual void on_paint(void* data) = 0;
    virtual void on_display_mode(void* data) = 0;
    virtual void on_size(void* data) = 0;
};

}  // namespace zmsdk

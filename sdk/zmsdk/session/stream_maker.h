#pragma once
// zmsdk::stream_maker: how a call's session makes the stream of one
// medium. The standard maker makes an audio_stream for zmsdk_media_audio,
// a video_stream for zmsdk_media_video (or, when one is registered with
// set_video_stream_maker, what that maker makes) and a custom_stream for
// zmsdk_media_custom; another type throws (the session logs it and goes on without
// that medium). A test gives the session a maker of its own.
//
// The standard maker also opens an audio medium's channel ahead of its
// stream (open_audio_ahead, audio_stream.h), for the session to hand to
// the stream it makes later; another maker opens none unless it says so.
//
//   zmsdk::set_video_stream_maker([](auto& queue, auto& allocation, auto priority) {
//       return std::make_shared<my_video_stream>(queue, allocation, priority);
//   });
//
// Threads: make() on the session's thread; the video maker is registered
// once at start-up, before any call.

#include <functional>
#include <memory>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/zcl/smx/event_queue.h"

namespace zmsdk {

class audio_channel_ahead;
class media_stream;
class media_info;
struct stream_allocation_info;

class stream_maker {
  public:
    virtual ~stream_maker();
    // A stream of `media_type` (1 audio, 2 video, 3 custom); throws what
    // the stream's constructor throws, zcl::exception for a type it does
    // not make.
    virtual std::shared_ptr<media_stream> make(int media_type, zcl::smx::event_queue& queue,
                                               const stream_allocation_info& allocation,
                                               tag_pod_thread_priority priority, bool mixed) const;
    // The channel of the audio medium `media` opened ahead of its stream;
    // null here (a maker of its own opens none). Throws what opening throws.
    virtual std::shared_ptr<audio_channel_ahead> open_audio_ahead(
        const std::shared_ptr<media_info>& media, tag_pod_thread_priority priority,
        tag_service_handle* callstat) const;

    static const stream_maker& standard();
};

using video_stream_maker = std::function<std::shared_ptr<media_stream>(
    zcl::smx::event_queue&, const stream_allocation_info&, tag_pod_thread_priority)>;
void set_video_stream_maker(video_stream_maker maker);

}  // namespace zmsdk

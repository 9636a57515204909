#include "sdk/zmsdk/session/stream_maker.h"

#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/session/video_control.h"
#include "sdk/zmsdk/streams/audio_stream.h"
#include "sdk/zmsdk/streams/custom_stream.h"
#include "sdk/zmsdk/streams/video_stream.h"

namespace zmsdk {

namespace {

video_stream_maker& video_maker() {
    static video_stream_maker maker;
    return maker;
}

// The standard maker: the streams of stream_maker and their audio channels
// opened ahead.
class standard_maker final : public stream_maker {
  public:
    std::shared_ptr<audio_channel_ahead> open_audio_ahead(
        const media_info_ptr& media, tag_pod_thread_priority priority,
        tag_service_handle* callstat) const override {
        return std::make_shared<audio_channel_ahead>(media, priority, callstat);
    }
};

}  // namespace

video_control::~video_control() = default;

stream_maker::~stream_maker() = default;

std::shared_ptr<media_stream> stream_maker::make(int media_type, zcl::smx::event_queue& queue,
                                                 const stream_allocation_info& allocation,
                                                 tag_pod_thread_priority priority,
                                                 bool mixed) const {
    switch (media_type) {
        case zmsdk_media_audio:
            return std::make_shared<audio_stream>(queue, allocation, priority, mixed);
        case zmsdk_media_custom:
            return std::make_shared<custom_stream>(queue, allocation, priority);
        case zmsdk_media_video:
            if (video_maker()) {
                return video_maker()(queue, allocation, priority);
            }
            return std::make_shared<video_stream>(queue, allocation, priority);
        default:
            break;
    }
    zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(), true)(
        "no stream of media type %d", media_type);
}

std::shared_ptr<audio_channel_ahead> stream_maker::open_audio_ahead(
    const media_info_ptr& /*media*/, tag_pod_thread_priority /*priority*/,
    tag_service_handle* /*callstat*/) const {
    return nullptr;
}

const stream_maker& stream_maker::standard() {
    static const standard_maker maker;
    return maker;
}

void set_video_stream_maker(video_stream_maker maker) {
    video_maker() = std::move(maker);
}

}  // namespace zmsdk

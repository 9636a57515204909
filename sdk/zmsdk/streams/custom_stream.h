#pragma once
// zmsdk::custom_stream: a custom medium of a call (zmsdk_media_custom).
// It carries only its codec description, one zmsdk::custom_codec in its
// receive list (the medium's payload type and name), which its local
// description hands to the offer or answer. It has no transport services
// and no media channel, sends and receives nothing, and counts as ready
// for the offer at once (is_connection_info_ready), so a call with custom
// media does not wait for candidates that never come.
//
// Threads: the session's, as every stream operation.

#include "sdk/zmsdk/streams/media_stream.h"

namespace zmsdk {

class custom_stream final : public media_stream {
  public:
    custom_stream(zcl::smx::event_queue& queue, const stream_allocation_info& allocation,
                  tag_pod_thread_priority priority);

    void destroy() override {}
    void update_codec_settings(bool /*value*/) override {}

  private:
    void configure_rcv_codecs() override;
};

}  // namespace zmsdk

#pragma once
// The records the SDK manager's machine hands its client with a callback
// (valid only during the callback) and the codes they go with.
//
//   code  record
//   5     tag_zmsdk_call_status_info: a call's status (call_media_record)
//   7     incoming_call_record: a new incoming call (handle pointer-sized)
//   19    tag_zmsdk_message_result: the outcome of an in-call message
//   20    tag_pod_string: the peer's in-call message
//   21    tag_pod_string: where the call was forwarded
//   22    tag_zmsdk_local_video_event: the local preview's state
//   23    tag_zmsdk_snapshot_info: a picture of the peer's video, or of the preview

#include <cstdint>
#include <string>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/include/zmsdk/zmsdk_media.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/in/service_create_info.h"

namespace zmsdk {

// A text as the client reads it: {0, null} when empty.
tag_pod_string client_pod(const std::string& text);

// The media of a call's status (zmsdk_cb_call_status) from its media
// descriptions: audio and video (a later one replacing an earlier) with at
// most 10 devices each, custom media up to the tenth entry (nothing after
// it is read), and the call's "z-custom-data". The texts point into the
// descriptions, which must outlive the record.
class call_media_record {
  public:
    call_media_record(const media_info_list& media, const rmp::custom_params& custom);
    call_media_record(const call_media_record&) = delete;
    call_media_record& operator=(const call_media_record&) = delete;

    tag_zmsdk_call_media_info plain{};

  private:
    tag_zmsdk_audio_media_info audio_{};
    tag_zmsdk_video_media_info video_{};
    std::string custom_data_;
};

// The client's record of a new incoming call, with the storage its texts
// and media list point into.
class incoming_call_record {
  public:
    incoming_call_record(void* session, const in::service_create_info& info);
    incoming_call_record(const incoming_call_record&) = delete;
    incoming_call_record& operator=(const incoming_call_record&) = delete;

    tag_zmsdk_incoming_call_info plain{};

  private:
    std::string texts_[5];
    media_connection_list media_;
};

}  // namespace zmsdk

#pragma once
// The internal events of the SDK's machines and the notifications by which
// a call reports to the system manager (zmsdk::fsm::event), with their
// fields, and the conference's add_incoming. Ids and names come from the
// catalogue (event_catalogue.h); the SIP session (sts), media transport
// (rmnet), media channel (rmch) and registration (streg, stacct) events are
// declared with the components that post them, on the same catalogue.
//
// Events are values: a sender builds one, posts a copy (or lends it to a
// signal, session_signal.h) and destroys its own. Everything an event
// carries is its own or shared and immutable (media descriptions, snapshot
// bytes, call-information data), so a copy may cross threads. The session
// slot of a notification is empty when the call's session core builds it;
// the call's session object fills it before it posts the copy to the
// manager.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmsdk/zmsdk_codes.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/zcl/sys/utc_time.h"
#include "sdk/zmsdk/common/event_catalogue.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/settings.h"

namespace zmsdk {

class media_stream;
class session_base;
namespace in {
class service;
}

// Why a call ended, carried with zmsdk_call_ended.
enum release_type : int {
    release_none = 0,
    release_network_error = 1,       // of the registration during sign-in
    release_login_failure = 2,       // sign-in failed or timed out
    release_allocation_failure = 3,  // the relay allocation failed
    release_session_released = 4,    // the SIP session was released
    release_action_error = 5,        // an action of the machine failed
    release_local_hangup = 6,        // hung up during sign-in or relay allocation
};

// The data of a call-information report: for
// zmsdk_call_info_incoming_frame_rate the incoming frame rate, for
// zmsdk_call_info_incoming_frame_size the incoming frame size.
class call_info_data_base {
  public:
    virtual ~call_info_data_base();
};

class incoming_frame_rate_data final : public call_info_data_base {
  public:
    incoming_frame_rate_data(int frame_rate, int bit_rate)
        : frame_rate(frame_rate), bit_rate(bit_rate) {}
    int frame_rate;
    int bit_rate;
};

class incoming_frame_size final : public call_info_data_base {
  public:
    incoming_frame_size(int first, int second) : first(first), second(second) {}
    // The two dimensions of the new incoming format, in the channel's order.
    int first;
    int second;
};

namespace fsm {
namespace event {

struct go_next : catalogued<family::internal, "go_next"> {};
struct internal_media_update : catalogued<family::internal, "internal_media_update"> {};
struct vad_timeout : catalogued<family::internal, "vad_timeout"> {};
// The incoming call's ring, held back while its answer is got ready, is due.
struct ring_due : catalogued<family::internal, "ring_due"> {};

// A stream deleted by its session, kept alive until this event is handled.
struct stream_destroyed : catalogued<family::internal, "stream_destroyed"> {
    explicit stream_destroyed(std::shared_ptr<media_stream> stream) : stream(std::move(stream)) {}
    std::shared_ptr<media_stream> stream;
};

struct media_error : catalogued<family::internal, "media_error"> {
    media_error(int media_type, int kind, int release = 0)
        : media_type(media_type), kind(kind), release(release) {}
    int media_type;  // 1 audio, 2 video, any other value a custom medium
    int kind;        // 0 to 6
    int release;     // 0 none
};

// New settings for a call (a copy: the sender's may change afterwards).
struct update_settings : catalogued<family::internal, "update_settings"> {
    explicit update_settings(const zmsdk::settings& s) : settings(s) {}
    zmsdk::settings settings;
};

// A call's state. The one-argument form carries the status alone; the
// final report of a call carries the release and its details.
struct notify_session_state : catalogued<family::internal, "notify_session_state"> {
    explicit notify_session_state(zmsdk_call_status status);
    notify_session_state(zmsdk_call_status status, release_type release,
                         zcl::sys::utc_time duration, std::string peer_number,
                         std::string feedback);

    int status;  // zmsdk_call_status
    zcl::sys::utc_time time_stamp;
    int value = 0;
    media_info_list media;
    int release = release_none;  // release_type
    // For release_session_released: the session's released reason and the SIP status code.
    int release_kind = 0;
    int status_code = 0;
    rmp::custom_params custom;  // those of the release
    int action_error = 0;       // release_action_error's value
    int network_error = 0;      // release_network_error's value
    // The call's duration (end time minus connect time) in a final report.
    zcl::sys::utc_time duration;
    std::string peer_number;
    std::string feedback;
    session_base* session = nullptr;
};

struct notify_session_info : catalogued<family::internal, "notify_session_info"> {
    explicit notify_session_info(zmsdk_call_info code,
                                 std::shared_ptr<const call_info_data_base> data = nullptr)
        : code(code), data(std::move(data)) {}
    int code;  // zmsdk_call_info
    std::shared_ptr<const call_info_data_base> data;
    session_base* session = nullptr;
};

// An audio event of a call: kinds 1 and 2 the capture and playout level,
// 5 and 6 their second values (these four are built without a log line),
// 3 the speaker volume.
struct notify_session_audio_event : catalogued<family::internal, "notify_session_audio_event"> {
    notify_session_audio_event(int kind, int value);
    int kind;
    int value;
    int third = 0;
    session_base* session = nullptr;
};

struct notify_call_stats : catalogued<family::internal, "notify_call_stats"> {
    explicit notify_call_stats(tag_service_handle* callstat) : callstat(callstat) {}
    tag_service_handle* callstat;  // the call's statistics record
    session_base* session = nullptr;
};

// A DTMF key received from the peer: a code outside 0 to 11 is zmsdk_dtmf_unknown.
struct notify_session_incoming_dtmf : catalogued<family::internal, "notify_session_incoming_dtmf"> {
    explicit notify_session_incoming_dtmf(int received)
        : key(received >= 0 && received <= zmsdk_dtmf_pound ? received : zmsdk_dtmf_unknown) {}
    zmsdk_dtmf_key key;
    session_base* session = nullptr;
};

// Whether the sound board or track can play (or plays): false when its
// playback has ended or is not possible.
template <fixed_name Name>
struct flag_notification : catalogued<family::internal, Name> {
    explicit flag_notification(bool flag) : flag(flag) {}
    session_base* session = nullptr;
    bool flag;
};
struct notify_sound_board_status : flag_notification<"notify_sound_board_status"> {
    using flag_notification::flag_notification;
};
struct notify_sound_track_status : flag_notification<"notify_sound_track_status"> {
    using flag_notification::flag_notification;
};
struct notify_sound_track_streaming_status
    : flag_notification<"notify_sound_track_streaming_status"> {
    using flag_notification::flag_notification;
};

struct notify_sound_track_streaming_pos
    : catalogued<family::internal, "notify_sound_track_streaming_pos"> {
    notify_sound_track_streaming_pos(int position, int second)
        : position(position), second(second) {}
    session_base* session = nullptr;
    int position;
    int second;
};

struct notify_pstn_billing : catalogued<family::internal, "notify_pstn_billing"> {
    explicit notify_pstn_billing(const zmsdk_pstn_call_billing_info_data& billing)
        : billing(billing) {}
    session_base* session = nullptr;
    zmsdk_pstn_call_billing_info_data billing;
};

// The outcome of an in-call text message, with the sender's context.
struct notify_send_message : catalogued<family::internal, "notify_send_message"> {
    notify_send_message(bool success, void* context) : success(success), context(context) {}
    session_base* session = nullptr;
    bool success;
    void* context;
};

// A text of one notification: the peer's in-call message, or the text of a
// forwarded call.
template <fixed_name Name>
struct text_notification : catalogued<family::internal, Name> {
    explicit text_notification(std::string text) : text(std::move(text)) {}
    session_base* session = nullptr;
    std::string text;
};
struct notify_remote_message : text_notification<"notify_remote_message"> {
    using text_notification::text_notification;
};
struct notify_call_forward : text_notification<"notify_call_forward"> {
    using text_notification::text_notification;
};

// A picture of the peer's video: the bytes are shared, never copied.
struct notify_remote_video_snapshot : catalogued<family::internal, "notify_remote_video_snapshot"> {
    notify_remote_video_snapshot(zmsdk_video_pixel_format pixel_format, int first, int second,
                                 int size, std::shared_ptr<uint8_t[]> buffer)
        : pixel_format(pixel_format),
          first(first),
          second(second),
          size(size),
          buffer(std::move(buffer)) {}
    session_base* session = nullptr;
    zmsdk_video_pixel_format pixel_format;
    int first;  // the picture's dimensions, in the channel's order
    int second;
    int size;  // bytes
    std::shared_ptr<uint8_t[]> buffer;
};

namespace conf {

// The mixer raised its status (code 1).
struct mixer_status : catalogued<family::conf, "mixer_status"> {};
// The mixer has hung up its calls and finished (code 0).
struct mixer_finished : catalogued<family::conf, "mixer_finished"> {};
// The conference's leg has finished (its zmsdk_call_finished).
struct out_sess_finished : catalogued<family::conf, "out_sess_finished"> {};

// An incoming call handed to a conference, with the settings and media it joins with.
struct add_incoming : catalogued<family::conf, "add_incoming"> {
    add_incoming(std::shared_ptr<in::service> service, const zmsdk::settings& settings,
                 media_info_list media)
        : service(std::move(service)), settings(settings), media(std::move(media)) {}
    std::shared_ptr<in::service> service;
    zmsdk::settings settings;
    media_info_list media;
};

}  // namespace conf

}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

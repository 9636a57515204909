#pragma once
// The API events (zmsdk::fsm::event::api) that the function interface and
// the system manager's own helpers post to the system manager, beside the
// call machines' ones (api_events.h): callback registration, the login
// challenge's answer, the creation, ringing and clean-up of calls, local
// video, the log level, and the requests that the machines handle but that
// nothing posts yet. Ids and names ("api::<name>") come from the
// catalogue; building one logs "firing event: %s".
//
// The texts of the challenge's answer are credentials: they are copied
// into the event and never logged.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/zcl/pod.h"
#include "sdk/include/zcl/service_handle.h"
#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/event_catalogue.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/ringing_info.h"

namespace zmsdk {

class outgoing_session;
class conference_session;

namespace fsm {
namespace event {
namespace api {

// Add or remove a client registration; the poster waits for the completion.
template <fixed_name Name>
struct callback_request : catalogued<family::api, Name>, zcl::sf::synch_event {
    callback_request(zmsdk_callback callback, void* context)
        : callback(callback), context(context) {}
    zmsdk_callback callback;
    void* context;
};
struct register_callback : callback_request<"register_callback"> {
    using callback_request::callback_request;
};
struct unregister_callback : callback_request<"unregister_callback"> {
    using callback_request::callback_request;
};

// The answer to the registration's login challenge (never logged).
struct challenge_reply : catalogued<family::api, "challenge_reply"> {
    challenge_reply(std::string z_cookie, std::string t_cookie, std::string crumb,
                    std::string cookie_text, int number)
        : z_cookie(std::move(z_cookie)),
          t_cookie(std::move(t_cookie)),
          crumb(std::move(crumb)),
          cookie_text(std::move(cookie_text)),
          number(number) {}
    std::string z_cookie;
    std::string t_cookie;
    std::string crumb;
    std::string cookie_text;
    int number;
};

// The call kind of a call type: 0 telephone (zmsdk_call_type_telephone), 2
// conference (zmsdk_call_type_conference), 1 computer to computer
// (zmsdk_call_type_computer and every other value).
int call_kind_of(int call_type);

// A new outgoing call for the system to set up; the event keeps the call's
// session alive until the system has taken it over.
struct create_outgoing_session : catalogued<family::api, "create_outgoing_session"> {
    // The texts of the record; an empty remote alias is the remote identity.
    create_outgoing_session(std::shared_ptr<outgoing_session> session,
                            const tag_zmsdk_call_create_info& record);
    std::shared_ptr<outgoing_session> session;
    std::string local_identity;
    std::string caller_id_number;
    int call_kind;
    std::string remote_identity;
    std::string remote_alias;
    std::string custom_text;
};

// A new conference for the system to set up, with the texts of the record
// as create_outgoing_session takes them (call kind 2) and the id that an
// incoming call must carry to join it: 32 random hexadecimal digits drawn
// from the kernel's generator for each conference, so that no caller can
// guess or reuse it. The event keeps the session alive as above.
struct create_conf_session : catalogued<family::api, "create_conf_session"> {
    create_conf_session(std::shared_ptr<conference_session> session,
                        const tag_zmsdk_call_create_info& record);
    std::shared_ptr<conference_session> session;
    std::string local_identity;
    std::string caller_id_number;
    int call_kind = 2;
    std::string remote_identity;
    std::string remote_alias;
    std::string custom_text;
    std::string conference_id;
};

// A request of the system about one call, named by its session handle.
template <fixed_name Name>
struct session_request : catalogued<family::api, Name> {
    explicit session_request(session_base* session) : session(session) {}
    session_base* session;
};
struct initiate_outgoing_session : session_request<"initiate_outgoing_session"> {
    using session_request::session_request;
};
struct destroy_session : session_request<"destroy_session"> {
    using session_request::session_request;
};

struct incoming_ack : catalogued<family::api, "incoming_ack"> {};
struct accept_incoming : catalogued<family::api, "accept_incoming"> {};
struct detect_bw : catalogued<family::api, "detect_bw"> {};
struct stop_local_video : catalogued<family::api, "stop_local_video"> {};
struct network_changed : catalogued<family::api, "network_changed"> {};
struct network_changed_force_relogin : catalogued<family::api, "network_changed_force_relogin"> {};

// One 32-bit value.
template <fixed_name Name>
struct value_request : catalogued<family::api, Name> {
    explicit value_request(int value) : value(value) {}
    int value;
};
// The release reason of a declined call (the function interface gives 5).
struct decline_incoming : value_request<"decline_incoming"> {
    using value_request::value_request;
};
// Non-zero starts the ringer, 0 stops it.
struct ringer_cmd : value_request<"ringer_cmd"> {
    using value_request::value_request;
};
// The SDK's log threshold.
struct log_level : value_request<"log_level"> {
    using value_request::value_request;
};
// The pixel format (zmsdk_video_pixel_format) of a snapshot of the preview.
struct local_video_snapshot : value_request<"local_video_snapshot"> {
    using value_request::value_request;
};

// One text.
template <fixed_name Name>
struct text_request : catalogued<family::api, Name> {
    explicit text_request(std::string text) : text(std::move(text)) {}
    std::string text;
};
// The tone file of the default or of a session's ringtone.
struct set_default_ringtone : text_request<"set_default_ringtone"> {
    using text_request::text_request;
};
struct set_session_ringtone : text_request<"set_session_ringtone"> {
    using text_request::text_request;
};
struct apply_preferences : text_request<"apply_preferences"> {
    using text_request::text_request;
};

// A call's ringing; building one logs "device=[%s], path=[%s]" for the
// first entry of a list that is not empty.
struct set_ringing_info : catalogued<family::api, "set_ringing_info"> {
    explicit set_ringing_info(ringing_info_list ringing);
    ringing_info_list ringing;
};

// The system's default ringing.
struct set_default_ringing_info : catalogued<family::api, "set_default_ringing_info"> {
    explicit set_default_ringing_info(ringing_info_list ringing) : ringing(std::move(ringing)) {}
    ringing_info_list ringing;
};

// The default devices from the client's two lists (null: empty), logging
// "catp device=[%s]" and "rndr device=[%s]" with the first device of each
// list that is not empty.
set_default_devices make_set_default_devices(int media_type,
                                             const zmsdk_media_device_info_list* capture,
                                             const zmsdk_media_device_info_list* render);

// The outcome of a bandwidth test.
struct detect_bw_result : catalogued<family::api, "detect_bw_result"> {
    detect_bw_result(uint32_t download, uint32_t upload, bool success)
        : download(download), upload(upload), success(success) {}
    uint32_t download;
    uint32_t upload;
    bool success;
};

// Start the preview of a camera on a render target.
struct start_local_video : catalogued<family::api, "start_local_video"> {
    start_local_video(media_device_info device, zmsdk::video_render render)
        : device(std::move(device)), render(std::move(render)) {}
    media_device_info device;
    zmsdk::video_render render;
};

// The system's statistics text, written as get_call_stats writes its own.
struct get_session_stat : catalogued<family::api, "get_session_stat">, zcl::sf::synch_event {
    get_session_stat(int stat_id, char* buffer, int size, int* length)
        : stat_id(stat_id), buffer(buffer), size(size), length(length) {}
    int stat_id;
    char* buffer;
    int size;
    int* length;
};

// The SIP protocol service's handle, written to *result.
struct get_st_protocol : catalogued<family::api, "get_st_protocol">, zcl::sf::synch_event {
    explicit get_st_protocol(tag_service_handle** result) : result(result) {}
    tag_service_handle** result;
};

}  // namespace api
}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

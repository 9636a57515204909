// The call functions of the zmsdk_ interface (sdk/include/zmsdk/zmsdk.h):
// each turns its request into one event on the system queue. What the
// system manager handles itself goes as a plain API event; what is for the
// call's own machine goes wrapped in a session API call, which the manager
// hands on to the call once it has found the call's session.

#include <memory>
#include <utility>

#include "sdk/include/zmsdk/zmsdk.h"
#include "sdk/zcl/log/call_trace.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/conf/conference_session.h"
#include "sdk/zmsdk/flat_support.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"

namespace {

namespace api = zmsdk::fsm::event::api;
using namespace zmsdk::flat;
using zmsdk::get_service_name;

// The call's request, wrapped for the manager to hand on.
template <class E>
void post_to_call(tag_service_handle* sdk, void* session, const E& request, const char* function) {
    guarded(function,
            [&] { post(sdk, zmsdk::fsm::event::session_api_call(session_of(session), request)); });
}

// A request the manager handles itself.
template <class E>
void post_to_system(tag_service_handle* sdk, const E& e, const char* function) {
    guarded(function, [&] { post(sdk, e); });
}

}  // namespace

extern "C" {

void* zmsdk_create_call(tag_service_handle* sdk, const tag_zmsdk_call_create_info* info) {
    // The handle goes back as soon as the set-up is queued: whatever the
    // client asks of the call next is queued behind it on the same queue,
    // so the manager has set the call up before it reads any of it.
    void* handle = nullptr;
    guarded(__PRETTY_FUNCTION__, [&] {
        if (info == nullptr) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "no call record");
            return;
        }
        // The queued event keeps the call alive until the manager takes it.
        if (info->call_type == zmsdk_call_type_conference) {
            auto conference = std::make_shared<zmsdk::conference_session>();
            if (post(sdk, api::create_conf_session(conference, *info))) {
                handle = static_cast<zmsdk::session_base*>(conference.get());
            }
            return;
        }
        auto session = std::make_shared<zmsdk::outgoing_session>();
        if (post(sdk, api::create_outgoing_session(session, *info))) {
            handle = static_cast<zmsdk::session_base*>(session.get());
        }
    });
    return handle;
}

void zmsdk_make_call(tag_service_handle* sdk, void* session) {
    zcl::call_trace::step("dial", session);
    post_to_system(sdk, api::initiate_outgoing_session(session_of(session)), __PRETTY_FUNCTION__);
}

void zmsdk_process_incoming_call(tag_service_handle* sdk, void* session) {
    post_to_call(sdk, session, api::incoming_ack(), __PRETTY_FUNCTION__);
}

void zmsdk_accept_in_call(tag_service_handle* sdk, void* session) {
    zcl::call_trace::step("accept", session);
    post_to_call(sdk, session, api::accept_incoming(), __PRETTY_FUNCTION__);
}

void zmsdk_decline_in_call(tag_service_handle* sdk, void* session) {
    // The interface offers no other reason.
    constexpr int declined = 5;
    post_to_call(sdk, session, api::decline_incoming(declined), __PRETTY_FUNCTION__);
}

void zmsdk_hold_call(tag_service_handle* sdk, void* session) {
    post_to_call(sdk, session, api::hold(), __PRETTY_FUNCTION__);
}

void zmsdk_resume_call(tag_service_handle* sdk, void* session) {
    post_to_call(sdk, session, api::resume(), __PRETTY_FUNCTION__);
}

void zmsdk_mute_mic(tag_service_handle* sdk, void* session) {
    post_to_call(sdk, session, api::audio_cmd(api::audio_cmd::mute, api::audio_cmd::microphone),
                 __PRETTY_FUNCTION__);
}

void zmsdk_unmute_mic(tag_service_handle* sdk, void* session) {
    post_to_call(sdk, session, api::audio_cmd(api::audio_cmd::unmute, api::audio_cmd::microphone),
                 __PRETTY_FUNCTION__);
}

void zmsdk_send_dtmf(tag_service_handle* sdk, void* session, zmsdk_dtmf_key key) {
    post_to_call(sdk, session, api::send_dtmf(key), __PRETTY_FUNCTION__);
}

void zmsdk_release_call(tag_service_handle* sdk, void* session) {
    post_to_system(sdk, api::hangup(session_of(session), 0), __PRETTY_FUNCTION__);
}

void zmsdk_destroy_call(tag_service_handle* sdk, void* session) {
    post_to_system(sdk, api::destroy_session(session_of(session)), __PRETTY_FUNCTION__);
}

void zmsdk_connect_ack(tag_service_handle* sdk, void* session, uint8_t wait) {
    zcl::call_trace::step("acknowledged", session);
    post_to_system(sdk, api::connect_ack(session_of(session), wait != 0), __PRETTY_FUNCTION__);
}

void zmsdk_accept_media_update(tag_service_handle* sdk, void* session,
                               const tag_zmsdk_media_info_list* media) {
    guarded(__PRETTY_FUNCTION__, [&] {
        if (media == nullptr) {
            zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s", "no media list");
            return;
        }
        const api::accept_update request{zmsdk::media_info_list(*media)};
        post(sdk, zmsdk::fsm::event::session_api_call(session_of(session), request));
    });
}

void zmsdk_update_media(tag_service_handle* sdk, void* session) {
    post_to_system(sdk, api::update_media(session_of(session), api::update_media::kind_change),
                   __PRETTY_FUNCTION__);
}

}  // extern "C"

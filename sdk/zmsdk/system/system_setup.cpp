// The SDK manager's set-up of new calls (their creation records, services
// and first events) and the default devices every call inherits.

#include <memory>
#include <string>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/conf/conference_session.h"
#include "sdk/zmsdk/conf/service.h"
#include "sdk/zmsdk/out/service.h"
#include "sdk/zmsdk/session_objects/outgoing_session.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace api = fsm::event::api;

namespace {

// The lists' place in system::devices_.
int type_index(int media_type) {
    return media_type == zmsdk_media_video ? 1 : 0;
}

}  // namespace

void system::setup_outgoing_session(const std::shared_ptr<outgoing_session>& session,
                                    const local_from_end_point& from, const end_point& to,
                                    const std::string& custom, bool signed_in) {
    if (session == nullptr) {
        return;
    }
    auto info = std::make_shared<out::service_create_info>(thread_priority_, get_st_protocol(),
                                                           settings_, local_address_, nat_type_);
    info->from_kind = from.kind;
    info->from_number = from.number;
    info->from_display_name = from.display_name;
    info->did = from.caller_id;
    info->to_kind = to.kind;
    info->to_number = to.number;
    info->to_display_name = to.display_name;
    info->custom_data = custom;
    info->signed_in = signed_in;
    std::shared_ptr<out::service> service =
        outgoing_factory_ ? outgoing_factory_(info) : std::make_shared<out::service>(info);
    session->set_service(std::move(service), &queue_);
    start_new_session(session, true, get_default_media_connection_list());
}

void system::setup_conference_session(const std::shared_ptr<conference_session>& session,
                                      const local_from_end_point& from, const end_point& to,
                                      const std::string& custom, const std::string& conference_id,
                                      bool signed_in) {
    if (session == nullptr) {
        return;
    }
    auto info = std::make_shared<conf::service_create_info>(thread_priority_, get_st_protocol(),
                                                            settings_, local_address_, nat_type_);
    info->from_kind = from.kind;
    info->from_number = from.number;
    info->from_display_name = from.display_name;
    info->did = from.caller_id;
    info->to_kind = to.kind;
    info->to_number = to.number;
    info->to_display_name = to.display_name;
    info->custom_data = custom;
    info->signed_in = signed_in;
    info->conference_id = conference_id;
    std::shared_ptr<conf::service> service =
        conference_factory_ ? conference_factory_(info) : std::make_shared<conf::service>(info);
    session->set_service(std::move(service), &queue_);
    const media_info_list media = get_default_media_connection_list();
    if (media.empty()) {
        sessions_[session.get()] = session;
        session->start_session();
        tag_zmsdk_call_info_data record{zmsdk_call_info_no_audio_device, 0, 0};
        report(session.get(), zmsdk_cb_call_info, &record);
        return;
    }
    start_new_session(session, false, media);
}

void system::start_new_session(const session_ptr& session, bool devices,
                               const media_info_list& media) {
    sessions_[session.get()] = session;
    session->start_session();
    post_first_events(session, devices, media);
}

void system::post_first_events(const session_ptr& session, bool devices,
                               const media_info_list& media) {
    if (devices) {
        for (const int type : {zmsdk_media_audio, zmsdk_media_video}) {
            const int i = type_index(type);
            session->post(api::set_default_devices(type, devices_[i][0], devices_[i][1]));
        }
    }
    if (media.empty()) {
        return;
    }
    for (const media_info_ptr& medium : media) {
        session->post(api::set_media(nullptr, true, medium));
    }
    session->post(api::update_media(nullptr, api::update_media::kind_change));
}

void system::set_default_devices(const api::set_default_devices& e) {
    if (e.media_type == zmsdk_media_audio || e.media_type == zmsdk_media_video) {
        const int i = type_index(e.media_type);
        devices_[i][0] = e.capture;
        devices_[i][1] = e.render;
    }
    for (const auto& [handle, session] : sessions_) {
        session->post(e);
    }
}

const media_device_info_list& system::default_devices(int media_type, bool capture) const {
    return devices_[type_index(media_type)][capture ? 0 : 1];
}

}  // namespace zmsdk

/*
 * Builds a conference's creation record, with its direction fixed as outgoing, and copies it into
 * the separate record from which the conference's leg is made.
 */
#include "sdk/zmsdk/conf/service_create_info.h"

#include <utility>

#include "sdk/zmsdk/out/service_create_info.h"

namespace zmsdk {
namespace conf {

service_create_info::service_create_info(tag_pod_thread_priority priority,
                                         tag_service_handle* protocol,
                                         const zmsdk::settings& settings, std::string local_address,
                                         P2PCENatType_ nat_type)
    : session_create_info(st_session_dir_outgoing, priority, protocol, settings,
                          std::move(local_address), nat_type) {}

std::string service_create_info::get_from_display_name() const {
    // Kind 1 with number "100" and no display name gives "100"; with kind 0 the result stays
    // empty.
    if (from_kind != 0 && from_display_name.empty()) {
        return from_number;
    }
    return from_display_name;
}

std::shared_ptr<out::service_create_info> service_create_info::leg_info() const {
    auto leg = std::make_shared<out::service_create_info>(thread_priority, protocol, settings,
                                                          local_address, nat_type);
    // The constructor carries just five values, so the rest are copied one by one: a field added
    // to this record reaches the leg only if it is also assigned here.
    leg->audio_capture_devices = audio_capture_devices;
    leg->audio_render_devices = audio_render_devices;
    leg->video_capture_devices = video_capture_devices;
    leg->video_render_devices = video_render_devices;
    leg->from_kind = from_kind;
    leg->from_number = from_number;
    leg->from_display_name = from_display_name;
    leg->did = did;
    leg->to_kind = to_kind;
    leg->to_number = to_number;
    leg->to_display_name = to_display_name;
    leg->custom_data = custom_data;
    leg->signed_in = signed_in;
    return leg;
}

}  // namespace conf
}  // namespace zmsdk

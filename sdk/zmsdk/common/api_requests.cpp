#include "sdk/zmsdk/common/api_requests.h"

#include "platform/os/Random.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/client_text.h"
#include "sdk/zmsdk/common/service_name.h"

namespace zmsdk {

namespace fsm {
namespace event {
namespace api {

int call_kind_of(int call_type) {
    switch (call_type) {
        case zmsdk_call_type_telephone:
            return 0;
        case zmsdk_call_type_conference:
            return 2;
        default:
            return 1;
    }
}

create_outgoing_session::create_outgoing_session(std::shared_ptr<outgoing_session> session,
                                                 const tag_zmsdk_call_create_info& record)
    : session(std::move(session)),
      local_identity(client_text(record.local_identity)),
      caller_id_number(client_text(record.caller_id_number)),
      call_kind(call_kind_of(record.call_type)),
      remote_identity(client_text(record.remote_identity)),
      remote_alias(client_text(record.remote_alias)),
      custom_text(client_text(record.custom_text)) {
    if (remote_alias.empty()) {
        remote_alias = remote_identity;
    }
}

create_conf_session::create_conf_session(std::shared_ptr<conference_session> session,
                                         const tag_zmsdk_call_create_info& record)
    : session(std::move(session)),
      local_identity(client_text(record.local_identity)),
      caller_id_number(client_text(record.caller_id_number)),
      remote_identity(client_text(record.remote_identity)),
      remote_alias(client_text(record.remote_alias)),
      custom_text(client_text(record.custom_text)),
      conference_id(os::randomHex(32)) {
    if (remote_alias.empty()) {
        remote_alias = remote_identity;
    }
}

set_ringing_info::set_ringing_info(ringing_info_list ringing) : ringing(std::move(ringing)) {
    if (!this->ringing.empty()) {
        const ringing_info& first = this->ringing.front();
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "device=[%s], path=[%s]",
                    first.device.name.c_str(), first.path.c_str());
    }
}

namespace {

media_device_info_list devices_of(const zmsdk_media_device_info_list* list) {
    return list != nullptr ? media_device_info_list(*list) : media_device_info_list();
}

}  // namespace

set_default_devices make_set_default_devices(int media_type,
                                             const zmsdk_media_device_info_list* capture,
                                             const zmsdk_media_device_info_list* render) {
    set_default_devices e(media_type, devices_of(capture), devices_of(render));
    if (!e.capture.empty()) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "catp device=[%s]",
                    e.capture.front().name.c_str());
    }
    if (!e.render.empty()) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "rndr device=[%s]",
                    e.render.front().name.c_str());
    }
    return e;
}

}  // namespace api
}  // namespace event
}  // namespace fsm
}  // namespace zmsdk

// The SDK manager's session table, its stop, and the default media lists
// new sessions start with.

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace {

tag_zmsdk_device_media_info no_devices(zmsdk_media_mode mode, bool enabled) {
    tag_zmsdk_device_media_info record{};
    record.media_mode = mode;
    record.enabled = enabled ? 1 : 0;
    return record;
}

}  // namespace

void system::initiate_outgoing(const session_ptr& session) {
    const bool output = api_.count_audio_devices != nullptr && api_.count_audio_devices(1) > 0;
    const bool input = output && api_.count_audio_devices(0) > 0;
    if (output && input) {
        return;
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "no audio device: session=[%p]",
                static_cast<void*>(session.get()));
    tag_zmsdk_call_info_data record{zmsdk_call_info_no_audio_device, 0, 0};
    report(session.get(), zmsdk_cb_call_info, &record);
}

void system::destroy_session(session_base* session, bool verify_finished) {
    if (find_session(session) == nullptr) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "**invalid call: session=[%p], verify_finished=[%d]",
                   static_cast<void*>(session), verify_finished ? 1 : 0);
        tag_zmsdk_call_info_data record{zmsdk_call_info_destroy_failed, 0, 0};
        report(session, zmsdk_cb_call_info, &record);
        return;
    }
    session->stop_session();
    queue_.post(fsm::event::session_stopped(session));
}

void system::on_session_stopped(session_base* session) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "stopping session: session=[%p]",
                static_cast<void*>(session));
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) {
        return;
    }
    session_ptr kept = std::move(found->second);
    sessions_.erase(found);
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "session stopped: session=[%p]",
                static_cast<void*>(session));
}

void system::clear_sessions() {
    for (const auto& [handle, session] : sessions_) {
        if (!session->is_stopped()) {
            zlog_status(get_service_name(), __PRETTY_FUNCTION__, "stop session: session=[%p]",
                        static_cast<void*>(handle));
            session->stop_session();
        }
    }
    sessions_.clear();
}

void system::stop() {
    timers_.clear();
    clear_sessions();
    update_session_stats();  // the client's last look at the statistics: zmsdk_cb_sdk_stats
    drop_detectors();
    if (st_acctinfo_ != nullptr) {
        if (api_.acctinfo.stop != nullptr) {
            api_.acctinfo.stop(st_acctinfo_->handle());
        }
        st_acctinfo_.reset();
    }
    if (st_reg_ != nullptr) {
        if (api_.reg.stop != nullptr) {
            (void)api_.reg.stop(st_reg_->handle());
        }
        st_reg_.reset();
    }
    if (st_protocol_ != nullptr) {
        if (st_protocol_->owns_service() && api_.protocol.stop != nullptr) {
            api_.protocol.stop(st_protocol_->handle());
        }
        st_protocol_.reset();
    }
}

media_info_list system::get_default_media_connection_list() const {
    media_info_list list;
    list.push_back(std::make_shared<audio_media_info>(no_devices(zmsdk_media_sendrecv, true)));
    return list;
}

media_info_list system::get_default_media_connection_list(
    const media_connection_list& offer) const {
    media_info_list list;
    for (const media_connection_ptr& offered : offer.entries) {
        const zmsdk_media_mode mode = map_media_mode(offered->mode);
        switch (map_media_type(offered->type)) {
            case zmsdk_media_audio:
                list.push_back(std::make_shared<audio_media_info>(no_devices(mode, false)));
                break;
            case zmsdk_media_video:
                list.push_back(std::make_shared<video_media_info>(no_devices(mode, false)));
                break;
            case zmsdk_media_custom:
                list.push_back(std::make_shared<custom_media_info>(mode, false, std::string(), 0));
                break;
            default:
                break;  // a medium the SDK does not carry
        }
    }
    return list;
}

}  // namespace zmsdk

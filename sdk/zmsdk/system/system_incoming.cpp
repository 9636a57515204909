// The SDK manager's incoming calls: the record completed, the dispatch to
// a connected conference, the call's service and session, and its set-up
// (its first events, in the order the incoming machine expects them).

#include <memory>
#include <string>

#include "platform/os/Random.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/out/system.h"
#include "sdk/zmsdk/session_objects/incoming_session.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace api = fsm::event::api;

namespace {

const char* const kModule = get_service_name();

// A conference takes incoming calls once its own call is connected and
// until it ends: established, held or updating.
bool conference_connected(const session_base& session) {
    return session.last_status >= zmsdk_call_established &&
           session.last_status <= zmsdk_call_remote_update;
}

}  // namespace

std::string system::new_conference_id() {
    return os::randomHex(32);  // 128 bits
}

bool system::dispatch_incoming(const in::pending_call_ptr& call) {
    const std::shared_ptr<in::service_create_info>& record = call->get_create_info();
    if (record == nullptr) {
        return false;
    }
    record->local_address = local_address_;
    record->nat_type = nat_type_;
    if (record->conference_id.empty()) {
        return false;
    }
    for (const auto& [handle, session] : sessions_) {
        if (session->get_type() != session_base::conference ||
            session->get_conference_id() != record->conference_id) {
            continue;
        }
        if (!conference_connected(*session)) {
            zlog_status(kModule, __PRETTY_FUNCTION__,
                        "conference=[%p] not connected: an ordinary incoming call",
                        static_cast<void*>(handle));
            continue;
        }
        record->mixed = true;
        const std::shared_ptr<in::service> service = make_incoming_service(call);
        if (service != nullptr) {
            session->post(fsm::event::conf::add_incoming(service, settings_,
                                                         get_default_media_connection_list()));
        }
        return true;
    }
    return false;
}

std::shared_ptr<in::service> system::make_incoming_service(const in::pending_call_ptr& call) {
    std::shared_ptr<in::service_create_info> record = call->take();
    if (record == nullptr) {
        return nullptr;
    }
    // The call's core reads its settings from the start.
    record->settings = incoming_settings(*record);
    void* const sip_session = record->sip_session;
    try {
        return incoming_factory_ ? incoming_factory_(std::move(record))
                                 : std::make_shared<in::service>(std::move(record));
    } catch (const std::exception& failure) {
        // The call's service answered the INVITE on its way out.
        zlog_error(kModule, __PRETTY_FUNCTION__, "incoming session=[%p] cannot run: %s",
                   sip_session, failure.what());
        return nullptr;
    }
}

session_ptr system::make_incoming_session(const in::pending_call_ptr& call) {
    std::shared_ptr<in::service> service = make_incoming_service(call);
    if (service == nullptr) {
        return nullptr;
    }
    auto session = std::make_shared<incoming_session>();
    session->set_service(std::move(service), &queue_);
    return session;
}

zmsdk::settings system::incoming_settings(const in::service_create_info& record) const {
    zmsdk::settings copy = settings_;
    const std::string relay = record.get_relay();
    if (relay.empty()) {
        return copy;
    }
    if (out::accept_relay_host(relay, settings_.CsTurnServer)) {
        copy.CsTurnServer = relay;
    } else {
        zlog_warning(kModule, __PRETTY_FUNCTION__,
                     "the call's relay server is not the configured one's: ignored");
    }
    return copy;
}

void system::setup_incoming_session(const session_ptr& session) {
    const auto* call = dynamic_cast<const incoming_session*>(session.get());
    if (call == nullptr || call->get_service() == nullptr) {
        return;
    }
    start_incoming_session(session, call->get_service()->get_system().in_info());
}

void system::start_incoming_session(const session_ptr& session,
                                    const in::service_create_info& record) {
    sessions_[session.get()] = session;
    session->start_session();
    session->post(fsm::event::update_settings(incoming_settings(record)));
    const media_info_list media = get_default_media_connection_list(record.media);
    if (media.empty()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   "** setup_incoming_session: empty media info list from "
                   "get_default_media_connection_list()");
    }
    post_first_events(session, true, media);
    session->post(api::set_ringing_info(get_default_ringing_info()));
}

}  // namespace zmsdk

#include "sdk/zmsdk/mixer/system.h"

#include <exception>
#include <string>
#include <utility>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/in/service.h"
#include "sdk/zmsdk/out/system.h"
#include "sdk/zmsdk/session_objects/incoming_session.h"

namespace zmsdk {
namespace mixer {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;

namespace {

const char* const kModule = get_service_name();

// The relay server of the joined call's settings: the one its invitation
// names, when that is the configured one or under its domain.
void take_relay(in::service& call, settings& s) {
    const std::string relay = call.get_system().in_info().get_relay();
    if (relay.empty()) {
        return;
    }
    if (out::accept_relay_host(relay, s.CsTurnServer)) {
        s.CsTurnServer = relay;
        return;
    }
    zlog_warning(kModule, __PRETTY_FUNCTION__, "%s",
                 "the call's relay server is not the configured one's: ignored");
}

}  // namespace

system::system(const service_create_info&, zcl::smx::event_queue& queue)
    : light_system(queue, kModule, "*") {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "created");
}

system::~system() {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "exit");
    joined_.clear();
}

void system::start() {}

void system::stop() {
    for (tag_in_sess_rec& entry : joined_) {
        try {
            entry.session->stop_session();
        } catch (const std::exception& failure) {
            zlog_error(kModule, __PRETTY_FUNCTION__, "a joined call did not stop: %s",
                       failure.what());
        }
    }
    if (joined_any_) {
        callstat_addstats(callstat_handle(), joined_stat_key, "TRUE");
    }
    signal(mixer_finished_code, nullptr);
    signal_final_state();
}

void system::process_add_incoming(const std::shared_ptr<in::service>& call, settings& settings,
                                  const media_info_list& media) {
    if (call == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "no call to join");
        return;
    }
    auto session = std::make_shared<incoming_session>();
    session->set_service(call, &queue());
    session->start_session();
    if (!session->wait_registered()) {
        // Its reports would never reach the mixer: it is not joined.
        zlog_error(kModule, __PRETTY_FUNCTION__, "session=[%p] cannot report: not joined",
                   static_cast<void*>(session.get()));
        session->stop_session();
        return;
    }
    take_relay(*call, settings);
    session->post(ev::update_settings(settings));
    if (!media.empty()) {
        for (const media_info_ptr& medium : media) {
            session->post(api::set_media(nullptr, true, medium));
        }
        session->post(api::update_media(nullptr, api::update_media::kind_change));
    }
    add_in_session_entry(session);
    session->post(api::incoming_ack());
    session->post(api::accept_incoming());
}

void system::add_in_session_entry(std::shared_ptr<incoming_session> session) {
    joined_.push_back(tag_in_sess_rec{std::move(session)});
    joined_any_ = true;
}

std::vector<tag_in_sess_rec>::iterator system::find(const void* session) {
    auto it = joined_.begin();
    while (it != joined_.end() && static_cast<const void*>(it->session.get()) != session) {
        ++it;
    }
    return it;
}

void system::process_incoming_connect_ack(const void* context) {
    const auto found = find(context);
    if (found == joined_.end()) {
        return;
    }
    incoming_session& session = *found->session;
    session.post(api::connect_ack(&session, false));
}

void system::process_session_state(const ev::notify_session_state& e) {
    switch (e.status) {
        case zmsdk_request_connect_ack:
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s",
                        "MixerService - NotifySession [zmsdk_request_connect_ack]");
            process_incoming_connect_ack(e.session);
            return;
        case zmsdk_call_ended:
            zlog_status(kModule, __PRETTY_FUNCTION__, "MixerService - NotifySession ended, Ctx=%p",
                        static_cast<void*>(e.session));
            return;
        case zmsdk_call_finished: {
            zlog_status(kModule, __PRETTY_FUNCTION__,
                        "MixerService - NotifySession finished, Ctx=%p: released",
                        static_cast<void*>(e.session));
            const auto found = find(e.session);
            if (found == joined_.end()) {
                return;
            }
            std::shared_ptr<incoming_session> session = std::move(found->session);
            joined_.erase(found);
            session->stop_session();
            return;
        }
        default:
            zlog_status(kModule, __PRETTY_FUNCTION__,
                        "MixerService - NotifySession State=%d, Ctx=%p", e.status,
                        static_cast<void*>(e.session));
            return;
    }
}

}  // namespace mixer
}  // namespace zmsdk

#include "sdk/zmsdk/mixer/fsm.h"

#include <exception>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/session/ss_shared.h"

namespace zmsdk {
namespace mixer {
namespace fsm {

namespace {

const char* const kModule = get_service_name();
const char* const kContext = "mixer";

}  // namespace

start::start(system* s) : zcl::sf::state(kModule, kContext, "start", s) {}

ready::ready(system* s, const api::start&) : zcl::sf::state(kModule, kContext, "ready", s) {
    s->start();
}

void ready::on_event(system* s, const ev::conf::add_incoming& e) {
    // The handler works on copies: what it changes (the relay server)
    // stays with this call.
    std::shared_ptr<in::service> call = e.service;
    zmsdk::settings settings = e.settings;
    const media_info_list media = e.media;
    s->process_add_incoming(call, settings, media);
}

void ready::on_event(system* s, const ev::notify_session_state& e) {
    s->process_session_state(e);
}

final::final(system* s, const api::stop&) : zcl::sf::state(kModule, kContext, "final", s) {
    try {
        s->stop();
    } catch (const std::exception& failure) {
        // The owner waits for the final state: it is signalled all the same.
        zcl::smx::log_transition_failure(s, failure.what());
        s->signal_final_state();
    }
}

void final::on_event(system*, const any_event& e) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "unexpected event id=[%s]",
                zmsdk::ss::event_name(e.event_id).c_str());
}

}  // namespace fsm
}  // namespace mixer
}  // namespace zmsdk

#pragma once
// The conference machine's states (zmsdk::conf::fsm) over the
// conference's context, zmsdk::conf::system. The machine follows its leg:
//
//   start --api::start--> startup --api::initiate_outgoing_session-->
//   sess_connecting --api::connect_ack--> connected
//   connected --api::hangup, api::stop--> mixer_release
//   mixer_release --conf::mixer_finished--> sess_release
//   sess_release --conf::out_sess_finished, api::stop--> final
//   start --api::stop--> final; startup, sess_connecting --api::hangup, api::stop--> final
//
// Releasing stops the mixer first (mixer_release), then the leg
// (sess_release). Every release reaches final: sess_release goes on as
// soon as the leg has finished (its zmsdk_call_finished, before or after
// the entry), and at once when the release was a stop, since the stop has
// ended the leg already. `final` reports the end (zmsdk_call_ended,
// release_local_hangup, when not reported before, then zmsdk_call_finished)
// unless it was entered by a stop; it is never left, answers api::stop with
// another (idle) stop, completes callback removals, refuses registrations
// and logs everything else.
//
// Events a state neither leaves on nor handles are logged "unexpected
// event" and dropped: a conf::add_incoming outside connected is not
// joined, its incoming service going with the event.
//
// Threads: the conference machine's.

#include "sdk/zcl/sf/state.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/common/sts_events.h"
#include "sdk/zmsdk/conf/system.h"

namespace zmsdk {
namespace conf {
namespace fsm {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
using zcl::smx::any_event;
using zcl::smx::event_list;
using zcl::smx::transition;
using zcl::smx::transition_list;

class startup;
class sess_connecting;
class connected;
class mixer_release;
class sess_release;
class final;

// Records the state's name in the system before anything of the state runs.
class entered {
  public:
    entered(system* s, const char* name) { s->set_state_name(name); }
};

// What every state but final takes: the client's media.
class base : public zcl::sf::state {
  public:
    base(const char* name, system* s);
    base(const char* name, system* s, const zcl::smx::event& e);
    using zcl::sf::state::on_event;
    void on_event(system* s, const api::set_media& e);
    void on_event(system* s, const api::update_media& e);
};

class startup_states : public base {
  public:
    using base::base;
    using base::on_event;
    void on_event(system* s, const ev::notify_session_state& e);
};

class connected_states : public base {
  public:
    using base::base;
    using base::on_event;
    void on_event(system* s, const ev::notify_session_state& e);
};

class start : public entered, public base {
  public:
    using transitions =
        transition_list<transition<api::start, startup>, transition<api::stop, final>>;
    using handlers = event_list<api::set_media, api::update_media>;
    explicit start(system* s);
};

class startup : public entered, public startup_states {
  public:
    using transitions =
        transition_list<transition<api::stop, final>, transition<api::hangup, final>,
                        transition<api::initiate_outgoing_session, sess_connecting>>;
    using handlers = event_list<api::set_media, api::update_media, ev::notify_session_state>;
    startup(system* s, const api::start& e);
};

class sess_connecting : public entered, public startup_states {
  public:
    using transitions =
        transition_list<transition<api::stop, final>, transition<api::hangup, final>,
                        transition<api::connect_ack, connected>>;
    using handlers = event_list<api::set_media, api::update_media, ev::notify_session_state>;
    sess_connecting(system* s, const api::initiate_outgoing_session& e);
};

class connected : public entered, public connected_states {
  public:
    using transitions = transition_list<transition<api::stop, mixer_release>,
                                        transition<api::hangup, mixer_release>>;
    using handlers = event_list<api::set_media, api::update_media, ev::notify_session_state,
                                sts::remote_update, ev::conf::mixer_status, ev::conf::add_incoming>;
    connected(system* s, const api::connect_ack& e);
    using connected_states::on_event;
    void on_event(system* s, const sts::remote_update& e);
    void on_event(system* s, const ev::conf::mixer_status& e);
    void on_event(system* s, const ev::conf::add_incoming& e);
};

class mixer_release : public entered, public base {
  public:
    using transitions = transition_list<transition<ev::conf::mixer_finished, sess_release>>;
    using handlers =
        event_list<api::set_media, api::update_media, ev::notify_session_state, api::stop>;
    mixer_release(system* s, const api::stop& e);
    mixer_release(system* s, const api::hangup& e);
    using base::on_event;
    void on_event(system* s, const ev::notify_session_state& e);
    void on_event(system* s, const api::stop& e);
};

class sess_release : public entered, public base {
  public:
    using transitions = transition_list<transition<api::stop, final>,
                                        transition<ev::conf::out_sess_finished, final>>;
    using handlers = event_list<api::set_media, api::update_media, ev::notify_session_state>;
    sess_release(system* s, const ev::conf::mixer_finished& e);
    using base::on_event;
    void on_event(system* s, const ev::notify_session_state& e);
};

class final : public entered, public zcl::sf::state {
  public:
    using common_handlers = event_list<zcl::sf::event::unregister_callback>;
    using handlers = event_list<api::stop, zcl::sf::event::register_callback, any_event>;
    final(system* s, const api::hangup& e);
    final(system* s, const api::stop& e);
    final(system* s, const ev::conf::out_sess_finished& e);
    using zcl::sf::state::on_event;
    void on_event(system* s, const api::stop& e);
    void on_event(system* s, const zcl::sf::event::register_callback& e);
    void on_event(system* s, const any_event& e);
};

}  // namespace fsm
}  // namespace conf
}  // namespace zmsdk

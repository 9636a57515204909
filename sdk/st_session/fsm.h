#pragma once
// The call session machine: fourteen states over the system (system.h).
// A state's constructors are its entry actions (one per event that enters
// it), its `on_event` members its in-state handlers; `transitions` and
// `handlers` list them.
//
// Roads. Outgoing: idle -start-> init -ev_out_setup-> out_inviting (INVITE,
// connect timer; ringing and progress re-enter it; a challenge is answered
// once) -ev_out_connected-> out_connecting (reports connected, posts its
// own acknowledge) -> connected (ACK). Incoming: init -ev_in_setup->
// in_presenting (ringing) -ev_in_accept-> in_connecting (200, acknowledge
// timer) -ACK-> connected (session timer). Media updates: connected ->
// local_updating or remote_updating -> connected. Every release goes
// through release_cleanup (the termination and the disconnect timer),
// possibly release_timeout_cleanup, then release_complete to final, which
// reports the release, or signals the final state when a stop caused or
// overtook it.
//
// A stop always ends in final with the final state signalled: before start
// at once, in a call state through the release, during a release by
// changing its cause. The owner's release of an incoming call that was not
// answered refuses it. A session-timer expiry during a media update is
// handled once the update has ended, as is a refresh the owner asks for;
// the peer's refreshes and the answers to our own are taken in every state
// of an established dialog.

#include <memory>

#include "sdk/st_session/events.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/smx/state.h"

namespace st_session {

class system;

namespace fsm {

namespace ev = event;
using zcl::smx::any_event;
using zcl::smx::event_list;
using zcl::smx::transition;
using zcl::smx::transition_list;

class state_idle;
class state_init;
class state_out_inviting;
class state_out_connecting;
class state_in_presenting;
class state_in_connecting;
class state_in_connecting_release;
class state_connected;
class state_local_updating;
class state_remote_updating;
class state_release_cleanup;
class state_release_timeout_cleanup;
class state_release_complete;
class state_final;

template <class L, class... E>
struct join;
template <class... A, class... E>
struct join<event_list<A...>, E...> {
    using type = event_list<A..., E...>;
};

// The base of every state: the allocation handlers, and the refusal of a
// custom message outside an established dialog.
class base : public zcl::sf::state {
  public:
    using base_handlers = event_list<ev::ev_allocate, ev::ev_allocation_ok, ev::ev_allocation_fail,
                                     ev::ev_local_custom_msg>;
    template <class... E>
    using with = typename join<base_handlers, E...>::type;

    base(const char* name, system* s);
    base(const char* name, system* s, const zcl::smx::event& e);
    using zcl::sf::state::on_event;
    void on_event(system* s, const ev::ev_allocate& e);
    void on_event(system* s, const ev::ev_allocation_ok& e);
    void on_event(system* s, const ev::ev_allocation_fail& e);
    void on_event(system* s, const ev::ev_local_custom_msg& e);

  protected:
    // "<state>: <event>".
    void line(const zcl::smx::event& e) const;
    void line(const char* prefix, const zcl::smx::event& e) const;
    // The catch-all line "<state>: UNHANDLED-EVENT".
    void unhandled() const;
    system* sys_;
};

// The base of the three states of an established dialog.
class state_connected_base : public base {
  public:
    template <class... E>
    using with = typename join<
        base::with<ev::ev_connect_fail, ev::ev_local_custom_msg_ok, ev::ev_local_custom_msg_fail,
                   ev::ev_remote_custom_msg, ev::ev_session_timer, ev::ev_session_timer_ok,
                   ev::ev_session_timer_fail>,
        E...>::type;

    using base::base;
    using base::on_event;
    void on_event(system* s, const ev::ev_connect_fail& e);
    void on_event(system* s, const ev::ev_local_custom_msg& e);
    void on_event(system* s, const ev::ev_local_custom_msg_ok& e);
    void on_event(system* s, const ev::ev_local_custom_msg_fail& e);
    void on_event(system* s, const ev::ev_remote_custom_msg& e);
    void on_event(system* s, const ev::ev_session_timer& e);
    void on_event(system* s, const ev::ev_session_timer_ok& e);
    void on_event(system* s, const ev::ev_session_timer_fail& e);
};

class state_idle : public base {
  public:
    using transitions =
        transition_list<transition<ev::start, state_init>, transition<ev::stop, state_final>>;
    using handlers = with<>;
    explicit state_idle(system* s);
};

class state_init : public base {
  public:
    using transitions = transition_list<transition<ev::ev_out_setup, state_out_inviting>,
                                        transition<ev::ev_in_setup, state_in_presenting>,
                                        transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::stop, state_final>>;
    using handlers = with<>;
    state_init(system* s, const ev::start& e);
};

class state_out_inviting : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_out_ringing, state_out_inviting>,
                        transition<ev::ev_out_progress, state_out_inviting>,
                        transition<ev::ev_out_connected, state_out_connecting>,
                        transition<ev::ev_connect_fail, state_release_cleanup>,
                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                        transition<ev::ev_out_connect_timeout, state_release_cleanup>,
                        transition<ev::ev_local_release, state_release_cleanup>,
                        transition<ev::stop, state_release_cleanup>>;
    using handlers = with<ev::ev_out_auth_challenge, ev::ev_out_trying>;
    state_out_inviting(system* s, const ev::ev_out_setup& e);
    state_out_inviting(system* s, const ev::ev_out_ringing& e);
    state_out_inviting(system* s, const ev::ev_out_progress& e);
    using base::on_event;
    void on_event(system* s, const ev::ev_out_auth_challenge& e);
    void on_event(system* s, const ev::ev_out_trying& e);
};

class state_out_connecting : public base {
  public:
    using transitions = transition_list<transition<ev::ev_out_acknowledge, state_connected>,
                                        transition<ev::ev_remote_release, state_release_cleanup>,
                                        transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                                        transition<ev::stop, state_release_cleanup>>;
    using handlers = with<ev::ev_connect_fail>;
    state_out_connecting(system* s, const ev::ev_out_connected& e);
    using base::on_event;
    void on_event(system* s, const ev::ev_connect_fail& e);
};

class state_in_presenting : public base {
  public:
    using transitions = transition_list<transition<ev::ev_in_accept, state_in_connecting>,
                                        transition<ev::ev_in_reject, state_release_cleanup>,
                                        transition<ev::ev_in_cancel, state_release_cleanup>,
                                        transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::stop, state_release_cleanup>>;
    using handlers = with<ev::ev_in_ringing, any_event>;
    state_in_presenting(system* s, const ev::ev_in_setup& e);
    using base::on_event;
    void on_event(system* s, const ev::ev_in_ringing& e);
    void on_event(system* s, const any_event& e);
};

class state_in_connecting : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_in_acknowledge, state_connected>,
                        transition<ev::ev_in_cancel, state_release_cleanup>,
                        transition<ev::ev_local_release, state_in_connecting_release>,
                        transition<ev::ev_remote_release, state_release_cleanup>,
                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                        transition<ev::ev_in_acknowledge_timeout, state_release_cleanup>,
                        transition<ev::stop, state_release_cleanup>>;
    using handlers = with<ev::ev_connect_fail>;
    state_in_connecting(system* s, const ev::ev_in_accept& e);
    using base::on_event;
    void on_event(system* s, const ev::ev_connect_fail& e);
};

class state_in_connecting_release : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_in_cancel, state_release_cleanup>,
                        transition<ev::ev_remote_release, state_release_cleanup>,
                        transition<ev::ev_local_release, state_release_cleanup>,
                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                        transition<ev::ev_in_acknowledge_timeout, state_release_cleanup>,
                        transition<ev::stop, state_release_cleanup>,
                        transition<ev::ev_in_acknowledge, state_in_connecting_release>>;
    using handlers = with<>;
    state_in_connecting_release(system* s, const ev::ev_local_release& e);
    state_in_connecting_release(system* s, const ev::ev_in_acknowledge& e);
};

class state_connected : public state_connected_base {
  public:
    using transitions = transition_list<transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::ev_remote_release, state_release_cleanup>,
                                        transition<ev::stop, state_release_cleanup>,
                                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                                        transition<ev::ev_local_update, state_local_updating>,
                                        transition<ev::ev_remote_update, state_remote_updating>>;
    using handlers =
        with<ev::ev_in_acknowledge, ev::ev_session_timer_expired, ev::ev_local_refresh>;
    state_connected(system* s, const ev::ev_out_acknowledge& e);
    state_connected(system* s, const ev::ev_in_acknowledge& e);
    state_connected(system* s, const ev::ev_local_update_ok& e);
    state_connected(system* s, const ev::ev_local_update_fail& e);
    state_connected(system* s, const ev::ev_remote_update_ok& e);
    state_connected(system* s, const ev::ev_remote_update_fail& e);
    using state_connected_base::on_event;
    void on_event(system* s, const ev::ev_in_acknowledge& e);
    void on_event(system* s, const ev::ev_session_timer_expired& e);
    void on_event(system* s, const ev::ev_local_refresh& e);
};

class state_local_updating : public state_connected_base {
  public:
    using transitions = transition_list<transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::ev_remote_release, state_release_cleanup>,
                                        transition<ev::stop, state_release_cleanup>,
                                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                                        transition<ev::ev_local_update_ok, state_connected>,
                                        transition<ev::ev_local_update_fail, state_connected>>;
    using handlers =
        with<ev::ev_remote_update, ev::ev_out_trying, ev::ev_out_ringing, ev::ev_out_progress,
             ev::ev_out_auth_challenge, ev::ev_session_timer_expired, ev::ev_local_refresh>;
    state_local_updating(system* s, const ev::ev_local_update& e);
    using state_connected_base::on_event;
    void on_event(system* s, const ev::ev_remote_update& e);
    void on_event(system* s, const ev::ev_out_trying& e);
    void on_event(system* s, const ev::ev_out_ringing& e);
    void on_event(system* s, const ev::ev_out_progress& e);
    void on_event(system* s, const ev::ev_out_auth_challenge& e);
    void on_event(system* s, const ev::ev_session_timer_expired& e);
    void on_event(system* s, const ev::ev_local_refresh& e);
};

class state_remote_updating : public state_connected_base {
  public:
    using transitions = transition_list<transition<ev::ev_local_release, state_release_cleanup>,
                                        transition<ev::ev_remote_release, state_release_cleanup>,
                                        transition<ev::stop, state_release_cleanup>,
                                        transition<ev::ev_protocol_fail, state_release_cleanup>,
                                        transition<ev::ev_remote_update_ok, state_connected>,
                                        transition<ev::ev_remote_update_fail, state_connected>>;
    using handlers = with<ev::ev_in_acknowledge, ev::ev_local_update, ev::ev_accept_remote_update,
                          ev::ev_reject_remote_update, ev::ev_remote_update_ack_timeout,
                          ev::ev_session_timer_expired, ev::ev_local_refresh>;
    state_remote_updating(system* s, const ev::ev_remote_update& e);
    ~state_remote_updating();
    using state_connected_base::on_event;
    void on_event(system* s, const ev::ev_in_acknowledge& e);
    void on_event(system* s, const ev::ev_local_update& e);
    void on_event(system* s, const ev::ev_accept_remote_update& e);
    void on_event(system* s, const ev::ev_reject_remote_update& e);
    void on_event(system* s, const ev::ev_remote_update_ack_timeout& e);
    void on_event(system* s, const ev::ev_session_timer_expired& e);
    void on_event(system* s, const ev::ev_local_refresh& e);

  private:
    std::unique_ptr<zcl::sf::event_timer_base> ack_timer_;
};

class state_release_cleanup : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_local_release_ok, state_release_complete>,
                        transition<ev::ev_local_release_timeout, state_release_timeout_cleanup>>;
    using handlers = with<ev::stop, any_event>;
    state_release_cleanup(system* s, const ev::ev_local_release& e);
    state_release_cleanup(system* s, const ev::ev_remote_release& e);
    state_release_cleanup(system* s, const ev::ev_in_cancel& e);
    state_release_cleanup(system* s, const ev::ev_in_reject& e);
    state_release_cleanup(system* s, const ev::ev_in_acknowledge_timeout& e);
    state_release_cleanup(system* s, const ev::ev_protocol_fail& e);
    state_release_cleanup(system* s, const ev::ev_connect_fail& e);
    state_release_cleanup(system* s, const ev::ev_out_connect_timeout& e);
    state_release_cleanup(system* s, const ev::stop& e);
    using base::on_event;
    void on_event(system* s, const ev::stop& e);
    void on_event(system* s, const any_event& e);
};

class state_release_timeout_cleanup : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_local_release_timeout_complete, state_release_complete>>;
    using handlers = with<ev::stop, any_event>;
    state_release_timeout_cleanup(system* s, const ev::ev_local_release_timeout& e);
    using base::on_event;
    void on_event(system* s, const ev::stop& e);
    void on_event(system* s, const any_event& e);
};

class state_release_complete : public base {
  public:
    using transitions =
        transition_list<transition<ev::ev_remote_release_complete, state_final>,
                        transition<ev::ev_local_release_complete, state_final>,
                        transition<ev::ev_protocol_failure_release_complete, state_final>,
                        transition<ev::ev_connect_fail_release_complete, state_final>,
                        transition<ev::ev_stop_release_complete, state_final>>;
    using handlers = with<ev::stop, any_event>;
    state_release_complete(system* s, const ev::ev_local_release_ok& e);
    state_release_complete(system* s, const ev::ev_local_release_timeout_complete& e);
    using base::on_event;
    void on_event(system* s, const ev::stop& e);
    void on_event(system* s, const any_event& e);
};

class state_final : public base {
  public:
    using transitions = transition_list<transition<ev::stop, state_final>>;
    using handlers = with<any_event>;
    state_final(system* s, const ev::stop& e);
    state_final(system* s, const ev::ev_stop_release_complete& e);
    state_final(system* s, const ev::ev_remote_release_complete& e);
    state_final(system* s, const ev::ev_local_release_complete& e);
    state_final(system* s, const ev::ev_protocol_failure_release_complete& e);
    state_final(system* s, const ev::ev_connect_fail_release_complete& e);
    using base::on_event;
    void on_event(system* s, const any_event& e);

  private:
    // The end of a release: reported, unless a stop caused or overtook it.
    void released(system* s);
};

}  // namespace fsm
}  // namespace st_session

/*
 * Declares the states as classes whose type lists drive the machine: an event found in
 * `transitions` builds the next state through the constructor taking that event, and one found in
 * `handlers` goes to an `on_event` overload of the current state. States keep no data of their own
 * beyond the system pointer, so whatever must outlast a transition, such as the failure to report,
 * the un-REGISTER cause or a pending stop, is stored in the system. A new transition therefore
 * needs a matching constructor in its target, and a new handler a matching overload.
 */
#pragma once
// The registration machine: twelve states over the system (system.h).
// A state's constructors are its entry actions (one per event that enters
// it), its `on_event` members its in-state handlers; `transitions` and
// `handlers` list them. The road: idle -start-> register_required
// -login-> registering (domain, server and port, REGISTER) -challenge->
// authenticating -answer-> registering -200-> registered (refresh and
// keep-alive timers) -logout-> unregistering -> register_required.
// Failures go through register_fail_cleanup (while registering) or
// network_fail_cleanup (once registered) to register_failed (which retries
// on the next unused port by itself) or network_failed; stop goes through
// register_stop_cleanup to idle, whose entry signals the final state that
// st_reg_stop waits for; an un-REGISTER that gets no answer in time goes
// through unregister_timeout_cleanup, which routes by the recorded cause.
//
// An incoming session is reported (st_reg_cb_incoming_session) in
// registered and unregistering; every other state answers it at once
// (kRejectStatus) and gives the protocol session back. A stop always ends
// in idle: one that a clean-up cannot take at once is remembered and taken
// when the clean-up has ended.

#include "sdk/st_reg/events.h"
#include "sdk/zcl/sf/state.h"
#include "sdk/zcl/smx/state.h"

namespace st_reg {

// Used by pointer alone in this header, so a declaration is enough and system.h stays out of it.
class system;

namespace fsm {

namespace ev = event;
using zcl::smx::any_event;
using zcl::smx::event_list;
using zcl::smx::transition;
using zcl::smx::transition_list;

// Declared ahead because the transition lists form cycles, for example registering to
// authenticating and back, so no order of the classes would let each be defined before it is
// named.
class state_idle;
class state_register_required;
class state_registering;
class state_authenticating;
class state_registered;
class state_unregistering;
class state_register_fail_cleanup;
class state_register_failed;
class state_network_fail_cleanup;
class state_network_failed;
class state_register_stop_cleanup;
class state_unregister_timeout_cleanup;

// The base of the states that take an incoming session by a transition.
class reg_state_base : public zcl::sf::state {
  public:
    // For a state entered without an event, which here is the first state_idle.
    reg_state_base(const char* name, system* s);
    // The event that caused the entry is handed on to zcl::sf::state. For an incoming session this
    // is the inner event, not the pointer wrapper.
    reg_state_base(const char* name, system* s, const zcl::smx::event& e);
    using zcl::sf::state::on_event;

  protected:
    // The catch-all line "<state>: UNHANDLED-EVENT".
    void unhandled() const;
    // Borrowed, not owned: the system has to outlive the state. It serves helpers that are not
    // given the system as an argument, such as state_registering::register_or_fail.
    system* sys_;
};

// The base of every other state: an incoming session is answered and
// dropped there.
class reg_state : public reg_state_base {
  public:
    using common_state = reg_state;
    using common_handlers =
        event_list<zcl::sf::event::register_callback, zcl::sf::event::unregister_callback,
                   ev::ev_incoming_session_ptr>;
    using reg_state_base::on_event;
    using reg_state_base::reg_state_base;
    // A class that declares its own on_event hides the inherited overloads, so each derived state
    // repeats the using line to keep this one reachable.
    void on_event(system* s, const ev::ev_incoming_session_ptr& e);
};

// Where the machine starts and where a stop ends. Events other than start and stop are swallowed
// without a log line, so a login sent before start has no effect.
class state_idle : public reg_state {
  public:
    using transitions = transition_list<transition<ev::start, state_register_required>>;
    using handlers = event_list<ev::stop, any_event>;
    // The first entry: no stop is being answered, so nothing is signalled.
    explicit state_idle(system* s);
    state_idle(system* s, const ev::stop& e);
    state_idle(system* s, const ev::ev_unregister_ok& e);
    state_idle(system* s, const ev::ev_unregister_fail& e);
    // The way in when the un-REGISTER of a stop was never answered.
    state_idle(system* s, const ev::ev_register_stop_cleanup_ok& e);
    void on_event(system* s, const ev::stop& e);
    void on_event(system*, const any_event&) {}
    using reg_state::on_event;
};

// Started but not logged in. No registration is held, so stop goes straight to idle without an
// un-REGISTER. Late events from the states just left are dropped silently by any_event.
class state_register_required : public reg_state {
  public:
    using transitions = transition_list<transition<ev::ev_login, state_registering>,
                                        transition<ev::stop, state_idle>>;
    using handlers = event_list<ev::ev_set_pinhole, ev::ev_logout, any_event>;
    state_register_required(system* s, const ev::start& e);
    state_register_required(system* s, const ev::ev_domain_fail& e);
    state_register_required(system* s, const ev::ev_logout& e);
    state_register_required(system* s, const ev::ev_unregister_ok& e);
    state_register_required(system* s, const ev::ev_unregister_fail& e);
    // The logout's un-REGISTER timed out. This is the one entry here that also looks for a stop
    // recorded during the clean-up.
    state_register_required(system* s, const ev::ev_logout_cleanup_ok& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system* s, const ev::ev_logout& e);
    void on_event(system*, const any_event&) {}
    using reg_state::on_event;
};

// Covers the wait for the domain, the REGISTER and the wait for its answer. Three failure events
// lead to the clean-up, which sends an un-REGISTER; ev_domain_fail goes straight back to
// register_required because it is posted before any REGISTER of this login. With no any_event in
// the list, unhandled() is not called here.
class state_registering : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_auth_challenge, state_authenticating>,
                        transition<ev::ev_register_ok, state_registered>,
                        transition<ev::ev_register_fail, state_register_fail_cleanup>,
                        transition<ev::ev_register_timeout, state_register_fail_cleanup>,
                        transition<ev::ev_connection_fail, state_register_fail_cleanup>,
                        transition<ev::ev_domain_fail, state_register_required>,
                        transition<ev::ev_logout, state_unregistering>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_set_pinhole, ev::domain_resolution>;
    // The one entry that may stay waiting for domain_resolution; the other two go on with a server
    // already chosen.
    state_registering(system* s, const ev::ev_login& e);
    state_registering(system* s, const ev::ev_re_login& e);
    state_registering(system* s, const ev::ev_auth_response& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    // May be called several times for one login, until the system has what it needs.
    void on_event(system* s, const ev::domain_resolution& e);
    using reg_state::on_event;

  private:
    // REGISTER toward the chosen server, or the domain failure.
    void register_or_fail(const zcl::smx::event& e);
};

// Waits for the client to answer the challenge. The answer leads back to registering, so a second
// challenge simply goes round the same loop. A client that never answers is caught by the login
// timer through ev_register_timeout.
class state_authenticating : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_auth_response, state_registering>,
                        transition<ev::ev_register_fail, state_register_fail_cleanup>,
                        transition<ev::ev_connection_fail, state_register_fail_cleanup>,
                        transition<ev::ev_register_timeout, state_register_fail_cleanup>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_set_pinhole, any_event>;
    state_authenticating(system* s, const ev::ev_auth_challenge& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

// Not built on reg_state, so it does not get the common handler that refuses sessions; a session
// comes in through the transition to itself. Failures lead to the network clean-up, not the
// register one, because the client has already been told it is registered.
class state_registered : public reg_state_base {
  public:
    using transitions =
        transition_list<transition<ev::ev_register_fail, state_network_fail_cleanup>,
                        transition<ev::ev_connection_fail, state_network_fail_cleanup>,
                        transition<ev::ev_incoming_session_ptr, state_registered>,
                        transition<ev::ev_logout, state_unregistering>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers =
        event_list<ev::ev_register_ok, ev::ev_set_pinhole, ev::ev_refresh, ev::ev_pinhole>;
    state_registered(system* s, const ev::ev_register_ok& e);
    // Runs for each accepted session and leaves the registration as it is.
    state_registered(system* s, const ev::ev_incoming_session_ptr& e);
    // Not a transition, so success while registered does not run the entry again.
    void on_event(system* s, const ev::ev_register_ok& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system* s, const ev::ev_refresh& e);
    void on_event(system* s, const ev::ev_pinhole& e);
    using reg_state_base::on_event;
};

// A logout waiting for its un-REGISTER answer. Success and failure both end in register_required,
// and the event that enters it decides which report the client gets. Sessions are still accepted
// through a transition to itself.
class state_unregistering : public reg_state_base {
  public:
    using transitions =
        transition_list<transition<ev::ev_incoming_session_ptr, state_unregistering>,
                        transition<ev::ev_unregister_ok, state_register_required>,
                        transition<ev::ev_unregister_fail, state_register_required>,
                        transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_refresh, ev::ev_pinhole, ev::ev_auth_challenge, any_event>;
    state_unregistering(system* s, const ev::ev_logout& e);
    // Must not start the un-REGISTER again, as one is already running.
    state_unregistering(system* s, const ev::ev_incoming_session_ptr& e);
    void on_event(system* s, const ev::ev_refresh& e);
    void on_event(system* s, const ev::ev_pinhole& e);
    // The un-REGISTER was challenged (system::answer_unregister_challenge).
    void on_event(system* s, const ev::ev_auth_challenge& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state_base::on_event;
};

// Withdraws a failed REGISTER before the failure is reported. The client hears of it on entry to
// register_failed, so the reason has to be recorded in the system first. A stop overtakes this and
// the failure report is then not reached.
class state_register_fail_cleanup : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_unregister_ok, state_register_failed>,
                        transition<ev::ev_unregister_fail, state_register_failed>,
                        transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_connection_fail, ev::ev_set_pinhole, any_event>;
    state_register_fail_cleanup(system* s, const ev::ev_connection_fail& e);
    state_register_fail_cleanup(system* s, const ev::ev_register_timeout& e);
    state_register_fail_cleanup(system* s, const ev::ev_register_fail& e);
    // Further connection failures do not end the wait, unlike in state_network_fail_cleanup.
    void on_event(system* s, const ev::ev_connection_fail& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

// The failure is reported or retried from the entry. ev_re_login returns to registering with the
// stored login, while a different login has to pass through ev_logout and register_required, since
// ev_login is not in the list.
class state_register_failed : public reg_state {
  public:
    using transitions = transition_list<transition<ev::ev_re_login, state_registering>,
                                        transition<ev::ev_logout, state_register_required>,
                                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_set_pinhole, any_event>;
    state_register_failed(system* s, const ev::ev_unregister_ok& e);
    state_register_failed(system* s, const ev::ev_unregister_fail& e);
    // The un-REGISTER timed out, so its timer is already stopped, and a stop may be waiting.
    state_register_failed(system* s, const ev::ev_unregister_fail_cleanup_ok& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

// Withdraws a registration that was lost after it had been reported. Four events end the wait
// besides a stop: a second connection failure, either answer, or the timeout.
class state_network_fail_cleanup : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_connection_fail, state_network_failed>,
                        transition<ev::ev_unregister_ok, state_network_failed>,
                        transition<ev::ev_unregister_fail, state_network_failed>,
                        transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_set_pinhole>;
    state_network_fail_cleanup(system* s, const ev::ev_connection_fail& e);
    state_network_fail_cleanup(system* s, const ev::ev_register_fail& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    using reg_state::on_event;
};

// Holds until the client logs out or stops. There is no ev_re_login here, so the machine does not
// register again from this state; the client goes through ev_logout and then ev_login.
class state_network_failed : public reg_state {
  public:
    using transitions = transition_list<transition<ev::ev_logout, state_register_required>,
                                        transition<ev::stop, state_register_stop_cleanup>>;
    using handlers = event_list<ev::ev_set_pinhole, any_event>;
    state_network_failed(system* s, const ev::ev_connection_fail& e);
    state_network_failed(system* s, const ev::ev_unregister_ok& e);
    state_network_failed(system* s, const ev::ev_unregister_fail& e);
    state_network_failed(system* s, const ev::ev_network_error_cleanup_ok& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

// Eight states lead here on stop; idle, register_required and the timeout clean-up deal with it
// themselves. A second stop while waiting falls to any_event and is logged, since the first
// already leads to idle.
class state_register_stop_cleanup : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_unregister_ok, state_idle>,
                        transition<ev::ev_unregister_fail, state_idle>,
                        transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>>;
    using handlers = event_list<ev::ev_connection_fail, ev::ev_auth_challenge, any_event>;
    state_register_stop_cleanup(system* s, const ev::stop& e);
    void on_event(system* s, const ev::ev_connection_fail& e);
    // The un-REGISTER was challenged (system::answer_unregister_challenge).
    void on_event(system* s, const ev::ev_auth_challenge& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

// The next state depends on the recorded cause, which a fixed transition list cannot express. The
// handler of ev_unregister_cleanup_ok therefore turns the cause into one of four events, and each
// of those has its own transition.
class state_unregister_timeout_cleanup : public reg_state {
  public:
    using transitions =
        transition_list<transition<ev::ev_unregister_fail_cleanup_ok, state_register_failed>,
                        transition<ev::ev_logout_cleanup_ok, state_register_required>,
                        transition<ev::ev_register_stop_cleanup_ok, state_idle>,
                        transition<ev::ev_network_error_cleanup_ok, state_network_failed>>;
    using handlers = event_list<ev::ev_set_pinhole, ev::ev_unregister_ok, ev::ev_unregister_fail,
                                ev::ev_unregister_cleanup_ok, ev::stop, any_event>;
    state_unregister_timeout_cleanup(system* s, const ev::ev_unregister_timeout& e);
    void on_event(system* s, const ev::ev_set_pinhole& e);
    // A late answer is logged and not followed, because the timeout has already settled how the
    // request ended.
    void on_event(system* s, const ev::ev_unregister_ok& e);
    void on_event(system* s, const ev::ev_unregister_fail& e);
    void on_event(system* s, const ev::ev_unregister_cleanup_ok& e);
    // Kept in the handlers on purpose of order: the stop is recorded and taken when the clean-up
    // ends.
    void on_event(system* s, const ev::stop& e);
    void on_event(system*, const any_event&) { unhandled(); }
    using reg_state::on_event;
};

}  // namespace fsm
}  // namespace st_reg

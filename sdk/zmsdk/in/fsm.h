#pragma once
// The incoming call machine's states (zmsdk::in::fsm) over the call's
// context, zmsdk::in::system: each state's transitions and its dispatch
// table (session/dispatch_table.h), the shared behaviour of the session
// core (zmsdk::ss) taken as bases. The machine (service.h) starts in `start`.
//
//   presenting  start -> startup -> alerting (rings) -> wait_allocation_info
//               -> accepting (the answer; its streams connect) -> connect_ack
//               -> connected; startup and alerting get the answer ready
//               (in::system's "ahead of the answer"): each commit of media
//               asks the relay allocation if the call needs one, and from
//               alerting on the streams are made once the tokens are there,
//               so that the accept waits only for what is still missing
//   updates     as the session core's: connected -> wait_update_allocation
//               -> updating (updating_ringing, updating_progress) -> connect_ack;
//               connected -> presenting_remote_update
//               -> wait_remote_update_allocation -> accepting_remote_update
//               -> connect_ack; a failed update back to connected
//   refusal     api::decline_incoming, api::hangup before the answer and a
//               failed allocation -> decline -> (sts::released) final
//   release     sts::released before the answer -> final; from accepting
//               on api::hangup -> hangup -> (sts::released) play_disconnect,
//               sts::released -> play_disconnect -> final; api::stop -> final
//               from every state
//
// Every state but final also leaves for final on action_error, the event
// the machine posts when one of its handlers throws, and a state whose
// entry throws takes the same road at once: before the answer the INVITE
// is refused (unavailable_status), after it the session is ended;
// zmsdk_call_ended with release_action_error; final.
//
// Bounds: the relay allocation's answer and the SIP session's release
// after a refusal or a hang-up each have a guard timer (system::bounds)
// whose expiry ends the wait: as a failed allocation (the call is refused
// with unavailable_status), or as the release itself. An allocation request
// the SIP session service refuses fails at once.
//
// Threads: the call machine's; the timers fire on the main run loop and
// only post their event to the call's queue.

#include <memory>

#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/call_events.h"
#include "sdk/zmsdk/common/streg_events.h"
#include "sdk/zmsdk/in/system.h"
#include "sdk/zmsdk/session/dispatch_table.h"
#include "sdk/zmsdk/session/ss_updates.h"

namespace zmsdk {
namespace in {
namespace fsm {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
namespace sts = zmsdk::fsm::event::sts;
namespace streg = zmsdk::fsm::event::streg;
namespace rmnet = zmsdk::fsm::event::rmnet;
namespace rmch = zmsdk::fsm::event::rmch;
using zcl::smx::any_event;
using zcl::smx::transition;
using zcl::smx::transition_list;
using zmsdk::ss::by;
using zmsdk::ss::rows;
using sb = zmsdk::ss::base_shared;

template <class State, class... Lists>
using table_of = zmsdk::ss::dispatch_table_of<system, State, Lists...>;

class start;
class startup;
class alerting;
class wait_allocation_info;
class accepting;
class connect_ack;
class connected;
// (the update states: update_states.h)
class decline;
class hangup;
class play_disconnect;
class final;

using zmsdk::ss::event_name;

using zmsdk::ss::logged;

// Takes the event and does nothing, not even a log line.
struct taken {
    template <class E>
    static void handle(system*, const E&) {}
};

// The handler every state but final has: the call's own ringtone.
struct ringtone {
    static void handle(system* s, const api::set_session_ringtone& e);
};

// The handlers of the states that get the answer ready (startup,
// alerting): a commit of media first drops the streams it reshapes, then
// commits as the base does and prepares; an allocation's answer is kept,
// gives the streams made ahead their relay and prepares; a failed one is
// forgotten with the streams made for its relay (the accept asks again).
//
// The ring. Alerting tells the peer (the 180) and the client at once, and
// makes the ring players once the streams have what their discovery
// needs, so that it runs while the players are made: at once when the
// tokens are at hand, else when the allocation asked ahead answers (the
// relay given) or fails, and at the latest after bounds.ring_wait_ms. The
// players are made by an event posted behind what the machine has queued
// by then: a call accepted, refused or cancelled before the ring is due,
// or while its event waits behind the client's command, plays no ring (a
// client that answers at once, as the conference does, waits for no
// players it would stop at once); a ringer command of the client's
// settles the ringer itself.
struct preparing {
    static void handle(system* s, const api::update_media& e);
    static void handle(system* s, const sts::allocation_info& e);
    static void handle(system* s, const sts::allocation_failed& e);
};

// Records the state's name in the system before anything of the state runs.
class entered {
  public:
    entered(system* s, const char* name) { s->set_state_name(name); }
};

// The end of a call whose entry action threw.
void entry_failed(system* s);

// What every state but final takes in place.
using list_a =
    rows<by<ev::media_error, sb>, by<ev::update_settings, sb>, by<ev::stream_destroyed, sb>,
         by<api::set_default_devices, sb>, by<api::get_call_stats, sb>, by<api::keep_snapshot, sb>,
         by<api::free_snapshot, sb>, by<rmch::channel_error, sb>, by<rmch::dtmf, sb>,
         by<api::set_session_ringtone, ringtone>>;
// What the states before the answer and the release states take besides:
// list_b, whose streams' connection reports are only logged, and in
// accepting, whose streams the answer connected, list_b_answered.
using list_b_answered = rows<by<api::set_media, sb>, by<rmnet::comp_status, sb>,
                             by<rmch::audio_rtcp_remote, sb>, by<rmch::audio_rtcp_local, sb>,
                             by<rmch::audio_signal_level, sb>, by<streg::login_ok, logged>>;
using list_b = zmsdk::ss::rows_of<list_b_answered, rows<by<rmnet::connection_status, sb>>>;
// list C, the leaving roads, connected and the update states, the outgoing machine's too.
#include "sdk/zmsdk/session/update_states.h"

// The leaving roads of the states before the answer.
#define ZMSDK_IN_PRESENTING                                                       \
    transition<api::stop, final>, transition<api::decline_incoming, decline>,     \
        transition<api::hangup, decline>, transition<streg::login_failed, final>, \
        transition<sts::released, final>, transition<ev::action_error, final>

// ---- presenting

// The states in which the call is still being presented.
class presenting_states : public sb {
  public:
    using sb::sb;
    void on_event(system* s, const api::video_render& e);
};

using start_table = table_of<
    start, list_a, list_b,
    rows<by<api::update_media, sb>, by<api::video_render, sb>, by<api::set_ringing_info, start>,
         by<sts::allocation_info, preparing>, by<sts::allocation_failed, preparing>>>;
class start : public entered, public sb, public start_table {
  public:
    using transitions =
        transition_list<transition<api::start, startup>, transition<api::stop, final>,
                        transition<api::decline_incoming, decline>,
                        transition<api::hangup, decline>, transition<ev::action_error, final>>;
    using handlers = start_table::handlers;
    using start_table::on_event;
    explicit start(system* s);
    ~start();
    void on_event(system* s, const api::set_ringing_info& e);
};

// What the states that get the answer ready take besides.
using preparing_rows = rows<by<api::update_media, preparing>, by<sts::allocation_info, preparing>,
                            by<sts::allocation_failed, preparing>>;

using startup_table =
    table_of<startup, list_a, list_b, preparing_rows,
             rows<by<api::video_render, presenting_states>, by<api::set_ringing_info, startup>>>;
class startup : public entered, public presenting_states, public startup_table {
  public:
    using transitions =
        transition_list<transition<api::incoming_ack, alerting>, ZMSDK_IN_PRESENTING>;
    using handlers = startup_table::handlers;
    using startup_table::on_event;
    startup(system* s, const api::start& e);
    void on_event(system* s, const api::set_ringing_info& e);
};

using alerting_table =
    table_of<alerting, list_a, list_b,
             rows<by<api::update_media, preparing>, by<sts::allocation_info, alerting>,
                  by<sts::allocation_failed, alerting>>,
             rows<by<api::video_render, presenting_states>, by<api::set_ringing_info, alerting>,
                  by<api::ringer_cmd, alerting>, by<rmnet::connection_info, alerting>,
                  by<ev::ring_due, alerting>>>;
class alerting : public entered, public presenting_states, public alerting_table {
  public:
    using transitions = transition_list<transition<api::accept_incoming, wait_allocation_info>,
                                        ZMSDK_IN_PRESENTING>;
    using handlers = alerting_table::handlers;
    using alerting_table::on_event;
    alerting(system* s, const api::incoming_ack& e);
    ~alerting();
    void on_event(system* s, const api::set_ringing_info& e);
    void on_event(system* s, const sts::allocation_info& e);
    void on_event(system* s, const sts::allocation_failed& e);
    void on_event(system* s, const api::ringer_cmd& e);
    void on_event(system* s, const rmnet::connection_info& e);
    void on_event(system* s, const ev::ring_due& e);

  private:
    // Posts the ring's event behind what is queued (ring() plays it once).
    void ring_next(system* s);
    // Makes the ring players, once, unless a command of the client's
    // settled the ringer meanwhile.
    void ring(system* s);
    bool ring_due_ = true;
    std::unique_ptr<zcl::sf::event_timer<ev::ring_due>> ring_wait_;
};

// A ring posted while the call was alerting reaches the states its
// client's command led to: taken there (hangup, play_disconnect and final
// take every event).
using ring_left = rows<by<ev::ring_due, taken>>;

using wait_allocation_info_table = table_of<
    wait_allocation_info, list_a, list_b, ring_left,
    rows<by<api::update_media, wait_allocation_info>, by<api::video_render, presenting_states>,
         by<rmnet::connection_info, wait_allocation_info>, by<rmch::incoming_frame_rate, taken>>>;
class wait_allocation_info : public entered,
                             public presenting_states,
                             public wait_allocation_info_table {
  public:
    using transitions =
        transition_list<transition<ev::go_next, accepting>,
                        transition<sts::allocation_info, accepting>,
                        transition<sts::allocation_failed, decline>, ZMSDK_IN_PRESENTING>;
    using handlers = wait_allocation_info_table::handlers;
    using wait_allocation_info_table::on_event;
    wait_allocation_info(system* s, const api::accept_incoming& e);
    void on_event(system* s, const api::update_media& e);
    void on_event(system* s, const rmnet::connection_info& e);

  private:
    std::unique_ptr<zcl::sf::event_timer<sts::allocation_failed>> guard_;
};

#undef ZMSDK_IN_PRESENTING

// ---- the answer

using accepting_table =
    table_of<accepting, list_a, list_b_answered, ring_left,
             rows<by<api::update_media, accepting>, by<api::video_render, sb>,
                  by<rmnet::connection_info, accepting>, by<rmnet::connection_status, accepting>,
                  by<rmch::incoming_frame_rate, taken>>>;
class accepting : public entered, public sb, public accepting_table {
  public:
    using transitions =
        transition_list<transition<sts::accept_ack, connect_ack>, transition<api::stop, final>,
                        transition<api::hangup, hangup>, transition<sts::released, play_disconnect>,
                        transition<ev::action_error, final>>;
    using handlers = accepting_table::handlers;
    using accepting_table::on_event;
    accepting(system* s, const ev::go_next& e);
    accepting(system* s, const sts::allocation_info& e);
    void on_event(system* s, const api::update_media& e);
    void on_event(system* s, const rmnet::connection_info& e);
    // A stream the answer connected reports: known connected at the start.
    void on_event(system* s, const rmnet::connection_status& e);
};

class connect_ack : public entered, public zmsdk::ss::connect_ack_shared, public connect_ack_table {
  public:
    using transitions = connect_ack_transitions;
    using handlers = connect_ack_table::handlers;
    using connect_ack_table::on_event;
    connect_ack(system* s, const sts::accept_ack& e);
    connect_ack(system* s, const sts::update_ok& e);
    connect_ack(system* s, const sts::remote_update_ok& e);
};

// ---- refusal and release

using release_rows = rows<by<api::update_media, sb>, by<api::video_render, sb>>;

using decline_table = table_of<decline, list_a, list_b, release_rows, ring_left,
                               rows<by<rmnet::connection_info, taken>>>;
class decline : public entered, public sb, public decline_table {
  public:
    using transitions =
        transition_list<transition<ev::action_error, final>, transition<api::stop, final>,
                        transition<sts::released, final>>;
    using handlers = decline_table::handlers;
    using decline_table::on_event;
    decline(system* s, const api::decline_incoming& e);
    decline(system* s, const api::hangup& e);
    decline(system* s, const sts::allocation_failed& e);

  private:
    void refuse(system* s, tag_st_session_reject_cause cause);
    std::unique_ptr<zcl::sf::event_timer<sts::released>> guard_;
};

// Events of the SIP session are dropped unseen, others logged; while the
// tone plays, every event is logged as ignored.
using hangup_states = zmsdk::ss::hangup_states_shared;
using play_disconnect_base = zmsdk::ss::play_disconnect_shared;

using hangup_table =
    table_of<hangup, list_a, list_b, release_rows,
             rows<by<rmch::incoming_frame_rate, taken>, by<any_event, hangup_states>>>;
class hangup : public entered, public hangup_states, public hangup_table {
  public:
    using transitions =
        transition_list<transition<ev::action_error, final>, transition<api::stop, final>,
                        transition<sts::released, play_disconnect>>;
    using handlers = hangup_table::handlers;
    using hangup_table::on_event;
    hangup(system* s, const api::hangup& e);

  private:
    std::unique_ptr<zcl::sf::event_timer<sts::released>> guard_;
};

using play_disconnect_table = table_of<play_disconnect, list_a, list_b, release_rows,
                                       rows<by<any_event, play_disconnect_base>>>;
class play_disconnect : public entered, public play_disconnect_base, public play_disconnect_table {
  public:
    using transitions =
        transition_list<transition<ev::action_error, final>,
                        transition<ev::play_disconnect_done, final>, transition<api::stop, final>>;
    using handlers = play_disconnect_table::handlers;
    using play_disconnect_table::on_event;
    play_disconnect(system* s, const sts::released& e);
    ~play_disconnect();
};

using final_table =
    table_of<final, rows<by<api::keep_snapshot, sb>, by<api::stop, final>,
                         by<zcl::sf::event::register_callback, final>, by<any_event, final>>>;
class final : public entered, public sb, public final_table {
  public:
    // A registration that reaches the ended call fails; it is not left waiting.
    using common_handlers = zcl::smx::event_list<zcl::sf::event::unregister_callback>;
    using handlers = final_table::handlers;
    using final_table::on_event;
    final(system* s, const sts::released& e);
    final(system* s, const streg::login_failed& e);
    final(system* s, const ev::action_error& e);
    final(system* s, const ev::play_disconnect_done& e);
    final(system* s, const api::stop& e);
    void on_event(system* s, const api::stop& e);
    void on_event(system* s, const zcl::sf::event::register_callback& e);
    void on_event(system* s, const any_event& e);
};

}  // namespace fsm
}  // namespace in
}  // namespace zmsdk

#pragma once
// The outgoing call machine's states (zmsdk::out::fsm) over the call's
// context, zmsdk::out::system: each state's transitions and its dispatch
// table (session/dispatch_table.h), the shared behaviour of the session core
// (zmsdk::ss) taken as bases. The machine (service.h) starts in `start`.
//
//   set-up      start -> startup -> verify_login -> wait_for_allocation_info
//               -> initiate_session (-> wait_for_challenge_reply and back)
//   answer      initiate_session, local_ringback, progress -> connect_ack
//               -> connected
//   updates     connected -> wait_update_allocation -> updating
//               (updating_ringing, updating_progress) -> connect_ack;
//               connected -> presenting_remote_update
//               -> wait_remote_update_allocation -> accepting_remote_update
//               -> connect_ack; a failed update back to connected
//   release     api::hangup before the allocation -> play_disconnect, after
//               it -> hangup -> (sts::released) play_disconnect; every end
//               -> final; api::stop -> final from every state
//
// Every state but final also leaves for final on action_error, the event
// the machine posts when one of its handlers throws: the call then ends
// with release_action_error (zmsdk_call_ended), its SIP session ended. A
// state whose entry throws ends the call on the same road at once (the
// machine ends with it).
//
// Bounds: no wait lasts for ever. The relay allocation's answer, the
// streams' candidates, the client's acknowledgement of an answer and the
// SIP session's release after a hang-up each have a guard timer
// (system::bounds) whose expiry ends the call: as a failed allocation
// (release_allocation_failure), as a hang-up (the release follows,
// release_session_released) or as the release itself
// (release_session_released). An allocation request the SIP session service
// refuses fails at once (release_allocation_failure).
//
// Threads: the call machine's; the timers fire on the main run loop and
// only post their event to the call's queue.

#include <memory>

#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/call_events.h"
#include "sdk/zmsdk/common/streg_events.h"
#include "sdk/zmsdk/out/system.h"
#include "sdk/zmsdk/session/dispatch_table.h"
#include "sdk/zmsdk/session/ss_updates.h"

namespace zmsdk {
namespace out {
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
using base = zmsdk::ss::base_shared;
using zmsdk::ss::by;
using zmsdk::ss::rows;

class start;
class startup;
class verify_login;
class wait_for_allocation_info;
class wait_for_challenge_reply;
class initiate_session;
class local_ringback;
class progress;
class connect_ack;
class connected;
// (the update states: update_states.h)
class hangup;
class play_disconnect;
class final;

using zmsdk::ss::event_name;

// A state's dispatch table (session/dispatch_table.h): its rows, or the
// lists of rows it joins.
template <class State, class... Rows>
using table = zmsdk::ss::dispatch_table<system, State, Rows...>;
template <class State, class... Lists>
using table_of = zmsdk::ss::dispatch_table_of<system, State, Lists...>;

using zmsdk::ss::logged;

// Records the state's name in the system before anything of the state runs.
class entered {
  public:
    entered(system* s, const char* name) { s->set_state_name(name); }
};

// The end of a call whose entry action threw (before the exception goes on).
void entry_failed(system* s);

// What every state but final takes in place.
using list_a =
    rows<by<ev::media_error, base>, by<ev::update_settings, base>, by<ev::stream_destroyed, base>,
         by<api::set_default_devices, base>, by<api::get_call_stats, base>,
         by<api::keep_snapshot, base>, by<api::free_snapshot, base>, by<rmch::channel_error, base>,
         by<rmch::dtmf, base>>;
// What the states before the answer and the release states take besides.
using list_b = rows<by<api::set_media, base>, by<rmnet::connection_status, base>,
                    by<rmnet::comp_status, base>, by<rmch::audio_rtcp_remote, base>,
                    by<rmch::audio_rtcp_local, base>, by<rmch::audio_signal_level, base>>;
// list C, the leaving roads, connected and the update states, the incoming machine's too.
#include "sdk/zmsdk/session/update_states.h"

// ---- set-up

class startup_states : public base {
  public:
    using base::base;
    void on_event(system* s, const streg::login_ok& e);
    void on_event(system* s, const api::video_render& e);
};

class connecting_states : public base {
  public:
    using base::base;
    void on_event(system* s, const api::update_media& e);
};

class start;
using start_table = table_of<
    start, list_a, list_b,
    rows<by<api::update_media, base>, by<api::video_render, base>, by<streg::login_ok, logged>>>;
class start : public entered, public base, public start_table {
  public:
    using transitions =
        transition_list<transition<api::start, startup>, transition<api::hangup, play_disconnect>,
                        transition<api::stop, final>, transition<ev::action_error, final>>;
    using handlers = start_table::handlers;
    using start_table::on_event;
    explicit start(system* s);
};

using startup_table =
    table_of<startup, list_a, list_b,
             rows<by<api::update_media, base>, by<api::video_render, startup_states>,
                  by<streg::login_ok, startup_states>>>;
class startup : public entered, public startup_states, public startup_table {
  public:
    using transitions =
        transition_list<transition<api::initiate_outgoing_session, verify_login>,
                        transition<api::hangup, play_disconnect>, transition<api::stop, final>,
                        transition<streg::login_failed, play_disconnect>,
                        transition<streg::network_error, play_disconnect>,
                        transition<ev::action_error, final>>;
    using handlers = startup_table::handlers;
    using startup_table::on_event;
    startup(system* s, const api::start& e);
};

using verify_login_table =
    table_of<verify_login, list_a, list_b,
             rows<by<api::update_media, base>, by<api::video_render, startup_states>>>;
class verify_login : public entered, public startup_states, public verify_login_table {
  public:
    using transitions =
        transition_list<transition<ev::go_next, wait_for_allocation_info>,
                        transition<ev::verify_login_timeout, play_disconnect>,
                        transition<api::hangup, play_disconnect>, transition<api::stop, final>,
                        transition<streg::login_ok, wait_for_allocation_info>,
                        transition<streg::login_failed, play_disconnect>,
                        transition<streg::network_error, play_disconnect>,
                        transition<ev::action_error, final>>;
    using handlers = verify_login_table::handlers;
    using verify_login_table::on_event;
    verify_login(system* s, const api::initiate_outgoing_session& e);
    ~verify_login();

  private:
    std::unique_ptr<zcl::sf::event_timer<ev::verify_login_timeout>> timer_;
};

using wait_for_allocation_info_table =
    table_of<wait_for_allocation_info, list_a, list_b,
             rows<by<api::update_media, wait_for_allocation_info>,
                  by<rmnet::connection_info, wait_for_allocation_info>,
                  by<api::video_render, startup_states>, by<streg::login_ok, startup_states>>>;
class wait_for_allocation_info : public entered,
                                 public startup_states,
                                 public wait_for_allocation_info_table {
  public:
    using transitions =
        transition_list<transition<api::hangup, play_disconnect>, transition<api::stop, final>,
                        transition<streg::login_failed, play_disconnect>,
                        transition<streg::network_error, play_disconnect>,
                        transition<sts::allocation_info, initiate_session>,
                        transition<sts::allocation_failed, play_disconnect>,
                        transition<sts::released, play_disconnect>,
                        transition<ev::action_error, final>>;
    using handlers = wait_for_allocation_info_table::handlers;
    using wait_for_allocation_info_table::on_event;
    wait_for_allocation_info(system* s, const ev::go_next& e);
    wait_for_allocation_info(system* s, const streg::login_ok& e);
    void on_event(system* s, const api::update_media& e);
    void on_event(system* s, const rmnet::connection_info& e);

  private:
    void request(system* s);
    std::unique_ptr<zcl::sf::event_timer<sts::allocation_failed>> guard_;
};

// The rows of the four states from the invitation to the answer.
template <class State, class... Own>
using connecting_table =
    table_of<State, list_a, list_b,
             rows<by<api::update_media, connecting_states>, by<api::video_render, base>,
                  by<streg::login_ok, logged>, Own...>>;

using wait_for_challenge_reply_table = connecting_table<wait_for_challenge_reply>;
class wait_for_challenge_reply : public entered,
                                 public connecting_states,
                                 public wait_for_challenge_reply_table {
  public:
    using transitions =
        transition_list<transition<api::challenge_reply, initiate_session>,
                        transition<api::hangup, hangup>, transition<api::stop, final>,
                        transition<sts::released, play_disconnect>,
                        transition<ev::action_error, final>>;
    using handlers = wait_for_challenge_reply_table::handlers;
    using wait_for_challenge_reply_table::on_event;
    wait_for_challenge_reply(system* s, const sts::authenticating& e);
};

using initiate_session_table = connecting_table<initiate_session, by<sts::trying, initiate_session>,
                                                by<rmnet::connection_info, initiate_session>>;
class initiate_session : public entered, public connecting_states, public initiate_session_table {
  public:
    using transitions = transition_list<
        transition<api::hangup, hangup>, transition<api::stop, final>,
        transition<sts::released, play_disconnect>,
        transition<sts::authenticating, wait_for_challenge_reply>,
        transition<sts::ringback, local_ringback>, transition<sts::progress, progress>,
        transition<sts::connected, connect_ack>, transition<ev::action_error, final>>;
    using handlers = initiate_session_table::handlers;
    using initiate_session_table::on_event;
    initiate_session(system* s, const sts::allocation_info& e);
    initiate_session(system* s, const api::challenge_reply& e);
    void on_event(system* s, const sts::trying& e);
    void on_event(system* s, const rmnet::connection_info& e);

  private:
    // Sends the offer once every stream is ready, else arms the guard.
    void offer_when_ready(system* s);
    // Sends the offer and makes what it lets the streams receive.
    void offer(system* s);
    std::unique_ptr<zcl::sf::event_timer<api::hangup>> guard_;
};

// ---- ringing and answer

using local_ringback_table = connecting_table<local_ringback, by<sts::ringback, local_ringback>>;
class local_ringback : public entered, public connecting_states, public local_ringback_table {
  public:
    using transitions = transition_list<
        transition<api::hangup, hangup>, transition<api::stop, final>,
        transition<sts::released, play_disconnect>, transition<sts::progress, progress>,
        transition<sts::connected, connect_ack>, transition<ev::action_error, final>>;
    using handlers = local_ringback_table::handlers;
    using local_ringback_table::on_event;
    local_ringback(system* s, const sts::ringback& e);
    ~local_ringback();
    void on_event(system* s, const sts::ringback& e);
};

using progress_table =
    connecting_table<progress, by<api::send_dtmf, progress>, by<sts::progress, progress>>;
class progress : public entered, public connecting_states, public progress_table {
  public:
    using transitions = transition_list<
        transition<api::hangup, hangup>, transition<api::stop, final>,
        transition<sts::released, play_disconnect>, transition<sts::ringback, local_ringback>,
        transition<sts::connected, connect_ack>, transition<ev::action_error, final>>;
    using handlers = progress_table::handlers;
    using progress_table::on_event;
    progress(system* s, const sts::progress& e);
    ~progress();
    void on_event(system* s, const sts::progress& e);
    void on_event(system* s, const api::send_dtmf& e);
};

// Signals the billing (code 9) and then the forwarding (code 12) that a
// provisional reply's custom parameters carry (outside input: what does
// not read is left out).
void notify_pstn_billing_and_call_forward(system* s, const rmp::custom_params& params);
// The "dest" item of the reply's "Z-Call-Forward" entry; false without one.
bool call_forward_destination(const rmp::custom_params& params, std::string& destination);

class connect_ack : public entered, public zmsdk::ss::connect_ack_shared, public connect_ack_table {
  public:
    using transitions = connect_ack_transitions;
    using handlers = connect_ack_table::handlers;
    using connect_ack_table::on_event;
    connect_ack(system* s, const sts::connected& e);
    connect_ack(system* s, const sts::update_ok& e);
    connect_ack(system* s, const sts::remote_update_ok& e);

  private:
    void guard(system* s);
    std::unique_ptr<zcl::sf::event_timer<api::hangup>> guard_;
};

// ---- release

// Events of the SIP session are dropped unseen, others logged; while the
// tone plays, every event is logged as ignored.
using hangup_states = zmsdk::ss::hangup_states_shared;
using play_disconnect_base = zmsdk::ss::play_disconnect_shared;

using hangup_table = table_of<hangup, list_a, list_b,
                              rows<by<api::update_media, base>, by<api::video_render, base>,
                                   by<streg::login_ok, logged>, by<any_event, hangup_states>>>;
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

using play_disconnect_table =
    table_of<play_disconnect, list_a, list_b,
             rows<by<api::update_media, base>, by<api::video_render, base>,
                  by<streg::login_ok, logged>, by<any_event, play_disconnect_base>>>;
class play_disconnect : public entered, public play_disconnect_base, public play_disconnect_table {
  public:
    using transitions =
        transition_list<transition<ev::action_error, final>,
                        transition<ev::play_disconnect_done, final>, transition<api::stop, final>>;
    using handlers = play_disconnect_table::handlers;
    using play_disconnect_table::on_event;
    play_disconnect(system* s, const api::hangup& e);
    play_disconnect(system* s, const streg::network_error& e);
    play_disconnect(system* s, const streg::login_failed& e);
    play_disconnect(system* s, const ev::verify_login_timeout& e);
    play_disconnect(system* s, const sts::allocation_failed& e);
    play_disconnect(system* s, const sts::released& e);
    ~play_disconnect();

  private:
    // The entry of every cause: zmsdk_call_ended with `release`, `details`
    // added.
    template <class Details>
    void end(system* s, release_type release, Details details);
};

using final_table =
    table_of<final, rows<by<api::keep_snapshot, base>, by<api::stop, final>,
                         by<zcl::sf::event::register_callback, final>, by<any_event, final>>>;
class final : public entered, public base, public final_table {
  public:
    // A registration that reaches the ended call fails; it is not left waiting.
    using common_handlers = zcl::smx::event_list<zcl::sf::event::unregister_callback>;
    using handlers = final_table::handlers;
    using final_table::on_event;
    final(system* s, const ev::play_disconnect_done& e);
    final(system* s, const api::stop& e);
    final(system* s, const ev::action_error& e);
    void on_event(system* s, const api::stop& e);
    void on_event(system* s, const zcl::sf::event::register_callback& e);
    void on_event(system* s, const any_event& e);
};

}  // namespace fsm
}  // namespace out
}  // namespace zmsdk

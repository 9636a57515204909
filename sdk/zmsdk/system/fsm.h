#pragma once
// The SDK manager's machine (the states of zmsdk::fsm over zmsdk::system):
// the sign-in life cycle in the entry actions, the relogin back-off and
// the stop delay in two states' timers, and the handlers that serve the
// client's requests, the sessions' reports and the synchronous calls.
//
//   state            on                               to
//   start            api::start                       login
//   login            streg::authenticating            challenge_reply
//                    streg::login_ok                  idle
//                    streg::login_failed,
//                    streg::network_error,
//                    api::network_changed_force_relogin relogin
//   challenge_reply  api::challenge_reply             authenticate
//                    streg::login_failed, streg::network_error,
//                    challenge_reply_timeout (its timer),
//                    api::network_changed(_force_relogin) relogin
//   authenticate     streg::login_ok                  idle
//                    streg::login_failed, streg::network_error,
//                    api::network_changed(_force_relogin) relogin
//   idle             streg::login_failed, streg::network_error,
//                    api::network_changed_force_relogin relogin
//   relogin          streg::logout_ok                 relogin_timeout
//   relogin_timeout  relogin_timeout (its timer),
//                    api::network_changed(_force_relogin) login
//   every state above, and fatal_error:  api::stop    shutdown
//   every state above but fatal_error:   fatal_error  fatal_error
//   shutdown         api::stop, sdk_stopped           final
//
// Entry actions: login reports zmsdk_cb_sdk_status {zmsdk_sdk_signing_in}
// (on api::start) and signs in; challenge_reply reports
// zmsdk_cb_login_challenge with the challenge and waits for the client's
// answer at most the settings' verify-login time; authenticate sends the
// answer; idle records the sign-in (zmsdk_cb_authentication {0}), hands the
// sessions a copy of streg::login_ok and reports zmsdk_cb_sdk_status
// {zmsdk_sdk_signed_in}; relogin signs out, reporting
// zmsdk_cb_authentication {1} from the second consecutive failure on (and
// always on a time-out of the client's answer), and goes on at once when
// the registration service refuses the sign-out; relogin_timeout arms the
// back-off (settings::get_relogin_timeout of the attempts), with a proxy or
// without; shutdown arms the stop delay and destroys every session without
// waiting for it (sdk_stopped at once when there is none); final stops the
// manager and signals the final state.
//
// Every state serves the client's registrations (api::register_callback
// and unregister_callback), so no caller is left waiting, and forwards
// api::connect_ack and every other request for one call only after finding
// its session in the table (an unknown handle is dropped with a log line).
// Every state but shutdown sets up a conference (as the user, signed in)
// and reports the local preview (zmsdk_cb_local_video, its snapshots
// zmsdk_cb_video_snapshot); an outgoing call is set up signed in only in
// idle.
// An incoming call is taken only in idle and while fewer than
// CsMaxSessions calls exist (in::busy_status beyond); elsewhere it is
// refused in::unavailable_status, in shutdown in::stopping_status. A
// call taken is reported to the client (zmsdk_cb_incoming_call) as soon as
// its service is made, before its session is entered in the table and its
// machine started: what the client asks of it comes behind the set-up. An entry
// action that fails is logged and leads to fatal_error, which only
// api::stop leaves (shutdown's failure leads to final, final signals the
// final state whatever happens), so the machine always has a live state.
// Other events are unexpected: logged and dropped ("unexpected event: %d"),
// silently in shutdown and final.
//
// Threads: every state runs on the manager's machine thread. The timers
// fire on the main run loop and only post to the machine's queue; a state
// that is left cancels its timer.

#include <memory>

#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/smx/state.h"
#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/system/machine_events.h"
#include "sdk/zmsdk/system/serve_lists.h"
#include "sdk/zmsdk/system/signalling_events.h"

namespace zmsdk {

class system;

namespace fsm {

namespace ev = zmsdk::fsm::event;
namespace api = zmsdk::fsm::event::api;
using zcl::smx::transition;
using zcl::smx::transition_list;

class start;
class login;
class challenge_reply;
class authenticate;
class idle;
class relogin;
class relogin_timeout;
class shutdown;
class final;
class fatal_error;

// What every state serves (each state serves what its transitions do not
// take; see serve_lists.h).
class base : public zcl::smx::state {
  public:
    // The reports of the sessions to the manager.
    using session_reports =
        zcl::smx::event_list<ev::notify_session_info, ev::notify_session_audio_event,
                             ev::notify_call_stats, ev::notify_session_incoming_dtmf>;
    // Everything else every state (but shutdown) serves.
    using requests = zcl::smx::event_list<
        ev::session_api_call, ev::notify_sound_board_status, ev::notify_sound_track_status,
        ev::notify_sound_track_streaming_status, ev::notify_sound_track_streaming_pos,
        ev::notify_send_message, ev::notify_remote_message, ev::notify_call_forward,
        ev::notify_remote_video_snapshot, api::register_callback, api::unregister_callback,
        api::create_outgoing_session, api::create_conf_session, api::initiate_outgoing_session,
        api::connect_ack, api::set_default_devices, api::set_default_ringtone,
        api::set_default_ringing_info, api::set_media, api::update_media, api::hangup,
        api::apply_preferences, api::detect_bw, api::detect_bw_result, api::get_session_stat,
        api::video_render, api::start_local_video, api::stop_local_video, api::local_video_snapshot,
        api::free_snapshot, api::log_level, api::get_st_protocol,
        api::network_changed_force_relogin, api::network_changed, ev::streg::new_incoming_session,
        ev::rmch::channel_error, ev::rmch::local_frame_rate, ev::rmch::local_frame_size,
        ev::rmch::video_snapshot>;
    using handlers = serve_lists::join_t<session_reports, requests>;

    void on_event(system* s, const ev::notify_session_info& e);
    void on_event(system* s, const ev::notify_session_audio_event& e);
    void on_event(system* s, const ev::notify_call_stats& e);
    void on_event(system* s, const ev::notify_session_incoming_dtmf& e);
    void on_event(system* s, const ev::session_api_call& e);
    void on_event(system* s, const ev::notify_sound_board_status& e);
    void on_event(system* s, const ev::notify_sound_track_status& e);
    void on_event(system* s, const ev::notify_sound_track_streaming_status& e);
    void on_event(system* s, const ev::notify_sound_track_streaming_pos& e);
    void on_event(system* s, const ev::notify_send_message& e);
    void on_event(system* s, const ev::notify_remote_message& e);
    void on_event(system* s, const ev::notify_call_forward& e);
    void on_event(system* s, const ev::notify_remote_video_snapshot& e);
    void on_event(system* s, const api::register_callback& e);
    void on_event(system* s, const api::unregister_callback& e);
    void on_event(system* s, const api::create_outgoing_session& e);
    void on_event(system* s, const api::create_conf_session& e);
    void on_event(system* s, const api::initiate_outgoing_session& e);
    void on_event(system* s, const api::connect_ack& e);
    void on_event(system* s, const api::set_default_devices& e);
    void on_event(system* s, const api::set_default_ringtone& e);
    void on_event(system* s, const api::set_default_ringing_info& e);
    void on_event(system* s, const api::set_media& e);
    void on_event(system* s, const api::update_media& e);
    void on_event(system* s, const api::hangup& e);
    void on_event(system* s, const api::apply_preferences& e);
    void on_event(system* s, const api::detect_bw& e);
    void on_event(system* s, const api::detect_bw_result& e);
    void on_event(system* s, const api::get_session_stat& e);
    void on_event(system* s, const api::video_render& e);
    void on_event(system* s, const api::start_local_video& e);
    void on_event(system* s, const api::stop_local_video& e);
    void on_event(system* s, const api::local_video_snapshot& e);
    void on_event(system* s, const api::free_snapshot& e);
    void on_event(system* s, const api::log_level& e);
    void on_event(system* s, const api::get_st_protocol& e);
    void on_event(system* s, const api::network_changed_force_relogin& e);
    void on_event(system* s, const api::network_changed& e);
    // Outside idle an incoming call is refused (in::unavailable_status).
    void on_event(system* s, const ev::streg::new_incoming_session& e);
    // The local preview's reports, zmsdk_cb_local_video (client session null);
    // its snapshot is kept, then zmsdk_cb_video_snapshot.
    void on_event(system* s, const ev::rmch::channel_error& e);
    void on_event(system* s, const ev::rmch::local_frame_rate& e);
    void on_event(system* s, const ev::rmch::local_frame_size& e);
    void on_event(system* s, const ev::rmch::video_snapshot& e);

  protected:
    base(const char* name, system* s);
    base(const char* name, system* s, const zcl::smx::event& e);

    // Runs an entry action: what it throws is logged and sends the
    // machine to fatal_error.
    template <class F>
    void enter(system* s, F&& action) noexcept;
    static void entry_failed(system* s, const char* what) noexcept;
    // Builds the outgoing call's caller and hands the call to the set-up.
    static void create_outgoing(system* s, const api::create_outgoing_session& e, bool signed_in);
};

// The sign-in states: a call is destroyed, reports its state and stops.
class startup_states : public base {
  public:
    using handlers = serve_lists::join_t<
        base::handlers,
        zcl::smx::event_list<api::destroy_session, ev::notify_session_state, ev::session_stopped>>;
    using base::on_event;
    void on_event(system* s, const api::destroy_session& e);
    void on_event(system* s, const ev::notify_session_state& e);
    void on_event(system* s, const ev::session_stopped& e);

  protected:
    using base::base;
};

// Signed in, or stopping.
class ready_states : public startup_states {
  public:
    using handlers = serve_lists::join_t<
        startup_states::handlers,
        zcl::smx::event_list<ev::notify_pstn_billing, ev::stacct::account_info>>;
    using startup_states::on_event;
    void on_event(system* s, const ev::notify_pstn_billing& e);
    void on_event(system* s, const ev::stacct::account_info& e);

  protected:
    using startup_states::startup_states;
};

class start : public base {
  public:
    using transitions =
        transition_list<transition<api::start, login>, transition<api::stop, shutdown>,
                        transition<ev::fatal_error, fatal_error>>;
    using handlers = serve_lists::served_t<base::handlers, transitions>;
    explicit start(system* s);
};

class login : public startup_states {
  public:
    using transitions =
        transition_list<transition<ev::fatal_error, fatal_error>, transition<api::stop, shutdown>,
                        transition<ev::streg::authenticating, challenge_reply>,
                        transition<ev::streg::login_ok, idle>,
                        transition<ev::streg::login_failed, relogin>,
                        transition<ev::streg::network_error, relogin>,
                        transition<api::network_changed_force_relogin, relogin>>;
    using handlers = serve_lists::served_t<startup_states::handlers, transitions>;
    login(system* s, const api::start& e);
    login(system* s, const ev::relogin_timeout& e);
    login(system* s, const api::network_changed& e);
    login(system* s, const api::network_changed_force_relogin& e);
};

class challenge_reply : public startup_states {
  public:
    using transitions =
        transition_list<transition<ev::fatal_error, fatal_error>, transition<api::stop, shutdown>,
                        transition<api::challenge_reply, authenticate>,
                        transition<ev::streg::login_failed, relogin>,
                        transition<ev::challenge_reply_timeout, relogin>,
                        transition<ev::streg::network_error, relogin>,
                        transition<api::network_changed, relogin>,
                        transition<api::network_changed_force_relogin, relogin>>;
    using handlers = serve_lists::served_t<startup_states::handlers, transitions>;
    challenge_reply(system* s, const ev::streg::authenticating& e);

  private:
    std::unique_ptr<zcl::sf::event_timer<ev::challenge_reply_timeout>> timer_;
};

class authenticate : public startup_states {
  public:
    using transitions = transition_list<
        transition<ev::fatal_error, fatal_error>, transition<api::stop, shutdown>,
        transition<ev::streg::login_ok, idle>, transition<ev::streg::login_failed, relogin>,
        transition<ev::streg::network_error, relogin>, transition<api::network_changed, relogin>,
        transition<api::network_changed_force_relogin, relogin>>;
    using handlers = serve_lists::served_t<startup_states::handlers, transitions>;
    authenticate(system* s, const api::challenge_reply& e);
};

class idle : public ready_states {
  public:
    using transitions = transition_list<
        transition<ev::fatal_error, fatal_error>, transition<ev::streg::network_error, relogin>,
        transition<ev::streg::login_failed, relogin>, transition<api::stop, shutdown>,
        transition<api::network_changed_force_relogin, relogin>>;
    using handlers = serve_lists::served_t<
        serve_lists::join_t<
            ready_states::handlers,
            zcl::smx::event_list<ev::nat_type_detected, ev::nat_type_detection_error>>,
        transitions>;
    using ready_states::on_event;
    idle(system* s, const ev::streg::login_ok& e);
    // Signed in: an outgoing call goes at once.
    void on_event(system* s, const api::create_outgoing_session& e);
    // The call is taken (within the cap).
    void on_event(system* s, const ev::streg::new_incoming_session& e);
    void on_event(system* s, const ev::nat_type_detected& e);
    void on_event(system* s, const ev::nat_type_detection_error& e);
};

class relogin : public startup_states {
  public:
    using transitions =
        transition_list<transition<ev::fatal_error, fatal_error>, transition<api::stop, shutdown>,
                        transition<ev::streg::logout_ok, relogin_timeout>>;
    using handlers = serve_lists::served_t<startup_states::handlers, transitions>;
    relogin(system* s, const ev::streg::network_error& e);
    relogin(system* s, const ev::streg::login_failed& e);
    relogin(system* s, const ev::challenge_reply_timeout& e);
    relogin(system* s, const api::network_changed& e);
    relogin(system* s, const api::network_changed_force_relogin& e);
};

class relogin_timeout : public startup_states {
  public:
    using transitions =
        transition_list<transition<ev::fatal_error, fatal_error>, transition<api::stop, shutdown>,
                        transition<ev::relogin_timeout, login>,
                        transition<api::network_changed, login>,
                        transition<api::network_changed_force_relogin, login>>;
    using handlers = serve_lists::served_t<startup_states::handlers, transitions>;
    using startup_states::on_event;
    relogin_timeout(system* s, const ev::streg::logout_ok& e);
    ~relogin_timeout();
    // A call waits: the next attempt starts at once.
    void on_event(system* s, const api::initiate_outgoing_session& e);
};

class shutdown : public ready_states {
  public:
    using transitions =
        transition_list<transition<api::stop, final>, transition<ev::sdk_stopped, final>>;
    using handlers =
        zcl::smx::event_list<ev::notify_session_info, ev::notify_session_audio_event,
                             ev::notify_call_stats, ev::notify_session_incoming_dtmf,
                             api::register_callback, api::unregister_callback, api::connect_ack,
                             ev::notify_session_state, ev::session_stopped,
                             ev::streg::new_incoming_session, zcl::smx::any_event>;
    using ready_states::on_event;
    shutdown(system* s, const api::stop& e);
    // The last session that stops ends the shutdown.
    void on_event(system* s, const ev::session_stopped& e);
    // Refused while stopping (in::stopping_status).
    void on_event(system* s, const ev::streg::new_incoming_session& e);
    void on_event(system* s, const zcl::smx::any_event& e);

  private:
    std::unique_ptr<zcl::sf::event_timer<ev::sdk_stopped>> timer_;
};

class final : public base {
  public:
    using handlers =
        serve_lists::join_t<base::handlers,
                            zcl::smx::event_list<ev::sdk_stopped, zcl::smx::any_event>>;
    using base::on_event;
    final(system* s, const api::stop& e);
    final(system* s, const ev::sdk_stopped& e);
    void on_event(system* s, const ev::sdk_stopped& e);
    void on_event(system* s, const zcl::smx::any_event& e);

  private:
    void finish(system* s) noexcept;
};

class fatal_error : public base {
  public:
    using transitions = transition_list<transition<api::stop, shutdown>>;
    using handlers = base::handlers;
    fatal_error(system* s, const ev::fatal_error& e);
};

}  // namespace fsm
}  // namespace zmsdk

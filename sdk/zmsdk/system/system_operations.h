#pragma once
// The SDK manager's operations that its machine's handlers and entry
// actions call and that stand apart from the machine: setting calls up and
// tracking them (set-up, conference dispatch, activation, state reports,
// destruction), the client notifications a call's reports become, the
// default devices and ringing, the NAT type and bandwidth, and the local
// video preview. The manager holds one set (system::operations()); each
// receives the manager and the event or values its handler got.
//
// system_operations itself is the manager without those parts: what
// needs a part that is not there is logged ("not available: %s") and
// refused in the way that leaves nobody waiting. Outgoing and incoming
// calls (set-up, dispatch, destruction), the connect acknowledgement, a
// call's status (recorded and reported), the notifications, the
// measurements of the network and the preview are the manager's own and
// work here. A test derives from it to watch and script the calls.
//
// Threads: every operation on the manager's machine thread.

#include <memory>
#include <string>

#include "sdk/zmsdk/common/api_events.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/end_point.h"
#include "sdk/zmsdk/common/events.h"
#include "sdk/zmsdk/in/pending_call.h"
#include "sdk/zmsdk/session_objects/session_base.h"
#include "sdk/zmsdk/system/machine_events.h"

namespace zmsdk {

class system;

// The caller of an outgoing call: its end point and the caller id shown
// to a telephone.
struct local_from_end_point : end_point {
    std::string caller_id;
};

class system_operations {
  public:
    virtual ~system_operations();

    // Calls.
    virtual void setup_outgoing_session(system& s,
                                        const fsm::event::api::create_outgoing_session& e,
                                        const local_from_end_point& from, bool signed_in);
    // `signed_in` is always true for a conference.
    virtual void setup_conference_session(system& s, const fsm::event::api::create_conf_session& e,
                                          const local_from_end_point& from, bool signed_in);
    // True when a conference took the call.
    virtual bool dispatch_incoming(system& s, const in::pending_call_ptr& service);
    // The session of a new incoming call over its service (not yet in the
    // table); null when none can be made.
    virtual session_ptr make_incoming_session(system& s, const in::pending_call_ptr& service);
    // Enters the new session in the table, sends it its settings and
    // devices, and starts it.
    virtual void setup_incoming_session(system& s, const session_ptr& session);
    // The manager's own (system::destroy_session, connect_ack,
    // record_session_state and then report_session_state).
    virtual void destroy_session(system& s, session_base* session, bool verify_finished);
    virtual void connect_ack(system& s, const fsm::event::api::connect_ack& e);
    virtual void update_session_state(system& s, const fsm::event::notify_session_state& e);
    // A recorded status to the client (zmsdk_cb_call_status and the codes
    // around it).
    virtual void report_session_state(system& s, const session_ptr& session,
                                      const fsm::event::notify_session_state& e);

    // A call's reports to the client.
    virtual void update_session_info(system& s, const fsm::event::notify_session_info& e);
    virtual void update_session_audio_event(system& s,
                                            const fsm::event::notify_session_audio_event& e);
    virtual void update_call_stats(system& s, const fsm::event::notify_call_stats& e);
    virtual void update_session_incoming_dtmf(system& s,
                                              const fsm::event::notify_session_incoming_dtmf& e);
    virtual void update_sound_board_status(system& s,
                                           const fsm::event::notify_sound_board_status& e);
    virtual void update_sound_track_status(system& s,
                                           const fsm::event::notify_sound_track_status& e);
    virtual void update_sound_track_streaming_status(
        system& s, const fsm::event::notify_sound_track_streaming_status& e);
    virtual void update_sound_track_streaming_pos(
        system& s, const fsm::event::notify_sound_track_streaming_pos& e);
    virtual void process_pstn_billing(system& s, const fsm::event::notify_pstn_billing& e);
    virtual void notify_account_info(system& s, const std::string& text);

    // Devices, ringing, detection, preview.
    virtual void set_default_devices(system& s, const fsm::event::api::set_default_devices& e);
    virtual void set_default_ringing_info(system& s,
                                          const fsm::event::api::set_default_ringing_info& e);
    virtual void detect_bandwidth(system& s);
    virtual void report_bandwidth(system& s, const fsm::event::api::detect_bw_result& e);
    virtual void set_nat_type(system& s, const fsm::event::nat_type_detected& e);
    virtual void nat_failed(system& s, const fsm::event::nat_type_detection_error& e);
    virtual void local_video_update(system& s, const fsm::event::api::video_render& e);
    virtual void start_local_video(system& s, const fsm::event::api::start_local_video& e);
    virtual void stop_local_video(system& s);
    virtual void take_local_video_snapshot(system& s, int pixel_format);
    virtual void free_snapshot(system& s, const fsm::event::api::free_snapshot& e);
    // Keeps the preview's snapshot for the client (until it frees it).
    virtual void save_snapshot(system& s, const fsm::event::rmch::video_snapshot& e);

  protected:
    // Logs "not available: <what>" at status level.
    static void not_available(const char* what);
};

}  // namespace zmsdk

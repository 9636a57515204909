#pragma once
// zmsdk::system: the SDK manager, one per SDK handle. It owns the log
// configuration, the settings, the SDK's call-statistics record, its use
// of the video libraries, the P2P library's configuration, the signalling
// services (the SIP protocol, registration and account-information
// services through their holders, signalling_glue.h), the relogin timers,
// the session table and the client's callback registrations. Its machine
// (the states of zmsdk::fsm) drives it: start, sign-in, sign-out and stop
// are the machine's calls; what the services report comes back as events
// on the machine's queue.
//
//   zmsdk::system s(info, queue);     // logs, settings, video libraries, P2P
//   s.start();                        // SIP service made and started, registration started
//   s.login();                        // -> streg::authenticating on the queue
//   s.challenge_reply(z, t, crumb, cookies, 2);   // -> streg::login_ok
//   s.login_success(address, port, min, max);     // account service; zmsdk_cb_authentication {0}
//   s.logout();                       // -> streg::logout_ok
//   s.stop();                         // sessions, account, registration, SIP service
//
// Client reports: zmsdk_cb_sdk_status {zmsdk_sdk_no_video} at start when the
// video media control could not be loaded, zmsdk_cb_authentication {0} at
// sign-in success, zmsdk_cb_call_info {zmsdk_call_info_no_audio_device, 0, 0}
// for an outgoing call on a device without audio; each to every registration in
// order, on the machine's thread, with the session handle (null for the
// SDK as a whole).
//
// Secrets: the proxy password and the cookies of the challenge answer are
// never written to a log (the signalling log masks "Z-Cookie" and
// "Authorization" values as well, whatever UseDetailedSignalingLog says).
//
// Failures: building a service holder throws zcl::exception ("unable to
// create the service", "unable to register the service callback"); the
// manager then keeps the holder it had. The construction fails only when
// the settings, the log or the statistics record cannot be made; the
// video libraries and the P2P configuration are optional.
//
// Threads: built and destroyed on the client's threads (while the machine
// does not run); every other operation on the machine's thread. None of
// them waits for a call: clear_sessions() and stop() post the calls' stops
// and return (stop() does wait for the signalling services it ends, each
// within its own bound).

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sdk/include/zcl/service.h"
#include "sdk/p2p/P2PCETypes.h"
#include "sdk/zcl/log/config_logs.h"
#include "sdk/zcl/sf/callback_list.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/system.h"
#include "sdk/zcl/zelvo_extension_helper.h"
#include "sdk/zmsdk/common/client_callbacks.h"
#include "sdk/zmsdk/common/create_info.h"
#include "sdk/zmsdk/common/end_point.h"
#include "sdk/zmsdk/common/media_connection.h"
#include "sdk/zmsdk/common/media_records.h"
#include "sdk/zmsdk/common/ringing_info.h"
#include "sdk/zmsdk/common/settings.h"
#include "sdk/zmsdk/session_objects/session_base.h"
#include "sdk/zmsdk/system/signalling_glue.h"
#include "sdk/zmsdk/system/system_functions.h"
#include "sdk/zmsdk/system/system_operations.h"
#include "sdk/zmsdk/system/video_holders.h"

class P2PCEConfig;

namespace zmsdk {

class bw_detector;
class conference_session;
class local_video_manager;
class nat_detector;
class outgoing_session;
namespace conf {
class service;
class service_create_info;
}  // namespace conf
namespace out {
class service;
class service_create_info;
}  // namespace out
namespace in {
class service;
}  // namespace in

class system : public zcl::sf::system_base<zcl::st_callback_list<tag_service_callback>> {
  public:
    using timer_table = std::map<int, std::shared_ptr<zcl::sf::event_timer_base>>;
    using session_table = std::map<session_base*, session_ptr>;

    system(const create_info_ex& info, zcl::smx::event_queue& queue,
           const system_functions& api = flat_system_functions());
    ~system() override;

    // The runtime's registration route is not used: clients register
    // through the SDK's API events (clients()).
    tag_service_callback_handle* add_cb(tag_service_callback, void*) override { return nullptr; }
    void remove_cb(tag_service_callback_handle*) override {}

    // Names the thread's log context, writes the statistics, creates the
    // SIP service and starts the registration service; zmsdk_cb_sdk_status
    // {zmsdk_sdk_no_video} when the video media control is not loaded.
    void start();

    // The SIP protocol service: the client's (creation data) borrowed, or
    // one made from the settings and started.
    void create_sig_stack();
    // Makes and starts the registration service over the SIP service,
    // replacing the holder it had.
    void create_st_reg();
    // Makes and starts the account-information service.
    void create_acctinfo();

    // Counts an attempt and asks the registration service to sign in,
    // with the user-agent entry.
    void login();
    // Answers the server's challenge with the user-agent entry and
    // "Z-Cookie: Z=<z>; T=<t>; AT=<at>; CRUMB=<crumb>". `cookies` takes no
    // part. None of the texts is logged.
    void challenge_reply(const std::string& z, const std::string& t, const std::string& crumb,
                         const std::string& cookies, int at);
    // Adds the items of "Z-User-Agent" (intl, os-version,
    // internet-connection, cpu-speed, pstn-call-enable, appid) to `list`.
    void set_ext_user_agent(zelvo_extension_helper& list) const;

    // Records a sign-in: attempts back to 0, the address kept, the server
    // port as the bandwidth test's, a new account service, a new NAT test
    // (start_nat_detection); zmsdk_cb_authentication {0}.
    void login_success(const std::string& address, unsigned int port, int keepalive_min,
                       int keepalive_max);
    // Drops both measurements and the account service and signs out (the
    // registration service stays). True when the registration service took the
    // sign-out, which it then reports (streg::logout_ok).
    bool logout();

    // Code 6 {4, 0, 0} for `session` when the device has no audio output
    // or no audio input (the inputs are counted only when outputs exist).
    void initiate_outgoing(const session_ptr& session);
    // The session tracked under the client's handle; null when none.
    session_ptr find_session(const void* handle) const;
    // Stops a tracked session (without waiting) and posts its
    // session_stopped; a handle the manager does not track is logged
    // ("**invalid call") and reported as zmsdk_cb_call_info
    // {zmsdk_call_info_destroy_failed, 0, 0} for it.
    void destroy_session(session_base* session, bool verify_finished);
    // Removes a finished session from the table.
    void on_session_stopped(session_base* session);

    // Only one call is active. The client's connect acknowledgement of a
    // call reaches it once every other call has been put aside: with
    // `wait`, calls being set up are hung up, established or updating
    // ones held, a ringing one silenced; while a hold or a hang-up is
    // pending the call waits (its waiting mark) and record_session_state
    // sends the acknowledgement when another call's report finds nothing
    // left to put aside. Without `wait` it goes at once. An untracked
    // handle is logged ("session not found").
    void connect_ack(session_base* session, bool wait);
    // Posts to every other call what puts it aside (above); true when a
    // hold or a hang-up was posted. A call in zmsdk_request_connect_ack
    // that is hung up loses its own waiting mark.
    bool deactivate_other_sessions(const session_ptr& session) const;
    // Records a call's reported status on its session, gives a waiting
    // call its acknowledgement when nothing is left to put aside (a call
    // whose own status changes while it waits stops waiting), and clears
    // the mark of a call that reports zmsdk_request_connect_ack,
    // zmsdk_call_established or zmsdk_call_remote_update. The session, or null
    // (logged "session not found") when the handle is not tracked.
    session_ptr record_session_state(const fsm::event::notify_session_state& e);
    // Reports a recorded status to the client: zmsdk_cb_call_status (with
    // the call's media for zmsdk_request_connect_ack, zmsdk_call_established
    // and zmsdk_call_remote_update, its release for zmsdk_call_ended), and
    // around it the sound board and track (zmsdk_cb_sound_board and
    // zmsdk_cb_sound_track, with 1 after the first zmsdk_call_established,
    // with 0 once held or ended); an ended call's duration goes to key 52.
    void report_session_state(const session_ptr& session,
                              const fsm::event::notify_session_state& e);
    // Sets up an outgoing call: its creation record (the manager's thread
    // priority, SIP service, settings, local address and NAT type, then
    // `from`, `to`, `custom` and `signed_in`), its service (from the
    // outgoing factory; what that throws passes on), the service attached
    // with the manager's queue (the session's callback registered), then
    // start_new_session with the default media.
    void setup_outgoing_session(const std::shared_ptr<outgoing_session>& session,
                                const local_from_end_point& from, const end_point& to,
                                const std::string& custom, bool signed_in);
    using outgoing_factory =
        std::function<std::shared_ptr<out::service>(std::shared_ptr<out::service_create_info>)>;
    // How outgoing calls' services are made (null: out::service over the
    // SIP session service's own functions).
    void set_outgoing_factory(outgoing_factory factory) { outgoing_factory_ = std::move(factory); }
    // Sets up a conference: its creation record as setup_outgoing_session's
    // with `conference_id`, its service (from the conference factory; what
    // that throws passes on), the service attached with the manager's queue
    // (the session's callback registered), the session entered in the table
    // and started, then set_media for each default medium and update_media
    // (kind 2); no default devices. Without default media the client is
    // told call information 4 and nothing is posted.
    void setup_conference_session(const std::shared_ptr<conference_session>& session,
                                  const local_from_end_point& from, const end_point& to,
                                  const std::string& custom, const std::string& conference_id,
                                  bool signed_in);
    using conference_factory =
        std::function<std::shared_ptr<conf::service>(std::shared_ptr<conf::service_create_info>)>;
    // How conferences' services are made (null: conf::service with the
    // standard leg).
    void set_conference_factory(conference_factory factory) {
        conference_factory_ = std::move(factory);
    }
    // Enters a set-up session in the table (its handle the key), starts it,
    // and posts to it, in this order: the default devices of media types 1
    // and 2 (with `devices`), set_media for each of `media` and then
    // update_media (kind 2), none of the two when `media` is empty.
    void start_new_session(const session_ptr& session, bool devices, const media_info_list& media);
    // The events of start_new_session after the start.
    void post_first_events(const session_ptr& session, bool devices, const media_info_list& media);

    // Incoming calls. dispatch_incoming completes the call's record with
    // the manager's local address and NAT type, then hands the call to the
    // first conference (in handle order) whose id the call names and whose
    // own call is connected (established, held or updating), posting it
    // conf::add_incoming with the manager's settings and default media;
    // true when one took it. A call for a conference that is not connected
    // stays an ordinary incoming call.
    bool dispatch_incoming(const in::pending_call_ptr& call);
    // The call's service made from its record (taken from `call`); null
    // (logged) when it cannot be made, its INVITE then refused
    // (in::unavailable_status).
    std::shared_ptr<in::service> make_incoming_service(const in::pending_call_ptr& call);
    // An incoming session over the call's new service, attached with the
    // manager's queue (nothing registered yet); null when no service.
    session_ptr make_incoming_session(const in::pending_call_ptr& call);
    // Enters an incoming session in the table, starts it (its start, its
    // registration, its thread), then posts: update_settings (the
    // manager's settings, see incoming_settings), the default devices of
    // media types 1 and 2, set_media for each medium the offer brought
    // (none, logged, when it brought no known one) and update_media, then
    // set_ringing_info with the call's default ringing.
    void setup_incoming_session(const session_ptr& session);
    // The same for a session of the call whose record is `record`.
    void start_incoming_session(const session_ptr& session, const in::service_create_info& record);
    // The settings of an incoming call: the manager's, the relay server the
    // INVITE named ("Z-Server-Info") taken only when it is the configured
    // relay server or a host under its domain (out::accept_relay_host);
    // another one is logged and ignored.
    zmsdk::settings incoming_settings(const in::service_create_info& record) const;
    using incoming_factory =
        std::function<std::shared_ptr<in::service>(std::shared_ptr<in::service_create_info>)>;
    // How incoming calls' services are made (null: in::service over the SIP
    // session service's own functions). What it throws means the INVITE
    // has been answered (in::system).
    void set_incoming_factory(incoming_factory factory) { incoming_factory_ = std::move(factory); }
    // A fresh conference id: 32 random hexadecimal digits (128 bits), so
    // nobody can name a conference he was not given the id of.
    static std::string new_conference_id();
    // The default devices of every new call: zmsdk_media_audio or
    // zmsdk_media_video replaces that type's lists, another type nothing; the event
    // goes to every call, in handle order, whatever the type.
    void set_default_devices(const fsm::event::api::set_default_devices& e);
    const media_device_info_list& default_devices(int media_type, bool capture) const;

    // The built-in default ringing: the default playback device with the
    // ring tone (fewer than 2 calls) or the ring flash, repeating; empty
    // without a playback device.
    ringing_info_list get_sys_default_ringing_info() const;
    // The ringing of a new incoming call (already in the table) from the
    // default ringing list: with 0 or 1 calls each entry keeps its path,
    // an empty one becoming the RTTTL ring tone (device kind 1) or the ring
    // tone; with 2 or more an entry of kind 1 is left out and every other
    // gets the ring flash.
    ringing_info_list get_default_ringing_info() const;
    void set_default_ringing(ringing_info_list ringing) { default_ringing_ = std::move(ringing); }
    const ringing_info_list& default_ringing() const { return default_ringing_; }
    // The system and device entries of the statistics record (keys 501, 1,
    // 10, 4, 3, 2, 5, 6, 11, 12, 13, then the playback and the capture
    // devices); a device that cannot be made ends the device entries with
    // the error line "unable to write the device stats".
    void write_stats();
    void write_audio_device_stats(bool capture);

    // A call's reports to the client. Each but the sound board's first
    // finds the event's session in the table ("session not found" logged,
    // nothing reported, when it is not there): zmsdk_cb_audio_event (audio
    // events and received DTMF as kind 4), zmsdk_cb_call_info (the two
    // values only for zmsdk_call_info_incoming_frame_rate and
    // zmsdk_call_info_incoming_frame_size), zmsdk_cb_call_stats (the call's
    // statistics, the manager's merged in), zmsdk_cb_pstn_billing,
    // zmsdk_cb_sound_board (reported whatever the table says),
    // zmsdk_cb_sound_track, zmsdk_cb_call_info
    // {zmsdk_call_info_streaming_started or
    // zmsdk_call_info_streaming_ended} then zmsdk_cb_streaming_status,
    // zmsdk_cb_streaming_position then zmsdk_cb_streaming_position_second.
    void update_session_audio_event(const fsm::event::notify_session_audio_event& e);
    void update_session_incoming_dtmf(const fsm::event::notify_session_incoming_dtmf& e);
    void update_session_info(const fsm::event::notify_session_info& e);
    void update_call_stats(const fsm::event::notify_call_stats& e);
    void process_pstn_billing(const fsm::event::notify_pstn_billing& e);
    void update_sound_board_status(const fsm::event::notify_sound_board_status& e);
    void update_sound_track_status(const fsm::event::notify_sound_track_status& e);
    void update_sound_track_streaming_status(
        const fsm::event::notify_sound_track_streaming_status& e);
    void update_sound_track_streaming_pos(const fsm::event::notify_sound_track_streaming_pos& e);
    // The manager's own statistics (zmsdk_cb_sdk_stats) and the account
    // document (zmsdk_cb_account_info), both for no session.
    void update_session_stats();
    // Code 22 {3, 0, 0, 0} for no session: the preview has stopped.
    void report_local_video_stopped();
    void notify_account_info(const std::string& text);

    // The preview's snapshots kept for the client: at most
    // snapshot_store_limit, the oldest let go first, so a client that never
    // frees them does not make the store grow. free_snapshot lets go of
    // the first one whose bytes start at `data`; false when none does.
    static constexpr size_t snapshot_store_limit = 8;
    void save_snapshot(std::shared_ptr<uint8_t[]> buffer);
    bool free_snapshot(const uint8_t* data);
    size_t stored_snapshots() const { return snapshots_.size(); }

    // The measurements of the network (system_detection.cpp, detectors.h).
    // The NAT test from the login address against the STUN server
    // (CsStunServer, with the STUN port when it names none), replacing the
    // one under way. A result stores the type and the address, ends the
    // test and appends statistics keys 7 and 9; a failure only ends the
    // test (the type stays, PNT_Blocked before any success). A result or
    // failure of a test other than the one under way (one replaced or
    // ended after it had queued its outcome) is dropped. The bandwidth
    // test against CsBwServer and CsBwPort (the SIP server's port after a
    // sign-in), replacing the one under way; its result ends the test and,
    // when it succeeded, goes to the settings, to the preferences
    // ("UploadBW", "DownloadBW" of "CallService") and to statistics keys 4
    // and 3 (replaced); zmsdk_cb_bandwidth {success, upload, download} in
    // every case.
    void start_nat_detection();
    void set_nat_type(uint64_t test, P2PCENatType_ type, const std::string& address);
    void nat_failed(uint64_t test);
    // Whether `test` is the NAT test under way (logged when not).
    bool nat_test_under_way(uint64_t test) const;
    void detect_bandwidth();
    void report_bandwidth(const fsm::event::api::detect_bw_result& e);
    void drop_detectors();
    P2PCENatType_ nat_type() const { return nat_type_; }
    const std::string& nat_address() const { return nat_address_; }
    // The tests under way; null when none runs.
    const nat_detector* nat_test() const { return nat_detector_.get(); }
    const bw_detector* bandwidth_test() const { return bw_detector_.get(); }

    // The local video preview (system_preview.cpp, local_video_manager.h).
    // start_local_video replaces the preview: the camera of the device
    // description (the first default camera for selection kind 2 when
    // defaults are set), zmsdk_cb_local_video {0, 0, 0, 0} when it cannot
    // be opened and {2, 0, 0, 0} when the preview cannot be built.
    // stop_local_video ends it and reports zmsdk_cb_local_video
    // {3, 0, 0, 0} whether one ran or not. The render and snapshot requests
    // go to the preview's pins, nothing without one. The channel's reports
    // (on the video control's thread) become rmch events on the queue:
    // errors (0, 1), the frame rate (15), the frame size (16) and a snapshot
    // (25, its bytes copied at once).
    void start_local_video(const media_device_info& device, const video_render& target);
    void stop_local_video();
    void local_video_update(const fsm::event::api::video_render& e);
    void take_local_video_snapshot(int pixel_format);
    static void static_local_video_callback(int code, void* data, void* context);
    void on_local_video(int code, void* data);
    const local_video_manager* local_video() const { return local_video_.get(); }

    // Posts the stop of every session not yet stopped, without waiting,
    // and empties the table.
    void clear_sessions();
    // Ends everything the manager holds, in order: the timers, the
    // sessions (their stops posted), the statistics to the client (code
    // 10), the measurements under way, the account and registration
    // services (each stopped, then released), the SIP service (stopped
    // first when made here, released in any case).
    void stop();

    // One audio medium, send and receive, flag set, no devices.
    media_info_list get_default_media_connection_list() const;
    // One medium per usable medium of the offer, in offer order, with the
    // offered direction and the flag clear.
    media_info_list get_default_media_connection_list(const media_connection_list& offer) const;

    // The operations of the manager's other parts (system_operations.h).
    system_operations& operations() { return *operations_; }
    void set_operations(std::unique_ptr<system_operations> operations);
    // The SDK's log threshold.
    void set_log_level(int level) { logs_.setLevel(level); }
    // The state the machine is in ("" before its start); set by the states.
    const std::string& state_name() const { return state_name_; }
    void set_state_name(std::string name) { state_name_ = std::move(name); }

    client_callbacks& clients() { return clients_; }
    const create_info_ex& info() const { return info_; }
    zmsdk::settings& get_settings() { return settings_; }
    const user_info& myself() const { return myself_; }
    tag_pod_thread_priority thread_priority() const { return thread_priority_; }
    unsigned int login_attempts() const { return login_attempts_; }
    void reset_login_attempts() { login_attempts_ = 0; }
    timer_table& timers() { return timers_; }
    session_table& sessions() { return sessions_; }
    const std::string& local_address() const { return local_address_; }
    // The SIP protocol service's handle; null before start.
    tag_service_handle* get_st_protocol() const;
    st_protocol_w* protocol_service() const { return st_protocol_.get(); }
    st_reg* registration() const { return st_reg_.get(); }
    st_acctinfo* account() const { return st_acctinfo_.get(); }
    bool has_video_library() const { return rmc_video_ != nullptr; }
    // The living system objects of the process.
    static unsigned int instance_count();

  private:
    struct callstat_record {
        tag_service_handle* handle;
        explicit callstat_record(tag_service_handle* h) : handle(h) {}
        ~callstat_record();
        callstat_record(const callstat_record&) = delete;
        callstat_record& operator=(const callstat_record&) = delete;
    };

    void complete_settings();
    void load_video_libraries();
    void config_p2p();
    void report(void* session, int32_t code, void* data) const;
    void report_local_video(int32_t kind);

    // Members in the order they are built; they go in reverse, so every
    // service is released before the statistics record it writes to.
    const system_functions api_;
    zcl::config_logs logs_;
    create_info_ex info_;
    tag_pod_thread_priority thread_priority_;
    zmsdk::settings settings_;
    callstat_record callstat_record_;
    client_callbacks clients_;
    std::shared_ptr<rmc_video_proxy> rmc_video_;
    std::shared_ptr<zmdm_video_proxy> zmdm_video_;
    user_info myself_;
    timer_table timers_;
    unsigned int login_attempts_ = 0;
    std::unique_ptr<st_protocol_w> st_protocol_;
    std::unique_ptr<st_reg> st_reg_;
    std::unique_ptr<st_acctinfo> st_acctinfo_;
    std::shared_ptr<P2PCEConfig> p2p_config_;
    P2PCENatType_ nat_type_ = PNT_Blocked;
    std::string nat_address_;
    std::string local_address_;
    std::unique_ptr<nat_detector> nat_detector_;
    uint64_t nat_tests_ = 0;  // the number of the last NAT test started
    std::unique_ptr<bw_detector> bw_detector_;
    std::unique_ptr<local_video_manager> local_video_;
    std::unique_ptr<system_operations> operations_;
    std::string state_name_;
    session_table sessions_;
    std::deque<std::shared_ptr<uint8_t[]>> snapshots_;
    media_device_info_list devices_[2][2];  // [video][render]
    outgoing_factory outgoing_factory_;
    incoming_factory incoming_factory_;
    conference_factory conference_factory_;
    ringing_info_list default_ringing_;
};

}  // namespace zmsdk

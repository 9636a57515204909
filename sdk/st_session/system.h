#pragma once
// The control object of one call session (st_session::system): the link to
// the protocol session, the four timers (connect, acknowledge, session,
// disconnect), the session's local parameters, the session-timer
// parameters, the PSTN flag and what the release report needs. The states
// (fsm.h) do their work through it; it sends the session's requests and
// answers through the protocol service, reports to the owner with the
// callback codes of st_session.h and posts reports to its own machine.
//
// Threads. The constructor, attach_protocol, detach_protocol and the
// destructor run on the thread that creates or releases the service;
// everything else on the machine's thread, the only user of the members.
// The timers fire on the main loop and only post to the queue; they are
// owned here and stopped synchronously. The protocol callback
// (callbacks.cpp) posts through the session table and never touches the
// system.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/st_session/st_session.h"
#include "sdk/st_protocol/records.h"
#include "sdk/st_session/events.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/system.h"

namespace st_session {

// How the session is being released; each has its completion event.
enum tag_st_session_release_cause : int {
    release_cause_remote = 0,
    release_cause_local = 1,
    release_cause_protocol_fail = 2,
    release_cause_connect_fail = 4,
    release_cause_stop = 5,
    release_cause_none = 6
};

// The SIP status a reject cause sends.
int reject_status(st_session_reject_cause cause);

// The time limits of a session, in milliseconds.
struct settings {
    static constexpr int default_connect_ms = 60000;
    static constexpr int default_pstn_connect_ms = 120000;
    static constexpr int default_disconnect_ms = 5000;
    static constexpr int default_remote_update_ack_ms = 20000;
    int connect_ms = default_connect_ms;  // also the acknowledge timer's
    int pstn_connect_ms = default_pstn_connect_ms;
    int disconnect_ms = default_disconnect_ms;
    int remote_update_ack_ms = default_remote_update_ack_ms;
};

// Session parameters for a request: the four end-point strings, a media
// description and custom parameters; plain() is the record the protocol
// service's functions take, valid while this object lives unchanged.
class session_params_record {
  public:
    session_params_record(const class system& s, const st_protocol::media_data& media,
                          const rmp::custom_params& custom);
    const tag_st_session_params* plain() const { return &plain_; }
    tag_st_session_params* plain() { return &plain_; }

  private:
    st_protocol::session_params params_;
    tag_st_session_params plain_{};
};

class system : public zcl::sf::system {
  public:
    system(zcl::smx::event_queue& queue, tag_service_handle* callstat, settings s = {});
    ~system() override;

    // Attachment (the creating and the releasing thread). attach throws
    // zcl::exception when the protocol callback cannot be registered; once
    // attached, the system holds the protocol session and destroys it when
    // it goes, after the machine has ended. detach takes the session out of
    // the session table and withdraws the protocol callback: from then on
    // nothing of the protocol service reaches the machine.
    void attach_protocol(tag_service_handle* protocol, const void* service, void* protocol_session);
    void detach_protocol();

    // Local parameters.
    void set_local_media_session_params(const st_protocol::media_data& media);
    void set_local_custom_session_params(const rmp::custom_params& custom);
    void set_temp_local_session_params(const st_protocol::media_data& media,
                                       const rmp::custom_params& custom);
    void determine_pstn_handling(const rmp::custom_params& custom);

    // Requests and answers.
    void send_allocate(const session_params_record& params);
    void create_outgoing(const session_params_record& params);
    void handle_outgoing_acknowledge();
    // Answers a challenge to the INVITE once; a second challenge in a row
    // ends the attempt as a connect failure with the challenge's status.
    void handle_auth_challenge(const rmp::custom_params& custom);
    void send_ringing(const session_params_record& params, bool session_progress);
    void accept_incoming(const session_params_record& params);
    void reject_incoming(int status);
    void process_local_update(const st_protocol::media_data& media,
                              const rmp::custom_params& custom);
    void accept_update(const st_protocol::media_data& media, const rmp::custom_params& custom);
    void reject_update(st_session_reject_cause cause);
    void send_custom_msg(const rmp::custom_params& custom, void* context);
    // A custom message asked for outside an established dialog: refused
    // at once (code 24 with its context).
    void refuse_custom_msg(void* context);
    void release_protocol_session(tag_st_session_release_cause cause, int reason, int code,
                                  const rmp::custom_params& custom);

    // What the peer or the SIP layer answered.
    void handle_received_trying();
    void handle_received_ringing(const st_protocol::media_data& m, const rmp::custom_params& c);
    void handle_received_progress(const st_protocol::media_data& m, const rmp::custom_params& c);
    void handle_received_connected(const st_protocol::media_data& m, const rmp::custom_params& c,
                                   bool local_refresher, uint32_t refresh_interval);
    void handle_received_acknowledge();
    // The ACK of our 200 to the incoming INVITE: the session timer starts.
    void handle_incoming_connected();
    void handle_received_connected_trying();
    void handle_received_connected_ringing(const st_protocol::media_data& m,
                                           const rmp::custom_params& c);
    void handle_received_connected_progress(const st_protocol::media_data& m,
                                            const rmp::custom_params& c);
    void handle_received_update_ok(const st_protocol::media_data& m, const rmp::custom_params& c);
    void handle_received_update_fail(int reason, int code, const rmp::custom_params& c);
    // A local update asked for while it cannot be made: reported as
    // failed (code 19), the local parameters unchanged.
    void refuse_local_update(int reason);
    void handle_received_update(const st_protocol::media_data& m, const rmp::custom_params& c);
    void handle_received_remote_update_ok();
    void handle_received_remote_update_fail();
    void handle_received_session_timer();
    void handle_received_session_timer_ok();
    void handle_received_session_timer_fail(int reason, int code, const rmp::custom_params& c);
    void handle_session_timer_expired();
    // A session-timer expiry while a media update is under way: kept, and
    // handled when the session is back in its connected state.
    void defer_session_timer() { session_timer_deferred_ = true; }
    // The owner's refresh (st_session_refresh): an UPDATE at once. Asked
    // for during a media update, it is sent once the update ended.
    //
    // The answer to any refresh of ours, the session timer's or the
    // owner's, decides alike: a 200 changes nothing; no answer (the
    // transaction's time-out, read as 408), a 408 or a 481 say the dialog
    // is gone and release the session as a failed session refresh with
    // that status; a 491 (it crossed a request of the peer's) has the
    // refresh sent again after the glare wait (2.1 to 4 s for the caller,
    // who owns the dialog's Call-ID, up to 2 s for the callee); any other
    // refusal (a peer that takes no UPDATE, a 488) leaves the session as
    // it was, since the peer answered. An UPDATE that cannot be sent
    // releases it.
    void refresh_now();
    void defer_refresh() { refresh_deferred_ = true; }
    // Runs the session-timer expiry and the owner's refresh kept during a
    // media update.
    void run_deferred_session_timer();
    void handle_received_custom_msg(const rmp::custom_params& c);
    void handle_received_custom_msg_ok(void* context);
    void handle_received_custom_msg_fail(void* context);
    void process_allocation_info_ok(const rmp::custom_params& c);
    void report_session_allocation_fail(int status);

    // Release.
    void process_release_complete();
    void report_session_release();
    void log_connect_fail_error_code(int code);

    // Self reports (to the back of the session's own queue).
    void report_connect_fail_self(int reason, int code, const rmp::custom_params& custom);
    void report_protocol_fail_self(int reason, int code, const rmp::custom_params& custom);
    void report_local_update_fail_self();
    void report_local_custom_msg_fail_self(void* context);
    void report_local_release_ok_self();
    void report_local_release_timeout_complete_self();
    template <class E>
    void post_self(const E& e) {
        queue().post(e);
    }

    // Timers.
    void start_connect_timer();
    void stop_connect_timer();
    void start_in_acknowledge_timer();
    void stop_in_acknowledge_timer();
    void start_session_timer();
    void stop_session_timer();
    void start_refresh_retry_timer();
    void stop_refresh_retry_timer();
    void start_disconnect_timer();
    void stop_disconnect_timer();
    void disable_all_timers();
    bool connect_timer_armed() const { return connect_timer_ != nullptr; }
    bool acknowledge_timer_armed() const { return acknowledge_timer_ != nullptr; }
    bool session_timer_armed() const { return session_timer_ != nullptr; }
    bool refresh_retry_timer_armed() const { return refresh_retry_timer_ != nullptr; }
    bool disconnect_timer_armed() const { return disconnect_timer_ != nullptr; }
    // The session timer's interval in seconds: the refresh interval for
    // the refresher, the later check of the peer's refresh otherwise.
    uint32_t session_timer_seconds() const;
    const settings& limits() const { return settings_; }

    // A "Call=%p" tag of the protocol session.
    void log(const char* function, const char* text) const;

    tag_service_handle* protocol() const { return protocol_; }
    void* protocol_session() const { return protocol_session_; }

    // Members the service and the states set directly.
    int session_dir = 2;
    bool local_refresher = false;
    uint32_t refresh_interval = 0;
    tag_st_session_release_cause release_cause = release_cause_none;
    rmp::custom_params release_custom;
    int released_reason = st_session_reason_other;
    int release_code = 0;
    rmp::custom_params local_custom;
    st_protocol::media_data local_media;
    rmp::custom_params previous_custom;
    st_protocol::media_data previous_media;
    std::string local_number, local_display_name, remote_number, remote_display_name;
    bool pstn_session = false;
    bool peer_refreshed = false;

  private:
    template <class E>
    void arm(std::unique_ptr<zcl::sf::event_timer_base>& timer, int milliseconds, const char* line,
             uint32_t seconds);
    void disarm(std::unique_ptr<zcl::sf::event_timer_base>& timer, const char* line);
    int connect_ms() const {
        return pstn_session ? settings_.pstn_connect_ms : settings_.connect_ms;
    }
    void signal_mid_session(int code, const st_protocol::media_data& m,
                            const rmp::custom_params& c);
    void signal_fail(int code, int reason, int status, const rmp::custom_params& c);
    // Sends a refresh UPDATE; a retry still waiting is no longer needed.
    bool send_refresh();

    settings settings_;
    tag_service_handle* protocol_ = nullptr;
    const void* service_ = nullptr;
    void* protocol_session_ = nullptr;
    tag_service_callback_handle* protocol_callback_ = nullptr;
    bool holds_session_ = false;  // from a successful attach on
    // The parameters a remote update replaced, put back when it fails.
    rmp::custom_params remote_previous_custom_;
    st_protocol::media_data remote_previous_media_;
    bool challenge_answered_ = false;
    bool session_timer_deferred_ = false;
    bool refresh_deferred_ = false;
    std::unique_ptr<zcl::sf::event_timer_base> connect_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> disconnect_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> acknowledge_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> session_timer_;
    // The refresh sent again after a 491 (posts ev_local_refresh).
    std::unique_ptr<zcl::sf::event_timer_base> refresh_retry_timer_;
    // 491s in a row answering our refreshes, each sent again after the
    // glare wait up to kCrossedRefreshLimit.
    static constexpr int kCrossedRefreshLimit = 3;
    int crossed_refreshes_ = 0;
};

// The callback the protocol service calls (callbacks.cpp); the context is
// the session's service, its key in the session table.
void st_sess_protocol_callback_fn(int code, void* data, void* context);

}  // namespace st_session

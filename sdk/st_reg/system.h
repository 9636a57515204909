#pragma once
// The context of the registration machine (st_reg::system): the link to
// the protocol service, the server address pool and the server ports to
// try, the login data, the four timers, the values of the server's answer
// 200, the pinhole detector, the failure reasons and the registration's
// statistics. The states (fsm.h) do their work through it; it reports to
// the client with the callback codes of st_reg.h and to its own machine
// by posting events on the service's queue.
//
// Threads. The constructor, set_protocol_handle, attach_protocol,
// detach_protocol and the destructor run on the thread that creates or
// releases the service; everything else on the machine's thread, which is
// the only user of the members. The callbacks other threads call (the
// protocol service's, the DNS services', the timers' on the main loop, the
// STUN client's) only post to the queue. Each of them is withdrawn
// synchronously before what it posts to goes away: the protocol and
// notification callbacks by detach_protocol (which waits for the protocol
// service's thread), the timers and the pinhole detector when they are
// stopped or deleted (a call under way is waited for), the DNS callbacks
// when the pool is replaced or deleted.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sdk/include/st_reg/st_reg.h"
#include "sdk/st_protocol/CsServer.h"
#include "sdk/st_reg/events.h"
#include "sdk/zcl/sf/event_timer.h"
#include "sdk/zcl/sf/system.h"

namespace st_reg {

class reg_pinhole_detector;

// One server port to try, and whether a REGISTER was started with it.
struct tag_st_reg_port_rec {
    uint16_t port = 0;
    bool used = false;
};

// Why the current clean-up unregisters.
enum tag_st_reg_unregister_cause : int {
    unregister_cause_register_fail = 0,
    unregister_cause_stop = 1,
    unregister_cause_logout = 2,
    unregister_cause_network_error = 3,
    unregister_cause_none = 4
};

// The time limits of the registration.
struct settings {
    // For the answer to a REGISTER, and for the client's challenge answer.
    static constexpr int default_login_timeout_ms = 20000;
    // For the answer to an un-REGISTER.
    static constexpr int default_unregister_timeout_ms = 3000;
    int login_timeout_ms = default_login_timeout_ms;
    int unregister_timeout_ms = default_unregister_timeout_ms;
};

class system : public zcl::sf::system {
  public:
    system(zcl::smx::event_queue& queue, tag_service_handle* callstat, settings s = {});
    ~system() override;

    // Construction and attachment (the creating thread).
    [[nodiscard]] bool set_protocol_handle(tag_service_handle* protocol);
    // Registers the protocol and notification callbacks with `owner` (the
    // registration service) as their context; throws zcl::exception.
    void attach_protocol(tag_service_handle* protocol, void* owner);
    // Withdraws both callbacks; once it has returned neither runs.
    void detach_protocol();
    void handle_start();

    // Login data and server choice.
    void set_login(const fsm::event::ev_login& e);
    // True when no resolution was started (nothing to resolve, or it could
    // not be started): go on at once.
    [[nodiscard]] bool resolve_domain();
    // True once every name of the resolution has answered.
    [[nodiscard]] bool set_domain_info(const fsm::event::domain_resolution& e);
    [[nodiscard]] bool reset_login_params();

    // Registration.
    void start_protocol_register();
    // Sends the challenge answer (and bounds the wait for its answer);
    // false when the protocol service refuses it.
    [[nodiscard]] bool send_auth_response(const rmp::custom_params& answer);
    void start_protocol_unregister(tag_st_reg_unregister_cause cause);
    // A registrar may challenge the un-REGISTER too: it is answered once
    // with the client's last answer (the unregister timer bounds the wait);
    // a second challenge, or one the protocol service cannot answer, ends
    // the un-registration as failed.
    void answer_unregister_challenge();
    void destroy_protocol_register();
    void handle_idle_stop();
    void handle_register_ok(const fsm::event::ev_register_ok& e);
    void handle_incoming_session(const incoming_session& s);
    // Answers an INVITE that arrives while no registration takes it.
    void reject_incoming_session(const incoming_session& s);
    void forget_login_secret();

    // Reports to the client.
    void process_register_fail_report();
    void process_network_fail_report();
    void process_logout_ok_report();
    void process_logout_fail_report();

    // Events to the machine itself.
    void report_register_fail_self(int protocol_reason);
    void report_connection_fail_self(int protocol_reason);
    void report_unregister_fail_self();
    void report_relogin_self();
    void report_unregister_cleanup_ok_self();
    void report_unregister_fail_cleanup_ok_self();
    void report_logout_cleanup_ok_self();
    void report_register_stop_cleanup_ok_self();
    void report_network_error_cleanup_ok_self();

    // Timers and keep-alive (timers.cpp).
    void start_login_timer();
    void stop_login_timer();
    void start_re_register_timer();
    void stop_re_register_timer();
    void start_unregister_timer();
    void stop_unregister_timer();
    void start_pinhole_timer();
    void stop_pinhole_timer();
    void disable_all_timers();
    void handle_re_register();
    void handle_pinhole();
    bool login_timer_armed() const { return login_timer_ != nullptr; }
    bool re_register_timer_armed() const { return re_register_timer_ != nullptr; }
    bool pinhole_timer_armed() const { return pinhole_timer_ != nullptr; }

    // Pinhole handling (pinhole.cpp).
    void initiate_pinhole_handling();
    void start_pinhole_detection();
    void handle_set_pinhole_value(uint32_t value, bool restart);
    void store_pinhole_value();
    void remove_pinhole_value();
    reg_pinhole_detector* pinhole_detector() const { return pinhole_detector_.get(); }

    // Statistics.
    void reg_log_register_ok_stats();
    void reg_log_connection_alive_stats(uint32_t seconds);
    void reg_log_detected_pinhole_duration_stats(uint32_t seconds);

    // A stop that a clean-up must still honour once it has ended.
    bool stop_pending() const { return stop_pending_; }
    void set_stop_pending(bool pending) { stop_pending_ = pending; }
    // Whether the server holds a binding of ours (from the answer 200 to
    // the end of that registration).
    bool registered() const { return registered_; }
    void set_registered(bool r) { registered_ = r; }

    tag_service_handle* protocol_handle() const { return protocol_handle_; }
    // The handle the service was published under (st_reg_cb_incoming_session
    // carries it).
    void set_public_handle(tag_service_handle* h) { public_handle_ = h; }
    const std::vector<tag_st_reg_port_rec>& ports() const { return ports_; }
    void mark_all_ports_used();

    // Why the registration failed, or was lost, as the next report gives it.
    void set_register_failure(tag_st_reg_register_fail_reason reason, int retry_after = 0);
    void set_network_failure(int32_t reason);
    // The cause of the clean-up under way (unregister_cause_none outside one).
    tag_st_reg_unregister_cause unregister_cause() const { return unregister_cause_; }
    void set_unregister_cause(tag_st_reg_unregister_cause cause) { unregister_cause_ = cause; }
    // Seconds from the last answer 200 to `now` (0 for a clock set back).
    uint32_t seconds_registered(std::time_t now) const;
    // The keep-alive interval in seconds (0: none).
    uint32_t pinhole_duration() const { return pinhole_duration_; }

  private:
    void build_ports(const std::string& text);
    void choose_first_port();
    template <class E>
    void arm(std::unique_ptr<zcl::sf::event_timer_base>& timer, int64_t milliseconds);

    settings settings_;
    // The intervals of the last answer 200 (seconds): the refresh, the
    // keep-alive's bounds and the keep-alive itself.
    uint32_t re_register_interval_ = 3600;
    uint32_t pinhole_min_ = 60;
    uint32_t pinhole_max_ = 600;
    uint32_t pinhole_duration_ = 270;
    std::string local_address_;
    uint16_t server_port_ = 0;
    std::string server_address_;
    std::string server_domain_;
    std::string domains_;  // the protocol service's server domains
    int retry_after_ = 0;
    tag_st_reg_register_fail_reason register_fail_reason_ = st_reg_register_fail_other;
    int32_t network_fail_reason_ = st_reg_network_fail_other;
    tag_st_reg_unregister_cause unregister_cause_ = unregister_cause_none;
    std::time_t registered_time_;
    tag_service_handle* protocol_handle_ = nullptr;
    void* service_handle_ = nullptr;
    tag_service_handle* public_handle_ = nullptr;
    tag_service_callback_handle* protocol_callback_ = nullptr;
    bool notification_attached_ = false;
    std::unique_ptr<zcl::sf::event_timer_base> pinhole_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> re_register_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> login_timer_;
    std::unique_ptr<zcl::sf::event_timer_base> unregister_timer_;
    std::shared_ptr<CsServer> server_;
    std::vector<tag_st_reg_port_rec> ports_;
    bool register_destroyed_ = false;
    std::string user_name_;
    std::string second_user_name_;
    std::string password_;
    rmp::custom_params login_params_;
    rmp::custom_params auth_answer_;  // the client's last challenge answer
    bool unregister_answered_ = false;
    std::unique_ptr<reg_pinhole_detector> pinhole_detector_;
    bool stop_pending_ = false;
    bool registered_ = false;
    // The incoming session whose record st_reg_cb_incoming_session last
    // carried (its arrays).
    std::unique_ptr<incoming_session> reported_session_;
};

// Reads the answer 200's "Z-Ping-Expires", "Z-Keepalive" and
// "Z-Keepalive-Expires" into the four intervals (defaults 3600, 60, 600,
// 270). Keys match exactly; a later entry overrides an earlier one; a
// value that is no number of seconds in 1 to 86400 keeps the default.
using fsm::event::tag_ev_register_ok_info;
void st_reg_extract_custom_register_ok_params(const tag_zelvo_custom_data& custom,
                                              tag_ev_register_ok_info& out);
// The two bounds of one "Z-Keepalive" value ("min=<s>, max=<s>"): false,
// the bounds unchanged, when the value does not give both.
[[nodiscard]] bool parse_keepalive_bounds(const std::string& value, uint32_t& minimum,
                                          uint32_t& maximum);

// The register-failure and network-failure mappings.
tag_st_reg_register_fail_reason protocol2register_fail_reason(int reason);
int32_t protocol2network_fail_reason(int reason);
bool register_retry_applicable(int reason);

// The callbacks the protocol service calls (callbacks.cpp); the context
// is the registration service.
void st_reg_protocol_callback_fn(int code, void* data, void* context);
void st_reg_notification_callback_fn(int code, void* data, void* context);

}  // namespace st_reg

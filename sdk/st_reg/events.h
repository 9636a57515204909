#pragma once
// The events of the registration machine (ids 2 to 26; 0 and 1 are the
// framework's callback events). Each logs "firing event: <name>" when it
// is made; copies do not log. Everything an event carries is owned by it,
// so the poster's records may go as soon as it is queued.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/custom_params.h"
#include "sdk/st_protocol/records.h"
#include "sdk/zcl/sf/complete_event.h"
#include "sdk/zcl/sf/machine_events.h"
#include "sdk/zcl/smx/event.h"
#include "sdk/znet/dns/host_info.h"

namespace st_reg {

inline constexpr const char* module_name = "st_reg";
inline constexpr const char* log_context = "st_reg_log";

// What the notification callback copies out of an incoming INVITE.
struct incoming_session {
    st_protocol::session_params params;
    void* session = nullptr;
    bool session_timer = false;
    uint32_t session_timer_value = 0;
};

namespace fsm {
namespace event {

struct names {
    static constexpr const char* module = module_name;
    static constexpr const char* context = log_context;
};
using base = zcl::sf::machine_event::base<names>;
// An event that carries nothing but its name.
template <int Id>
using plain = zcl::sf::machine_event::plain<names, Id>;

struct start : plain<2> {
    start() : plain("start") {}
};
struct ev_login : base {
    static constexpr int id = 3;
    ev_login() : base("ev_login") {}
    rmp::custom_params custom_params;
    std::string user_name;
    std::string second_user_name;
    std::string password;
};
struct ev_auth_challenge : base {
    static constexpr int id = 4;
    explicit ev_auth_challenge(std::string c)
        : base("ev_auth_challenge"), challenge(std::move(c)) {}
    std::string challenge;
};
struct ev_auth_response : base {
    static constexpr int id = 5;
    explicit ev_auth_response(rmp::custom_params c)
        : base("ev_auth_response"), custom_params(std::move(c)) {}
    rmp::custom_params custom_params;
};
// The answer 200's refresh and keep-alive intervals, in seconds.
struct tag_ev_register_ok_info {
    uint32_t ping_expires = 3600;
    uint32_t keepalive_min = 60;
    uint32_t keepalive_max = 600;
    uint32_t keepalive_expires = 270;
};
struct ev_register_ok : base, tag_ev_register_ok_info {
    static constexpr int id = 6;
    ev_register_ok() : base("ev_register_ok") {}
    std::string local_address;
    uint16_t server_port = 0;
    rmp::custom_params custom_params;
};
struct ev_register_fail : base {
    static constexpr int id = 7;
    ev_register_fail(int r, int retry) : base("ev_register_fail"), reason(r), retry_after(retry) {}
    int reason;
    int retry_after;
};
struct ev_register_timeout : plain<8> {
    ev_register_timeout() : plain("ev_register_timeout") {}
};
struct ev_connection_fail : base {
    static constexpr int id = 9;
    explicit ev_connection_fail(int r) : base("ev_connection_fail"), reason(r) {}
    int reason;
};
struct ev_domain_fail : plain<10> {
    ev_domain_fail() : plain("ev_domain_fail") {}
};
struct ev_re_login : plain<11> {
    ev_re_login() : plain("ev_re_login") {}
};
struct ev_set_pinhole : base {
    static constexpr int id = 12;
    explicit ev_set_pinhole(uint32_t d) : base("ev_set_pinhole"), pinhole_duration(d) {}
    uint32_t pinhole_duration;
};
struct ev_incoming_session : base {
    static constexpr int id = 13;
    explicit ev_incoming_session(incoming_session s)
        : base("ev_incoming_session"),
          completion(std::make_shared<zcl::sf::complete_event>()),
          session(std::move(s)) {}
    std::shared_ptr<zcl::sf::complete_event> completion;
    incoming_session session;
};
using ev_incoming_session_ptr = zcl::sf::synch_event_ptr<ev_incoming_session>;
struct ev_refresh : plain<14> {
    ev_refresh() : plain("ev_refresh") {}
};
struct ev_pinhole : plain<15> {
    ev_pinhole() : plain("ev_pinhole") {}
};
struct ev_logout : plain<16> {
    ev_logout() : plain("ev_logout") {}
};
struct ev_unregister_ok : plain<17> {
    ev_unregister_ok() : plain("ev_unregister_ok") {}
};
struct ev_unregister_fail : plain<18> {
    ev_unregister_fail() : plain("ev_unregister_fail") {}
};
struct ev_unregister_timeout : plain<19> {
    ev_unregister_timeout() : plain("ev_unregister_timeout") {}
};
struct ev_unregister_cleanup_ok : plain<20> {
    ev_unregister_cleanup_ok() : plain("ev_unregister_cleanup_ok") {}
};
struct ev_unregister_fail_cleanup_ok : plain<21> {
    ev_unregister_fail_cleanup_ok() : plain("ev_unregister_fail_cleanup_ok") {}
};
struct ev_logout_cleanup_ok : plain<22> {
    ev_logout_cleanup_ok() : plain("ev_logout_cleanup_ok") {}
};
struct ev_register_stop_cleanup_ok : plain<23> {
    ev_register_stop_cleanup_ok() : plain("ev_register_stop_cleanup_ok") {}
};
struct ev_network_error_cleanup_ok : plain<24> {
    ev_network_error_cleanup_ok() : plain("ev_network_error_cleanup_ok") {}
};
// One answer of the DNS: host set on success, error set on failure; the
// generation tells the pool which resolution it belongs to.
struct domain_resolution : base {
    static constexpr int id = 25;
    domain_resolution() : base("domain_resolution") {}
    std::shared_ptr<znet::dns::host_info> host;
    std::shared_ptr<znet::dns::error_info> error;
    uint64_t generation = 0;
};
struct stop : plain<26> {
    stop() : plain("stop") {}
};

}  // namespace event
}  // namespace fsm
}  // namespace st_reg

/*
 * Holds the state of one registration and carries out the steps its state machine needs: resolving
 * the server domain, choosing a port, registering, answering challenges, unregistering and
 * reporting outcomes. The protocol handle and port list come first, then the login data, then an
 * address from reset_login_params, and start_protocol_register uses them all. Outcomes found
 * inside a step are posted to the queue as events, so they are handled after that step. A failed
 * registration walks through the remaining ports before the owner hears of it, with the used flags
 * as the memory between attempts.
 */
#include "sdk/st_reg/system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/include/zcl/callstat.h"
#include "sdk/st_reg/pinhole.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/strings.h"
#include "sdk/zcl/sys/settings.h"

namespace st_reg {

namespace {

constexpr const char* kServerSettingsSection = "CallService";
constexpr const char* kDefaultPorts = "443,5050, 80";
constexpr int kDefaultPreferredPort = 443;
constexpr int kDefaultKeepAlive = 3600;
constexpr int kMaxKeepAlive = 10000;
constexpr uint32_t kMinExpiry = 60;
constexpr int kRejectStatus = 480;

void log_registration_step(const char* text) {
    zlog_status(module_name, log_context, "%s", text);
}

// The record borrows the string's buffer, so the string must outlive it and stay unchanged
// meanwhile; an empty string becomes length 0 with a null pointer.
tag_pod_string pod_of(const std::string& s) {
    return s.empty() ? tag_pod_string{0, nullptr}
                     : tag_pod_string{static_cast<uint32_t>(s.size()), s.c_str()};
}

// A port token: a whole number in 1 to 65535.
bool port_token(const std::string& token, uint16_t& port) {
    // At most five digits keeps strtol far from overflow, and the digit test refuses signs and
    // blanks that strtol would accept.
    if (token.empty() || token.size() > 5 ||
        token.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long value = std::strtol(token.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

system::system(zcl::smx::event_queue& queue, tag_service_handle* callstat, settings s)
    : zcl::sf::system(queue, module_name, log_context),
      settings_(s),
      registered_time_(std::time(nullptr)) {
    set_callstat_handle(callstat);
}

system::~system() {
    // The detector goes first because its result is posted to the queue from another thread, and
    // deleting it ends that.
    pinhole_detector_.reset();
    if (pinhole_timer_) {
        log_registration_step("stop_pinhole_timer");
    }
    if (re_register_timer_) {
        log_registration_step("stop_re_register_timer");
    }
    pinhole_timer_.reset();
    re_register_timer_.reset();
    login_timer_.reset();
    unregister_timer_.reset();
    server_.reset();  // waits for its DNS services
}

bool system::set_protocol_handle(tag_service_handle* protocol) {
    if (protocol == nullptr) {
        return false;
    }
    protocol_handle_ = protocol;
    char buffer[1024] = {0};
    st_protocol_retrieve_server_domains(protocol, buffer, 1023);
    domains_ = buffer;
    std::string text;
    zcl::sys::settings(kServerSettingsSection).GetStringValue("CsServerPortStr", text, nullptr);
    build_ports(text.empty() ? kDefaultPorts : text);
    // A setting that is present but holds no valid port, such as "abc,70000", falls back to the
    // default list, so there is a port to choose below.
    if (ports_.empty()) {
        zlog_warning(module_name, log_context, "%s", "no usable server port: the default list");
        text = kDefaultPorts;
        build_ports(text);
    }
    choose_first_port();
    zlog_status(module_name, log_context,
                "system::set_protocol_handle m_CurrentServerPort=[%d], m_ServerPortStr=[%s]",
                server_port_, text.empty() ? kDefaultPorts : text.c_str());
    return true;
}

// Commas, blanks and tabs all separate, and runs of them count once: "443,5050, 80" gives 443,
// 5050 and 80 in that order. The order matters, as later attempts take the first unused entry. A
// bad token is logged and skipped without losing the others.
void system::build_ports(const std::string& text) {
    ports_.clear();
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = text.find_first_not_of(", \t", i);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = text.find_first_of(", \t", start);
        const std::string token = text.substr(start, end - start);
        uint16_t port = 0;
        if (port_token(token, port)) {
            ports_.push_back(tag_st_reg_port_rec{port, false});
            zlog_status(module_name, log_context, "system::set_protocol_handle token=%d", port);
        } else {
            zlog_warning(module_name, log_context, "server port token refused: %s", token.c_str());
        }
        i = end == std::string::npos ? text.size() : end;
    }
}

// Picks the preferred port if it is listed and unused, else the first unused one, and marks it
// used so that process_register_fail_report moves on to another. With 443, 5050 and 80 listed, a
// preference of 80 takes 80 and a preference of 8080 takes 443. If all are used, server_port_
// keeps its value.
void system::choose_first_port() {
    int preferred = kDefaultPreferredPort;
    (void)zcl::sys::settings(kServerSettingsSection)
        .GetIntValue("CsServerPrefPort", &preferred, kDefaultPreferredPort);
    if (preferred < 1 || preferred > 65534) {
        preferred = kDefaultPreferredPort;
    }
    tag_st_reg_port_rec* chosen = nullptr;
    for (tag_st_reg_port_rec& p : ports_) {
        if (!p.used && p.port == preferred) {
            chosen = &p;
            break;
        }
    }
    for (tag_st_reg_port_rec& p : ports_) {
        if (chosen == nullptr && !p.used) {
            chosen = &p;
        }
    }
    if (chosen != nullptr) {
        server_port_ = chosen->port;
        chosen->used = true;
    }
}

// Leaves process_register_fail_report no port to retry, so the next failure is reported at once.
void system::mark_all_ports_used() {
    for (tag_st_reg_port_rec& p : ports_) {
        p.used = true;
    }
}

// Registers two callbacks with the protocol, both with owner as context, and keeps what
// detach_protocol needs to take them back. It either leaves both in place or throws with neither
// added.
void system::attach_protocol(tag_service_handle* protocol, void* owner) {
    const auto fail = [this](const char* text) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, module().c_str(), context().c_str(),
                                      true)(text);
    };
    if (protocol_callback_ != nullptr) {
        fail("*** system::attach_protocol CallBack Not NULL");
    }
    if (!st_protocol_register_notification_callback(protocol, &st_reg_notification_callback_fn,
                                                    owner)) {
        fail("*** system::attach_protocol Unable to Attach Register Service");
    }
    notification_attached_ = true;
    protocol_callback_ =
        st_protocol_register_callback(protocol, &st_reg_protocol_callback_fn, owner);
    service_handle_ = owner;
    // The first registration is undone before the throw, or the protocol would keep an owner whose
    // construction has failed.
    if (protocol_callback_ == nullptr) {
        (void)st_protocol_unregister_notification_callback(protocol,
                                                           &st_reg_notification_callback_fn, owner);
        notification_attached_ = false;
        fail("*** system::attach_protocol Unable to Register Callback");
    }
}

// Each half is taken back only if it is recorded as held, and the record is then cleared, so a
// second call does nothing.
void system::detach_protocol() {
    if (protocol_callback_ != nullptr) {
        (void)st_protocol_unregister_callback(protocol_handle_, protocol_callback_);
        protocol_callback_ = nullptr;
    }
    if (notification_attached_) {
        (void)st_protocol_unregister_notification_callback(
            protocol_handle_, &st_reg_notification_callback_fn, service_handle_);
        notification_attached_ = false;
    }
}

void system::handle_start() {
    int value = kDefaultKeepAlive;
    (void)zcl::sys::settings(kServerSettingsSection)
        .GetIntValue("LoginKeepAlive", &value, kDefaultKeepAlive);
    // An expiry of 0 would remove the binding: out-of-range values take
    // the default, short ones the floor.
    if (value <= 0 || value > kMaxKeepAlive) {
        value = kDefaultKeepAlive;
    }
    // A value of 30 becomes 60, 1800 stays, and 20000 has already been replaced by 3600.
    re_register_interval_ = std::max<uint32_t>(static_cast<uint32_t>(value), kMinExpiry);
}

void system::set_login(const fsm::event::ev_login& e) {
    user_name_ = e.user_name;
    second_user_name_ = e.second_user_name;
    password_ = e.password;
    login_params_ = e.custom_params;
}

// Clearing alone would leave characters in the buffer, so they are first overwritten with zeros of
// the same length. A registration started after this sends an empty password until set_login runs
// again.
void system::forget_login_secret() {
    password_.assign(password_.size(), '\0');
    password_.clear();
}

// True means there is no lookup to wait for, not that an address is known: reset_login_params
// finds that out. False means the result comes later as a domain_resolution event.
bool system::resolve_domain() {
    if (domains_.empty()) {
        return true;
    }
    try {
        server_ = std::make_shared<CsServer>();
        // The callback holds the queue alone and not the system, so it changes no registration
        // state itself; what it learns travels in the event.
        zcl::smx::event_queue* q = &queue();
        server_->ResolveDomainAsync(
            domains_, [q](tag_znet_dns_event_code code, void* data, uint64_t generation) {
                if (data == nullptr || (code != znet_dns_resolved && code != znet_dns_failed)) {
                    return;
                }
                fsm::event::domain_resolution e;
                e.generation = generation;
                if (code == znet_dns_resolved) {
                    const auto* r = static_cast<const tag_znet_dns_host_info*>(data);
                    // The names and addresses are copied into an object the event owns, because
                    // the event can be handled after this callback has returned. A null array
                    // counts as empty whatever its count says.
                    auto host = std::make_shared<znet::dns::host_info>();
                    host->host_name = zcl::pod::copy(r->host_name);
                    for (uint32_t i = 0; r->addresses != nullptr && i < r->address_count; ++i) {
                        host->addresses.push_back(zcl::pod::copy(r->addresses[i]));
                    }
                    for (uint32_t i = 0; r->aliases != nullptr && i < r->alias_count; ++i) {
                        host->aliases.push_back(zcl::pod::copy(r->aliases[i]));
                    }
                    e.host = host;
                } else {
                    const auto* r = static_cast<const tag_znet_dns_error_info*>(data);
                    e.error = std::make_shared<znet::dns::error_info>(
                        znet::dns::error_info{zcl::pod::copy(r->host_name), r->error_code});
                }
                q->post(e);
            });
    } catch (const std::exception& ex) {
        zlog_error(module_name, log_context, "resolve_domain failed: %s", ex.what());
        server_.reset();
        return true;  // goes on without an address: a domain failure
    }
    return false;
}

// An event from resolve_domain carries either host or error, never both, which is why error is
// dereferenced without a test when host is null. Without a server there is nothing to add to, and
// the answer is true.
bool system::set_domain_info(const fsm::event::domain_resolution& e) {
    if (!server_) {
        return true;
    }
    return e.host ? server_->AddDomainInfo(*e.host, e.generation)
                  : server_->AddDomainInfo(*e.error, e.generation);
}

// Takes the server's current address and frees all ports again, so the search for a working port
// starts over. Without an address the ports are marked used instead, and a failure that follows is
// not retried on other ports.
bool system::reset_login_params() {
    tag_st_ip_domain_pair pair;
    if (!server_ || !server_->GetIp(pair) || pair.ip.empty()) {
        zlog_error(module_name, log_context, "%s", "*** Could not get Server IP");
        mark_all_ports_used();
        return false;
    }
    server_address_ = pair.ip;
    server_domain_ = pair.domain;
    for (tag_st_reg_port_rec& p : ports_) {
        p.used = false;
    }
    choose_first_port();
    return true;
}

void system::start_protocol_register() {
    log_registration_step("start_protocol_register [ENTER]");
    local_address_ = "127.0.0.1";
    zcl::sys::settings(kServerSettingsSection)
        .GetStringValue("CurrentUserLocalIP", local_address_, "127.0.0.1");
    if (re_register_interval_ < kMinExpiry) {
        re_register_interval_ = kMinExpiry;
    }
    // The record borrows the buffers of the member strings, so these must not change until the
    // protocol calls below have returned.
    st_login_info login{};
    login.user = pod_of(user_name_);
    login.text1 = pod_of(second_user_name_);
    login.password = pod_of(password_);
    login.text2 = pod_of(server_domain_);
    login.domain = pod_of(server_address_);
    login.port = server_port_;
    login.local_address = pod_of(local_address_);
    login.expires = static_cast<int32_t>(re_register_interval_);
    const st_custom_params custom = login_params_.getData();
    // Results of an earlier attempt are dropped, so a failure that sets no reason of its own is
    // reported as "other" and without a stale retry time.
    retry_after_ = 0;
    register_fail_reason_ = st_reg_register_fail_other;
    network_fail_reason_ = st_reg_network_fail_other;
    start_login_timer();
    st_protocol_create_register(protocol_handle_, &login, &custom);
    if (!st_protocol_register(protocol_handle_, &login, &custom)) {
        zlog_error(module_name, log_context, "%s",
                   "system::start_protocol_register UNSUCCESSFUL - Attempting Relogin");
        // The failure is posted and not handled here, so this method still runs to its end and
        // clears register_destroyed_.
        report_register_fail_self(st_register_fail_other);
    }
    // Cleared even after a failed register, since st_protocol_create_register has run and
    // destroy_protocol_register must undo it.
    register_destroyed_ = false;
    log_registration_step("start_protocol_register [EXIT]");
}

bool system::send_auth_response(const rmp::custom_params& answer) {
    const st_auth_response response{answer.contents.getList(), answer.headers.getList()};
    if (!st_protocol_register_auth_response(protocol_handle_, &response)) {
        return false;
    }
    auth_answer_ = answer;
    start_login_timer();  // the authorised REGISTER's answer is waited for too
    return true;
}

// Answers a challenge to the un-REGISTER with the answer kept by send_auth_response, once per
// unregister. A second challenge would get the same answer, so it ends as a failed unregister and
// not in a loop.
void system::answer_unregister_challenge() {
    const st_auth_response response{auth_answer_.contents.getList(),
                                    auth_answer_.headers.getList()};
    if (unregister_answered_ || !st_protocol_register_auth_response(protocol_handle_, &response)) {
        log_registration_step("answer_unregister_challenge: the un-REGISTER stays unauthorised");
        report_unregister_fail_self();
        return;
    }
    unregister_answered_ = true;
    log_registration_step("answer_unregister_challenge: the un-REGISTER sent with the answer");
}

void system::start_protocol_unregister(tag_st_reg_unregister_cause cause) {
    unregister_cause_ = cause;
    // A logout, and a stop while the server holds our binding, remove it.
    const bool unregister =
        cause == unregister_cause_logout || (cause == unregister_cause_stop && registered_);
    // A stop while registered_ is false, like any cause other than logout and stop, sends nothing.
    // It still posts ev_unregister_fail, so the machine gets the same event as after an
    // un-REGISTER that failed.
    if (!unregister) {
        zlog_status(module_name, log_context, "REGISTER failed cause=%d; no need to unregister",
                    static_cast<int>(cause));
        report_unregister_fail_self();
        return;
    }
    // Cleared before the request, so a stop that follows does not unregister a second time.
    registered_ = false;
    unregister_answered_ = false;
    if (!st_protocol_unregister(protocol_handle_)) {
        log_registration_step("state_register_fail_cleanup unregisterFAILED");
        report_unregister_fail_self();
        return;
    }
    start_unregister_timer();
}

// Several paths end in this call, so the flag lets only the first one after a start reach the
// protocol.
void system::destroy_protocol_register() {
    if (register_destroyed_) {
        log_registration_step("**** destroy_protocol_register() Already called...");
        return;
    }
    log_registration_step(
        "%%%%%%% destroy_protocol_register() BEFORE st_protocol_destroy_register...");
    st_protocol_destroy_register(protocol_handle_);
    log_registration_step(
        "%%%%%%% destroy_protocol_register() AFTER st_protocol_destroy_register...");
    register_destroyed_ = true;
}

void system::handle_idle_stop() {
    destroy_protocol_register();
    stop_re_register_timer();
    stop_login_timer();
    stop_unregister_timer();
    stop_pinhole_timer();
    stop_pending_ = false;
    registered_ = false;
    forget_login_secret();
    signal_final_state();
}

void system::handle_incoming_session(const incoming_session& s) {
    // The record handed to the callbacks points into this copy, which is kept until another
    // incoming session replaces it; the parameter belongs to the caller.
    reported_session_ = std::make_unique<incoming_session>(s);
    incoming_session& kept = *reported_session_;
    tag_st_reg_incoming_session record{};
    record.service = public_handle_;
    record.session = kept.session;
    record.params.local_id = pod_of(kept.params.local_id);
    record.params.local_name = pod_of(kept.params.local_name);
    record.params.remote_id = pod_of(kept.params.remote_id);
    record.params.remote_name = pod_of(kept.params.remote_name);
    record.params.media.address = pod_of(kept.params.media.address);
    record.params.media.bandwidth = kept.params.media.bandwidth;
    kept.params.media.media.get(record.params.media.media);
    record.params.custom = kept.params.custom.getData();
    record.session_timer = kept.session_timer ? 1 : 0;
    record.session_timer_value = kept.session_timer_value;
    signal(st_reg_cb_incoming_session, &record);
}

// A null session has no handle to refuse or destroy. Otherwise the refusal must come first,
// because it still uses the handle that the second call destroys.
void system::reject_incoming_session(const incoming_session& s) {
    if (s.session == nullptr) {
        return;
    }
    (void)st_protocol_reject_incoming_session(protocol_handle_, s.session, kRejectStatus);
    st_protocol_destroy_session_handle(protocol_handle_, s.session);
}

// Tries the next unused port, or reports the failure when none is left. With 443, 5050 and 80
// listed and 443 tried first, the first failure leads to 5050, the second to 80 and the third to
// st_reg_cb_register_failed. The old register object is destroyed first because a new attempt
// creates its own.
void system::process_register_fail_report() {
    destroy_protocol_register();
    for (tag_st_reg_port_rec& p : ports_) {
        if (!p.used) {
            log_registration_step("state_register_failed Attempting Relogin");
            server_port_ = p.port;
            p.used = true;
            report_relogin_self();
            return;
        }
    }
    log_registration_step("state_register_failed Attempting - Reporting Register Fail");
    if (server_) {
        server_->TryNextIp();
    }
    tag_st_reg_register_fail_info info{register_fail_reason_, retry_after_};
    signal(st_reg_cb_register_failed, &info);
}

void system::set_register_failure(tag_st_reg_register_fail_reason reason, int retry_after) {
    register_fail_reason_ = reason;
    retry_after_ = retry_after;
}

void system::set_network_failure(int32_t reason) {
    network_fail_reason_ = reason;
}

// If the clock has been set back the result is 0; without the test, 100 minus 160 would wrap to
// 4294967236.
uint32_t system::seconds_registered(std::time_t now) const {
    return now > registered_time_ ? static_cast<uint32_t>(now - registered_time_) : 0;
}

void system::process_network_fail_report() {
    destroy_protocol_register();
    int32_t reason = network_fail_reason_;
    signal(st_reg_cb_network_failed, &reason);
}

// The owner is told last, when the timer is stopped, the register object destroyed and the
// password wiped.
void system::process_logout_ok_report() {
    stop_unregister_timer();
    destroy_protocol_register();
    forget_login_secret();
    signal(st_reg_cb_logged_out, nullptr);
}

void system::process_logout_fail_report() {
    stop_unregister_timer();
    destroy_protocol_register();
    forget_login_secret();
    signal(st_reg_cb_logout_failed, nullptr);
}

// Posts a failure found on this side, with a retry time of 0 because no server has given one.
void system::report_register_fail_self(int protocol_reason) {
    log_registration_step("system::report_register_fail_self");
    queue().post(fsm::event::ev_register_fail(protocol_reason, 0));
}

void system::report_connection_fail_self(int protocol_reason) {
    queue().post(fsm::event::ev_connection_fail(protocol_reason));
}

void system::report_unregister_fail_self() {
    queue().post(fsm::event::ev_unregister_fail());
}

void system::report_relogin_self() {
    log_registration_step("system::report_relogin_self Posting re_login");
    queue().post(fsm::event::ev_re_login());
}

// Like the cleanup reports after it, this only posts an event, so the step that did the cleaning
// finishes before the machine acts on it.
void system::report_unregister_cleanup_ok_self() {
    log_registration_step("system::report_unregister_cleanup_ok_self");
    queue().post(fsm::event::ev_unregister_cleanup_ok());
}

void system::report_unregister_fail_cleanup_ok_self() {
    log_registration_step("system::report_unregister_fail_cleanup_ok_self");
    queue().post(fsm::event::ev_unregister_fail_cleanup_ok());
}

void system::report_logout_cleanup_ok_self() {
    log_registration_step("system::report_logout_cleanup_ok_self");
    queue().post(fsm::event::ev_logout_cleanup_ok());
}

void system::report_register_stop_cleanup_ok_self() {
    log_registration_step("system::report_register_stop_cleanup_ok_self");
    queue().post(fsm::event::ev_register_stop_cleanup_ok());
}

void system::report_network_error_cleanup_ok_self() {
    log_registration_step("system::report_network_error_cleanup_ok_self");
    queue().post(fsm::event::ev_network_error_cleanup_ok());
}

void system::reg_log_register_ok_stats() {
    tag_service_handle* stats = callstat_handle();
    if (stats == nullptr) {
        return;
    }
    std::string interface_name;
    (void)CsServer::InterfaceNameGet(local_address_, interface_name);
    // Each text ends in a newline, and the temporary string behind c_str lives until the call
    // returns.
    callstat_addstats(stats, 651, (server_address_ + "\n").c_str());
    callstat_addstats(stats, 652, (std::to_string(server_port_) + "\n").c_str());
    callstat_addstats(stats, 653, (interface_name + "\n").c_str());
}

void system::reg_log_connection_alive_stats(uint32_t seconds) {
    if (callstat_handle() != nullptr) {
        callstat_replacestats(callstat_handle(), 14, (std::to_string(seconds) + "\n").c_str());
    }
}

// Writes the same entry, 8, that initiate_pinhole_handling fills from the stored duration, so a
// detected value replaces it.
void system::reg_log_detected_pinhole_duration_stats(uint32_t seconds) {
    if (callstat_handle() != nullptr) {
        callstat_replacestats(callstat_handle(), 8, (std::to_string(seconds) + "\n").c_str());
    }
}

}  // namespace st_reg

// The SDK manager's signalling services and its sign-in: the SIP service,
// the registration and account services, the sign-in and the challenge
// answer, the sign-in success and the sign-out.

#include <string>

#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/system_info.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace {

tag_pod_string pod_of(const std::string& text) {
    return text.empty() ? tag_pod_string{0, nullptr}
                        : tag_pod_string{static_cast<uint32_t>(text.size()), text.c_str()};
}

// A custom-data record with no contents and the entries of `list` as headers.
tag_zelvo_custom_data headers_only(const zelvo_extension_helper& list) {
    return tag_zelvo_custom_data{tag_zelvo_extension_data_list{0, nullptr}, list.getList()};
}

// Sets one item of the user-agent entry; a value the entry cannot hold
// (it would break the item list) leaves the item out.
void set_agent_item(zelvo_extension_helper& list, const std::string& value, const char* item) {
    if (!list.set(value, ZEXT_REG_USER_AGENT, item)) {
        zlog_warning(get_service_name(), __PRETTY_FUNCTION__,
                     "the user-agent item %s cannot hold its value: left out", item);
    }
}

}  // namespace

void system::create_sig_stack() {
    std::unique_ptr<st_protocol_w> holder;
    if (info_.sip_service != nullptr) {
        holder = std::make_unique<st_protocol_w>(api_.protocol, info_.sip_service, queue_);
        st_protocol_ = std::move(holder);
        return;
    }
    const std::string& domain =
        settings_.proxy_type == 0 ? settings_.CsUserSipDomain : settings_.CsUserSipDomainProxy;
    static const char content_name[] = "z-custom-data";
    tag_pod_string names[1] = {{sizeof content_name - 1, content_name}};

    tag_st_protocol_create_info record{};
    record.priority = 1;
    record.required_major = 1;
    record.required_minor = 0;
    record.reserved = 0;
    record.detailed_signaling_log = settings_.UseDetailedSignalingLog ? 1 : 0;
    record.sip_domain = pod_of(domain);
    record.use_tcp = settings_.UseTcpForSipSignaling ? 1 : 0;
    record.content_names = tag_st_list{1, sizeof(tag_pod_string), names};
    record.session_interval = settings_.CsSessionTimer;
    record.min_session_interval = settings_.CsSessionMinTimer;
    record.proxy.type = settings_.proxy_type;
    record.proxy.address = pod_of(settings_.proxy_host);
    record.proxy.port = settings_.proxy_port;
    record.proxy.user = pod_of(settings_.proxy_user);
    record.proxy.password = pod_of(settings_.proxy_password);
    record.callstat = callstat_handle();
    record.transport = settings_.sip_over_plain_tcp() ? st_transport_tcp : st_transport_tls;
    // An incoming call's relay allocation goes out with the INVITE's arrival.
    record.allocate_ahead = 1;

    holder = std::make_unique<st_protocol_w>(api_.protocol, record, queue_);
    st_protocol_ = std::move(holder);
    if (api_.protocol.start != nullptr) {
        api_.protocol.start(st_protocol_->handle());
    }
}

void system::create_st_reg() {
    const tag_st_reg_create_info record{1, 1, 0, get_st_protocol(), 0, callstat_handle()};
    auto holder =
        std::make_unique<st_reg>(api_.reg, record, queue_, get_st_protocol(), api_.refuse_invite);
    st_reg_ = std::move(holder);  // an earlier holder unregisters and releases its service
    if (api_.reg.start != nullptr) {
        (void)api_.reg.start(st_reg_->handle());
    }
}

void system::create_acctinfo() {
    const tag_st_acctinfo_create_info record{1, 1, 0, get_st_protocol()};
    auto holder = std::make_unique<st_acctinfo>(api_.acctinfo, record, queue_);
    st_acctinfo_ = std::move(holder);
    if (api_.acctinfo.start != nullptr) {
        api_.acctinfo.start(st_acctinfo_->handle());
    }
}

void system::set_ext_user_agent(zelvo_extension_helper& list) const {
    set_agent_item(list, zcl::sys::get_intl(), "intl");
    set_agent_item(list, zcl::sys::get_os_version(), "os-version");
    set_agent_item(list, settings_.get_connection_string(), "internet-connection");
    set_agent_item(list, std::to_string(zcl::sys::get_cpu_speed()), "cpu-speed");
    set_agent_item(list, settings_.pstn_enabled ? "true" : "false", "pstn-call-enable");
    set_agent_item(list, info_.client_version, "appid");
}

void system::login() {
    ++login_attempts_;
    const std::string& name = myself_.login_name;
    const std::string& alias = myself_.login_alias.empty() ? name : myself_.login_alias;
    zelvo_extension_helper list;
    set_ext_user_agent(list);
    tag_st_reg_login_info record{};
    record.user_name = pod_of(name);
    record.second_user_name = pod_of(alias);
    record.password = tag_pod_string{0, nullptr};
    record.custom_data = headers_only(list);
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "login attempt %u", login_attempts_);
    if (st_reg_ != nullptr && api_.reg.login != nullptr) {
        (void)api_.reg.login(st_reg_->handle(), &record);
    }
}

void system::challenge_reply(const std::string& z, const std::string& t, const std::string& crumb,
                             const std::string& /*cookies*/, int at) {
    zelvo_extension_helper list;
    set_ext_user_agent(list);
    const std::string cookie =
        "Z=" + z + "; T=" + t + "; AT=" + std::to_string(at) + "; CRUMB=" + crumb;
    if (!list.set(cookie, "Z-Cookie")) {
        // A text that would end the header line: the answer goes without
        // it, and the server refuses the sign-in.
        zlog_error(get_service_name(), __PRETTY_FUNCTION__, "%s",
                   "the cookies cannot form a header: the answer goes without them");
    }
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "answering the challenge");
    const tag_zelvo_custom_data answer = headers_only(list);
    if (st_reg_ != nullptr && api_.reg.challenge_response != nullptr) {
        (void)api_.reg.challenge_response(st_reg_->handle(), &answer);
    }
}

void system::login_success(const std::string& address, unsigned int port, int /*keepalive_min*/,
                           int /*keepalive_max*/) {
    login_attempts_ = 0;
    local_address_ = address;
    settings_.CsBwPort = static_cast<uint16_t>(port);
    create_acctinfo();
    start_nat_detection();
    int32_t result = 0;  // signed in
    report(nullptr, zmsdk_cb_authentication, &result);
}

bool system::logout() {
    drop_detectors();
    if (st_acctinfo_ != nullptr) {
        if (api_.acctinfo.stop != nullptr) {
            api_.acctinfo.stop(st_acctinfo_->handle());
        }
        st_acctinfo_.reset();
    }
    return st_reg_ != nullptr && api_.reg.logout != nullptr && api_.reg.logout(st_reg_->handle());
}

}  // namespace zmsdk

#include "sdk/st_protocol/reg_utl.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/os/Random.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/names.h"
#include "sdk/st_protocol/service.h"
#include "sdk/zcl/log/zlog.h"

namespace st_protocol {

std::string generate_uuid() {
    std::string uuid = os::uuidString();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    zlog_status(kModule, __PRETTY_FUNCTION__, "uuid=%s", uuid.c_str());
    return uuid;
}

std::string escape_user(const std::string& user) {
    static constexpr std::string_view kKept = "-_.!~*'()&=+$,;?/";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : user) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || kKept.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace st_protocol

namespace {

using st_protocol::kCastFailed;
using st_protocol::kModule;

// The branch of a REGISTER: the magic cookie, a hyphen and a UUID.
std::string register_branch() {
    return std::string(sip::kBranchCookie) + "-" + st_protocol::generate_uuid();
}

int32_t fail_reason(int status) {
    switch (status) {
        case 408:
            return st_register_fail_timeout;
        case 480:
        case 486:
        case 503:
        case 504:
            return st_register_fail_unavailable;
        case 403:
            return st_register_fail_forbidden;
        default:
            return st_register_fail_other;
    }
}

}  // namespace

st_protocol_rsip_reg_utl::st_protocol_rsip_reg_utl(st_protocol_rsip_runloop* runloop,
                                                   st_protocol::service* service)
    : runloop_(runloop), service_(service) {
    runloop_->set_registration_cb(this);
}

st_protocol_rsip_reg_utl::~st_protocol_rsip_reg_utl() {
    handles_.clear();
}

st_protocol::system& st_protocol_rsip_reg_utl::sys() const {
    return service_->get_system();
}

void st_protocol_rsip_reg_utl::create(tag_service_handle* handle,
                                      const st_protocol::login_info& /*login*/,
                                      rmp::custom_params& /*custom*/) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    if (handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", kCastFailed);
        return;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "ServiceHandle=%p", static_cast<void*>(handle));
}

sip::Message st_protocol_rsip_reg_utl::create_register_message() const {
    const st_protocol::login_info& login = sys().login();
    const std::string user = st_protocol::escape_user(login.user);
    sip::Uri to_uri = sip::Uri::sip(user, login.domain, login.port);
    to_uri.setParam("transport", "tcp");
    sip::Uri contact_uri = sip::Uri::sip(user, "127.0.0.1", login.port);
    contact_uri.setParam("transport", "tcp");
    sip::Message reg = sip::makeRegister(
        sip::NameAddr(to_uri), sip::NameAddr(sip::Uri::sip(user, login.domain, login.port)),
        sip::NameAddr(contact_uri));
    reg.setCallId(st_protocol::generate_uuid());
    reg.setExpires(static_cast<uint32_t>(std::max(login.expires, 0)));
    reg.removeTopViaParam("rport");
    reg.setBranch(register_branch());
    reg.setUserAgent(st_protocol::user_agent);
    zlog_status(kModule, __PRETTY_FUNCTION__, "created register message callid=%s",
                reg.callId().c_str());
    return reg;
}

bool st_protocol_rsip_reg_utl::reg(tag_service_handle* handle, const st_protocol::login_info& login,
                                   rmp::custom_params& custom) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    if (handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", kCastFailed);
        return false;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "ServiceHandle=%p", static_cast<void*>(handle));
    runloop_->start(login);
    sys().login() = login;
    sip::Message reg = create_register_message();
    if (!rmp::add_custom_params(&reg, custom)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "custom parameters refused in part");
    }
    auto& state = sys().registration();
    if (!state.reg.empty()) {
        remove_handle(state.reg);
    }
    add_handle(reg, handle);
    state.reg = reg;  // before sending: the stored copy has nothing the run loop adds
    send(std::move(reg));
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Sent Register message");
    return true;
}

bool st_protocol_rsip_reg_utl::auth_response(tag_service_handle* handle,
                                             st_protocol::auth_response& response) {
    if (handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", kCastFailed);
        return false;
    }
    auto& state = sys().registration();
    zlog_status(kModule, __PRETTY_FUNCTION__, "ServiceHandle=%p", static_cast<void*>(handle));
    zlog_status(kModule, __PRETTY_FUNCTION__, "username=%s", sys().login().user.c_str());
    if (state.reg.empty()) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "no REGISTER to answer a challenge for");
        return false;
    }
    state.reg.setCSeq(state.reg.cseq() + 1);
    sip::Message authorised = state.reg;
    authorised.setBranch(register_branch());
    if (state.challenge.empty() ||
        !sip::addAuthorization(authorised, state.challenge, sys().login().user,
                               sys().login().password, state.nonce_count)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "no usable challenge: no Authorization");
    }
    for (const std::string& name : authorised.removeExtensionHeaders()) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "removed Header %s", name.c_str());
    }
    if (!rmp::add_custom_params(&authorised, response)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "authorisation data refused in part");
    }
    send(std::move(authorised));
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Sent Register message with authorization");
    return true;
}

bool st_protocol_rsip_reg_utl::enter_registered(const char* function,
                                                tag_service_handle* handle) const {
    zlog_status(kModule, function, "%s", "entering function");
    if (handle == nullptr) {
        zlog_error(kModule, function, "%s", kCastFailed);
        return false;
    }
    zlog_status(kModule, function, "ServiceHandle=%p", static_cast<void*>(handle));
    zlog_status(kModule, function, "username=%s", sys().login().user.c_str());
    if (sys().registration().reg.empty()) {
        zlog_error(kModule, function, "%s", "not registered: nothing to send");
        return false;
    }
    return true;
}

bool st_protocol_rsip_reg_utl::refresh(tag_service_handle* handle) {
    if (!enter_registered(__PRETTY_FUNCTION__, handle)) {
        return false;
    }
    auto& state = sys().registration();
    const sip::NameAddr to = state.reg.to().value_or(sip::NameAddr());
    if (state.info.empty()) {
        sip::NameAddr from = state.reg.from().value_or(sip::NameAddr());
        from.removeTag();
        sip::Message info = sip::makeRequest("INFO", to, from);
        info.setCallId(st_protocol::generate_uuid());
        info.setUserAgent(st_protocol::user_agent);
        add_handle(info, handle);
        state.info = std::move(info);
    } else {
        sip::NameAddr target = to;
        target.removeTag();
        state.info.setTo(target);
        if (auto uri = state.reg.requestUri()) {
            state.info.setRequestUri(*uri);
        }
        state.info.setCSeq(state.info.cseq() + 1);
        state.info.setBranch(sip::newBranch());
    }
    send(state.info);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Sent Register refresh INFO message");
    return true;
}

bool st_protocol_rsip_reg_utl::keepalive(tag_service_handle* handle) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    return refresh(handle);
}

bool st_protocol_rsip_reg_utl::unreg(tag_service_handle* handle) {
    if (!enter_registered(__PRETTY_FUNCTION__, handle)) {
        return false;
    }
    auto& state = sys().registration();
    state.reg.setCSeq(state.reg.cseq() + 1);
    sip::Message unregister = state.reg;
    unregister.setExpires(0);
    unregister.setBranch(register_branch());
    state.reg = unregister;
    send(std::move(unregister));
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "unregister message");
    return true;
}

void st_protocol_rsip_reg_utl::destroy(tag_service_handle* handle) {
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "entering function");
    zlog_status(kModule, __PRETTY_FUNCTION__, "ServiceHandle=%p", static_cast<void*>(handle));
    zlog_status(kModule, __PRETTY_FUNCTION__, "username=%s", sys().login().user.c_str());
    runloop_->stop();
}

void st_protocol_rsip_reg_utl::send(sip::Message message) {
    runloop_->send(message);
}

void st_protocol_rsip_reg_utl::add_handle(const sip::Message& message, tag_service_handle* handle) {
    handles_.emplace(message.callId(), handle);
}

bool st_protocol_rsip_reg_utl::get_handle(const sip::Message& message,
                                          tag_service_handle*& handle) const {
    const auto found = handles_.find(message.callId());
    if (found == handles_.end()) {
        return false;
    }
    handle = found->second;
    return true;
}

void st_protocol_rsip_reg_utl::remove_handle(const sip::Message& message) {
    handles_.erase(message.callId());
}

void st_protocol_rsip_reg_utl::process_cb(sip::Message* message, zcl::sf::service* /*service*/) {
    const std::unique_ptr<sip::Message> owned(message);
    zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Received register response");
    if (!owned) {
        return;
    }
    if (owned->isRequest()) {
        // We are no registrar; an INFO within a dialog of ours (a call's,
        // or the keep-alive's) is taken, any other has none to belong to.
        int code = 405;
        if (owned->method() == sip::Method::Info) {
            const sip::Message& keepalive = sys().registration().info;
            const bool ours = !owned->toTag().empty() &&
                              (service_->sess_utl().has_dialog(*owned) ||
                               (!keepalive.empty() && owned->callId() == keepalive.callId() &&
                                owned->toTag() == keepalive.fromTag()));
            code = ours ? 200 : 481;
        }
        if (owned->method() != sip::Method::Ack) {
            sip::Message answer = sip::makeResponse(*owned, code);
            runloop_->send(answer);
        }
        return;
    }
    read_response(*owned);
}

void st_protocol_rsip_reg_utl::read_response(const sip::Message& response) {
    const int status = response.statusCode();
    zlog_status(kModule, __PRETTY_FUNCTION__, " Received register response code=%d", status);
    tag_service_handle* handle = nullptr;
    if (!get_handle(response, handle)) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s",
                   " ***error*** couldnt find service handle dropping message ");
        return;
    }
    if (handle == nullptr) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "***error*** service handle cast failed");
        return;
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "ServiceHandle=%p", static_cast<void*>(handle));
    st_protocol::system& system = sys();
    auto& state = system.registration();
    const sip::Method method = response.cseqMethod();
    const bool registering = state.reg.expires().value_or(0) != 0;

    if (status < 200) {
        // A provisional answer: the final one is still to come.
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "provisional response ignored");
        return;
    }
    if (status < 300) {
        if (method == sip::Method::Register && registering) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Register response success");
            rmp::custom_params custom;
            rmp::extract_custom_params(response, custom);
            tag_st_protocol_register_ok_info record{};
            record.registered = 1;
            record.local_address = st_protocol::plain_text(system.local_ip());
            record.port = system.login().port;
            record.custom = custom.getData();
            system.signal(st_protocol_register_ok, &record);
        } else if (method == sip::Method::Register) {
            remove_handle(response);
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "UnRegister response success");
            system.signal(st_protocol_unregister_ok, nullptr);
        } else if (method == sip::Method::Info) {
            zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "INFO response success");
        }
        return;
    }
    if (status == 401) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Register response auth required");
        if (const auto challenge_text = response.header("WWW-Authenticate")) {
            const auto challenge = sip::DigestChallenge::parse(*challenge_text);
            const std::string nonce = challenge ? challenge->nonce : std::string();
            const auto previous = sip::DigestChallenge::fromResponse(state.challenge);
            if (!previous || previous->nonce != nonce) {
                state.nonce_count = 0;  // a new nonce is counted from the start
            }
            state.challenge = response;
            const std::string quoted = "\"" + nonce + "\"";
            tag_pod_string record = st_protocol::plain_text(quoted);
            system.signal(st_protocol_register_authenticating, &record);
        } else {
            tag_st_protocol_register_fail_info record{};
            record.reason = st_register_fail_unauthorised;
            system.signal(st_protocol_register_fail, &record);
        }
        return;
    }
    if (method == sip::Method::Info) {
        zlog_error(kModule, __PRETTY_FUNCTION__, "%s", "INFO timed out");
        system.signal_connection_fail();
    } else if (method == sip::Method::Register && registering) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "Register response failure");
        rmp::custom_params custom;
        rmp::extract_custom_params(response, custom);
        tag_st_protocol_register_fail_info record{};
        record.reason = fail_reason(status);
        record.retry_after = response.retryAfter().value_or(0);
        record.custom = custom.getData();
        system.signal(st_protocol_register_fail, &record);
    } else if (method == sip::Method::Register) {
        zlog_status(kModule, __PRETTY_FUNCTION__, "%s", "UnRegister response failure");
        system.signal(st_protocol_unregister_fail, nullptr);
    }
}

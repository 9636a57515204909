#include "tests/sdk/zmsdk/system/FakeSignalling.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "sdk/zcl/strings.h"

namespace systemtest {

namespace {

FakeSignalling* active = nullptr;

std::string text(const tag_pod_string& s) {
    return zcl::pod::copy(s);
}

const char kSip[] = "sip";
const char kReg[] = "reg";
const char kAcct[] = "acct";

}  // namespace

FakeSignalling::FakeSignalling() : previous_(active) {
    active = this;
}

FakeSignalling::~FakeSignalling() {
    active = previous_;
}

FakeSignalling& FakeSignalling::current() {
    return *active;
}

void FakeSignalling::record(const std::string& call) {
    active->calls_.push_back(call);
}

tag_service_handle* FakeSignalling::create(const char* name) {
    record(std::string(name) + ".create");
    if (active->refuse_create[name]) {
        return nullptr;
    }
    component& c = active->of(name);
    c.services.push_back(0);
    c.callback = nullptr;
    c.context = nullptr;
    return reinterpret_cast<tag_service_handle*>(&c.services.back());
}

tag_service_callback_handle* FakeSignalling::register_callback(const char* name,
                                                               tag_service_callback cb,
                                                               void* context) {
    record(std::string(name) + ".register");
    if (active->refuse_registration[name]) {
        return nullptr;
    }
    component& c = active->of(name);
    c.callback = cb;
    c.context = context;
    return reinterpret_cast<tag_service_callback_handle*>(&c.registration);
}

bool FakeSignalling::unregister_callback(const char* name) {
    record(std::string(name) + ".unregister");
    component& c = active->of(name);
    c.callback = nullptr;
    c.context = nullptr;
    return true;
}

bool FakeSignalling::release(const char* name) {
    record(std::string(name) + ".release");
    return true;
}

zmsdk::system_functions FakeSignalling::functions() const {
    zmsdk::system_functions f;
    // The SIP protocol service.
    f.protocol.service.create = [](const tag_st_protocol_create_info* info) {
        protocol_record& p = active->protocol;
        p.priority = info->priority;
        p.required_major = info->required_major;
        p.required_minor = info->required_minor;
        p.detailed_log = info->detailed_signaling_log != 0;
        p.domain = text(info->sip_domain);
        p.use_tcp = info->use_tcp != 0;
        p.transport = info->transport;
        p.content_names.clear();
        const auto* names = static_cast<const tag_pod_string*>(info->content_names.items);
        for (uint32_t i = 0; i < info->content_names.count; ++i) {
            p.content_names.push_back(text(names[i]));
        }
        p.session_interval = info->session_interval;
        p.min_session_interval = info->min_session_interval;
        p.proxy_type = info->proxy.type;
        p.proxy_address = text(info->proxy.address);
        p.proxy_port = info->proxy.port;
        p.proxy_user = text(info->proxy.user);
        p.proxy_password = text(info->proxy.password);
        p.callstat = info->callstat;
        return create(kSip);
    };
    f.protocol.service.register_callback = [](tag_service_handle*, tag_service_callback cb,
                                              void* ctx) {
        return register_callback(kSip, cb, ctx);
    };
    f.protocol.service.unregister_callback = [](tag_service_handle*, tag_service_callback_handle*) {
        return unregister_callback(kSip);
    };
    f.protocol.service.release = [](tag_service_handle*) { return release(kSip); };
    f.protocol.start = [](tag_service_handle*) { record("sip.start"); };
    f.protocol.stop = [](tag_service_handle*) { record("sip.stop"); };
    // The registration service.
    f.reg.service.create = [](const tag_st_reg_create_info* info) {
        active->reg.create = *info;
        return create(kReg);
    };
    f.reg.service.register_callback = [](tag_service_handle*, tag_service_callback cb, void* ctx) {
        return register_callback(kReg, cb, ctx);
    };
    f.reg.service.unregister_callback = [](tag_service_handle*, tag_service_callback_handle*) {
        return unregister_callback(kReg);
    };
    f.reg.service.release = [](tag_service_handle*) { return release(kReg); };
    f.reg.start = [](tag_service_handle*) {
        record("reg.start");
        return true;
    };
    f.reg.login = [](tag_service_handle*, const tag_st_reg_login_info* info) {
        record("reg.login");
        if (active->throw_on_login) {
            throw std::runtime_error("the registration service refused the sign-in");
        }
        reg_record& r = active->reg;
        r.user = text(info->user_name);
        r.second_user = text(info->second_user_name);
        r.password = text(info->password);
        r.contents = info->custom_data.contents.count;
        r.login_headers = zelvo_extension_helper(info->custom_data.headers);
        return true;
    };
    f.reg.challenge_response = [](tag_service_handle*, const tag_zelvo_custom_data* answer) {
        record("reg.challenge_response");
        active->reg.challenge_contents = answer->contents.count;
        active->reg.challenge_headers = zelvo_extension_helper(answer->headers);
        return true;
    };
    f.reg.logout = [](tag_service_handle*) {
        record("reg.logout");
        return !active->refuse_logout;
    };
    f.reg.stop = [](tag_service_handle*) {
        record("reg.stop");
        return true;
    };
    // The account-information service.
    f.acctinfo.service.create = [](const tag_st_acctinfo_create_info* info) {
        active->acct = *info;
        return create(kAcct);
    };
    f.acctinfo.service.register_callback = [](tag_service_handle*, tag_service_callback cb,
                                              void* ctx) {
        return register_callback(kAcct, cb, ctx);
    };
    f.acctinfo.service.unregister_callback = [](tag_service_handle*, tag_service_callback_handle*) {
        return unregister_callback(kAcct);
    };
    f.acctinfo.service.release = [](tag_service_handle*) { return release(kAcct); };
    f.acctinfo.start = [](tag_service_handle*) { record("acct.start"); };
    f.acctinfo.stop = [](tag_service_handle*) { record("acct.stop"); };
    // The rest.
    f.video.init = [] {
        record("video.init");
        return active->video_loads;
    };
    f.video.free = [] { record("video.free"); };
    f.count_audio_devices = [](zmdm_device_type type) {
        record(type == 0 ? "audio.count_inputs" : "audio.count_outputs");
        return type == 0 ? active->audio_inputs : active->audio_outputs;
    };
    f.refuse_invite = [](tag_service_handle*, void*, short status) {
        record("sip.refuse_invite");
        active->refusals.push_back(status);
    };
    f.preview = preview;
    return f;
}

std::vector<std::string> FakeSignalling::calls_of(const std::string& component) const {
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
        if (call.rfind(component + ".", 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

tag_service_handle* FakeSignalling::handle(const std::string& component) const {
    const auto found = components_.find(component);
    if (found == components_.end() || found->second.services.empty()) {
        return nullptr;
    }
    return reinterpret_cast<tag_service_handle*>(const_cast<int*>(&found->second.services.back()));
}

bool FakeSignalling::registered(const std::string& component) const {
    const auto found = components_.find(component);
    return found != components_.end() && found->second.callback != nullptr;
}

void FakeSignalling::raise(const std::string& name, int code, void* data) {
    component& c = of(name);
    ASSERT_NE(c.callback, nullptr) << name << " has no callback registered";
    c.callback(code, data, c.context);
}

}  // namespace systemtest

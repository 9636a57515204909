#include "sdk/zmsdk/system/system_functions.h"

#include "sdk/include/rmc_video/rmc_video.h"

namespace zmsdk {

namespace {

st_protocol_functions protocol_functions() {
    st_protocol_functions f;
    f.service.create = &st_protocol_create;
    f.service.register_callback = &st_protocol_register_callback;
    f.service.unregister_callback = &st_protocol_unregister_callback;
    f.service.release = &st_protocol_release;
    f.start = &st_protocol_start;
    f.stop = &st_protocol_stop;
    return f;
}

st_reg_functions reg_functions() {
    st_reg_functions f;
    f.service.create = &st_reg_create;
    f.service.register_callback = &st_reg_register_callback;
    f.service.unregister_callback = [](tag_service_handle* h, tag_service_callback_handle* cb) {
        return st_reg_unregister_callback(h, cb) != 0;
    };
    f.service.release = [](tag_service_handle* h) { return st_reg_release(h) != 0; };
    f.start = [](tag_service_handle* h) { return st_reg_start(h) != 0; };
    f.login = [](tag_service_handle* h, const tag_st_reg_login_info* info) {
        return st_reg_login(h, info) != 0;
    };
    f.challenge_response = [](tag_service_handle* h, const tag_zelvo_custom_data* answer) {
        return st_reg_challenge_response(h, answer) != 0;
    };
    f.logout = [](tag_service_handle* h) { return st_reg_logout(h) != 0; };
    f.stop = [](tag_service_handle* h) { return st_reg_stop(h) != 0; };
    return f;
}

st_acctinfo_functions acctinfo_functions() {
    st_acctinfo_functions f;
    f.service.create = &st_acctinfo_create;
    f.service.register_callback = &st_acctinfo_register_callback;
    f.service.unregister_callback = [](tag_service_handle* h, tag_service_callback_handle* cb) {
        return st_acctinfo_unregister_callback(h, cb) != 0;
    };
    f.service.release = [](tag_service_handle* h) { return st_acctinfo_release(h) != 0; };
    f.start = &st_acctinfo_start;
    f.stop = &st_acctinfo_stop;
    return f;
}

}  // namespace

const system_functions& flat_system_functions() {
    static const system_functions functions = [] {
        system_functions f;
        f.protocol = protocol_functions();
        f.reg = reg_functions();
        f.acctinfo = acctinfo_functions();
        f.video.init = &rmc_video_init;
        f.video.free = &rmc_video_free;
        f.count_audio_devices = &zmdm_audio_device_count_devices;
        f.audio_devices = zmdm_audio_device_functions();
        f.refuse_invite = &in::refuse_invite;
        f.preview = flat_local_video_functions();
        return f;
    }();
    return functions;
}

}  // namespace zmsdk

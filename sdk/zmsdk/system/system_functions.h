#pragma once
// The flat functions of the other components that the SDK manager calls:
// the SIP protocol, registration and account-information services, the
// audio device count, the video media control library's load and free,
// the audio device service, and the video control's and camera's calls
// of the preview. flat_system_functions() is the components themselves;
// a test puts doubles in their place (a recorder of the calls' order, a
// component that refuses).

#include "sdk/include/st_acctinfo/st_acctinfo.h"
#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/include/st_reg/st_reg.h"
#include "sdk/include/zmdm/audio_device_api.h"
#include "sdk/zmsdk/common/device_choice.h"
#include "sdk/zmsdk/common/generic_service.h"
#include "sdk/zmsdk/in/pending_call.h"
#include "sdk/zmsdk/system/local_video_manager.h"

namespace zmsdk {

struct st_protocol_functions {
    service_functions<tag_st_protocol_create_info> service;
    void (*start)(tag_service_handle* handle) = nullptr;
    void (*stop)(tag_service_handle* handle) = nullptr;
};

struct st_reg_functions {
    service_functions<tag_st_reg_create_info> service;
    bool (*start)(tag_service_handle* handle) = nullptr;
    bool (*login)(tag_service_handle* handle, const tag_st_reg_login_info* info) = nullptr;
    bool (*challenge_response)(tag_service_handle* handle,
                               const tag_zelvo_custom_data* answer) = nullptr;
    bool (*logout)(tag_service_handle* handle) = nullptr;
    bool (*stop)(tag_service_handle* handle) = nullptr;
};

struct st_acctinfo_functions {
    service_functions<tag_st_acctinfo_create_info> service;
    void (*start)(tag_service_handle* handle) = nullptr;
    void (*stop)(tag_service_handle* handle) = nullptr;
};

struct video_library_functions {
    bool (*init)() = nullptr;  // false: the library cannot be used
    void (*free)() = nullptr;
};

struct system_functions {
    st_protocol_functions protocol;
    st_reg_functions reg;
    st_acctinfo_functions acctinfo;
    video_library_functions video;
    unsigned int (*count_audio_devices)(zmdm_device_type type) = nullptr;
    // The audio devices, read for the default ringing and the statistics
    // (none when its count is null).
    audio_device_functions audio_devices;
    // How an incoming call that cannot go on is refused.
    in::invite_refusal refuse_invite = nullptr;
    // The local video preview's calls of the video control and the camera.
    local_video_functions preview;
};

// The components' own functions.
const system_functions& flat_system_functions();

}  // namespace zmsdk

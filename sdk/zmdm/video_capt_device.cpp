#include "sdk/zmdm/video_capt_device.h"

#include <cstring>
#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmdm/create_service.h"

namespace video_capt_device {

namespace {

constexpr const char* kModule = "video_capt";
constexpr const char* kContext = "my_log_context";
constexpr int kMajor = 1;
constexpr int kMinor = 0;
constexpr int kStatsId = 602;
constexpr int kMaxCameras = 100;

}  // namespace

system::system(const tag_zmdm_video_capt_device_create_info& info, zcl::smx::event_queue& queue)
    : zcl::sf::system(queue, kModule, kContext), create_info_(info) {
    get_info_impl(&device_);
}

void system::get_info_impl(tag_zmdm_video_capt_device_info* info) {
    gips_eng eng;
    info->id = create_info_.device_index;
    if (eng->GetCaptureDevice(create_info_.device_index, info->name, sizeof info->name,
                              info->display_name, sizeof info->display_name) != 0) {
        const int last = eng->GetLastError();
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, kModule, kContext, true)(
            "eng::get_info GetCaptureDevice failed index=[%d] lasterr=[%d]",
            create_info_.device_index, last);
    }
    zlog_status(kModule, __PRETTY_FUNCTION__, "eng::get_info GetCaptureDevice name=%s", info->name);
    info->is_default = true;
    const std::string line =
        "index=" + std::to_string(create_info_.device_index) + "name=" + info->name + "\n";
    callstat_addstats(callstat_handle(), kStatsId, line.c_str());
}

fsm::start::start(system* s) : zcl::sf::state(kModule, kContext, "start", s) {}

service::service(const tag_zmdm_video_capt_device_create_info& info)
    : device_service(info, kMajor, __FILE__, __LINE__, kModule, kContext) {
    get_system().init();
    run();
}

}  // namespace video_capt_device

using video_capt_device::gips_eng;
using camera_service = video_capt_device::service;

namespace {
constexpr const char* kCameraModule = "video_capt";
constexpr const char* kCameraContext = "my_log_context";
}  // namespace

int zmdm_video_capt_device_get_version(tag_zmdm_version* version) {
    version->major = video_capt_device::kMajor;
    version->minor = video_capt_device::kMinor;
    return 1;
}

unsigned int zmdm_video_capt_device_count(void) {
    zlog_status(kCameraModule, __PRETTY_FUNCTION__, "enter");
    gips_eng eng;
    unsigned int count = 0;
    char name[zmdm_video_capt_device_text_size];
    char display[zmdm_video_capt_device_text_size];
    while (count < static_cast<unsigned>(video_capt_device::kMaxCameras) &&
           eng->GetCaptureDevice(static_cast<int>(count), name, sizeof name, display,
                                 sizeof display) == 0) {
        ++count;
    }
    return count;
}

tag_service_handle* zmdm_video_capt_device_create(
    const tag_zmdm_video_capt_device_create_info* info) {
    return zmdm::create_service<camera_service>(
        info, video_capt_device::kMajor, video_capt_device::kMinor, kCameraModule, kCameraContext);
}

int zmdm_video_capt_device_get_info(tag_service_handle* handle,
                                    tag_zmdm_video_capt_device_info* info) {
    if (info == nullptr) {
        return 0;
    }
    return camera_service::use_as<camera_service>(
               handle, [info](camera_service& s) { *info = s.get_system().info(); })
               ? 1
               : 0;
}

int zmdm_video_capt_device_release(tag_service_handle* handle) {
    zlog_status(kCameraModule, kCameraContext, "%s", "releasing service");
    if (handle != nullptr && !zcl::sf::service::release(handle)) {
        return 0;
    }
    zlog_status(kCameraModule, kCameraContext, "%s", "service released");
    return 1;
}

void zmdm_set_device_foreground(void) {
    gips_eng eng;
    (void)eng->Run();
}

void zmdm_set_device_background(void) {
    gips_eng eng;
    (void)eng->Stop();
}

void zmdm_set_video_rotation(int rotation) {
    gips_eng eng;
    eng->SetDeviceRotation(static_cast<IZCoreVideo::DeviceRotation>(rotation));
}

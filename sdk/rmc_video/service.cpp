/*
 * Builds a channel's service: the preference is read once, then settles both the machine's
 * priority and whether it runs on a run loop.
 */
#include "sdk/rmc_video/service.h"

#include "sdk/rmc_video/names.h"
#include "sdk/zcl/sys/settings.h"

namespace rmc_video {

namespace {

bool force_run_loop() {
    int force = 0;
    zcl::sys::settings("CallService").GetIntValue("ForceRmcVideoMainRunLoop", &force, 0);
    return force != 0;
}

tag_rmc_video_create_info with_priority(tag_rmc_video_create_info info, bool run_loop) {
    if (run_loop) {
        info.priority = 0;
    }
    return info;
}

}  // namespace

service::service(const tag_rmc_video_create_info& info) : service(info, force_run_loop()) {}

service::service(const tag_rmc_video_create_info& info, bool run_loop)
    : machine_service(run_loop ? 0 : info.priority, kModule), info_(with_priority(info, run_loop)) {
    check_version(info_.version_major, major_version,
                  "Projects/ZMSDK/rmc/video/source/rmc_video_service", 29, kModule, kContext);
    // Comes last because the system is built from the base's queue and from info_, which must
    // exist and have passed the version check first.
    run(std::make_unique<system>(get_queue(), info_), info_.priority, run_loop);
}

}  // namespace rmc_video

#include "sdk/rmc_video/service.h"

#include <exception>

#include "sdk/rmc_video/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/pump_list.h"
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
    : zcl::sf::service(run_loop ? 0 : info.priority),
      info_(with_priority(info, run_loop)),
      machine_(get_queue()) {
    check_version(info_.version_major, major_version,
                  "Projects/ZMSDK/rmc/video/source/rmc_video_service", 29, kModule, kContext);
    system_ = std::make_unique<system>(get_queue(), info_);
    machine_.set_system(system_.get());
    if (info_.priority != 0 || run_loop) {
        machine_.start(info_.priority);
    } else {
        zcl::sf::pump_list(&machine_);
        pumped_ = true;
    }
}

service::~service() {
    if (pumped_) {
        // The list drops a machine once it has seen its queue exit.
        machine_.terminate();
        zcl::sf::pump_list(nullptr);
    }
    machine_.shutdown();
}

bool service::pump_messages() {
    if (!machine_.has_current_node() && !machine_.has_ended()) {
        machine_.enter_start_state();
    }
    for (;;) {
        try {
            return machine_.transit();
        } catch (const std::exception& e) {
            zlog_error(kModule, kContext, "pump failed: %s", e.what());
        }
    }
}

bool service::stop() {
    if (stopped_.exchange(true)) {
        return false;
    }
    get_queue().post(fsm::event::stop());
    if (pumped_) {
        pump_messages();
        return true;
    }
    wait_final(system_.get(), -1);
    return true;
}

}  // namespace rmc_video

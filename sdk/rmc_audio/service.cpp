#include "sdk/rmc_audio/service.h"

#include <cstring>
#include <exception>

#include "sdk/rmc_audio/names.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sf/pump_list.h"

namespace rmc_audio {

const char* get_service_name() {
    return "rmc_audio";
}

const char* get_log_context() {
    return "rmca";
}

service::service(const tag_rmc_audio_create_info& info)
    : zcl::sf::service(info.priority), info_(info), machine_(get_queue()) {
    check_version(info_.version_major, major_version, __FILE__, __LINE__, get_service_name(),
                  get_log_context());
    if (info_.engine != nullptr && std::strcmp(info_.engine, "GIPS") != 0) {
        RMCA_THROW("currently only GIPS is supported");
    }
    system_ = std::make_unique<system>(get_queue(), info_);
    machine_.set_system(system_.get());
    if (info_.priority != 0) {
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
            zlog_error(get_service_name(), get_log_context(), "pump failed: %s", e.what());
        }
    }
}

void service::start() {
    get_queue().post(fsm::event::start());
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

}  // namespace rmc_audio

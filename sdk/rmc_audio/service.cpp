/*
 * Builds an audio channel's service and queues its start; the constructor vets the create record
 * before it runs the machine.
 */
#include "sdk/rmc_audio/service.h"

#include <cstring>

#include "sdk/rmc_audio/names.h"

namespace rmc_audio {

const char* get_service_name() {
    return "rmc_audio";
}

const char* get_log_context() {
    return "rmca";
}

service::service(const tag_rmc_audio_create_info& info)
    : machine_service(info.priority, get_service_name()), info_(info) {
    check_version(info_.version_major, major_version, __FILE__, __LINE__, get_service_name(),
                  get_log_context());
    // A null engine name is accepted; any other must match exactly, so "gips" is refused.
    if (info_.engine != nullptr && std::strcmp(info_.engine, "GIPS") != 0) {
        RMCA_THROW("currently only GIPS is supported");
    }
    run(std::make_unique<system>(get_queue(), info_), info_.priority, false);
}

void service::start() {
    get_queue().post(fsm::event::start());
}

}  // namespace rmc_audio

// The SDK manager's construction, start and destruction.

#include "sdk/zmsdk/system/system.h"

#include <algorithm>
#include <exception>

#include "sdk/include/zcl/callstat.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/zcl/do_throw.h"
#include "sdk/zcl/exception.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/detectors.h"
#include "sdk/zmsdk/system/local_video_manager.h"

namespace zmsdk {

namespace {

tag_pod_string pod_of(const std::string& text) {
    return text.empty() ? tag_pod_string{0, nullptr}
                        : tag_pod_string{static_cast<uint32_t>(text.size()), text.c_str()};
}

std::string forward_slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

tag_service_handle* make_callstat() {
    tag_service_handle* handle = callstat_create();
    if (handle == nullptr) {
        zcl::do_throw<zcl::exception>(__FILE__, __LINE__, get_service_name(), get_log_context(),
                                      true)("unable to create the call statistics");
    }
    return handle;
}

}  // namespace

system::callstat_record::~callstat_record() {
    if (handle != nullptr) {
        callstat_destroy(handle);
    }
}

system::system(const create_info_ex& info, zcl::smx::event_queue& queue,
               const system_functions& api)
    : system_base(queue, get_service_name(), get_log_context()),
      api_(api),
      logs_(CS_KEY, 1, pod_of(info.settings_user)),
      info_(info),
      thread_priority_(info.thread_priority),
      settings_(info.connection_type, CS_KEY),
      callstat_record_(make_callstat()),
      myself_(info.user),
      operations_(std::make_unique<system_operations>()) {
    set_callstat_handle(callstat_record_.handle);
    complete_settings();
    zlog_status(get_service_name(), __PRETTY_FUNCTION__,
                "proxy type=[%d], proxy_ip=[%s], proxy_port=[%d], proxy_user=[%s]",
                settings_.proxy_type, settings_.proxy_host.c_str(), settings_.proxy_port,
                settings_.proxy_user.c_str());
    try {
        default_ringing_ = get_sys_default_ringing_info();
    } catch (const std::exception&) {
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s",
                    "Unable to find default ringing information");
    }
    load_video_libraries();
    config_p2p();
    video_holders::enter();
}

void system::complete_settings() {
    settings_.cache_folder = forward_slashes(info_.work_folder);
    settings_.sound_folder = forward_slashes(info_.sound_folder);
    settings_.second_folder = forward_slashes(info_.cache_folder);
    settings_.app_id = info_.client_version;
    settings_.extra_text = info_.extra_text;
    settings_.proxy_type = info_.proxy.proxy_type;
    settings_.proxy_host = info_.proxy.host;
    settings_.proxy_port = info_.proxy.port;
    settings_.proxy_user = info_.proxy.user;
    settings_.proxy_password = info_.proxy.password;
}

void system::load_video_libraries() {
    video_holders holders = video_holders::acquire(api_.video);
    rmc_video_ = std::move(holders.rmc_video);
    zmdm_video_ = std::move(holders.zmdm_video);
}

void system::config_p2p() {
    P2PCEConfig::P2PCEStartup();
    p2p_config_ = P2PCEConfig::instance();
}

system::~system() {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "enter");
    // The preview and the measurements first: they post to the queue and
    // use the video and P2P libraries released below.
    local_video_.reset();
    drop_detectors();
    // The services go first: each writes to the statistics record and
    // signals through the SIP service, so neither may go before them.
    sessions_.clear();
    st_acctinfo_.reset();
    st_reg_.reset();
    st_protocol_.reset();
    timers_.clear();
    p2p_config_.reset();
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "P2P config deleted");
    P2PCEConfig::P2PCEChutdown();
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "%s", "ZCPApp shutdown");
    video_holders::leave();
}

void system::start() {
    zlog_set_thread_context(myself_.login_name.c_str());
    login_attempts_ = 0;
    write_stats();
    create_sig_stack();
    create_st_reg();
    if (!video_holders::process_has_rmc_video()) {
        int32_t status = zmsdk_sdk_no_video;
        report(nullptr, zmsdk_cb_sdk_status, &status);
    }
}

void system::set_operations(std::unique_ptr<system_operations> operations) {
    operations_ =
        operations != nullptr ? std::move(operations) : std::make_unique<system_operations>();
}

tag_service_handle* system::get_st_protocol() const {
    return st_protocol_ != nullptr ? st_protocol_->handle() : nullptr;
}

unsigned int system::instance_count() {
    return video_holders::count();
}

void system::report(void* session, int32_t code, void* data) const {
    clients_.report(session, code, data);
}

}  // namespace zmsdk

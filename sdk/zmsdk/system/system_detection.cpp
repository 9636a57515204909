// The SDK manager's measurements of the network: the NAT type after each
// sign-in and the bandwidth test on request, their results stored, written
// to the statistics and (the bandwidth) to the preferences and the client.

#include <string>

#include "sdk/include/zcl/callstat.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/sys/settings.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/detectors.h"
#include "sdk/zmsdk/system/system.h"

namespace zmsdk {

namespace {

// The statistics keys of the measurements.
constexpr int kNatTypeKey = 7;
constexpr int kNatAddressKey = 9;
constexpr int kUploadKey = 4;
constexpr int kDownloadKey = 3;

// The STUN server as the test takes it: the configured text, with the
// configured STUN port when the text names none.
std::string stun_server_of(const settings& s) {
    if (s.CsStunServer.empty() || s.CsStunServer.find(':') != std::string::npos) {
        return s.CsStunServer;
    }
    return s.CsStunServer + ":" + std::to_string(s.stun_port);
}

}  // namespace

void system::start_nat_detection() {
    nat_detector_.reset();
    nat_detector_ = std::make_unique<nat_detector>(++nat_tests_, stun_server_of(settings_),
                                                   local_address_, queue_);
}

bool system::nat_test_under_way(uint64_t test) const {
    if (nat_detector_ != nullptr && nat_detector_->test() == test) {
        return true;
    }
    // Queued before its test was replaced or ended: the result is not of
    // the sign-in in force.
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "the result of NAT test %llu is dropped",
                static_cast<unsigned long long>(test));
    return false;
}

void system::set_nat_type(uint64_t test, P2PCENatType_ type, const std::string& address) {
    if (!nat_test_under_way(test)) {
        return;
    }
    nat_type_ = type;
    nat_address_ = address;
    nat_detector_.reset();
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "type=[%d], addr=[%s]", int(type),
                address.c_str());
    if (callstat_handle() != nullptr) {
        callstat_addstats_int(callstat_handle(), kNatTypeKey, int(type));
        callstat_addstats(callstat_handle(), kNatAddressKey, address.c_str());
    }
}

void system::nat_failed(uint64_t test) {
    if (!nat_test_under_way(test)) {
        return;
    }
    // The type and the address found before stay in force.
    nat_detector_.reset();
}

void system::detect_bandwidth() {
    bw_detector_.reset();
    bw_detector_ = std::make_unique<bw_detector>(settings_.CsBwServer, settings_.CsBwPort, queue_);
}

void system::report_bandwidth(const fsm::event::api::detect_bw_result& e) {
    bw_detector_.reset();
    if (e.success) {
        settings_.DownloadBW = static_cast<int>(e.download);
        settings_.UploadBW = static_cast<int>(e.upload);
        zcl::sys::settings preferences(CS_KEY);
        (void)preferences.SetIntValue("UploadBW", settings_.UploadBW);
        (void)preferences.SetIntValue("DownloadBW", settings_.DownloadBW);
        zlog_status(get_service_name(), __PRETTY_FUNCTION__, "UploadBW=%d, DownloadBW=%d",
                    settings_.UploadBW, settings_.DownloadBW);
        if (callstat_handle() != nullptr) {
            callstat_replacestats_int(callstat_handle(), kUploadKey, settings_.get_bw_upload());
            callstat_replacestats_int(callstat_handle(), kDownloadKey, settings_.get_bw_download());
        }
    }
    tag_zmsdk_bandwidth_info record{uint8_t(e.success ? 1 : 0), e.upload, e.download};
    report(nullptr, zmsdk_cb_bandwidth, &record);
}

void system::drop_detectors() {
    nat_detector_.reset();
    bw_detector_.reset();
}

}  // namespace zmsdk

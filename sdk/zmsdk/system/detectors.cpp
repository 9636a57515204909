#include "sdk/zmsdk/system/detectors.h"

#include "sdk/p2p/P2PCEBwDetector.h"
#include "sdk/p2p/P2PCEStunClient.h"
#include "sdk/zcl/log/zlog.h"
#include "sdk/zcl/smx/event_queue.h"
#include "sdk/zmsdk/common/api_requests.h"
#include "sdk/zmsdk/common/service_name.h"
#include "sdk/zmsdk/system/machine_events.h"

namespace zmsdk {

namespace {

constexpr char kBwModule[] = "st_bw_client";

void log_step(const char* module, const char* function, const char* step) {
    zlog_status(module, function, "%s", step);
}

}  // namespace

st_stun_client::st_stun_client(zcl::smx::event_queue& queue)
    : queue_(queue), client_(std::make_shared<P2PCEStunClient>()) {}

st_stun_client::~st_stun_client() {
    release_client();
}

void st_stun_client::release_client() {
    if (client_ != nullptr) {
        client_->close();
        client_.reset();
    }
}

nat_detector::nat_detector(uint64_t test, const std::string& server,
                           const std::string& local_address, zcl::smx::event_queue& queue)
    : st_stun_client(queue), test_(test) {
    bool ok = true;
    client_->initialize(local_address, 0, this, ok);
    log_step(get_service_name(), __PRETTY_FUNCTION__, "enter");
    // The client starts the test only when its set-up succeeded.
    client_->detectNATType(server, ok);
    log_step(get_service_name(), __PRETTY_FUNCTION__, "exit");
    started_ = ok;
    if (!ok) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "the NAT test could not be set up on %s", local_address.c_str());
    }
}

nat_detector::~nat_detector() {
    log_step(get_service_name(), __PRETTY_FUNCTION__, "enter");
    // While this object is whole: a result call in progress ends first.
    release_client();
    log_step(get_service_name(), __PRETTY_FUNCTION__, "exit");
}

void nat_detector::onNatDetected(const P2PCENatType_& type, P2PString address, const bool& ok) {
    zlog_status(get_service_name(), __PRETTY_FUNCTION__, "NAT test %llu over: type=[%d], ok=[%d]",
                static_cast<unsigned long long>(test_), int(type), int(ok));
    if (ok) {
        queue_.post(fsm::event::nat_type_detected(test_, type, std::move(address)));
    } else {
        queue_.post(fsm::event::nat_type_detection_error(test_));
    }
}

st_bw_client::st_bw_client(result on_result, const std::string& server, uint16_t port)
    : on_result_(std::move(on_result)) {
    log_step(kBwModule, "st_bw_client::st_bw_client", "Enter");
    detector_ = std::make_shared<P2PCEBwDetector>();
    started_ = detector_->detect(this, server, port);
    log_step(kBwModule, "st_bw_client::st_bw_client", "Exit");
}

st_bw_client::~st_bw_client() {
    log_step(kBwModule, "st_bw_client::~st_bw_client", "Enter");
    {
        // A test ended by its closing reports a failure that is not a result.
        std::lock_guard<std::mutex> lock(mutex_);
        on_result_ = nullptr;
    }
    detector_->close();
    detector_.reset();
    log_step(kBwModule, "st_bw_client::~st_bw_client", "Exit");
}

void st_bw_client::onBWDetected(unsigned int down, unsigned int up, const bool& ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (on_result_) {
        on_result_(down, up, ok);
    }
}

bw_detector::bw_detector(const std::string& server, uint16_t port, zcl::smx::event_queue& queue)
    : queue_(queue) {
    auto on_result = [this](unsigned int down, unsigned int up, bool ok) {
        onBWDetected(down, up, ok);
    };
    client_ = std::make_shared<st_bw_client>(std::move(on_result), server, port);
    if (!client_->started()) {
        zlog_error(get_service_name(), __PRETTY_FUNCTION__,
                   "the bandwidth test could not start: server=[%s], port=[%u]", server.c_str(),
                   unsigned(port));
        onBWDetected(0, 0, false);
    }
}

bw_detector::~bw_detector() {
    client_.reset();
}

void bw_detector::onBWDetected(unsigned int down, unsigned int up, const bool& ok) {
    queue_.post(fsm::event::api::detect_bw_result(down, up, ok));
}

}  // namespace zmsdk

#pragma once
// Pinhole detection: after a registration on a network whose pinhole
// lifetime is not known yet, a detector asks the peer-to-peer library's
// STUN client how long the NAT keeps an idle UDP mapping (from the
// server's keep-alive minimum to its maximum, in steps of 60 s) and posts
// the result to the machine as ev_set_pinhole; the system keeps it as the
// keep-alive interval and in the preference LoginPinholeDuration.
//
// Threads. Made and deleted on the machine's thread; the STUN client's
// result arrives on its network thread and only posts. Deleting the
// detector closes the client, which joins that thread, so no result
// arrives once it is gone.

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/p2p/P2PCECallbacks.h"
#include "sdk/zcl/smx/event_queue.h"

class P2PCEStunClient;

namespace st_reg {

class reg_pinhole_detector : public IP2PCEStunClientCB {
  public:
    static constexpr unsigned int step_seconds = 60;

    // Starts the detection against `server` ("host" or "host:port"; the
    // port defaults to `server_port`) from `local_address`.
    reg_pinhole_detector(uint16_t server_port, const std::string& local_address, uint32_t minimum,
                         uint32_t maximum, zcl::smx::event_queue& queue, const std::string& server);
    ~reg_pinhole_detector() override;
    reg_pinhole_detector(const reg_pinhole_detector&) = delete;
    reg_pinhole_detector& operator=(const reg_pinhole_detector&) = delete;

    void onNatDetected(const P2PCENatType_&, P2PString, const bool&) override {}
    void onPinholeDetected(const unsigned int& seconds, const bool& ok) override;

    P2PCEStunClient& client() { return *client_; }

  private:
    zcl::smx::event_queue& queue_;
    std::unique_ptr<P2PCEStunClient> client_;
};

}  // namespace st_reg

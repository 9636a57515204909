#pragma once
// A fixture of the tests against a real peer: SIPp (package sip-tester),
// started by the test on 127.0.0.1 over TCP with a scenario of the test's
// own, as the server of a protocol service made through the function
// interface (priority 0: the test pumps it). A test is skipped when sipp
// is not installed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/include/st_protocol/st_protocol.h"
#include "sdk/st_protocol/service.h"
#include "tests/sdk/zcl/ZclTestSupport.h"
#include "tests/support/SippPeer.h"

namespace prototest {

class SippFixture : public zcltest::ZclFixture {
  protected:
    // The log (status lines and up), a scratch folder, the protocol service
    // created and started.
    void SetUp() override;
    // The protocol service stopped and released, the peer stopped, the
    // folder removed.
    void TearDown() override;

    // Starts SIPp with the scenario file for `calls` calls, listening on a
    // free port of 127.0.0.1 (port_) once it answers there.
    void start_peer(const std::string& scenario, int calls);
    // Connects the service to the peer without a registration.
    void connect_directly();
    // Pumps the main loop and the service until `done` (bounded in real time).
    bool pump_until(const std::function<bool()>& done);

    std::string sipp_;
    std::string dir_;
    std::unique_ptr<testsupport::SippPeer> peer_;
    uint16_t port_ = 0;
    tag_service_handle* protocol_ = nullptr;
    st_protocol::service* service_ = nullptr;
};

}  // namespace prototest

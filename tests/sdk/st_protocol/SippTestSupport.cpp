/*
 * Sets up a started service and a SIPp peer for the tests, and takes both down again. SetUp leaves
 * the interface handle in protocol_ and the object behind it in service_; start_peer then fills
 * port_, which connect_directly needs, and pump_until moves the service on, as it has no thread.
 */
#include "tests/sdk/st_protocol/SippTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "platform/os/Files.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace prototest {

using namespace std::chrono_literals;

void SippFixture::SetUp() {
    zcltest::ZclFixture::SetUp();
    configureLog(2, 2, 4 * 1024 * 1024);
    sipp_ = testsupport::findSipp();
    if (sipp_.empty()) {
        // The skip returns here with protocol_ null and dir_ empty, the two states TearDown tests
        // for.
        GTEST_SKIP() << "sipp (package sip-tester) is not installed";
    }
    dir_ = os::makeTemporaryDirectory("zelvo-sipp");
    ASSERT_FALSE(dir_.empty());
    const auto info = create_record(0);
    protocol_ = st_protocol_create(&info);
    ASSERT_NE(protocol_, nullptr);
    service_ = dynamic_cast<st_protocol::service*>(zcl::sf::service::from_handle(protocol_));
    st_protocol_start(protocol_);
}

void SippFixture::TearDown() {
    if (protocol_ != nullptr) {
        st_protocol_stop(protocol_);
        EXPECT_TRUE(st_protocol_release(protocol_));
    }
    peer_.reset();
    if (!dir_.empty()) {
        os::removeTree(dir_);
    }
    zcltest::ZclFixture::TearDown();
}

void SippFixture::start_peer(const std::string& scenario, int calls) {
    // A port found free may be taken before sipp binds it, so up to three are tried; port_ stays 0
    // until a probe connects.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        const uint16_t port = testsupport::freePort();
        peer_ = std::make_unique<testsupport::SippPeer>();
        ASSERT_TRUE(peer_->start(sipp_, scenario, port, dir_, calls));
        const int probe = testsupport::connectTo(port, *peer_, 5s);
        if (probe >= 0) {
            ::close(probe);
            port_ = port;
        }
    }
    ASSERT_NE(port_, 0) << "sipp did not listen on 127.0.0.1";
}

void SippFixture::connect_directly() {
    ASSERT_TRUE(service_->call_and_wait([this] {
        st_protocol::login_info login;
        login.user = "alice";
        login.domain = "127.0.0.1";
        login.port = port_;
        service_->get_system().login() = login;
        service_->runloop().start(login);
    }));
    // The connection's first step waits for the test's clock, so time has to move before it
    // begins.
    advance(10ms);
}

bool SippFixture::pump_until(const std::function<bool()>& done) {
    return prototest::pump_until(
        [this] {
            pump();
            service_->pump_messages();
        },
        done);
}

}  // namespace prototest

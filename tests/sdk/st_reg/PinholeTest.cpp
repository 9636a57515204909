// Pinhole detection after a sign-in on a network whose pinhole lifetime
// is not known: the STUN client measures it against a STUN server on
// 127.0.0.1 (coturn, reached through a forwarder that passes one exchange
// at a time), keep-alives run every 60 s meanwhile, and the result becomes
// the interval and the stored preference.

#include <gtest/gtest.h>

#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEStunClient.h"
#include "sdk/st_reg/pinhole.h"
#include "sdk/zcl/sys/settings.h"
#include "tests/sdk/p2p/P2PTestSupport.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/st_reg/RegTestSupport.h"

namespace {

class PinholeTest : public regtest::RegFixture {};

TEST_F(PinholeTest, TheMeasuredLifetimeBecomesTheKeepAliveInterval) {
    p2ptest::CoturnServer stun;
    ASSERT_TRUE(stun.ready());
    p2ptest::UdpForwarder path(stun.port());
    os::UserDefaults::standard().removeObjectForKey("LoginPinholeDuration");
    os::UserDefaults::standard().setString("CsPinholeServer",
                                           "127.0.0.1:" + std::to_string(path.port()));
    regtest::Script script;
    script.authorised_extra = "Z-Keepalive: min=60, max=120\r\n";
    registrar->set_script(script);
    make_services(std::to_string(registrar->port()));
    login();
    ASSERT_TRUE(settle_code(st_reg_cb_registered));
    st_reg::reg_pinhole_detector* detector = sys().pinhole_detector();
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(sys().pinhole_duration(), 60u) << "every 60 s while measuring";
    P2PCENetManager& manager = *detector->client().networkManager();

    // Idle waits of 60 and 120 s, each answered before it runs out; the
    // keep-alives of every 60 s are answered before the clock moves on.
    const auto answered = [&](int n) {
        return pump_until([&] { return count("INFO response success") >= n; });
    };
    advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(path.exchange());
    ASSERT_TRUE(p2ptest::syncCycle(manager));
    advance(std::chrono::seconds(60));
    ASSERT_TRUE(answered(1));
    ASSERT_TRUE(path.exchange());
    ASSERT_TRUE(p2ptest::syncCycle(manager));
    advance(std::chrono::seconds(60));
    ASSERT_TRUE(answered(2));
    advance(std::chrono::seconds(60));
    // A keep-alive goes out at once with the result (and the 60 s timer may
    // have fired just before it): all arms are at this clock reading.
    ASSERT_TRUE(pump_until([&] {
        // Every keep-alive the machine sent has reached the registrar.
        const int sent = count("st_reg_log] handle_pinhole");
        return count("start_pinhole_timer expire=[120]") >= 1 && quiet() && infos_answered() &&
               static_cast<int>(registrar->requests("INFO").size()) == sent;
    }));
    EXPECT_EQ(regtest::preference("LoginPinholeDuration"), 120);
    const int infos = static_cast<int>(registrar->requests("INFO").size());
    EXPECT_GE(infos, 3);

    // From now on every 120 s.
    advance_seconds(100);
    EXPECT_EQ(static_cast<int>(registrar->requests("INFO").size()), infos);
    advance_seconds(25);
    EXPECT_TRUE(answered(infos + 1));
    EXPECT_EQ(static_cast<int>(registrar->requests("INFO").size()), infos + 1);
}

}  // namespace

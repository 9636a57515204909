// Two ends of a call on the loopback network, each with a stream's RTP and
// RTCP components, driven through the function interface: the candidates
// go from one end to the other as the session description would carry
// them, both components connect on a direct path (the caller's relay
// allocation is refused, so both fall back to local UDP and STUN), and
// packets and keep-alives flow. Network timers and keep-alive timers run on
// the manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/UserDefaults.h"
#include "sdk/p2p/P2PCEConfig.h"
#include "sdk/rm_network/network_config.h"
#include "tests/sdk/p2p/StunServers.h"
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmnettest {
namespace {

struct end {
    tag_service_handle* rtp = nullptr;
    tag_service_handle* rtcp = nullptr;
    reports rtp_seen;
    reports rtcp_seen;
};

class StreamTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(1, 1, 1 << 26);
        P2PCEConfig::P2PCEChutdown();
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        // Nothing listens at the relay port: the caller's allocation fails.
        os::UserDefaults::standard().setString("CsTurnPortStr",
                                               std::to_string(p2ptest::freePort()));
        rm_network::network_config::reset();
    }
    void TearDown() override {
        for (end* e : {&caller, &callee}) {
            for (tag_service_handle* h : {e->rtp, e->rtcp}) {
                rm_network_stop(h);
                rm_network_release(h);
            }
        }
        rm_network::network_config::reset();
        P2PCEConfig::P2PCEChutdown();
        zcltest::ZclFixture::TearDown();
    }

    void create(end& e, bool callee_end, uint16_t stun_port) {
        tag_rm_network_create_info info = create_info(texts, callee_end, 0, 0, 7, 1, 1);
        info.stream_profile.host.stun_port = stun_port;
        info.stream_profile.host.relay_port = 80;
        tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
        ASSERT_NE(list, nullptr);
        e.rtp = list->rtp;
        e.rtcp = list->rtcp;
        std::free(list);
        ASSERT_NE(rm_network_register_callback(e.rtp, &reports::callback, &e.rtp_seen), nullptr);
        ASSERT_NE(rm_network_register_callback(e.rtcp, &reports::callback, &e.rtcp_seen), nullptr);
    }

    // Moves the clock on in steps (the main loop performs what is due)
    // until `done` holds; other threads get a bounded real-time wait per step.
    bool drive(const std::function<bool()>& done, int step_ms = 10, int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (done()) {
                return true;
            }
            advance(std::chrono::milliseconds(step_ms));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!done() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
        }
        return done();
    }

    void detectBoth() {
        for (end* e : {&caller, &callee}) {
            for (tag_service_handle* h : {e->rtp, e->rtcp}) {
                rm_network_start(h);
                ASSERT_EQ(rm_network_get_local_connection_info(h, nullptr, 10000), 1);
            }
        }
        ASSERT_TRUE(drive([&] {
            return !caller.rtp_seen.locals().empty() && !caller.rtcp_seen.locals().empty() &&
                   !callee.rtp_seen.locals().empty() && !callee.rtcp_seen.locals().empty();
        }));
        for (reports* r :
             {&caller.rtp_seen, &caller.rtcp_seen, &callee.rtp_seen, &callee.rtcp_seen}) {
            ASSERT_EQ(r->locals()[0].result, 0) << r->locals()[0].error;
        }
    }

    void connectBoth() {
        peer_record to_caller_rtp(callee.rtp_seen.locals()[0]);
        peer_record to_caller_rtcp(callee.rtcp_seen.locals()[0]);
        peer_record to_callee_rtp(caller.rtp_seen.locals()[0]);
        peer_record to_callee_rtcp(caller.rtcp_seen.locals()[0]);
        ASSERT_EQ(rm_network_set_connection_mode(caller.rtp, 2), 1);
        ASSERT_EQ(rm_network_set_connection_mode(callee.rtp, 2), 1);
        ASSERT_EQ(rm_network_set_remote_dest(caller.rtp, &to_caller_rtp.info, 10000), 1);
        ASSERT_EQ(rm_network_set_remote_dest(caller.rtcp, &to_caller_rtcp.info, 10000), 1);
        ASSERT_EQ(rm_network_set_remote_dest(callee.rtp, &to_callee_rtp.info, 10000), 1);
        ASSERT_EQ(rm_network_set_remote_dest(callee.rtcp, &to_callee_rtcp.info, 10000), 1);
        ASSERT_TRUE(drive(
            [&] {
                return !caller.rtp_seen.connections().empty() &&
                       !caller.rtcp_seen.connections().empty() &&
                       !callee.rtp_seen.connections().empty() &&
                       !callee.rtcp_seen.connections().empty();
            },
            100, 200));
        for (reports* r :
             {&caller.rtp_seen, &caller.rtcp_seen, &callee.rtp_seen, &callee.rtcp_seen}) {
            ASSERT_EQ(r->connections()[0].code, 0) << r->connections()[0].reason;
            EXPECT_EQ(r->connections()[0].context, 1);
        }
    }

    static bool has(reports& r, const std::string& packet) {
        const auto d = r.data();
        return std::find(d.begin(), d.end(), packet) != d.end();
    }
    // Keep-alives put on a channel, by either end.
    int keepAlivesSent() const { return count("Sent keep alive packet"); }
    int send(tag_service_handle* h, const std::string& packet) {
        tag_rm_network_raw_data raw{static_cast<int32_t>(packet.size()), packet.data()};
        return rm_network_send_data(h, &raw);
    }
    // Packets both ways on both components.
    void exchange(const std::string& tag) {
        struct Leg {
            tag_service_handle* from;
            reports* to;
            const char* name;
        };
        const Leg legs[] = {{caller.rtp, &callee.rtp_seen, "rtp a->b"},
                            {callee.rtp, &caller.rtp_seen, "rtp b->a"},
                            {caller.rtcp, &callee.rtcp_seen, "rtcp a->b"},
                            {callee.rtcp, &caller.rtcp_seen, "rtcp b->a"}};
        for (const Leg& l : legs) {
            const std::string packet = "\x80 " + tag + " " + l.name;
            EXPECT_EQ(send(l.from, packet), static_cast<int>(packet.size()));
            EXPECT_TRUE(zcltest::eventually([&] { return has(*l.to, packet); })) << packet;
        }
    }

    profile_texts texts;
    end caller;
    end callee;
};

TEST_F(StreamTest, BothComponentsConnectDirectlyAndCarryPacketsAndKeepAlives) {
    p2ptest::StundServer stun;
    ASSERT_TRUE(stun.ready());
    create(caller, false, stun.port());
    create(callee, true, stun.port());
    detectBoth();
    // Each end wrote a local UDP and a STUN candidate per component.
    EXPECT_EQ(callee.rtcp_seen.locals()[0].address, "127.0.0.1");
    std::string entries;
    ASSERT_TRUE(caller.rtp_seen.locals()[0].attributes.get(entries, "candidate"));
    EXPECT_NE(entries.find(" 1 "), std::string::npos);
    connectBoth();
    exchange("first");

    // The RTP component reports the channel that carries the media.
    ASSERT_TRUE(zcltest::eventually([&] {
        for (const reports::status& s : caller.rtp_seen.statuses()) {
            if (s.active && s.connected && (s.channel == 1 || s.channel == 2)) {
                return true;
            }
        }
        return false;
    }));

    // Send and receive: a keep-alive tick rides on the next packet. (The
    // peer's channel takes the keep-alive in and passes nothing up; what
    // went out is read from the log.)
    const int sent = keepAlivesSent();
    advance(std::chrono::milliseconds(25000));
    ASSERT_TRUE(zcltest::eventually([&] { return count("Sending keep alive message") >= 4; }));
    EXPECT_EQ(keepAlivesSent(), sent);
    exchange("second");
    EXPECT_GE(keepAlivesSent(), sent + 4);

    // Inactive: the keep-alive goes out at its tick by itself.
    ASSERT_EQ(rm_network_hold(caller.rtp), 1);
    ASSERT_EQ(rm_network_hold(caller.rtcp), 1);
    ASSERT_EQ(rm_network_hold(callee.rtp), 1);
    ASSERT_EQ(rm_network_hold(callee.rtcp), 1);
    const int held = keepAlivesSent();
    advance(std::chrono::milliseconds(25000));
    EXPECT_TRUE(zcltest::eventually([&] { return keepAlivesSent() >= held + 4; }));
    // No relay token is ever logged.
    EXPECT_EQ(count(texts.token), 0);
}

}  // namespace
}  // namespace rmnettest

// The media transport through the relay of the network stand-in: the
// caller allocates the stream's relay session, the callee joins it from
// the caller's relay candidate, and both components of both ends carry
// packets through the relay. Network timers run on the manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "sdk/p2p/ZTurn.h"
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"
#include "tools/network/relay/RelayService.h"

namespace rmnettest {
namespace {

class RmNetworkRelayTest : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        network::RelaySettings settings;
        settings.tokens = {texts.token};
        relay = std::make_unique<network::RelayService>(nullptr, settings);
        std::string error;
        ASSERT_TRUE(relay->start(&error)) << error;
        relay_ports(std::to_string(relay->relayTcpPort()));
    }
    void TearDown() override {
        StreamFixture::TearDown();
        relay->stop();
    }
    std::unique_ptr<network::RelayService> relay;
};

TEST_F(RmNetworkRelayTest, BothComponentsCarryPacketsThroughTheRelay) {
    create(caller, false, 0, 0, 80);
    create(callee, true, 0, 0, 80);
    detectBoth();
    // The caller's relay candidate is its default, with the session id.
    std::string sid;
    ASSERT_TRUE(caller.rtp_seen.locals()[0].attributes.get(sid, "sid1"));
    EXPECT_FALSE(sid.empty());
    ASSERT_TRUE(caller.rtcp_seen.locals()[0].attributes.get(sid, "sid2"));
    EXPECT_EQ(caller.rtp_seen.locals()[0].address, "127.0.0.1");
    connectBoth();
    exchange("relayed");
    EXPECT_TRUE(activeOn(callee.rtp_seen, {3, 4}));
    EXPECT_TRUE(activeOn(caller.rtp_seen, {3, 4}));
    EXPECT_GE(relay->requestCount(zturn::AllocateMsg), 1);
}

// A caller's stream made before its relay is known asks the relay nothing
// and reports no candidate until the relay is given; its local channels
// find their candidates meanwhile (none when the stream takes the relay
// only). Once the relay is given, the relay candidate joins them: the
// local channels are those built before, not built again.
TEST_F(RmNetworkRelayTest, AStreamMadeBeforeItsRelayGathersTheRestMeanwhile) {
    struct Case {
        const char* name;
        int choice;
        std::set<int> types;
        int localChannels;  // built for the two components
    };
    const Case cases[] = {
        {"every channel", 2, {1, 3}, 2},
        {"relay only", 0, {3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = std::make_unique<end>();
        const int allocations = relay->requestCount(zturn::AllocateMsg);
        const int built = count("PCT_localUdp, Host");
        create(*e, false, c.choice, 0, 80, 10000, true);
        askCandidates(*e);
        const auto reported = [&] {
            return !e->rtp_seen.locals().empty() && !e->rtcp_seen.locals().empty();
        };
        EXPECT_FALSE(drive(reported, 10, 30));
        EXPECT_EQ(relay->requestCount(zturn::AllocateMsg), allocations);
        EXPECT_EQ(count("PCT_localUdp, Host") - built, c.localChannels);
        ASSERT_EQ(giveRelay(*e, 80), 1);
        ASSERT_TRUE(drive(reported, 20, 1000));
        for (reports* r : {&e->rtp_seen, &e->rtcp_seen}) {
            const reports::local l = r->locals()[0];
            ASSERT_EQ(l.result, 0) << l.error;
            EXPECT_EQ(channelTypes(l), c.types);
        }
        EXPECT_EQ(count("PCT_localUdp, Host") - built, c.localChannels) << "built once";
        std::string sid;
        EXPECT_TRUE(e->rtp_seen.locals()[0].attributes.get(sid, "sid1"));
        EXPECT_FALSE(sid.empty());
        EXPECT_EQ(relay->requestCount(zturn::AllocateMsg), allocations + 1);
        release(*e);
    }
    // Through the relay, as a caller made with its relay connects.
    create(caller, false, 0, 0, 80, 10000, true);
    create(callee, true, 0, 0, 80);
    ASSERT_EQ(giveRelay(caller, 80), 1);
    detectBoth();
    connectBoth();
    exchange("relayed later");
    EXPECT_TRUE(activeOn(caller.rtp_seen, {3, 4}));
}

// The channels a caller's stream found before its relay was given carry
// the call, the relay's joining them.
TEST_F(RmNetworkRelayTest, ChannelsFoundBeforeTheRelayCarryTheCall) {
    create(caller, false, 2, 0, 80, 10000, true);
    create(callee, true, 2, 0, 80);
    askCandidates(caller);
    ASSERT_TRUE(drive([&] { return count("channels ahead of the relay") >= 2; }));
    ASSERT_EQ(giveRelay(caller, 80), 1);
    askCandidates(callee);
    ASSERT_TRUE(drive(
        [&] {
            return !caller.rtp_seen.locals().empty() && !caller.rtcp_seen.locals().empty() &&
                   !callee.rtp_seen.locals().empty() && !callee.rtcp_seen.locals().empty();
        },
        20, 1000));
    EXPECT_EQ(channelTypes(caller.rtp_seen.locals()[0]), (std::set<int>{1, 3}));
    connectBoth();
    exchange("found early");
    EXPECT_TRUE(activeOn(caller.rtp_seen, {1}));
    EXPECT_TRUE(activeOn(callee.rtp_seen, {1}));
}

}  // namespace
}  // namespace rmnettest

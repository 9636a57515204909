// The component machine's transitions, on a hand-pumped pair (priority 0)
// whose channel lists are empty, so that nothing but the events the test
// posts moves it: the connection's own results never come (no channel, no
// time-out).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "sdk/rm_network/events.h"
#include "sdk/rm_network/service.h"
#include "tests/sdk/rm_network/RmNetworkTestSupport.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace rmnettest {
namespace {

namespace ev = rm_network::fsm::event;

// The port also names the candidate's tid (9000 gives "tid9000"), so candidates made with
// different ports never share one.
P2PCEConnectInfo_ local(P2PCEChannelType_ type, uint16_t port) {
    P2PCEConnectInfo_ c;
    c.channelType = type;
    c.host = "127.0.0.1";
    c.port = port;
    c.tid = "tid" + std::to_string(port);
    c.password = "key";
    return c;
}

class MachineTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        // transitions() and count() read the log, so logging is configured before the component
        // exists and its first lines are kept.
        configureLog(1, 1, 1 << 24);
        seen = std::make_unique<reports>();
        // A callee towards a peer without ICE, behind a firewall: no relay
        // work and empty lists.
        const tag_rm_network_create_info info = create_info(texts, true, 0, 3, 5, 2, 0);
        tag_rm_network_handle_list* list = rm_network_create_rtp(&info);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 2);
        rtp = list->rtp;
        rtcp = list->rtcp;
        // Only the list record is freed. The two handles copied out of it stay in use until
        // TearDown releases them.
        std::free(list);
        // The recorder hears the RTP component alone; nothing is registered on the RTCP one, so
        // what `seen` holds comes from `rtp`.
        ASSERT_NE(rm_network_register_callback(rtp, &reports::callback, seen.get()), nullptr);
    }
    // Also called by hand from tests that need a fresh component. The release comes before SetUp
    // replaces `seen`, so the callback context outlives its registration.
    void TearDown() override {
        rm_network_stop(rtp);
        rm_network_release(rtp);
        rm_network_release(rtcp);
        zcltest::ZclFixture::TearDown();
    }
    rm_network::service& s() {
        return *static_cast<rm_network::service*>(rm_network::service::from_handle(rtp));
    }
    template <class E>
    void post(const E& e) {
        // Runs the handlers on the test's own thread, so their effects can be asserted as soon as
        // this returns. Events queued earlier through get_queue().post() are handled by the same
        // pump.
        s().get_queue().post(e);
        s().pump_messages();
    }
    // Transitions of the components (not of the name service they use).
    int transitions(const std::string& to) {
        int n = 0;
        for (const std::string& line : logLines()) {
            // Each matching line adds one. The state name is matched together with its closing
            // bracket, so a name that is only the beginning of another is not counted for it.
            n += line.find("rm_network_context] >> transition") != std::string::npos &&
                 line.find("-> [state::" + to + "]") != std::string::npos;
        }
        return n;
    }
    // Start, list, detection of three candidates: available.
    void toAvailable() {
        rm_network_start(rtp);
        ASSERT_EQ(rm_network_get_local_connection_info(rtp, nullptr, 0), 1);
        ASSERT_EQ(transitions("detecting"), 1);
        // The STUN candidate stands in the middle, so a default port of 9002 can come neither from
        // taking the first entry nor from taking the last.
        post(ev::detect_ok(
            {local(PCT_localUdp, 9000), local(PCT_Stun, 9002), local(PCT_localUdp, 9004)}));
    }
    void connectTo(const std::string& candidate) {
        zelvo_extension_helper attributes;
        (void)attributes.set(candidate, "candidate");
        tag_rm_network_remote_dest_info peer{};
        peer.remote_context = 7;
        // The 9 is the length of the address text. Address and port are the same for every peer,
        // so two calls differ in the candidate text alone.
        peer.default_address = {9, "127.0.0.1"};
        peer.default_port = 9100;
        peer.attributes = attributes.getList();
        ASSERT_EQ(rm_network_set_remote_dest(rtp, &peer, 0), 1);
    }

    profile_texts texts;
    std::unique_ptr<reports> seen;
    tag_service_handle* rtp = nullptr;
    tag_service_handle* rtcp = nullptr;
};

const char kPeerA[] = "aaaa 1 k UDP 1 127.0.0.1 9100 channel-type 1";
const char kPeerB[] = "bbbb 1 k UDP 1 127.0.0.1 9200 channel-type 1";

// Follows one component from its first candidates to its end. The log counts and the list of
// connection reports are cumulative, so the order of the steps matters to the numbers expected.
TEST_F(MachineTest, TheRoadOfACallWithItsReconnections) {
    // Send and receive until told otherwise.
    EXPECT_EQ(s().get_system().connection_mode, 2);
    tag_rm_network_raw_data packet{1, "x"};
    EXPECT_EQ(rm_network_send_data(rtp, &packet), -1);  // no handler yet

    toAvailable();
    ASSERT_EQ(seen->locals().size(), 1u);
    EXPECT_EQ(seen->locals()[0].result, 0);
    EXPECT_EQ(seen->locals()[0].port, 9002);  // the STUN candidate is the default
    EXPECT_EQ(count("detect_ok connlist has 3 entries"), 1);

    connectTo(kPeerA);
    EXPECT_EQ(count("relay_owner=0; calling re-connect"), 1);
    // With no channel to connect, the attempt stays open until its result is posted by hand.
    post(ev::connect_ok());
    connectTo(kPeerA);  // the same candidates: connected again
    connectTo(kPeerB);  // others, and this end owns no relay
    std::vector<reports::connection> c = seen->connections();
    // One report for the posted result, one for the repeated candidates and one for the refusal.
    // The last two came without a new attempt: the re-connect line was counted once before them
    // and reaches only 2 after the retry below.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].code, 0);
    EXPECT_EQ(c[0].context, 7);
    EXPECT_EQ(c[1].code, 0);
    EXPECT_EQ(c[2].reason, "Cant re-connect. Not the relay owner");
    EXPECT_EQ(c[2].code, 1);
    EXPECT_EQ(transitions("disconnected"), 1);

    // From disconnected a retry always starts an attempt, even towards the
    // same candidates.
    connectTo(kPeerB);
    EXPECT_EQ(count("relay_owner=0; calling re-connect"), 2);
    // The text and code of the failure reach the client unchanged.
    post(ev::connect_fail("TIMEOUT", 2));
    c = seen->connections();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[3].reason, "TIMEOUT");
    EXPECT_EQ(c[3].code, 2);

    // Hold and resume switch the mode between 2 and 3 even though the last attempt has failed.
    EXPECT_EQ(rm_network_hold(rtp), 1);
    EXPECT_EQ(s().get_system().connection_mode, 3);
    EXPECT_EQ(rm_network_resume(rtp), 1);
    EXPECT_EQ(s().get_system().connection_mode, 2);

    rm_network_stop(rtp);
    EXPECT_EQ(transitions("final"), 1);
    // Late results are dropped silently; other events are unexpected.
    post(ev::detect_ok({}));
    post(ev::connect_ok());
    EXPECT_EQ(count("unexpected event"), 0);
    post(ev::build_channel(0, true));
    EXPECT_EQ(count("unexpected event: 4"), 1);
    // A hold is still accepted after the end, and a second stop enters final once more, which
    // makes the count 2.
    EXPECT_EQ(rm_network_hold(rtp), 1);
    rm_network_stop(rtp);
    EXPECT_EQ(transitions("final"), 2);
}

TEST_F(MachineTest, FailedListsAndDetectionsAreReportedAndEndTheComponent) {
    struct Case {
        const char* name;
        bool list_fails;
        const char* error;
    };
    for (const Case& c : {Case{"list", true, "Failed to allocate relay"},
                          Case{"detection", false, "Failed to detect candidates"}}) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp before the first case, and runs TearDown after
        // the last. Each round therefore begins by replacing the component, and the single final
        // transition expected below belongs to that round.
        TearDown();
        SetUp();
        rm_network_start(rtp);
        if (c.list_fails) {
            // Behind the list request: the failure overtakes the builder's answer.
            s().get_queue().post(ev::build_channel(0, true));
            // This pump handles both events in order. Pumping after build_channel alone would let
            // its answer come first and take the component on to detection.
            post(ev::build_channel_fail(1, "timeout"));
        } else {
            ASSERT_EQ(rm_network_get_local_connection_info(rtp, nullptr, 0), 1);
            post(ev::detect_fail());
        }
        ASSERT_EQ(seen->locals().size(), 1u);
        EXPECT_EQ(seen->locals()[0].result, 1);
        EXPECT_EQ(seen->locals()[0].error, c.error);
        EXPECT_EQ(seen->locals()[0].port, 0);
        EXPECT_EQ(transitions("final"), 1);
        EXPECT_EQ(count("unexpected event"), 0);
    }
}

// The three events are queued without a pump, so they are still waiting when stop is called. The
// component becomes final first and then meets them there: each is logged as unexpected (2, 4 and
// 10), and the start no longer leads to ready.
TEST_F(MachineTest, StopGoesAheadOfWhatIsQueued) {
    s().get_queue().post(ev::start());
    s().get_queue().post(ev::build_channel(0, true));
    s().get_queue().post(ev::connect(0, 1, rm_network::comp_info()));
    rm_network_stop(rtp);
    EXPECT_EQ(transitions("final"), 1);
    EXPECT_EQ(transitions("ready"), 0);
    EXPECT_EQ(count("unexpected event: 2"), 1);
    EXPECT_EQ(count("unexpected event: 4"), 1);
    EXPECT_EQ(count("unexpected event: 10"), 1);
}

TEST_F(MachineTest, TheInterfaceAnswersWithoutAMachine) {
    tag_rm_network_version v{};
    EXPECT_EQ(rm_network_get_version(&v), 1);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(rm_network_release(nullptr), 1);
    // Both lines come from releasing null, since the fixture's own components are not released
    // yet.
    EXPECT_EQ(count("releasing service"), 1);
    EXPECT_EQ(count("service released"), 1);
    // The remote-ICE flag of a list request.
    zelvo_extension_helper one;
    (void)one.set(std::string(kPeerA), "candidate");
    tag_rm_network_remote_dest_info empty{};
    tag_rm_network_remote_dest_info with{};
    with.attributes = one.getList();
    rm_network_start(rtp);
    EXPECT_EQ(rm_network_get_local_connection_info(rtp, &empty, 0), 1);
    EXPECT_EQ(count("remote_ice=0"), 1);
    rm_network_stop(rtp);
    // The first component is final after its stop, so the second request goes to a new one. Only
    // the presence of a candidate in the peer record differs between the two.
    TearDown();
    SetUp();
    rm_network_start(rtp);
    EXPECT_EQ(rm_network_get_local_connection_info(rtp, &with, 0), 1);
    EXPECT_EQ(count("remote_ice=1"), 1);
}

}  // namespace
}  // namespace rmnettest

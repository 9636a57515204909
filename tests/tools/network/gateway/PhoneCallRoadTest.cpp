// Calls that the network's own parts carry, from an SDK stack signed in to
// the stand-in: a telephone call answered by the telephone gateway, whose
// prompt reaches the caller's loudspeaker before the gateway hangs up at
// its end; a caller without balance refused with the reason that asks for
// funds; and calls between two SDK stacks while the proxy leaves only
// relayed candidates in the SDP, their media counted at the relay and
// their relay sessions ended with them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/media/Wav.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/tools/network/sip/SdkCallFixture.h"
#include "tools/network/gateway/GatewayService.h"
#include "tools/network/gateway/TelephoneGateway.h"
#include "tools/network/relay/RelayService.h"

namespace {

using sdkcall::Sdk;

// A number no user owns: the gateway's.
constexpr const char* kNumber = "15551234567";
// The prompt's notes, in order (scripts/make-sounds).
constexpr double kNotes[] = {500, 750, 1000};

class PhoneCallRoadTest : public sdkcall::SdkCallFixture {
  protected:
    void SetUp() override {
        network::GatewaySettings s;
        s.promptFile = network::GatewayService::defaultPrompt();
        s.media.relayToken = sdkcall::kRelayToken;
        network::GatewayAccounts accounts;
        // Alice has five units of money; bob has none.
        accounts.balanceCents = [](const std::string& user) -> int64_t {
            return user == "alice" ? 500 : 0;
        };
        gateway_ = std::make_unique<network::TelephoneGateway>(s, accounts, nullptr);
        gateway = gateway_.get();
        SdkCallFixture::SetUp();
    }
    void TearDown() override {
        SdkCallFixture::TearDown();
        gateway_.reset();
    }

    // The notes of the prompt heard in the recording, in order, one entry
    // per run of 100 ms windows in which one note stands out.
    static std::vector<double> notesHeard(const media::WavData& wav) {
        const std::vector<int16_t> mono =
            wav.channels == 2 ? mediatest::leftChannel(wav.samples) : wav.samples;
        const size_t window = static_cast<size_t>(wav.sampleRate) / 10;
        std::vector<double> heard;
        for (size_t at = 0; window > 0 && at + window <= mono.size(); at += window) {
            double power[3];
            for (int i = 0; i < 3; ++i) {
                power[i] =
                    mediatest::goertzelPower(mono.data() + at, window, wav.sampleRate, kNotes[i]);
            }
            for (int i = 0; i < 3; ++i) {
                const bool standsOut = power[i] > 0.01 && power[i] > 20 * power[(i + 1) % 3] &&
                                       power[i] > 20 * power[(i + 2) % 3];
                if (standsOut && (heard.empty() || heard.back() != kNotes[i])) {
                    heard.push_back(kNotes[i]);
                }
            }
        }
        return heard;
    }

    std::unique_ptr<network::TelephoneGateway> gateway_;
};

TEST_F(PhoneCallRoadTest, TheGatewayAnswersPlaysItsPromptAndHangsUpAtItsEnd) {
    void* call = place(alice, kNumber, zmsdk_call_type_telephone);
    ASSERT_NE(call, nullptr);
    ASSERT_NO_FATAL_FAILURE(established(alice, call)) << "the gateway did not answer";
    EXPECT_TRUE(info(alice, call, zmsdk_call_info_audio_connected));
    // The gateway hangs up: alice never does.
    ASSERT_NO_FATAL_FAILURE(finished(alice, call));
    // The whole prompt reached alice's loudspeaker, its notes in order.
    const std::vector<double> heard = notesHeard(played());
    EXPECT_EQ(heard, std::vector<double>(std::begin(kNotes), std::end(kNotes)));
}

TEST_F(PhoneCallRoadTest, ACallerWithoutBalanceIsRefusedWithTheReasonThatAsksForFunds) {
    void* call = place(bob, kNumber, zmsdk_call_type_telephone);
    ASSERT_NE(call, nullptr);
    ASSERT_NO_FATAL_FAILURE(finished(bob, call));
    // 12: not enough credit, which the media kit offers "Add Funds" for.
    EXPECT_EQ(bob.client.releaseReason(call, zmsdk_call_ended), 12);
    EXPECT_EQ(bob.client.count(call, zmsdk_cb_call_status, zmsdk_call_established), 0u);
}

class RelayOnlyRoadTest : public sdkcall::SdkCallFixture {
  protected:
    void SetUp() override {
        useRelay = true;
        settings.relayOnly = true;
        SdkCallFixture::SetUp();
    }
};

TEST_F(RelayOnlyRoadTest, WithoutDirectCandidatesTheMediaGoesThroughTheRelay) {
    void* out = place(alice, "bob", zmsdk_call_type_computer);
    ASSERT_NE(out, nullptr);
    void* in = offered(bob);
    ASSERT_NE(in, nullptr);
    zmsdk_accept_in_call(bob.handle, in);
    ASSERT_TRUE(status(bob, in, zmsdk_request_connect_ack));
    zmsdk_connect_ack(bob.handle, in, 1);
    ASSERT_TRUE(status(alice, out, zmsdk_request_connect_ack));
    zmsdk_connect_ack(alice.handle, out, 1);
    ASSERT_TRUE(info(alice, out, zmsdk_call_info_audio_connected));
    ASSERT_TRUE(info(bob, in, zmsdk_call_info_audio_connected));
    // A second of both sides' packets (50 a second each way) through the relay.
    const long before = relay->relayedPackets();
    EXPECT_TRUE(until([&] { return relay->relayedPackets() >= before + 100; }))
        << "relayed: " << relay->relayedPackets() - before;
    zmsdk_release_call(alice.handle, out);
    ASSERT_NO_FATAL_FAILURE(finished(alice, out));
    ASSERT_NO_FATAL_FAILURE(finished(bob, in));
}

class RelayBoundRoadTest : public RelayOnlyRoadTest {
  protected:
    void SetUp() override {
        relaySessionsPerUser = kBound;
        RelayOnlyRoadTest::SetUp();
    }
    static constexpr size_t kBound = 2;
};

// Each call's relay sessions end with it: once both ends have let the call
// go, the relay holds none of them, and calls one after another, more than
// the bound of a user's sessions, each get theirs.
TEST_F(RelayBoundRoadTest, AnEndedCallReleasesItsRelaySessionsSoCallAfterCallGoesThrough) {
    for (size_t call = 0; call < 2 * kBound + 1; ++call) {
        SCOPED_TRACE(call);
        const size_t before = bob.client.incoming().size();
        void* out = place(alice, "bob", zmsdk_call_type_computer);
        ASSERT_NE(out, nullptr);
        void* in = offered(bob, before);
        ASSERT_NE(in, nullptr);
        zmsdk_accept_in_call(bob.handle, in);
        ASSERT_TRUE(status(bob, in, zmsdk_request_connect_ack));
        zmsdk_connect_ack(bob.handle, in, 1);
        ASSERT_TRUE(status(alice, out, zmsdk_request_connect_ack));
        zmsdk_connect_ack(alice.handle, out, 1);
        ASSERT_TRUE(info(alice, out, zmsdk_call_info_audio_connected));
        ASSERT_TRUE(info(bob, in, zmsdk_call_info_audio_connected));
        EXPECT_GT(relay->sessionCount(), 0u);
        zmsdk_release_call(alice.handle, out);
        ASSERT_NO_FATAL_FAILURE(finished(alice, out));
        ASSERT_NO_FATAL_FAILURE(finished(bob, in));
        ASSERT_TRUE(until([&] { return relay->sessionCount() == 0; }))
            << relay->sessionCount() << " relay sessions outlived the call";
    }
}

}  // namespace

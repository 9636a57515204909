// The telephone gateway as the SIP proxy speaks to it: INVITEs with the
// caller the proxy asserts, the gateway's answers read back from what it
// sends. Its lines are shared between callers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "tests/support/OsFixture.h"
#include "tools/network/gateway/TelephoneGateway.h"

namespace {

// A number no user owns.
constexpr const char* kGatewayNumber = "15551234567";

class TelephoneGatewayTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        network::GatewayAccounts accounts;
        accounts.balanceCents = [](const std::string&) -> int64_t { return 500; };
        gateway_ = std::make_unique<network::TelephoneGateway>(settings, accounts, nullptr);
        gateway_->attach([this](const std::string& bytes) { sent_ += bytes; }, [] {});
    }
    void TearDown() override {
        gateway_.reset();
        OsFixture::TearDown();
    }

    // The INVITE the proxy hands on for `caller`: its asserted identity and
    // an offer of G.711 on a candidate of the loopback.
    static sip::Message invite(const std::string& caller) {
        const auto to = sip::NameAddr::parse(std::string("<sip:") + kGatewayNumber + "@127.0.0.1>");
        const auto from = sip::NameAddr::parse("<sip:" + caller + "@127.0.0.1>");
        sip::Message request = sip::makeRequest("INVITE", *to, *from, *from);
        EXPECT_TRUE(request.addHeader("P-Asserted-Identity", "<sip:" + caller + "@zelvo.test>"));
        EXPECT_TRUE(request.setBody("application/sdp",
                                    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
                                    "c=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"));
        return request;
    }

    // The status of the first answer the gateway gave to the request.
    int answered(const sip::Message& request) {
        gateway_->received(request.toString());
        std::vector<std::string> messages;
        EXPECT_TRUE(framer_.feed(sent_, messages));
        sent_.clear();
        for (const std::string& text : messages) {
            const auto message = sip::Message::parse(text);
            if (message && message->isResponse() && message->callId() == request.callId()) {
                return message->statusCode();
            }
        }
        return 0;
    }

    network::GatewaySettings settings;
    std::unique_ptr<network::TelephoneGateway> gateway_;
    std::string sent_;
    sip::StreamFramer framer_;
};

TEST_F(TelephoneGatewayTest, ACallerHoldsAtMostItsShareOfTheLines) {
    ASSERT_GT(settings.maxCalls, 2 * settings.maxCallsPerCaller);
    ASSERT_EQ(settings.maxCallsPerCaller, 2u);
    // Each INVITE in turn: its caller and the gateway's first answer.
    struct Case {
        const char* caller;
        int status;
    };
    const Case cases[] = {
        {"alice", 100},  // a line
        {"alice", 100},  // and a second
        {"alice", 486},  // past alice's share
        {"bob", 100},    // another caller still finds a line
        {"alice", 486},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answered(invite(c.caller)), c.status) << c.caller;
    }
    EXPECT_EQ(gateway_->calls(), 3u);
}

}  // namespace

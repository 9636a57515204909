// The telephone gateway as the SIP proxy speaks to it: INVITEs with the
// caller the proxy asserts, the gateway's answers read back from what it
// sends. Its lines are shared between callers; a call's requests keep
// their order; an answer waits on nothing but the call's own media.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/StreamFramer.h"
#include "sdk/p2p/P2PCEConfig.h"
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
        P2PCEConfig::instance()->setLocalIp("127.0.0.1");
        gateway_ = std::make_unique<network::TelephoneGateway>(settings, accounts, nullptr);
        // The media wakes the gateway from its own threads.
        gateway_->attach([this](const std::string& bytes) { sent_ += bytes; },
                         [this] {
                             std::lock_guard<std::mutex> lock(mutex_);
                             ++wakes_;
                             woken_.notify_all();
                         });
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

    // A request of the call that `ok` answered, from its caller.
    static sip::Message inDialog(const sip::Message& invite, const sip::Message& ok,
                                 const std::string& method, uint32_t cseq) {
        sip::Message request = sip::Message::request(method, invite.requestUri().value());
        request.setFrom(*invite.from());
        request.setTo(*ok.to());
        request.setCallId(invite.callId());
        request.setCSeq(cseq, method);
        request.setMaxForwards(70);
        std::vector<sip::Via> vias = invite.vias();
        vias.front().setBranch(sip::newBranch());
        request.setVias(vias);
        return request;
    }

    // The gateway's final answer to `invite`, polled for as its media wakes
    // it; the clock stands still meanwhile. None after 10 s of real time.
    std::optional<sip::Message> finalAnswer(const sip::Message& invite) {
        gateway_->received(invite.toString());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            size_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen = wakes_;
            }
            gateway_->poll();
            for (const sip::Message& message : taken()) {
                if (message.isResponse() && message.callId() == invite.callId() &&
                    message.statusCode() >= 200) {
                    return message;
                }
            }
            std::unique_lock<std::mutex> lock(mutex_);
            if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
                return std::nullopt;
            }
        }
    }

    // What the gateway has sent since the last look.
    std::vector<sip::Message> taken() {
        std::vector<std::string> texts;
        EXPECT_TRUE(framer_.feed(sent_, texts));
        sent_.clear();
        std::vector<sip::Message> messages;
        for (const std::string& text : texts) {
            if (auto message = sip::Message::parse(text)) {
                messages.push_back(std::move(*message));
            }
        }
        return messages;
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
    std::mutex mutex_;
    std::condition_variable woken_;
    size_t wakes_ = 0;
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

// No STUN server is set: the answer waits for no check of one (whose
// retries would run on the clock, which stands still here).
TEST_F(TelephoneGatewayTest, TheAnswerComesWithoutWaitingOnTheClock) {
    const os::MonoTime start = clock->now();
    const auto ok = finalAnswer(invite("alice"));
    ASSERT_TRUE(ok.has_value()) << "no answer while the clock stood still";
    EXPECT_EQ(ok->statusCode(), 200);
    EXPECT_EQ(clock->now(), start);
}

TEST_F(TelephoneGatewayTest, RequestsOfACallOutOfOrderAreRefused) {
    const sip::Message call = invite("alice");
    const auto ok = finalAnswer(call);
    ASSERT_TRUE(ok.has_value() && ok->statusCode() == 200);
    // The caller's requests in turn, after the INVITE's CSeq; 0: no answer.
    struct Case {
        const char* method;
        uint32_t cseq;
        int status;
    };
    const uint32_t first = call.cseq();
    const Case cases[] = {
        {"ACK", first, 0},           // the INVITE's own number
        {"INFO", first + 1, 200},    // next in order
        {"INFO", first, 500},        // lower than the last
        {"UPDATE", first + 1, 500},  // the last one's number, another request
        {"INVITE", first + 2, 200},  // a re-INVITE in order
        {"ACK", first + 2, 0},
        {"BYE", first + 1, 500},  // a hang-up out of order keeps the call
        {"INVITE", first, 500},
        {"UPDATE", first + 4, 200},  // a gap is in order
        {"BYE", first + 5, 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answered(inDialog(call, *ok, c.method, c.cseq)), c.status)
            << c.method << " " << c.cseq;
        if (std::string(c.method) != "BYE" || c.status != 200) {
            EXPECT_EQ(gateway_->calls(), 1u) << c.method << " " << c.cseq;
        }
    }
    EXPECT_EQ(gateway_->calls(), 0u);
}

}  // namespace

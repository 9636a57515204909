// The SIP layer against a real peer: SIPp (from the sip-tester package),
// started by the test on 127.0.0.1 with a scenario of our own, over TCP.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/os/Files.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "platform/sip/TransactionEngine.h"
#include "tests/support/SippPeer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::connectTo;
using testsupport::findSipp;
using testsupport::freePort;
using testsupport::SippPeer;

class SippInteropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sipp_ = findSipp();
        if (sipp_.empty()) {
            GTEST_SKIP() << "sipp (package sip-tester) is not installed";
        }
        dir_ = os::makeTemporaryDirectory("zelvo-sipp");
        ASSERT_FALSE(dir_.empty());
        for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
            const uint16_t port = freePort();
            ASSERT_NE(port, 0);
            peer_ = std::make_unique<SippPeer>();
            ASSERT_TRUE(
                peer_->start(sipp_, std::string(SIP_SIPP_DIR) + "/registrar.xml", port, dir_));
            fd_ = connectTo(port, *peer_, 5s);
            port_ = port;
        }
        ASSERT_GE(fd_, 0) << "sipp did not listen on 127.0.0.1";
        engine_ = std::make_unique<sip::TransactionEngine>([this](std::string_view bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n =
                    ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                done += static_cast<size_t>(n);
            }
            return true;
        });
    }

    void TearDown() override {
        engine_.reset();
        if (fd_ >= 0)
            ::close(fd_);
        peer_.reset();
        if (!dir_.empty())
            os::removeTree(dir_);
    }

    // Reads from the peer until a message is delivered (bounded in time).
    std::optional<sip::Message> next(std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (auto in = engine_->receiveAny()) {
                return std::move(in->message);
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    return std::nullopt;
                }
                EXPECT_TRUE(
                    engine_->receiveBytes(std::string_view(buffer, static_cast<size_t>(n))));
            }
            engine_->process();
        }
    }

    sip::NameAddr addr(const std::string& uri) { return sip::NameAddr(*sip::Uri::parse(uri)); }

    std::string sipp_;
    std::string dir_;
    std::unique_ptr<SippPeer> peer_;
    std::unique_ptr<sip::TransactionEngine> engine_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(SippInteropTest, RegisterWithDigestAndOptionsAreAnsweredByARealPeer) {
    const std::string server = "127.0.0.1:" + std::to_string(port_);
    sip::Message reg = sip::makeRegister(
        addr("sip:alice@" + server + ";transport=tcp"), addr("sip:alice@" + server),
        addr("sip:alice@127.0.0.1:" + std::to_string(port_) + ";transport=tcp"));
    reg.setExpires(3600);
    reg.setUserAgent("Zelvo Voice,2.0");
    ASSERT_TRUE(engine_->send(reg));
    auto challenge = next();
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->statusCode(), 401) << challenge->toString();
    ASSERT_TRUE(sip::DigestChallenge::fromResponse(*challenge));

    sip::Message retry = reg;
    retry.setCSeq(reg.cseq() + 1);
    retry.setBranch(sip::newBranch());
    uint32_t nc = 0;
    ASSERT_TRUE(sip::addAuthorization(retry, *challenge, "alice", "s3cret-pass", nc));
    ASSERT_TRUE(engine_->send(retry));
    auto registered = next();
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->statusCode(), 200) << registered->toString();
    EXPECT_EQ(registered->callId(), reg.callId());
    EXPECT_EQ(registered->cseq(), 2u);
    EXPECT_EQ(registered->header("Z-Ping-Expires"), "60");
    ASSERT_EQ(registered->extensionHeaders().size(), 1u);

    sip::Message options = sip::makeRequest("OPTIONS", addr("sip:" + server + ";transport=tcp"),
                                            addr("sip:alice@" + server));
    ASSERT_TRUE(engine_->send(options));
    auto answer = next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode(), 200);
    EXPECT_EQ(answer->cseqMethodName(), "OPTIONS");
    EXPECT_EQ(answer->allow(),
              (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE"}));
    EXPECT_EQ(answer->supported(), (std::vector<std::string>{"timer"}));
    EXPECT_TRUE(answer->extensionHeaders().empty());

    EXPECT_EQ(engine_->clientTransactionCount(), 0u);
    EXPECT_EQ(peer_->wait(10s), 0) << "sipp reported failed calls";
}

}  // namespace

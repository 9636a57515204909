#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "sdk/st_protocol/RsipConnection.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::LoopbackSipServer;
using prototest::TestIdentity;

class TlsConnectionTest : public prototest::ProtocolFixture {
  protected:
    tag_st_transport road() const override { return st_transport_tls; }

    // A REGISTER (with its credentials and cookie) written before the
    // connect, then the connection to `to` checked against `host`.
    void start_toward(LoopbackSipServer& to, const std::string& host) {
        const sip::Message reg = prototest::make_register(to.port());
        on_service([&] {
            st_protocol::login_info login;
            login.user = "alice";
            login.domain = "127.0.0.1";
            login.text2 = host;
            login.port = to.port();
            service->runloop().start(login);
            service->runloop().send(const_cast<sip::Message&>(reg));
        });
        advance(std::chrono::milliseconds(10));
    }
};

TEST_F(TlsConnectionTest, AServerThatFailsTheChecksGetsNoRequestAndTheConnectionFailsOnce) {
    struct Case {
        const char* name;
        TestIdentity::kind identity;
        bool plain_text;  // a plain server on the TLS port that speaks first
        bool cut;         // the handshake cut off halfway
        const char* host;
        const char* reason;  // in the logged failure
    };
    using K = TestIdentity::kind;
    const Case cases[] = {
        {"an untrusted certificate", K::untrusted, false, false, "127.0.0.1", "self-signed"},
        {"a certificate for another address", K::wrong_host, false, false, "127.0.0.1",
         "IP address mismatch"},
        {"a certificate without the server's name", K::trusted, false, false, "sip.zelvo.test",
         "hostname mismatch"},
        {"an expired certificate", K::expired, false, false, "127.0.0.1", "has expired"},
        {"a plain-text server", K::trusted, true, false, "127.0.0.1", "wrong version number"},
        {"a handshake cut off halfway", K::trusted, false, true, "127.0.0.1", "end of stream"},
    };
    make_service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int failures = codes.connection_failures;
        const int reasons = count(c.reason);
        auto peer = std::make_unique<LoopbackSipServer>(
            c.plain_text ? nullptr : TestIdentity::make(c.identity));
        if (c.cut) {
            peer->cut_handshake_halfway();
        }
        start_toward(*peer, c.host);
        if (c.plain_text) {
            ASSERT_TRUE(peer->send_raw(prototest::server_request("OPTIONS", "plain")));
        }
        ASSERT_TRUE(pump_until([&] { return codes.connection_failures > failures; }));
        // The server saw the connection and not one request.
        EXPECT_EQ(peer->connections(), 1u);
        EXPECT_TRUE(peer->messages().empty());
        EXPECT_GT(count(c.reason), reasons) << logText();
        EXPECT_EQ(count("sending message=REGISTER"), 0);
        // Whatever the connection still reports until it is closed (the
        // server's close, a last read) raises nothing more.
        peer.reset();
        on_service([&] { service->runloop().stop(); });
        on_service([] {});
        EXPECT_EQ(codes.connection_failures, failures + 1);
    }
    const std::string log = logText();
    for (const char* secret : {"secret-z-cookie", "feedfacefeedfacefeedfacefeedface"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(TlsConnectionTest, TheServerIsCheckedByTheNameItsAddressCameFrom) {
    make_service();
    start_toward(*server, "localhost");
    ASSERT_TRUE(server->wait_messages(1));
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    EXPECT_EQ(registration.messages[0].statusCode(), 200);
    EXPECT_EQ(codes.connection_failures, 0);
    EXPECT_EQ(count("localhost checked"), 1);
}

TEST_F(TlsConnectionTest, OnlyForwardSecretAeadSuitesAreOffered) {
    // A TLS 1.2 server that takes only the one suite.
    struct Case {
        const char* suite;
        bool taken;
    };
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-SHA", false},     // CBC with SHA-1
        {"ECDHE-ECDSA-AES256-SHA384", false},  // CBC
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
    };
    make_service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        auto identity = TestIdentity::make(TestIdentity::kind::trusted);
        ASSERT_EQ(SSL_CTX_set_max_proto_version(identity->server_context(), TLS1_2_VERSION), 1);
        ASSERT_EQ(SSL_CTX_set_cipher_list(identity->server_context(), c.suite), 1);
        const int failures = codes.connection_failures;
        auto peer = std::make_unique<LoopbackSipServer>(identity);
        start_toward(*peer, "127.0.0.1");
        if (c.taken) {
            ASSERT_TRUE(peer->wait_messages(1));
            EXPECT_EQ(count(std::string("TLS session open (TLSv1.2 ") + c.suite + ")"), 1);
        } else {
            ASSERT_TRUE(pump_until([&] { return codes.connection_failures > failures; }));
            EXPECT_TRUE(peer->messages().empty());
        }
        peer.reset();
        on_service([&] { service->runloop().stop(); });
        on_service([] {});
    }
}

}  // namespace

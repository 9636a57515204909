/*
 * Drives a protocol service against a loopback SIP server and checks how its connection treats
 * written bytes, received bytes, log lines and failures. Each case runs once per transport, so
 * expectations that differ between the two branch on road(). A typical case makes the service,
 * starts the run loop, connects, sends through on_service() and then pumps until the server or one
 * of the fixture's recorders (registration, codes) shows the result. Special sockets are injected
 * through settings.connection.make_socket, in the settings handed to make_service(). Cases that go
 * through several failures on one service compare counters with values taken beforehand, not with
 * absolute numbers.
 */
#include "sdk/st_protocol/RsipConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/sip/Builders.h"
#include "sdk/p2p/P2PCESocketImp_NSPR.h"
#include "sdk/zcl/log/zlog.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::ProtocolFixture;

// A socket that takes at most a few bytes per write.
class TrickleSocket : public P2PCESocketImp_NSPR {
  public:
    int write(const char* data, int length) override {
        // Passes on the base's result for the shortened length, so the caller sees a partial write
        // and has to come back with the rest: 20 bytes need at least three calls, of 7, 7 and 6.
        return P2PCESocketImp_NSPR::write(data, std::min(length, 7));
    }
};

// A socket that tells, at the first write of a REGISTER, how many log lines
// show a REGISTER being sent.
class LogCheckingSocket : public P2PCESocketImp_NSPR {
  public:
    int write(const char* data, int length) override {
        // Only the first write that starts with REGISTER is sampled: the negative value marks "not
        // yet seen", and find() == 0 demands the text at the very start of the buffer. The sample
        // is taken before the bytes are passed on, so a line logged after the write cannot be
        // counted.
        if (logged_at_write < 0 && std::string_view(data, length).find("REGISTER") == 0) {
            logged_at_write = logged();
        }
        return P2PCESocketImp_NSPR::write(data, length);
    }
    // Static because the socket is created inside the connection's factory and the test holds no
    // pointer to it. Both members therefore outlive a single test and have to be set anew by each
    // one that uses them.
    static inline std::function<int()> logged;
    static inline std::atomic<int> logged_at_write{-1};
};

// A socket that cannot be made.
class BrokenSocket : public P2PCESocketImp_NSPR {
  public:
    // Reports failure through the out parameter and leaves out the base's set-up, so the
    // connection fails before any network traffic.
    void initialize(int, bool, bool& ok) override { ok = false; }
};

// The Content-Length written is the true body size, so the message is well formed as returned.
// Callers make it bad by cutting the string short or by choosing a body above the size limit.
std::string body_message(size_t body) {
    return "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKbig\r\n"
           "From: <sip:server@zelvo.test>;tag=s1\r\nTo: <sip:alice@zelvo.test>\r\n"
           "Call-ID: big\r\nCSeq: 1 NOTIFY\r\nContent-Type: text/plain\r\n"
           "Content-Length: " +
           std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
}

// Each case runs on both roads: plain TCP and TLS.
class ConnectionTest : public ProtocolFixture,
                       public ::testing::WithParamInterface<tag_st_transport> {
  protected:
    tag_st_transport road() const override { return GetParam(); }

    void send(sip::Message m) {
        // The lambda refers to this function's own copy of the message, so it relies on
        // on_service() having run it before returning.
        on_service([&] { service->runloop().send(m); });
    }
    // A new registration attempt on a fresh connection gets its answer.
    void expect_reconnect() {
        // Baselines are taken before the new attempt, so the helper works after any number of
        // earlier connections, answers and failures. With two connections made so far, for
        // instance, it waits for the third.
        const size_t connections = server->connections();
        const size_t answers = registration.messages.size();
        const int failures = codes.connection_failures;
        start_runloop();
        ASSERT_TRUE(connect());
        ASSERT_TRUE(server->wait_connections(connections + 1));
        send(prototest::make_register(server->port(), 9));
        ASSERT_TRUE(pump_until([&] { return registration.messages.size() > answers; }));
        EXPECT_EQ(registration.messages.back().statusCode(), 200);
        // The new attempt must add no failure of its own, which would show if the end of the old
        // connection were reported again.
        EXPECT_EQ(codes.connection_failures, failures);
    }
};

TEST_P(ConnectionTest, RequestsGoOutAndAnswersWithoutContactComeBack) {
    make_service();
    // The answer arrives in fragments, so the connection has to put it together before the
    // registration callback sees one message.
    server->send_in_pieces(5);
    start_runloop();
    ASSERT_TRUE(connect());
    EXPECT_EQ(service->get_system().local_ip(), "127.0.0.1");
    EXPECT_EQ(service->runloop().get_tuple().address, "127.0.0.1");
    EXPECT_NE(service->runloop().get_tuple().port, 0);

    const sip::Message reg = prototest::make_register(server->port());
    send(reg);
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    const sip::Message& answer = registration.messages[0];
    EXPECT_EQ(answer.statusCode(), 200);
    EXPECT_EQ(answer.callId(), reg.callId());
    EXPECT_TRUE(answer.contacts().empty());
    EXPECT_EQ(server->messages().size(), 1u);
    EXPECT_EQ(codes.connection_failures, 0);
    // Plain TCP only as the record names it, with its warning.
    EXPECT_EQ(count("plain TCP to 127.0.0.1"), road() == st_transport_tcp ? 1 : 0);
    EXPECT_EQ(count("TLS session open"), road() == st_transport_tls ? 1 : 0);

    // Credentials reach no log line, neither the connection's nor the
    // transaction layer's.
    const std::string log = logText();
    // This positive check gives the loop below its meaning: if the REGISTER were not logged at
    // all, the absence of the credentials would prove nothing.
    EXPECT_NE(log.find("sending message=REGISTER"), std::string::npos);
    for (const char* secret :
         {"feedfacefeedfacefeedfacefeedface", "secret-z-cookie", "secret-t-cookie"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// On an open road the bytes go to the socket before the message is masked
// and logged; the log line, masked, follows.
TEST_P(ConnectionTest, AMessageIsWrittenBeforeItIsLogged) {
    LogCheckingSocket::logged = [this] { return count("sending message=REGISTER"); };
    // Reset because the value is static and would otherwise carry over from the run on the other
    // transport.
    LogCheckingSocket::logged_at_write = -1;
    st_protocol_rsip_runloop::settings settings;
    settings.connection.make_socket = [] { return std::make_shared<LogCheckingSocket>(); };
    make_service(st_proxy_none, settings);
    start_runloop();
    ASSERT_TRUE(connect());
    send(prototest::make_register(server->port()));
    ASSERT_TRUE(server->wait_messages(1));
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    // The TLS road writes records, not the message's text.
    EXPECT_EQ(LogCheckingSocket::logged_at_write.load(), road() == st_transport_tcp ? 0 : -1);
    EXPECT_EQ(count("sending message=REGISTER"), 1);
    EXPECT_EQ(logText().find("feedfacefeedfacefeedfacefeedface"), std::string::npos);
    // The function captures this fixture, which is destroyed after the test while the static
    // member lives on.
    LogCheckingSocket::logged = nullptr;
}

// A receiver that tells, for each message, how many log lines showed
// received bytes by the time it had the message.
class LogCheckingReceiver : public st_protocol_rsip_runloop_cb {
  public:
    explicit LogCheckingReceiver(std::function<int()> logged) : logged_(std::move(logged)) {}
    void process_cb(sip::Message* message, zcl::sf::service*) override {
        // The callback owns the message it is handed, so it is wrapped at once and freed on
        // return.
        std::unique_ptr<sip::Message> owned(message);
        // Counted inside the callback, so the number shows what had been logged while the message
        // was being delivered, not afterwards.
        logged_at_message.push_back(logged_());
    }
    std::vector<int> logged_at_message;

  private:
    std::function<int()> logged_;
};

// Received bytes reach their receivers before their text is masked and
// logged; the log line, masked, follows.
TEST_P(ConnectionTest, ReceivedBytesReachTheirReceiverBeforeTheyAreLogged) {
    LogCheckingReceiver receiver([this] { return count("recd message"); });
    make_service();
    // Replaces the fixture's recorder before the run loop starts, so the answer goes to the local
    // receiver and registration.messages stays out of this test.
    service->runloop().set_registration_cb(&receiver);
    start_runloop();
    ASSERT_TRUE(connect());
    send(prototest::make_register(server->port()));
    ASSERT_TRUE(pump_until([&] { return !receiver.logged_at_message.empty(); }));
    EXPECT_EQ(receiver.logged_at_message[0], 0);
    // Pumped for rather than checked at once, since the line follows the delivery that ended the
    // previous wait.
    EXPECT_TRUE(pump_until([&] { return count("recd message") == 1; }));
    EXPECT_EQ(logText().find("feedfacefeedfacefeedfacefeedface"), std::string::npos);
    // The receiver is a local that dies with this function, while the service belongs to the
    // fixture and lives longer; the run loop must not keep a pointer to it.
    service->runloop().set_registration_cb(&registration);
}

// A message sent and answered whole logs its own lines, not one for each
// pump step or for a socket write that took all of it.
TEST_P(ConnectionTest, AWholeWriteAndAPumpStepLogNoLineOfTheirOwnAboveTheMostDetailedLog) {
    make_service();
    start_runloop();
    ASSERT_TRUE(connect());
    zlog_set_global_level(ZLOG_LEVEL_DEBUG);
    send(prototest::make_register(server->port()));
    // The result is kept in a variable so that the log level is restored before a failed ASSERT
    // can leave the function.
    const bool answered = pump_until([&] { return !registration.messages.empty(); });
    zlog_set_global_level(ZLOG_LEVEL_ALL);
    ASSERT_TRUE(answered);
    EXPECT_EQ(count("sending message=REGISTER"), 1);
    EXPECT_EQ(count("Setting process timer"), 0);
    EXPECT_EQ(count(" bytes"), 0) << logText();
}

TEST_P(ConnectionTest, MessagesWrittenBeforeConnectArriveWholeAndInOrder) {
    make_service();
    start_runloop();
    const sip::Message first = prototest::make_register(server->port(), 1);
    sip::Message second = prototest::make_register(server->port(), 2);
    // A Call-ID of its own lets the checks below tell the two messages apart and so prove their
    // order.
    second.setCallId("second-call");
    send(first);
    send(second);
    // Both messages were sent before connect(), so each has to be held back, with at least one
    // pending line apiece.
    EXPECT_GE(count("Connection pending"), 2);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(server->wait_messages(2));
    const auto received = server->messages();
    EXPECT_EQ(sip::Message::parse(received[0])->callId(), first.callId());
    EXPECT_EQ(sip::Message::parse(received[1])->callId(), "second-call");
    ASSERT_TRUE(pump_until([&] { return registration.messages.size() == 2; }));
    EXPECT_FALSE(server->framing_failed());
}

TEST_P(ConnectionTest, ASocketThatTakesAFewBytesPerWriteStillCarriesWholeMessages) {
    st_protocol_rsip_runloop::settings settings;
    settings.connection.make_socket = [] { return std::make_shared<TrickleSocket>(); };
    make_service(st_proxy_none, settings);
    start_runloop();
    ASSERT_TRUE(connect());
    std::vector<std::string> ids;
    // All three are sent within one call on the service, with no wait for an answer in between, so
    // the bytes of one message must not get mixed with those of the next.
    on_service([&] {
        for (int i = 0; i < 3; ++i) {
            sip::Message m = prototest::make_register(server->port(), 1);
            m.setCallId("trickle-" + std::to_string(i));
            ids.push_back(m.callId());
            service->runloop().send(m);
        }
    });
    ASSERT_TRUE(server->wait_messages(3));
    // Shows that the small socket was really in use: more than three partial writes for three
    // messages. Without this the test could pass on whole writes.
    EXPECT_GT(count("sent 7 of"), 3);
    const auto received = server->messages();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sip::Message::parse(received[i])->callId(), ids[i]);
    }
    EXPECT_FALSE(server->framing_failed());
    ASSERT_TRUE(pump_until([&] { return registration.messages.size() == 3; }));
    // Nothing may be left in the write buffer once every request has been answered.
    EXPECT_EQ(service->runloop().connection()->pending_bytes(), 0u);
}

TEST_P(ConnectionTest, AConnectionLostMidMessageFailsOnceAndCanBeMadeAgain) {
    make_service();
    start_runloop();
    ASSERT_TRUE(connect());
    // The headers are longer than the 40-byte body, so half of the text ends inside the headers
    // and the service never has a complete message to deliver.
    const std::string whole = body_message(40);
    ASSERT_TRUE(server->send_raw(whole.substr(0, whole.size() / 2)));
    server->close_client();
    ASSERT_TRUE(pump_until([&] { return codes.connection_failures > 0; }));
    EXPECT_EQ(codes.connection_failures, 1);
    EXPECT_TRUE(subscription.messages.empty());
    EXPECT_GE(count("Remote end closed connection; bytes read=-1"), 1);
    // Bytes of the old connection are stale now.
    on_service([&] { service->runloop().process_incoming_data(1, {'x'}, 1); });
    expect_reconnect();
}

TEST_P(ConnectionTest, BadInputFromTheServerFailsTheConnectionCleanly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool close_after;
    };
    // The third case keeps 10 of its 500 body bytes, and the receiver would go on waiting for the
    // other 490, so the server has to close the connection to make it fail. In the fourth, a
    // length of 2 ends the body after "he", and the text from "llo," on is then taken as the start
    // of the next message, which cannot be parsed.
    const Case cases[] = {
        {"garbage", std::string("\x16\x03\x01 hello there\r\n\r\n", 20), false},
        {"larger than the maximum", body_message(8192), false},
        {"a Content-Length that claims more",
         body_message(500).substr(0, body_message(500).size() - 490), true},
        {"a Content-Length that claims less",
         "NOTIFY sip:a@b SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 NOTIFY\r\nContent-Length: 2\r\n\r\n"
         "hello, and what follows is no SIP\r\n\r\n",
         false},
    };
    st_protocol_rsip_runloop::settings settings;
    // Puts the 8192-byte body over the limit but leaves the message with the 500-byte body under
    // it, so that one fails for its missing bytes and not for its size.
    settings.max_message_size = 4096;
    make_service(st_proxy_none, settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int failures = codes.connection_failures;
        const size_t connections = server->connections();
        start_runloop();
        ASSERT_TRUE(connect());
        // The bytes go to this attempt's connection, not to the one it replaced.
        ASSERT_TRUE(server->wait_connections(connections + 1));
        ASSERT_TRUE(server->send_raw(c.bytes));
        if (c.close_after) {
            server->close_client();
        }
        ASSERT_TRUE(pump_until([&] { return codes.connection_failures > failures; }));
        // The same service serves every case, so this also shows that leftovers of the bad input
        // do not spoil the next connection.
        expect_reconnect();
    }
}

TEST_P(ConnectionTest, AConnectionThatCannotBeSetUpFailsAtOnce) {
    struct Case {
        const char* name;
        int proxy;
        bool broken_socket;
        bool refused;
    };
    for (const Case& c : {Case{"refused", st_proxy_none, false, true},
                          Case{"socket set-up", st_proxy_none, true, false},
                          Case{"socks4", st_proxy_socks4, false, false},
                          Case{"socks5", st_proxy_socks5, false, false},
                          Case{"http connect", st_proxy_https, false, false}}) {
        SCOPED_TRACE(c.name);
        // The previous case's service goes first, so it cannot add to the counters once they are
        // cleared.
        service.reset();
        codes.connection_failures = 0;
        registration.messages.clear();
        st_protocol_rsip_runloop::settings settings;
        if (c.broken_socket) {
            settings.connection.make_socket = [] { return std::make_shared<BrokenSocket>(); };
        }
        // A proxy that cannot be reached: a local port nobody listens on.
        tag_st_protocol_create_info info = prototest::create_record(0, c.proxy, road());
        if (c.proxy != st_proxy_none) {
            // The temporary server is there only to obtain a port: it is read while the server
            // lives, and the server is gone at the end of this block, before the service connects.
            prototest::LoopbackSipServer gone;
            info.proxy.address = prototest::pod("127.0.0.1");
            info.proxy.port = gone.port();
        }
        make_service(info, settings);
        uint16_t port = server->port();
        if (c.refused) {
            prototest::LoopbackSipServer gone;
            port = gone.port();
        }
        // Starts the run loop with its own login record, because the port may be the abandoned one
        // and not the fixture server's.
        on_service([&] {
            st_protocol::login_info login;
            login.domain = "127.0.0.1";
            login.port = port;
            service->runloop().start(login);
        });
        advance(std::chrono::milliseconds(10));
        ASSERT_TRUE(pump_until([&] { return codes.connection_failures > 0; }));
        EXPECT_EQ(codes.connection_failures, 1);
        // A request after the failure is answered locally, and fails again.
        send(prototest::make_register(port));
        ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
        EXPECT_EQ(registration.messages[0].statusCode(), 503);
        EXPECT_EQ(codes.connection_failures, 2);
    }
    for (const char* secret : {"proxy-user", "proxy-secret"}) {
        EXPECT_EQ(logText().find(secret), std::string::npos) << secret;
    }
}

TEST_P(ConnectionTest, ShutdownWithMessagesInFlightEnds) {
    // A shutdown that hangs is the failure looked for here, so the body runs under a watchdog
    // instead of blocking the whole test run.
    zcltest::run_with_watchdog([&] {
        st_protocol_rsip_runloop::settings settings;
        settings.connection.make_socket = [] { return std::make_shared<TrickleSocket>(); };
        auto threaded = std::make_unique<st_protocol::service>(
            prototest::create_record(1, st_proxy_none, road()),
            st_protocol::service::settings{settings, {}});
        threaded->start();
        server->set_answer([](const sip::Message&) { return std::string(); });
        const uint16_t port = server->port();
        ASSERT_TRUE(threaded->call_and_wait([&] {
            st_protocol::login_info login;
            login.domain = "127.0.0.1";
            login.port = port;
            threaded->runloop().start(login);
        }));
        advance(std::chrono::milliseconds(10));
        ASSERT_TRUE(server->wait_connections(1));
        for (int i = 0; i < 20; ++i) {
            // The call is only posted and may run after this iteration has ended, so port and i
            // are captured by value. The reference to threaded stays valid because the pointer is
            // reset only after stop().
            threaded->post_call([&threaded, port, i] {
                sip::Message m = prototest::make_register(port, static_cast<uint32_t>(i + 1));
                threaded->runloop().send(m);
            });
        }
        // Called right after posting, without waiting for the 20 messages, so that stopping can
        // meet queued calls and half-written data. It comes before reset(), since the posted calls
        // still go through the pointer.
        threaded->stop();
        threaded.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(Roads, ConnectionTest,
                         ::testing::Values(st_transport_tcp, st_transport_tls),
                         [](const ::testing::TestParamInfo<tag_st_transport>& info) {
                             // Gives each run a readable suffix, Tcp or Tls, in place of a
                             // parameter index.
                             return std::string(info.param == st_transport_tls ? "Tls" : "Tcp");
                         });

}  // namespace

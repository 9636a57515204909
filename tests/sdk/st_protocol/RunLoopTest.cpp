/*
 * Drives the SIP run loop inside an st_protocol service, with a loopback SIP server as its peer,
 * and checks routing, order of delivery, time-outs and statistics. The usual order is
 * make_service(), start_runloop(), connect() and then sends on the service's thread; tests that
 * need exact control over one read skip connect() and feed bytes to the run loop directly.
 * Messages come back through receivers, which are read once pump_until() has seen the expected
 * number. Deadlines are reached by calling advance() on the test's clock, which lets them be
 * checked to the millisecond.
 */
#include "sdk/st_protocol/runloop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "sdk/include/zcl/callstat.h"
#include "tests/sdk/st_protocol/ProtocolTestSupport.h"

namespace {

using prototest::LoopbackSipServer;
using prototest::ProtocolFixture;

// Both URIs carry the given port: tests pass server->port() when the loopback server is to get the
// request, and 5060 where no server takes part.
sip::Message request(const std::string& method, uint16_t port) {
    sip::NameAddr target(sip::Uri::sip("bob", "127.0.0.1", port));
    sip::NameAddr from(sip::Uri::sip("alice", "127.0.0.1", port));
    return sip::makeRequest(method, target, from);
}

class RunLoopTest : public ProtocolFixture {
  protected:
    // Sends from the service's thread.
    void send(sip::Message m) {
        // The lambda refers to the parameter m, so on_service() has to run it to its end before it
        // returns. Tests lean on the same rule when they read pump_timer_ms() right after a send.
        on_service([&] { service->runloop().send(m); });
    }
};

TEST_F(RunLoopTest, ARequestWithoutStackIsAnsweredLocallyWith603) {
    make_service();
    // start_runloop() has not been called, so there is no stack to take the request. The 603 is
    // made locally and goes to the registration receiver because the request is a REGISTER, and it
    // does not count as a connection failure.
    send(prototest::make_register(5060));
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    EXPECT_EQ(registration.messages[0].statusCode(), 603);
    EXPECT_EQ(registration.messages[0].reasonPhrase(), "Stack Null");
    EXPECT_GE(count("Stack NULL; Dropping message"), 1);
    EXPECT_EQ(codes.connection_failures, 0);
}

TEST_F(RunLoopTest, ProxyInfoNamesTheProxyOfTheConnection) {
    struct Case {
        int type;
        const char* want;
    };
    // Type 7 matches none of the named proxy types and gives the same empty text as st_proxy_none,
    // even though address and port are filled in.
    for (const Case& c :
         {Case{st_proxy_none, ""}, Case{st_proxy_socks4, "addr=10.0.0.5:443; type=socks_v4"},
          Case{st_proxy_socks5, "addr=10.0.0.5:443; type=socks_v5"},
          Case{st_proxy_https, "addr=10.0.0.5:443; type=https"}, Case{7, ""}}) {
        rmp::proxy_profile proxy;
        proxy.type = c.type;
        proxy.address = "10.0.0.5";
        proxy.port = 443;
        EXPECT_EQ(st_protocol_rsip_runloop::proxy_info(proxy), c.want) << c.type;
    }
    // Without a proxy, one that a utility put in is taken out.
    make_service();
    start_runloop();
    ASSERT_TRUE(connect());
    sip::Message m = prototest::make_register(server->port());
    ASSERT_TRUE(m.setHeader("Z-Proxy-Info", "addr=1.2.3.4:1; type=https"));
    send(m);
    ASSERT_TRUE(server->wait_messages(1));
    EXPECT_EQ(server->messages()[0].find("Z-Proxy-Info"), std::string::npos);
}

// Rounding up keeps the timer from firing before the deadline: 400 microseconds become 1 ms, where
// cutting off would give 0. A deadline that is now or 5 ms past gives 0 and not a negative delay,
// and no deadline gives no delay at all.
TEST_F(RunLoopTest, PumpDelayIsRoundedUpAndDueWorkRunsAtOnce) {
    const os::MonoTime now = os::Clock::shared().now();
    using std::chrono::microseconds;
    EXPECT_EQ(st_protocol_rsip_runloop::pump_delay_ms(std::nullopt, now), std::nullopt);
    EXPECT_EQ(st_protocol_rsip_runloop::pump_delay_ms(now, now), 0);
    EXPECT_EQ(st_protocol_rsip_runloop::pump_delay_ms(now - microseconds(5000), now), 0);
    EXPECT_EQ(st_protocol_rsip_runloop::pump_delay_ms(now + microseconds(400), now), 1);
    EXPECT_EQ(st_protocol_rsip_runloop::pump_delay_ms(now + microseconds(16000000), now), 16000);
}

TEST_F(RunLoopTest, MessagesAreRoutedByMethod) {
    make_service();
    start_runloop();
    ASSERT_TRUE(connect());
    // Each request gets a Call-ID of its own, such as c-INVITE, so that no two belong to the same
    // call. The indexes checked below depend on the order of this list, since a receiver stores
    // its messages as they arrive.
    for (const char* method :
         {"INVITE", "MESSAGE", "OPTIONS", "INFO", "NOTIFY", "SUBSCRIBE", "PRACK", "PUBLISH"}) {
        ASSERT_TRUE(
            server->send_raw(prototest::server_request(method, std::string("c-") + method)));
    }
    // The three counts add up to the eight requests sent. A request that went to the wrong
    // receiver would leave one of them short, and the wait would fail before any index is used.
    ASSERT_TRUE(pump_until([&] {
        return session.messages.size() == 5 && registration.messages.size() == 1 &&
               subscription.messages.size() == 2;
    }));
    EXPECT_EQ(session.messages[0].methodName(), "INVITE");
    EXPECT_EQ(session.messages[1].methodName(), "MESSAGE");
    EXPECT_EQ(session.messages[2].methodName(), "OPTIONS");
    // Requests of methods no utility serves go to the session receiver, which answers them.
    EXPECT_EQ(session.messages[3].methodName(), "PRACK");
    EXPECT_EQ(session.messages[4].methodName(), "PUBLISH");
    EXPECT_EQ(registration.messages[0].methodName(), "INFO");
    EXPECT_EQ(subscription.messages[0].methodName(), "NOTIFY");
    EXPECT_EQ(subscription.messages[1].methodName(), "SUBSCRIBE");

    // Responses go by their CSeq method.
    send(request("MESSAGE", server->port()));
    // The server's 200 has no method in its start line, so it is the CSeq that brings it to the
    // session receiver, as that receiver's sixth message.
    ASSERT_TRUE(pump_until([&] { return session.messages.size() == 6; }));
    EXPECT_EQ(session.messages[5].statusCode(), 200);
    EXPECT_EQ(session.messages[5].cseqMethod(), sip::Method::Message);
    EXPECT_EQ(codes.connection_failures, 0);
}

// Hands the run loop bytes from its connection, on the service's thread.
void feed(st_protocol_rsip_runloop& runloop, const std::string& text) {
    // The run loop's own connection id is handed back to it, so the bytes count as coming from its
    // present connection. This also works in tests that never call connect().
    runloop.process_incoming_data(runloop.connection_id(),
                                  std::vector<char>(text.begin(), text.end()),
                                  static_cast<int>(text.size()));
}

TEST_F(RunLoopTest, AMessageReachesItsReceiverInTheTurnItsBytesArrive) {
    make_service();
    start_runloop();
    // The checks stand inside the same service call as feed(). Made after it, they could not tell
    // direct delivery from delivery by a later queued task.
    on_service([&] {
        feed(service->runloop(), prototest::server_request("OPTIONS", "same-turn"));
        // No hop through the service's queue between the bytes and the receiver.
        ASSERT_EQ(session.messages.size(), 1u);
        EXPECT_EQ(session.messages[0].callId(), "same-turn");
    });
}

// A receiver that sends from inside its call, and one that stops the stack.
class SendingReceiver : public st_protocol_rsip_runloop_cb {
  public:
    void process_cb(sip::Message* message, zcl::sf::service*) override {
        // The receiver owns the message it is handed. It is freed when this call ends, so
        // on_message gets a reference that must not be kept; call_ids holds copies for later
        // checks.
        std::unique_ptr<sip::Message> owned(message);
        ++depth;
        max_depth = std::max(max_depth, depth);
        call_ids.push_back(owned->callId());
        // Runs while depth is still raised, so a delivery caused from inside the callback would
        // show as max_depth 2.
        if (on_message) {
            on_message(*owned);
        }
        --depth;
    }
    std::function<void(const sip::Message&)> on_message;
    std::vector<std::string> call_ids;
    int depth = 0;
    int max_depth = 0;
};

TEST_F(RunLoopTest, MessagesOfOneReadReachTheirReceiverOneAtATimeAndInOrder) {
    struct Case {
        const char* what;
        bool stop;  // the receiver of the first message stops the stack, else it sends
    };
    for (const Case c : {Case{"sends", false}, Case{"stops the stack", true}}) {
        SCOPED_TRACE(c.what);
        make_service();
        SendingReceiver receiver;
        service->runloop().set_session_cb(&receiver);
        start_runloop();
        receiver.on_message = [&](const sip::Message& m) {
            // Acts on the first message alone; the second and third are merely recorded, which
            // shows what the action did to messages from the same read.
            if (m.callId() != "first") {
                return;
            }
            if (c.stop) {
                service->runloop().stop();
            } else {
                sip::Message inside = request("MESSAGE", 5060);
                service->runloop().send(inside);
            }
        };
        on_service([&] {
            feed(service->runloop(), prototest::server_request("OPTIONS", "first") +
                                         prototest::server_request("OPTIONS", "second") +
                                         prototest::server_request("OPTIONS", "third"));
        });
        // All three are expected in both rows: messages that came in the same read as the first
        // are still delivered after it has stopped the stack.
        ASSERT_TRUE(pump_until([&] { return receiver.call_ids.size() == 3; }));
        EXPECT_EQ(receiver.call_ids, (std::vector<std::string>{"first", "second", "third"}));
        // A depth of 1 means that neither send() nor stop() handed over the next message while the
        // first was still being handled.
        EXPECT_EQ(receiver.max_depth, 1);
        // The receiver lives in this loop body while the service is a member of the fixture, so
        // the pointer is taken back before the receiver goes out of scope.
        service->runloop().set_session_cb(nullptr);
        service.reset();
    }
}

// The ACK the stack writes for a failure answer to an INVITE leaves once
// the answer has reached its receiver (whose work, an allocation's answer
// reaching its call, does not wait behind the write), and still before
// what that receiver sends.
TEST_F(RunLoopTest, TheStacksAckOfAFailureAnswerLeavesAfterTheAnswerReachedItsReceiver) {
    make_service();
    SendingReceiver receiver;
    service->runloop().set_session_cb(&receiver);
    start_runloop();
    ASSERT_TRUE(connect());
    // An empty string means that the server sends no answer. The INVITE gets a 486, while the ACK
    // and the later MESSAGE are just recorded.
    server->set_answer([](const sip::Message& m) {
        return m.method() == sip::Method::Invite ? prototest::answer(m, 486) : std::string();
    });
    uint64_t after_invite = 0;
    std::optional<uint64_t> at_answer;
    receiver.on_message = [&](const sip::Message& m) {
        if (m.statusCode() != 486) {
            return;
        }
        // The byte counter is read before this receiver sends anything. It still equals the value
        // taken right after the INVITE if the ACK has not been written yet, which is what the
        // comparison below relies on.
        at_answer = service->runloop().connection()->bytes_written();
        sip::Message after = request("MESSAGE", server->port());
        service->runloop().send(after);
    };
    on_service([&] {
        sip::Message invite = request("INVITE", server->port());
        service->runloop().send(invite);
        // Taken in the same service call as the send, before the answer can be handled, so it
        // covers the INVITE and nothing after it.
        after_invite = service->runloop().connection()->bytes_written();
    });
    ASSERT_TRUE(pump_until([&] { return server->messages().size() >= 3; }));
    ASSERT_TRUE(at_answer.has_value());
    EXPECT_EQ(*at_answer, after_invite) << "the ACK was written before the answer was delivered";
    // The server's order completes the proof: INVITE, then the stack's ACK, then the MESSAGE sent
    // from inside the receiver.
    const std::vector<std::string> seen = server->messages();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].rfind("ACK ", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2].rfind("MESSAGE ", 0), 0u) << seen[2];
    service->runloop().set_session_cb(nullptr);
}

TEST_F(RunLoopTest, OnlyLocalTimeOutsOfRegisterAndInfoRaiseConnectionFailure) {
    st_protocol_rsip_runloop::settings settings;
    // Timer B limits an INVITE transaction and timer F the others, so both are shortened; with
    // steps of 100 ms a local time-out comes after about 20 steps.
    settings.engine.timerB = std::chrono::seconds(2);
    settings.engine.timerF = std::chrono::seconds(2);
    make_service(st_proxy_none, settings);
    start_runloop();
    ASSERT_TRUE(connect());
    server->set_answer([](const sip::Message& m) {
        // The server answers OPTIONS with its own 408 and nothing else.
        return m.method() == sip::Method::Options ? sip::makeResponse(m, 408).toString()
                                                  : std::string();
    });
    struct Case {
        const char* method;
        prototest::Receiver* receiver;
        int failures;
    };
    // Every row ends in a 408, so the status cannot tell them apart; the failure count does.
    // REGISTER and INFO time out locally and raise one failure each, MESSAGE and INVITE time out
    // locally and raise none, and OPTIONS gets its 408 from the server.
    const Case cases[] = {{"REGISTER", &registration, 1},
                          {"INFO", &registration, 1},
                          {"MESSAGE", &session, 0},
                          {"INVITE", &session, 0},
                          {"OPTIONS", &session, 0}};
    for (const Case& c : cases) {
        // Receivers and the failure counter are shared by the rows and never cleared, so each row
        // compares against what was there before its own send.
        const size_t before = c.receiver->messages.size();
        const int failures = codes.connection_failures;
        send(request(c.method, server->port()));
        // Time moves on until the answer (the server's or the local one) is in.
        ASSERT_TRUE(pump_until([&] {
            if (c.receiver->messages.size() > before) {
                return true;
            }
            advance(std::chrono::milliseconds(100));
            return false;
        })) << c.method;
        EXPECT_EQ(c.receiver->messages.back().statusCode(), 408) << c.method;
        EXPECT_EQ(codes.connection_failures - failures, c.failures) << c.method;
    }
}

TEST_F(RunLoopTest, ADeadlineUnderAMillisecondAwayIsStillServicedWhileIdle) {
    st_protocol_rsip_runloop::settings settings;
    settings.engine.timerF = std::chrono::microseconds(500);
    make_service(st_proxy_none, settings);
    start_runloop();
    ASSERT_TRUE(connect());
    server->set_answer([](const sip::Message&) { return std::string(); });
    send(prototest::make_register(server->port()));
    // The 500 microseconds left are armed as 1 ms. After an advance of 1 ms the deadline has
    // passed and the local 408 is due without any other traffic.
    ASSERT_EQ(service->runloop().pump_timer_ms(), 1);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    EXPECT_EQ(registration.messages[0].statusCode(), 408);
    EXPECT_EQ(codes.connection_failures, 1);
}

// The pump timer is a timer of the main loop: a send whose transaction
// times out later than the one already waiting leaves the armed timer as
// it is, and the first transaction still times out at its own deadline.
TEST_F(RunLoopTest, ALaterTransactionLeavesTheArmedPumpTimerAndTheFirstStillTimesOut) {
    st_protocol_rsip_runloop::settings settings;
    settings.engine.timerF = std::chrono::seconds(16);
    make_service(st_proxy_none, settings);
    start_runloop();
    ASSERT_TRUE(connect());
    server->set_answer([](const sip::Message&) { return std::string(); });
    send(prototest::make_register(server->port()));
    // Counted from this send, the REGISTER is due at 16 s. The MESSAGE sent at 5 s is due at 21 s,
    // so the advances below stop at 16 s for the first and at 21 s for the second.
    ASSERT_EQ(service->runloop().pump_timer_ms(), 16000);
    advance(std::chrono::seconds(5));
    send(request("MESSAGE", server->port()));
    // Re-armed, the timer would say 11000: what is left of the first deadline.
    EXPECT_EQ(service->runloop().pump_timer_ms(), 16000);
    advance(std::chrono::seconds(11));
    ASSERT_TRUE(pump_until([&] { return !registration.messages.empty(); }));
    EXPECT_EQ(registration.messages[0].statusCode(), 408);
    // At 16 s the MESSAGE still has five seconds left, so servicing the first deadline must not
    // end it too.
    EXPECT_TRUE(session.messages.empty());
    // The second times out five seconds later, on a timer armed for it.
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(pump_until([&] { return !session.messages.empty(); }));
    EXPECT_EQ(session.messages[0].statusCode(), 408);
}

TEST_F(RunLoopTest, StatisticsTextIsStoredEvery241Steps) {
    // Fixes the whole layout of the text for statistics that are all zero, line breaks included.
    EXPECT_EQ(st_protocol_rsip_runloop::create_stats(sip::Statistics()),
              "TU summary: 0 TRANSPORT 0 TRANSACTION 0 CLIENTTX 0 SERVERTX 0 TIMERS 0\n"
              "Transaction summary: reqi 0 reqo 0 rspi 0 rspo 0\n"
              "Details: INVi 0/S0/F0 INVo 0/S0/F0 ACKi 0 ACKo 0 BYEi 0/S0/F0 BYEo 0/S0/F0 "
              "CANi 0/S0/F0 CANo 0/S0/F0 REGi 0/S0/F0 REGo 0/S0/F0 SUBi 0/S0/F0 SUBo 0/S0/F0 "
              "NOTi 0/S0/F0 NOTo 0/S0/F0\n"
              "Retransmissions: INVx 0 BYEx 0 CANx 0 REGx 0 finx 0 nonx 0 SUBx 0 NOTx 0");

    tag_service_handle* stats = callstat_create();
    // The service is built by hand here because its record has to carry the callstat handle before
    // the service is constructed.
    auto info = prototest::create_record(0);
    info.callstat = stats;
    service = std::make_unique<st_protocol::service>(info);
    service->start();
    start_runloop();
    std::string text;
    on_service([&] {
        // 240 steps must leave entry 701 empty; the single step after the check is the 241st and
        // stores the text.
        for (int i = 0; i < 240; ++i) {
            service->runloop().process();
        }
    });
    callstat_getstats_by_name(stats, 701, text);
    EXPECT_EQ(text, "");
    on_service([&] { service->runloop().process(); });
    service->pump_messages();
    callstat_getstats_by_name(stats, 701, text);
    EXPECT_NE(text.find("Transaction summary: reqi 0 reqo 0"), std::string::npos) << text;
    // The service was given the callstat handle, so it is destroyed first and the handle after it.
    service.reset();
    callstat_destroy(stats);
}

}  // namespace

#include "platform/sip/TransactionEngine.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "tests/platform/sip/SipTestSupport.h"
#include "tests/support/OsFixture.h"

using namespace std::chrono_literals;

namespace {

using sip::Message;
using sip::NameAddr;
using sip::TransactionEngine;
using Origin = TransactionEngine::Origin;
using siptest::sampleRequest;
using siptest::withHeaderLine;
using siptest::withStartLine;

NameAddr nameAddr(const std::string& uri) {
    return NameAddr(*sip::Uri::parse(uri));
}

// Two engines joined by an in-memory stream in each direction; bytes move
// only when the test pumps them.
class TransactionEngineTest : public testsupport::OsFixture {
  protected:
    struct Side {
        std::deque<std::string> outbox;
        bool transportUp = true;
        TransactionEngine engine{[this](std::string_view bytes) {
                                     if (!transportUp)
                                         return false;
                                     outbox.emplace_back(bytes);
                                     return true;
                                 },
                                 [] {
                                     TransactionEngine::Settings s;
                                     s.supported = {"timer"};
                                     return s;
                                 }()};
    };

    Side alice;
    Side bob;

    void pump() {
        for (int guard = 0; guard < 100 && (!alice.outbox.empty() || !bob.outbox.empty());
             ++guard) {
            while (!alice.outbox.empty()) {
                const std::string bytes = std::move(alice.outbox.front());
                alice.outbox.pop_front();
                EXPECT_TRUE(bob.engine.receiveBytes(bytes));
            }
            while (!bob.outbox.empty()) {
                const std::string bytes = std::move(bob.outbox.front());
                bob.outbox.pop_front();
                EXPECT_TRUE(alice.engine.receiveBytes(bytes));
            }
        }
    }

    static std::vector<TransactionEngine::Incoming> take(Side& side) {
        std::vector<TransactionEngine::Incoming> out;
        while (auto next = side.engine.receiveAny())
            out.push_back(std::move(*next));
        return out;
    }

    // Takes exactly one delivered message.
    static Message one(Side& side, Origin origin = Origin::Network) {
        auto all = take(side);
        EXPECT_EQ(all.size(), 1u);
        if (all.empty())
            return {};
        EXPECT_EQ(all[0].origin, origin);
        return std::move(all[0].message);
    }

    static Message invite() {
        return sip::makeRequest("INVITE", nameAddr("sip:bob@sip.example.net;transport=tcp"),
                                nameAddr("sip:alice@sip.example.net"),
                                nameAddr("sip:alice@127.0.0.1;transport=tcp"));
    }

    void expectNoTransactions() {
        EXPECT_EQ(alice.engine.clientTransactionCount() + alice.engine.serverTransactionCount(),
                  0u);
        EXPECT_EQ(bob.engine.clientTransactionCount() + bob.engine.serverTransactionCount(), 0u);
    }
};

TEST_F(TransactionEngineTest, InviteWithProvisionalAndFinalAnswersThenAck) {
    const Message inv = invite();
    ASSERT_TRUE(alice.engine.send(inv));
    EXPECT_EQ(alice.engine.clientTransactionCount(), 1u);
    pump();
    const Message received = one(bob);
    EXPECT_EQ(received.methodName(), "INVITE");
    EXPECT_EQ(received.callId(), inv.callId());
    EXPECT_EQ(bob.engine.serverTransactionCount(), 1u);

    ASSERT_TRUE(bob.engine.send(sip::makeResponse(received, 100)));
    Message ringing = sip::makeResponse(received, 180);
    ringing.setToTag("bobtag");
    ASSERT_TRUE(bob.engine.send(ringing));
    pump();
    auto answers = take(alice);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message.statusCode(), 100);
    EXPECT_EQ(answers[1].message.statusCode(), 180);

    Message ok = sip::makeResponse(received, 200);
    ok.setToTag("bobtag");
    ASSERT_TRUE(bob.engine.send(ok));
    pump();
    const Message answer = one(alice);
    EXPECT_EQ(answer.statusCode(), 200);
    EXPECT_EQ(answer.toTag(), "bobtag");
    expectNoTransactions();  // a 2xx ends both INVITE transactions

    // The ACK of the 2xx goes without a transaction and reaches the peer's user.
    ASSERT_TRUE(alice.engine.send(sip::makeFailureAck(inv, answer)));
    pump();
    const Message ack = one(bob);
    EXPECT_EQ(ack.methodName(), "ACK");
    EXPECT_EQ(ack.branch(), inv.branch());

    // A 2xx sent again goes out directly and reaches the user again.
    ASSERT_TRUE(bob.engine.send(ok));
    pump();
    EXPECT_EQ(one(alice).statusCode(), 200);

    const auto& stats = alice.engine.statistics();
    EXPECT_EQ(stats.requestsSentByMethod(sip::Method::Invite), 1u);
    EXPECT_EQ(stats.requestsSentByMethod(sip::Method::Ack), 1u);
    EXPECT_EQ(stats.responsesReceivedByMethodAndCode(sip::Method::Invite, 200), 2u);
    EXPECT_EQ(stats.responsesReceivedInRange(sip::Method::Invite, 100, 199), 2u);
    EXPECT_EQ(bob.engine.statistics().responsesSentInRange(sip::Method::Invite, 200, 299), 2u);
    EXPECT_EQ(bob.engine.statistics().requestsReceived, 2u);
    EXPECT_FALSE(alice.engine.nextDeadline().has_value());
}

// A message leaves before its record is logged (cleaning a whole message of
// secrets costs more than writing it), and the record still comes, masked.
TEST(TransactionEngineLogTest, AMessageIsWrittenBeforeItIsLogged) {
    const siptest::CapturedLog log;
    const auto sendingRecords = [&log] {
        size_t n = 0;
        for (const auto& r : log.records()) {
            n += r.text.rfind("sending message=", 0) == 0 ? 1 : 0;
        }
        return n;
    };
    std::vector<size_t> recordsAtWrite;
    TransactionEngine engine([&](std::string_view) {
        recordsAtWrite.push_back(sendingRecords());
        return true;
    });
    Message inv = sip::makeRequest("INVITE", nameAddr("sip:bob@sip.example.net;transport=tcp"),
                                   nameAddr("sip:alice@sip.example.net"),
                                   nameAddr("sip:alice@127.0.0.1;transport=tcp"));
    ASSERT_TRUE(inv.setHeader("Z-Token", "secret-token-value"));
    ASSERT_TRUE(engine.send(inv));
    ASSERT_EQ(recordsAtWrite, std::vector<size_t>{0});
    EXPECT_EQ(sendingRecords(), 1u);
    EXPECT_EQ(log.all().find("secret-token-value"), std::string::npos);
    EXPECT_NE(log.all().find(sip::kRedacted), std::string::npos);
}

TEST(StatisticsTest, CountsByMethodAndCode) {
    sip::Statistics stats;
    stats.received(false, sip::Method::Invite, 799);  // 700 and above count as 0
    stats.received(false, sip::Method::Invite, 180);
    stats.sent(true, sip::Method::Bye, 0, true);
    EXPECT_EQ(stats.responsesReceivedByMethodAndCode(sip::Method::Invite, 0), 1u);
    EXPECT_EQ(stats.responsesReceivedInRange(sip::Method::Invite, 100, 699), 1u);
    EXPECT_EQ(stats.responsesReceivedByMethod(sip::Method::Invite), 2u);
    EXPECT_EQ(stats.requestsSentByMethod(sip::Method::Bye), 1u);
    EXPECT_EQ(stats.requestsRetransmittedByMethod(sip::Method::Bye), 1u);
    EXPECT_EQ(stats.requestsRetransmitted, 1u);
    EXPECT_EQ(stats.requestsReceived, 0u);
}

TEST_F(TransactionEngineTest, CancelOfARingingInvite) {
    const Message inv = invite();
    ASSERT_TRUE(alice.engine.send(inv));
    pump();
    const Message received = one(bob);
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(received, 180)));
    pump();
    EXPECT_EQ(one(alice).statusCode(), 180);

    ASSERT_TRUE(alice.engine.send(sip::makeCancel(inv)));
    pump();
    const Message cancel = one(bob);
    EXPECT_EQ(cancel.methodName(), "CANCEL");
    EXPECT_EQ(bob.engine.serverTransactionCount(), 2u);  // the INVITE's and the CANCEL's

    ASSERT_TRUE(bob.engine.send(sip::makeResponse(cancel, 200)));
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(received, 487)));
    pump();
    auto answers = take(alice);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message.statusCode(), 200);
    EXPECT_EQ(answers[0].message.cseqMethodName(), "CANCEL");
    EXPECT_EQ(answers[1].message.statusCode(), 487);
    // The 487's ACK is the transaction's own: sent by alice's engine,
    // absorbed by bob's, and the transactions end.
    EXPECT_TRUE(take(bob).empty());
    EXPECT_EQ(alice.engine.statistics().requestsSentByMethod(sip::Method::Ack), 1u);
    EXPECT_EQ(bob.engine.statistics().requestsReceivedByMethod(sip::Method::Ack), 0u);
    expectNoTransactions();
    // With the transaction gone, a further answer goes out directly.
    EXPECT_TRUE(bob.engine.send(sip::makeResponse(received, 200)));
}

TEST_F(TransactionEngineTest, ByeAndItsAnswer) {
    Message bye = sip::makeRequest("BYE", nameAddr("sip:bob@sip.example.net"),
                                   nameAddr("sip:alice@sip.example.net"));
    bye.setToTag("bobtag");
    ASSERT_TRUE(alice.engine.send(bye));
    pump();
    const Message received = one(bob);
    EXPECT_EQ(received.methodName(), "BYE");
    Message ok = sip::makeResponse(received, 200);
    ASSERT_TRUE(ok.addHeader("Z-Call-Stats", "jitter=3"));
    ASSERT_TRUE(bob.engine.send(ok));
    pump();
    const Message answer = one(alice);
    EXPECT_EQ(answer.statusCode(), 200);
    EXPECT_EQ(answer.header("Z-Call-Stats"), "jitter=3");
    expectNoTransactions();
}

TEST_F(TransactionEngineTest, FailureOfAnInviteWaitsForItsAckAndRefusesASecondAnswer) {
    const Message inv = invite();
    ASSERT_TRUE(alice.engine.send(inv));
    pump();
    const Message received = one(bob);
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(received, 486)));
    EXPECT_FALSE(bob.engine.send(sip::makeResponse(received, 200)));  // after the final one
    EXPECT_FALSE(bob.engine.send(sip::makeResponse(received, 180)));
    EXPECT_EQ(bob.engine.serverTransactionCount(), 1u);  // waiting for the ACK (Timer H)
    EXPECT_EQ(*bob.engine.nextDeadline(), clock->now() + 32s);
    bob.outbox.clear();  // the 486 is lost: no ACK comes
    advance(32s);
    bob.engine.process();
    EXPECT_EQ(bob.engine.serverTransactionCount(), 0u);
    EXPECT_EQ(bob.engine.readyCount(), 0u);
}

TEST_F(TransactionEngineTest, RegisterChallengedAndRetried) {
    Message reg = sip::makeRegister(nameAddr("sip:alice@sip.example.net:443;transport=tcp"),
                                    nameAddr("sip:alice@sip.example.net:443"),
                                    nameAddr("sip:alice@127.0.0.1:443;transport=tcp"));
    reg.setExpires(3600);
    ASSERT_TRUE(alice.engine.send(reg));
    pump();
    const Message first = one(bob);
    EXPECT_FALSE(first.hasHeader("Authorization"));
    Message challenge = sip::makeResponse(first, 401);
    ASSERT_TRUE(challenge.addHeader(
        "WWW-Authenticate", "Digest realm=\"sip.example.net\", nonce=\"n-123\", qop=\"auth\""));
    ASSERT_TRUE(bob.engine.send(challenge));
    pump();
    const Message got401 = one(alice);
    EXPECT_EQ(got401.statusCode(), 401);

    // The retry: the same REGISTER one CSeq on, with credentials (the first
    // transaction has ended, so its branch may be used again).
    Message retry = reg;
    retry.setCSeq(reg.cseq() + 1);
    uint32_t nc = 0;
    ASSERT_TRUE(sip::addAuthorization(retry, got401, "alice", "secret", nc));
    ASSERT_TRUE(retry.addHeader("Z-Cookie", "session=abc"));
    ASSERT_TRUE(alice.engine.send(retry));
    pump();
    const Message second = one(bob);
    EXPECT_EQ(second.cseq(), 2u);
    EXPECT_EQ(second.callId(), reg.callId());
    EXPECT_EQ(second.fromTag(), reg.fromTag());
    EXPECT_EQ(second.header("Z-Cookie"), "session=abc");
    // The registrar's check of the credentials.
    const std::string value = *second.header("Authorization");
    auto field = [&](const std::string& name) {
        const size_t at = value.find(name + "=");
        size_t start = at + name.size() + 1;
        const bool quoted = value[start] == '"';
        if (quoted)
            ++start;
        const size_t end = value.find(quoted ? '"' : ',', start);
        return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    EXPECT_EQ(field("response"),
              sip::digestResponse("MD5", "alice", "sip.example.net", "secret", "REGISTER",
                                  field("uri"), "n-123", field("nc"), field("cnonce"), "auth"));
    Message ok = sip::makeResponse(second, 200);
    ok.setExpires(3600);
    ASSERT_TRUE(bob.engine.send(ok));
    pump();
    EXPECT_EQ(one(alice).statusCode(), 200);
    expectNoTransactions();
}

TEST_F(TransactionEngineTest, InviteWithoutAnswerEndsWithALocal408AfterTimerB) {
    const Message inv = invite();
    const auto start = clock->now();
    ASSERT_TRUE(alice.engine.send(inv));
    alice.outbox.clear();  // nobody answers
    ASSERT_TRUE(alice.engine.nextDeadline());
    EXPECT_EQ(*alice.engine.nextDeadline(), start + 16s);

    clock->advance(16s - 1ms);
    alice.engine.process();
    EXPECT_EQ(alice.engine.readyCount(), 0u);
    clock->advance(1ms);
    alice.engine.process();
    const Message timeout = one(alice, Origin::Timeout);
    EXPECT_EQ(timeout.statusCode(), 408);
    EXPECT_EQ(timeout.callId(), inv.callId());
    EXPECT_EQ(timeout.cseq(), inv.cseq());
    EXPECT_EQ(timeout.cseqMethodName(), "INVITE");
    EXPECT_EQ(timeout.branch(), inv.branch());
    EXPECT_EQ(alice.engine.clientTransactionCount(), 0u);
    EXPECT_FALSE(alice.engine.nextDeadline());
    EXPECT_TRUE(alice.outbox.empty());  // nothing is retransmitted over the stream
    EXPECT_EQ(alice.engine.statistics().responsesReceivedByMethodAndCode(sip::Method::Invite, 408),
              1u);
}

TEST_F(TransactionEngineTest, NonInviteTimesOutAfterTimerFEvenWhenProceeding) {
    const Message info = sip::makeRequest("INFO", nameAddr("sip:alice@sip.example.net"),
                                          nameAddr("sip:alice@sip.example.net"));
    ASSERT_TRUE(alice.engine.send(info));
    pump();
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(one(bob), 100)));
    pump();
    EXPECT_EQ(one(alice).statusCode(), 100);
    advance(10s);
    alice.engine.process();
    EXPECT_EQ(alice.engine.readyCount(), 0u);
    advance(6s);
    alice.engine.process();
    const Message timeout = one(alice, Origin::Timeout);
    EXPECT_EQ(timeout.statusCode(), 408);
    EXPECT_EQ(timeout.cseqMethodName(), "INFO");
    // A late answer matches no transaction any more and is dropped.
    EXPECT_TRUE(bob.engine.send(sip::makeResponse(info, 200)));
    pump();
    EXPECT_EQ(alice.engine.readyCount(), 0u);
    EXPECT_EQ(alice.engine.statistics().strayResponsesDropped, 1u);
}

TEST_F(TransactionEngineTest, ProvisionalAnswerStopsTimerBAndTimersAreSettable) {
    TransactionEngine::Settings settings;
    settings.timerB = 2s;
    std::deque<std::string> wire;
    TransactionEngine quick(
        [&](std::string_view b) {
            wire.emplace_back(b);
            return true;
        },
        settings);
    const Message inv = invite();
    ASSERT_TRUE(quick.send(inv));
    EXPECT_EQ(*quick.nextDeadline(), clock->now() + 2s);
    ASSERT_TRUE(quick.receiveMessage(sip::makeResponse(inv, 180).toString()));
    EXPECT_EQ(quick.receiveAny()->message.statusCode(), 180);
    EXPECT_FALSE(quick.nextDeadline());  // the INVITE waits for its final answer
    advance(60s);
    quick.process();
    EXPECT_EQ(quick.readyCount(), 0u);
    EXPECT_EQ(quick.clientTransactionCount(), 1u);
}

TEST_F(TransactionEngineTest, RequestThatCannotBeSentGivesALocal503) {
    alice.transportUp = false;
    const Message reg = sip::makeRegister(nameAddr("sip:alice@sip.example.net"),
                                          nameAddr("sip:alice@sip.example.net"));
    EXPECT_FALSE(alice.engine.send(reg));
    const Message failure = one(alice, Origin::TransportFailure);
    EXPECT_EQ(failure.statusCode(), 503);
    EXPECT_EQ(failure.callId(), reg.callId());
    EXPECT_EQ(alice.engine.clientTransactionCount(), 0u);
}

TEST_F(TransactionEngineTest, RefusesWhatTheTransactionLayerCannotTake) {
    const Message inv = invite();
    ASSERT_TRUE(alice.engine.send(inv));
    EXPECT_FALSE(alice.engine.send(inv));  // the same branch while it runs
    Message noVia = inv;
    noVia.setVias({});
    EXPECT_FALSE(alice.engine.send(noVia));
    Message wrongCSeq = inv;
    wrongCSeq.setBranch(sip::newBranch());
    wrongCSeq.setCSeq(2, "BYE");
    EXPECT_FALSE(alice.engine.send(wrongCSeq));
    EXPECT_FALSE(alice.engine.send(Message()));

    EXPECT_FALSE(bob.engine.receiveMessage("INVITE sip:x SIP/2.0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_FALSE(bob.engine.receiveMessage("not sip at all"));
    EXPECT_EQ(bob.engine.statistics().malformedReceived, 2u);
    EXPECT_EQ(bob.engine.readyCount(), 0u);
    // A broken stream reports the error until it is reset.
    EXPECT_FALSE(bob.engine.receiveBytes("HTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_FALSE(bob.engine.receiveBytes(inv.toString()));
    bob.engine.resetStream();
    EXPECT_TRUE(bob.engine.receiveBytes(inv.toString()));
    EXPECT_EQ(bob.engine.readyCount(), 1u);
}

TEST_F(TransactionEngineTest, UnansweredServerTransactionIsDroppedAndALateAnswerStillGoesOut) {
    const Message notify = sip::makeRequest("NOTIFY", nameAddr("sip:alice@sip.example.net"),
                                            nameAddr("sip:srv@sip.example.net"));
    ASSERT_TRUE(bob.engine.send(notify));
    pump();
    const Message received = one(alice);
    EXPECT_EQ(alice.engine.serverTransactionCount(), 1u);
    advance(32s);
    alice.engine.process();
    bob.engine.process();
    EXPECT_EQ(alice.engine.serverTransactionCount(), 0u);
    EXPECT_EQ(one(bob, Origin::Timeout).statusCode(), 408);  // Timer F at bob
    ASSERT_TRUE(alice.engine.send(sip::makeResponse(received, 481)));
    EXPECT_EQ(alice.outbox.size(), 1u);
    pump();
    EXPECT_EQ(bob.engine.readyCount(), 0u);
    EXPECT_EQ(bob.engine.statistics().strayResponsesDropped, 1u);
}

TEST_F(TransactionEngineTest, TransportsThatDeliverAtOnceAreServedInOrder) {
    // Each engine's transport feeds the other engine directly, so messages
    // arrive while an engine is still busy sending.
    std::unique_ptr<TransactionEngine> a, b;
    a = std::make_unique<TransactionEngine>(
        [&](std::string_view bytes) { return b->receiveBytes(bytes); });
    b = std::make_unique<TransactionEngine>(
        [&](std::string_view bytes) { return a->receiveBytes(bytes); });
    const Message inv = invite();
    ASSERT_TRUE(a->send(inv));
    auto received = b->receiveAny();
    ASSERT_TRUE(received);
    ASSERT_TRUE(b->send(sip::makeResponse(received->message, 486)));
    auto answer = a->receiveAny();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message.statusCode(), 486);
    EXPECT_FALSE(b->receiveAny());  // the ACK was absorbed
    EXPECT_EQ(a->clientTransactionCount(), 0u);
    EXPECT_EQ(b->serverTransactionCount(), 0u);
}

TEST_F(TransactionEngineTest, OpenServerTransactionsAreBoundedAndPastTheBoundAnswered503) {
    std::deque<std::string> out;
    TransactionEngine::Settings settings;
    settings.maxServerTransactions = 2;
    TransactionEngine engine(
        [&](std::string_view bytes) {
            out.emplace_back(bytes);
            return true;
        },
        settings);
    auto request = [](const std::string& method, int n) {
        return withHeaderLine(sampleRequest(method, "z9hG4bK-open-" + std::to_string(n)), "CSeq",
                              "CSeq: 1 " + method);
    };
    ASSERT_TRUE(engine.receiveMessage(request("INVITE", 1)));
    ASSERT_TRUE(engine.receiveMessage(request("MESSAGE", 2)));
    std::vector<Message> requests;
    while (auto in = engine.receiveAny())
        requests.push_back(std::move(in->message));
    ASSERT_EQ(requests.size(), 2u);
    // A retransmission of an open request is still absorbed; a new request
    // of any method is answered 503 and delivered nowhere.
    ASSERT_TRUE(engine.receiveMessage(request("MESSAGE", 2)));
    for (const char* method : {"INVITE", "MESSAGE", "OPTIONS"}) {
        out.clear();
        ASSERT_TRUE(engine.receiveMessage(request(method, 3))) << method;
        ASSERT_EQ(out.size(), 1u) << method;
        const auto answer = Message::parse(out[0]);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->statusCode(), 503) << method;
        EXPECT_EQ(answer->header("Retry-After"), "10") << method;
        EXPECT_EQ(answer->cseqMethodName(), method);
    }
    EXPECT_EQ(engine.readyCount(), 0u);
    EXPECT_EQ(engine.serverTransactionCount(), 2u);
    EXPECT_EQ(engine.statistics().rejectedReceived, 3u);
    // An ACK opens no transaction: it is delivered.
    ASSERT_TRUE(engine.receiveMessage(request("ACK", 4)));
    EXPECT_EQ(engine.readyCount(), 1u);
    (void)engine.receiveAny();
    // An answer frees a place.
    ASSERT_TRUE(engine.send(sip::makeResponse(requests[1], 200)));
    ASSERT_TRUE(engine.receiveMessage(request("OPTIONS", 5)));
    EXPECT_EQ(engine.readyCount(), 1u);
    EXPECT_EQ(engine.serverTransactionCount(), 2u);
}

TEST_F(TransactionEngineTest, BareCookieBranchesAreMatchedTheRfc2543Way) {
    // Two unrelated requests whose branch is only the magic cookie.
    const std::string first = sampleRequest("OPTIONS", "z9hG4bK");
    const std::string second = withHeaderLine(first, "Call-ID", "Call-ID: call-2@192.0.2.1");
    ASSERT_TRUE(bob.engine.receiveMessage(first));
    ASSERT_TRUE(bob.engine.receiveMessage(second));
    auto requests = take(bob);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].message.callId(), "call-2@192.0.2.1");
    // The first sent again is a retransmission.
    ASSERT_TRUE(bob.engine.receiveMessage(first));
    EXPECT_EQ(bob.engine.readyCount(), 0u);
    EXPECT_EQ(bob.engine.serverTransactionCount(), 2u);
    // Each answer goes out through the transaction of its own request.
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(requests[1].message, 486)));
    ASSERT_TRUE(bob.engine.send(sip::makeResponse(requests[0].message, 200)));
    EXPECT_EQ(bob.engine.serverTransactionCount(), 0u);
    ASSERT_EQ(bob.outbox.size(), 2u);
    EXPECT_NE(bob.outbox[0].find("call-2@192.0.2.1"), std::string::npos);

    // An INVITE of that kind: the INVITE of another Request-URI is a new
    // one, and the ACK of its failure (To tag of the response) is absorbed.
    const std::string invite = sampleRequest("INVITE", "z9hG4bK");
    ASSERT_TRUE(bob.engine.receiveMessage(invite));
    Message busy = sip::makeResponse(one(bob), 486);
    busy.setToTag("bobtag");
    ASSERT_TRUE(bob.engine.send(busy));
    ASSERT_TRUE(
        bob.engine.receiveMessage(withStartLine(invite, "INVITE sip:carol@example.com SIP/2.0")));
    EXPECT_EQ(one(bob).requestUri()->user, "carol");
    std::string ack = withStartLine(invite, "ACK sip:bob@example.com SIP/2.0");
    ack = withHeaderLine(ack, "CSeq", "CSeq: 1 ACK");
    ASSERT_TRUE(bob.engine.receiveMessage(
        withHeaderLine(ack, "To", "To: <sip:bob@example.com>;tag=other")));
    EXPECT_EQ(one(bob).methodName(), "ACK");  // not the ACK of this 486: a stray one
    ASSERT_TRUE(bob.engine.receiveMessage(
        withHeaderLine(ack, "To", "To: <sip:bob@example.com>;tag=bobtag")));
    EXPECT_EQ(bob.engine.readyCount(), 0u);
    EXPECT_EQ(bob.engine.serverTransactionCount(), 1u);  // carol's
}

TEST_F(TransactionEngineTest, RequestsItCannotServeAreAnsweredNotDelivered) {
    // A request of the sample with another start line (its CSeq method to match).
    auto withLine = [](const char* startLine) {
        const std::string method(startLine, std::string_view(startLine).find(' '));
        return withHeaderLine(withStartLine(sampleRequest(), startLine), "CSeq",
                              "CSeq: 1 " + method);
    };
    struct Case {
        std::string text;
        int answer;  // 0: none
        std::string callId;
    };
    const std::string sample = "call-1@192.0.2.1";
    const Case cases[] = {
        {withLine("OPTIONS sip:bob@example.com SIP/3.0"), 505, sample},
        {withLine("OPTIONS sip:bob@example.com SIP/2.1"), 505, sample},
        {withLine("OPTIONS nobodyknowsthisscheme:totallyopaquecontent SIP/2.0"), 416, sample},
        {withLine("OPTIONS tel:+1-555-0100 SIP/2.0"), 416, sample},
        {withLine("ACK nobodyknowsthisscheme:totallyopaquecontent SIP/2.0"), 0, sample},
        // RFC 4475's torture messages.
        {siptest::fixture("rfc4475-novelsc.txt"), 416, "novelsc.asdfasser0q239nwsdfasdkl34"},
        {siptest::fixture("rfc4475-escnull.txt"), 400,
         "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd"},
        {siptest::fixture("rfc4475-escruri.txt"), 400,
         "escruri.23940-asdfhj-aje3br-234q098w-fawerh3q-h4n"},
        {siptest::fixture("rfc4475-regbadct.txt"), 400, "regbadct.k345asrl3fdbv@10.0.0.1"},
        // Past the bounds of what a message may hold.
        {withHeaderLine(sampleRequest(), "To",
                        "To: <sip:bob@example.com>" + std::string(32000, ';')),
         400, sample},
        // An extension the engine's owner does not support ("timer" is).
        {withHeaderLine(sampleRequest(), "X", "Require: timer, 100rel\r\nRequire: Precondition"),
         420, sample},
    };
    for (const auto& c : cases) {
        bob.outbox.clear();
        const std::string line = c.text.substr(0, c.text.find('\r'));
        EXPECT_FALSE(bob.engine.receiveMessage(c.text)) << line;
        EXPECT_EQ(bob.engine.readyCount(), 0u) << line;
        EXPECT_EQ(bob.engine.serverTransactionCount(), 0u) << line;
        ASSERT_EQ(bob.outbox.size(), c.answer != 0 ? 1u : 0u) << line;
        if (c.answer != 0) {
            const std::string& answer = bob.outbox[0];
            EXPECT_EQ(answer.substr(0, 11), "SIP/2.0 " + std::to_string(c.answer)) << line;
            EXPECT_NE(answer.find("\r\nCall-ID: " + c.callId + "\r\n"), std::string::npos)
                << answer;
            // An answer carries the request's From and To as they came, so
            // the reader refuses some of these answers as it refused their
            // requests (an escaped NUL, past the bounds): only the 420 is read.
            if (c.answer == 420) {
                const auto parsed = Message::parse(answer);
                ASSERT_TRUE(parsed) << answer;
                EXPECT_EQ(parsed->headerValues("Unsupported"),
                          (std::vector<std::string>{"100rel", "Precondition"}));
            } else {
                EXPECT_EQ(answer.find("\r\nUnsupported:"), std::string::npos) << line;
            }
        }
    }
    // What is supported, and a Require on a CANCEL, go through.
    const std::string supported = withHeaderLine(sampleRequest(), "X", "Require: Timer");
    ASSERT_TRUE(bob.engine.receiveMessage(supported));
    EXPECT_EQ(one(bob).header("Require"), "Timer");
}

TEST_F(TransactionEngineTest, ResponsesOfAnotherVersionSeveralViasOrAWrappedCodeAreDiscarded) {
    const Message inv = invite();
    ASSERT_TRUE(alice.engine.send(inv));
    pump();
    const std::string ok = sip::makeResponse(one(bob), 200).toString();
    const std::string discarded[] = {
        withStartLine(ok, "SIP/3.0 200 OK"),
        withHeaderLine(ok, "Via",
                       "Via: SIP/2.0/TCP 192.0.2.9;branch=z9hG4bK-other, " +
                           *Message::parse(ok)->header("Via")),
        withStartLine(ok, "SIP/2.0 4294967496 OK"),
    };
    for (const auto& text : discarded) {
        EXPECT_FALSE(alice.engine.receiveMessage(text)) << text;
        EXPECT_EQ(alice.engine.readyCount(), 0u) << text;
    }
    EXPECT_EQ(alice.engine.clientTransactionCount(), 1u);  // still waiting for its answer
    ASSERT_TRUE(alice.engine.receiveMessage(ok));
    EXPECT_EQ(one(alice).statusCode(), 200);
}

TEST_F(TransactionEngineTest, TortuousButValidRequestIsDelivered) {
    const std::string text = siptest::fixture("rfc4475-intmeth.txt");
    ASSERT_TRUE(bob.engine.receiveMessage(text));
    const Message m = one(bob);
    EXPECT_EQ(m.methodName(), "!interesting-Method0123456789_*+`.%indeed'~");
    EXPECT_EQ(m.to()->displayName, "BEL:\x07 NUL: DEL:\x7f");
    EXPECT_EQ(m.cseq(), 139122385u);
}

TEST_F(TransactionEngineTest, ManySmallHeadersAreRefusedAtOnce) {
    std::string text = sampleRequest();
    std::string extra;
    while (extra.size() < 60000)
        extra += "a:b\r\n";
    text = withHeaderLine(text, "X", extra.substr(0, extra.size() - 2));
    EXPECT_FALSE(bob.engine.receiveBytes(text));
    EXPECT_EQ(bob.engine.readyCount(), 0u);
    EXPECT_EQ(bob.engine.statistics().malformedReceived, 1u);
}

}  // namespace

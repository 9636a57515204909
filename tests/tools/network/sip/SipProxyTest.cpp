// Calls relayed by the network stand-in's SIP proxy between two plain SIP
// clients of the test, each registered on its own TCP connection.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sip/Builders.h"
#include "tests/tools/network/sip/SipTestSupport.h"

namespace {

using siptest::answer;
using siptest::SipTestClient;

class SipProxyTest : public siptest::SipServiceFixture {
  protected:
    void SetUp() override {
        SipServiceFixture::SetUp();
        alice = client("alice");
        bob = client("bob");
        ASSERT_NO_FATAL_FAILURE(signIn(*alice));
        ASSERT_NO_FATAL_FAILURE(signIn(*bob));
    }

    // Alice's INVITE to bob, as bob receives it.
    sip::Message call() {
        invite = alice->request("INVITE", address("bob"));
        EXPECT_TRUE(invite.setBody("application/sdp", "v=0\r\n"));
        EXPECT_TRUE(alice->send(invite));
        auto received = bob->next();
        EXPECT_TRUE(received);
        return received.value_or(sip::Message());
    }

    // A request inside the dialog of `invite` (bob's tag "bobtag"), from
    // the caller or the callee, routed through the proxy.
    sip::Message within(const std::string& method, bool fromCaller, uint32_t cseq) const {
        sip::NameAddr caller = *invite.from();
        sip::NameAddr callee = *invite.to();
        callee.setTag("bobtag");
        const sip::NameAddr& target = fromCaller ? callee : caller;
        sip::Message m = sip::Message::request(method, target.uri);
        sip::Via via;
        via.host = "127.0.0.1";
        via.port = 5061;
        via.setBranch(sip::newBranch());
        m.setVias({via});
        m.setFrom(fromCaller ? caller : callee);
        m.setTo(fromCaller ? callee : caller);
        m.setCallId(invite.callId());
        m.setCSeq(cseq, method);
        m.setMaxForwards(70);
        sip::Uri route = sip::Uri::sip("", "127.0.0.1", sip->port());
        route.setParam("transport", "tcp");
        route.setParam("lr");
        m.setRoutes({sip::NameAddr(route)});
        return m;
    }

    // Sends `request` from one client; the other receives it and answers
    // `status`, which comes back. Gives the request as it arrived.
    sip::Message exchange(SipTestClient& from, SipTestClient& to, const sip::Message& request,
                          int status = 200) {
        EXPECT_TRUE(from.send(request));
        auto received = to.next();
        EXPECT_TRUE(received) << request.methodName();
        if (!received) {
            return {};
        }
        EXPECT_EQ(received->methodName(), request.methodName());
        EXPECT_EQ(received->callId(), request.callId());
        EXPECT_TRUE(received->routes().empty()) << "the proxy takes its own route off";
        if (request.method() != sip::Method::Ack) {
            EXPECT_TRUE(to.send(answer(*received, status)));
            auto back = from.next();
            EXPECT_TRUE(back) << request.methodName();
            if (back) {
                EXPECT_EQ(back->statusCode(), status);
                EXPECT_EQ(back->vias(), request.vias()) << "the proxy's Via is off";
            }
        }
        return *received;
    }

    std::unique_ptr<SipTestClient> alice;
    std::unique_ptr<SipTestClient> bob;
    sip::Message invite;
};

TEST_F(SipProxyTest, ACallIsRelayedBetweenTwoRegisteredUsers) {
    const sip::Message incoming = call();
    EXPECT_EQ(incoming.body(), "v=0\r\n");
    ASSERT_EQ(incoming.vias().size(), 2u);
    EXPECT_EQ(incoming.vias()[1], invite.vias()[0]);
    EXPECT_EQ(incoming.vias()[0].port, sip->port());
    EXPECT_EQ(incoming.maxForwards(), 69u);
    ASSERT_EQ(incoming.recordRoutes().size(), 1u);
    EXPECT_EQ(incoming.recordRoutes()[0].uri.port, sip->port());
    EXPECT_TRUE(incoming.recordRoutes()[0].uri.hasParam("lr"));

    for (int status : {180, 200}) {
        ASSERT_TRUE(bob->send(answer(incoming, status)));
        const auto back = alice->next();
        ASSERT_TRUE(back);
        EXPECT_EQ(back->statusCode(), status);
        EXPECT_EQ(back->vias(), invite.vias());
        EXPECT_EQ(back->toTag(), "bobtag");
        EXPECT_EQ(back->recordRoutes(), incoming.recordRoutes());
    }
    exchange(*alice, *bob, within("ACK", true, 1));
    // Bob changes the media, then alice; then a message and the hang-up.
    exchange(*bob, *alice, within("INVITE", false, 1));
    exchange(*bob, *alice, within("ACK", false, 1));
    exchange(*alice, *bob, within("UPDATE", true, 2));
    exchange(*alice, *bob, within("INFO", true, 3));
    sip::Message message = alice->request("MESSAGE", address("bob"));
    ASSERT_TRUE(message.setBody("text/plain", "hello"));
    EXPECT_EQ(exchange(*alice, *bob, message).body(), "hello");
    exchange(*bob, *alice, within("BYE", false, 2));

    // The dialog is over: a request of it still reaches bob, who no longer
    // has it either.
    exchange(*alice, *bob, within("BYE", true, 4), 481);
}

TEST_F(SipProxyTest, ACallOutlivesARestartOfTheProxy) {
    const sip::Message incoming = call();
    ASSERT_TRUE(bob->send(answer(incoming, 200)));
    ASSERT_EQ(alice->next()->statusCode(), 200);
    exchange(*alice, *bob, within("ACK", true, 1));

    // The server restarts on its port and forgets the dialog; both sign in again.
    sip->stop();
    std::string error;
    ASSERT_TRUE(sip->start(&error)) << error;
    alice = client("alice");
    bob = client("bob");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    ASSERT_NO_FATAL_FAILURE(signIn(*bob));

    // The dialog's requests go where their Request-URI names, as the users
    // registered them, with the sender's asserted identity.
    exchange(*alice, *bob, within("INFO", true, 2));
    const sip::Message bye = exchange(*bob, *alice, within("BYE", false, 2));
    EXPECT_EQ(bye.header("P-Asserted-Identity"), "<sip:bob@" + settings.realm + ">");
}

TEST_F(SipProxyTest, AnUnknownDialogsRequestReachesOnlyTheUserItNames) {
    const sip::Message incoming = call();
    ASSERT_TRUE(bob->send(answer(incoming, 200)));
    ASSERT_EQ(alice->next()->statusCode(), 200);
    auto dave = client("dave");
    routes->openSession("dave");
    ASSERT_NO_FATAL_FAILURE(signIn(*dave));

    struct Case {
        const char* what;
        std::function<void(sip::Message&)> change;
        int status;
    };
    const Case cases[] = {
        // A third party's BYE of a dialog the proxy knows.
        {"third party",
         [](sip::Message& m) {
             auto from = *m.from();
             from.uri.user = "dave";
             m.setFrom(from);
         },
         481},
        // A dialog the proxy does not know, for a user not registered.
        {"not registered",
         [&](sip::Message& m) {
             m.setCallId("unknown");
             m.setRequestUri(sip::Uri::sip("dave2", "127.0.0.1", sip->port()));
             auto to = *m.to();
             to.uri.user = "dave2";
             m.setTo(to);
         },
         481},
        // One whose Request-URI names another user than its To.
        {"other target",
         [&](sip::Message& m) {
             m.setCallId("unknown");
             m.setRequestUri(sip::Uri::sip("alice", "127.0.0.1", sip->port()));
         },
         481},
        // One the sender addresses to itself.
        {"itself",
         [&](sip::Message& m) {
             m.setCallId("unknown");
             m.setRequestUri(sip::Uri::sip("dave", "127.0.0.1", sip->port()));
             auto to = *m.to();
             to.uri.user = "dave";
             m.setTo(to);
         },
         481},
    };
    for (const Case& c : cases) {
        sip::Message bye = within("BYE", true, 5);
        auto from = *bye.from();
        from.uri.user = "dave";
        bye.setFrom(from);
        c.change(bye);
        ASSERT_TRUE(dave->send(bye)) << c.what;
        const auto refused = dave->next();
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->statusCode(), c.status) << c.what;
        EXPECT_TRUE(alice->quiet()) << c.what;
        EXPECT_TRUE(bob->quiet()) << c.what;
    }
    // A CANCEL of nothing the proxy knows is still its own to answer.
    sip::Message cancel = sip::makeCancel(invite);
    auto from = *cancel.from();
    from.uri.user = "dave";
    cancel.setFrom(from);
    ASSERT_TRUE(dave->send(cancel));
    EXPECT_EQ(dave->next()->statusCode(), 481);
    EXPECT_TRUE(bob->quiet());
}

TEST_F(SipProxyTest, ACallThatIsCancelledEndsOnBothSides) {
    const sip::Message incoming = call();
    ASSERT_TRUE(bob->send(answer(incoming, 180)));
    EXPECT_EQ(alice->next()->statusCode(), 180);

    ASSERT_TRUE(alice->send(sip::makeCancel(invite)));
    const auto cancelled = alice->next();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->statusCode(), 200);
    EXPECT_EQ(cancelled->cseqMethodName(), "CANCEL");
    const auto cancel = bob->next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->methodName(), "CANCEL");
    EXPECT_EQ(cancel->branch(), incoming.branch());
    ASSERT_TRUE(bob->send(answer(*cancel, 200)));
    const sip::Message terminated = answer(incoming, 487);
    ASSERT_TRUE(bob->send(terminated));

    const auto failure = alice->next();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 487);
    // The proxy acknowledges the failure downstream and takes alice's ACK.
    const auto ack = bob->next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->methodName(), "ACK");
    EXPECT_EQ(ack->branch(), incoming.branch());
    ASSERT_TRUE(alice->send(sip::makeFailureAck(invite, *failure)));
    EXPECT_TRUE(alice->quiet());
    EXPECT_TRUE(bob->quiet());
    // A CANCEL of nothing the proxy knows.
    ASSERT_TRUE(alice->send(sip::makeCancel(invite)));
    EXPECT_EQ(alice->next()->statusCode(), 481);
}

TEST_F(SipProxyTest, ACallWithoutAnAnswerTimesOut) {
    const sip::Message incoming = call();
    ASSERT_EQ(incoming.methodName(), "INVITE");
    advance(settings.transactionTimeout + std::chrono::seconds(1));
    const auto timeout = alice->next();
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->statusCode(), 408);
    const auto cancel = bob->next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->methodName(), "CANCEL");
}

TEST_F(SipProxyTest, ACalleeThatGoesAwayIsUnavailable) {
    const sip::Message incoming = call();
    ASSERT_EQ(incoming.methodName(), "INVITE");
    bob.reset();
    const auto gone = alice->next();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 480);
    ASSERT_TRUE(pumpUntil([&] { return !sip->isRegistered("bob"); }));
    ASSERT_TRUE(alice->send(alice->request("INVITE", address("bob"))));
    EXPECT_EQ(alice->next()->statusCode(), 480);
}

TEST_F(SipProxyTest, TheProxyAssertsTheIdentityItAuthenticated) {
    // A display name and an asserted identity of the caller's own writing
    // pass for bob; the callee learns who really calls.
    invite = alice->request("INVITE", address("bob"));
    sip::NameAddr from = *invite.from();
    from.displayName = "bob";
    invite.setFrom(from);
    ASSERT_TRUE(invite.addHeader("P-Asserted-Identity", "<sip:bob@zelvo.test>"));
    ASSERT_TRUE(alice->send(invite));
    const auto incoming = bob->next();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->headerValues("P-Asserted-Identity"),
              std::vector<std::string>{"<sip:alice@" + settings.realm + ">"});
    // Inside the dialog too.
    ASSERT_TRUE(bob->send(answer(*incoming, 200)));
    ASSERT_TRUE(alice->next());
    const sip::Message bye = exchange(*bob, *alice, within("BYE", false, 1));
    EXPECT_EQ(bye.header("P-Asserted-Identity"), "<sip:bob@" + settings.realm + ">");
}

TEST_F(SipProxyTest, TheViasAndRoutesOfOthersPassAsTheyWereWritten) {
    // Below alice's own Via, one a hop before her wrote that only the
    // message reads; a Record-Route and a Route of another server with
    // parameters of their own. The proxy adds and takes off only its own.
    invite = alice->request("INVITE", address("bob"));
    std::string text = invite.toString();
    const size_t vias = text.find("\r\nVia: ") + 2;
    const size_t below = text.find("\r\n", vias) + 2;
    text.insert(below,
                "Via: SIP/2.0/TCP 127.0.551234567@127.0.0.1 SIP/2.0\r\n"
                "Record-Route: <sip:edge.example;lr;x-Mark=On>\r\n");
    sip::Uri own = sip::Uri::sip("", "127.0.0.1", sip->port());
    own.setParam("transport", "tcp");
    own.setParam("lr");
    text.insert(
        below, "Route: " + sip::NameAddr(own).toString() + ", <sip:next.example;lr;x-Mark=On>\r\n");
    const auto written = sip::Message::parse(text);
    ASSERT_TRUE(written);
    const std::vector<std::string> sent = written->headerValues("Via");
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(written->vias().size(), 1u) << "the lower Via should be one Via does not read";
    ASSERT_TRUE(alice->sendRaw(text));

    const auto incoming = bob->next();
    ASSERT_TRUE(incoming);
    std::vector<std::string> arrived = incoming->headerValues("Via");
    ASSERT_EQ(arrived.size(), 3u);
    EXPECT_EQ(incoming->vias().front().port, sip->port());
    arrived.erase(arrived.begin());
    EXPECT_EQ(arrived, sent);
    EXPECT_EQ(incoming->headerValues("Route"),
              std::vector<std::string>{"<sip:next.example;lr;x-Mark=On>"});
    const std::vector<std::string> records = incoming->headerValues("Record-Route");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], "<sip:edge.example;lr;x-Mark=On>");

    // The answer goes back with the Vias alice sent, the unread one too.
    ASSERT_TRUE(bob->send(answer(*incoming, 486)));
    const auto back = alice->next();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->statusCode(), 486);
    EXPECT_EQ(back->headerValues("Via"), sent);
}

TEST_F(SipProxyTest, TheCalleeLearnsTheUserAgentItsCallerRegisteredWith) {
    // One the caller writes itself is not passed on; a caller that
    // registered without one is named by none.
    struct Case {
        std::string registered;
        std::optional<std::string> written;
        std::vector<std::string> received;
    };
    const std::vector<Case> cases = {
        {"Zelvo Voice,2.0", std::nullopt, {"Zelvo Voice,2.0"}},
        {"Zelvo Voice,2.0", "Zelvo Voice,1.0", {"Zelvo Voice,2.0"}},
        {"", "Zelvo Voice,1.0", {}},
        {"", std::nullopt, {}},
    };
    routes->openSession("dave");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered + " / " + c.written.value_or("(none)"));
        auto dave = client("dave");
        dave->userAgent = c.registered;
        ASSERT_NO_FATAL_FAILURE(signIn(*dave));
        sip::Message request = dave->request("INVITE", address("bob"));
        if (c.written) {
            ASSERT_TRUE(request.addHeader("Z-Peer-User-Agent", *c.written));
        }
        ASSERT_TRUE(dave->send(request));
        const auto incoming = bob->next();
        ASSERT_TRUE(incoming);
        EXPECT_EQ(incoming->headerValues("Z-Peer-User-Agent"), c.received);
        // Refused (the proxy acknowledges the refusal), so that the next
        // case's caller starts afresh.
        ASSERT_TRUE(bob->send(answer(*incoming, 486)));
        ASSERT_TRUE(dave->next());
        const auto ack = bob->next();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->methodName(), "ACK");
    }
}

// The fault that takes the direct paths away: the offer and the answer
// keep their relayed candidates and lose the local and mapped ones.
class SipRelayOnlyProxyTest : public SipProxyTest {
  protected:
    void SetUp() override {
        settings.relayOnly = true;
        SipProxyTest::SetUp();
    }
    static std::string sdp(const std::string& port) {
        return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio " +
               port +
               " RTP/AVP 0\r\n"
               "a=candidate:1 1 k UDP 1 127.0.0.1 " +
               port +
               " channel-type 1\r\n"
               "a=candidate:2 1 k UDP 1 192.0.2.7 " +
               port +
               " channel-type 2\r\n"
               "a=candidate:3 1 k UDP 1 127.0.0.1 3478 channel-type 3\r\n"
               "a=sid1:s\r\na=sendrecv\r\n";
    }
    static std::vector<std::string> candidates(const sip::Message& m) {
        std::vector<std::string> out;
        const std::string body = m.body();
        for (size_t at = body.find("a=candidate"); at != std::string::npos;
             at = body.find("a=candidate", at + 1)) {
            out.push_back(body.substr(at, body.find("\r\n", at) - at));
        }
        return out;
    }
};

TEST_F(SipRelayOnlyProxyTest, OffersAndAnswersKeepOnlyTheirRelayedCandidates) {
    invite = alice->request("INVITE", address("bob"));
    ASSERT_TRUE(invite.setBody("application/sdp", sdp("4000")));
    ASSERT_TRUE(alice->send(invite));
    const auto offered = bob->next();
    ASSERT_TRUE(offered);
    const std::vector<std::string> relayed = {
        "a=candidate:3 1 k UDP 1 127.0.0.1 3478 channel-type 3"};
    EXPECT_EQ(candidates(*offered), relayed);
    EXPECT_NE(offered->body().find("a=sid1:s"), std::string::npos);

    sip::Message ok = answer(*offered, 200, "bobtag");
    ASSERT_TRUE(ok.setBody("application/sdp", sdp("5000")));
    ASSERT_TRUE(bob->send(ok));
    const auto answered = alice->next();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->statusCode(), 200);
    EXPECT_EQ(candidates(*answered), relayed);
}

}  // namespace

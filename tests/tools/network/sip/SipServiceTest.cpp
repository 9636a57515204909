// The SIP registrar and proxy of the network stand-in, in process, spoken
// to by plain SIP clients of the test over TCP on 127.0.0.1; the users and
// sessions are those of the web services' routes, expiry on the manual
// clock.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "tests/tools/network/sip/SipTestSupport.h"

namespace {

using siptest::answer;
using siptest::crumbHash;

// The parameter's value with its first character changed to another one.
std::string withFirstCharacterChanged(const std::string& header, const std::string& param) {
    const size_t at = header.find(param + "=\"") + param.size() + 2;
    std::string changed = header;
    changed[at] = changed[at] == '0' ? '1' : '0';
    return changed;
}

class SipServiceTest : public siptest::SipServiceFixture {};

TEST_F(SipServiceTest, RegisterIsChallengedAndAuthorisedWithTheSession) {
    auto alice = client("alice");
    const sip::Message reg = alice->makeRegister(3600);
    ASSERT_TRUE(alice->send(reg));
    const auto challenge = alice->next();
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->statusCode(), 401);
    EXPECT_EQ(challenge->callId(), reg.callId());
    const auto digest = sip::DigestChallenge::fromResponse(*challenge);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->realm, "zelvo.test");
    EXPECT_EQ(digest->qop, std::vector<std::string>{"auth"});
    EXPECT_GE(digest->nonce.size(), 16u);
    EXPECT_FALSE(sip->isRegistered("alice"));

    uint32_t nc = 0;
    ASSERT_TRUE(alice->send(authorised(reg, *challenge, nc)));
    const auto ok = alice->next();
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->statusCode(), 200);
    EXPECT_EQ(ok->cseq(), 2u);
    EXPECT_EQ(ok->expires(), 3600u);
    ASSERT_EQ(ok->contacts().size(), 1u);
    EXPECT_EQ(sip::paramValue(ok->contacts()[0].params, "expires"), "3600");
    EXPECT_EQ(ok->header("Z-Ping-Expires"), "3600");
    EXPECT_EQ(ok->header("Z-Keepalive"), "min=60, max=600");
    EXPECT_EQ(ok->header("Z-Keepalive-Expires"), "270");
    EXPECT_TRUE(sip->isRegistered("alice"));

    // A second answer to the same nonce counts up and is taken too.
    ASSERT_TRUE(alice->send(authorised(reg, *challenge, nc)));
    EXPECT_EQ(alice->next()->statusCode(), 200);
}

TEST_F(SipServiceTest, AWrongDigestCookieOrSessionIsRefused) {
    struct Case {
        const char* what;
        std::function<void(sip::Message&)> change;
        int status;
    };
    const Case cases[] = {
        {"digest of another password",
         [](sip::Message& m) {
             EXPECT_TRUE(m.setHeader("Authorization", withFirstCharacterChanged(
                                                          *m.header("Authorization"), "response")));
         },
         403},
        {"no cookie", [](sip::Message& m) { m.removeHeader("Z-Cookie"); }, 403},
        {"bob's cookies",
         [this](sip::Message& m) {
             const auto bob = routes->credentials("bob");
             EXPECT_TRUE(m.setHeader(
                 "Z-Cookie",
                 "Z=" + bob->z + "; T=" + bob->t + "; AT=2; CRUMB=" + crumbHash(bob->crumb, "x")));
         },
         403},
        {"a crumb hash of another challenge",
         [this](sip::Message& m) {
             EXPECT_TRUE(m.setHeader("Z-Cookie", cookieOf("alice", "\"other\"")));
         },
         403},
        {"a digest for another request",
         [](sip::Message& m) {
             auto uri = m.requestUri();
             uri->host = "127.0.0.2";
             m.setRequestUri(*uri);
         },
         403},
        {"no open session",
         [this](sip::Message&) {
             // A new login of alice elsewhere, then its logout: no session.
             const auto session = routes->openSession("alice");
             routes->closeSession(session.sessionId);
         },
         403},
        {"a nonce the server did not give",
         [](sip::Message& m) {
             EXPECT_TRUE(m.setHeader(
                 "Authorization", withFirstCharacterChanged(*m.header("Authorization"), "nonce")));
         },
         401},
    };
    for (const Case& c : cases) {
        auto alice = client("alice");
        const sip::Message reg = alice->makeRegister();
        ASSERT_TRUE(alice->send(reg));
        const auto challenge = alice->next();
        ASSERT_TRUE(challenge) << c.what;
        uint32_t nc = 0;
        ASSERT_TRUE(alice->send(authorised(reg, *challenge, nc, c.change))) << c.what;
        const auto refused = alice->next();
        ASSERT_TRUE(refused) << c.what;
        EXPECT_EQ(refused->statusCode(), c.status) << c.what;
        EXPECT_FALSE(sip->isRegistered("alice")) << c.what;
    }
}

TEST_F(SipServiceTest, NoncesRunOutAndCannotBeReplayed) {
    auto alice = client("alice");
    const sip::Message reg = alice->makeRegister();
    ASSERT_TRUE(alice->send(reg));
    const auto challenge = alice->next();
    ASSERT_TRUE(challenge);
    uint32_t nc = 0;
    const sip::Message first = authorised(reg, *challenge, nc);
    ASSERT_TRUE(alice->send(first));
    EXPECT_EQ(alice->next()->statusCode(), 200);
    // The same answer again (the same nonce count) is a replay.
    ASSERT_TRUE(alice->send(first));
    EXPECT_EQ(alice->next()->statusCode(), 403);
    // Past its lifetime the nonce is stale: a new challenge.
    advance(settings.nonceLifetime + std::chrono::seconds(1));
    ASSERT_TRUE(alice->send(authorised(reg, *challenge, nc)));
    const auto stale = alice->next();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->statusCode(), 401);
    EXPECT_TRUE(sip::DigestChallenge::fromResponse(*stale)->stale);
    EXPECT_NE(sip::DigestChallenge::fromResponse(*stale)->nonce,
              sip::DigestChallenge::fromResponse(*challenge)->nonce);
}

TEST_F(SipServiceTest, UsersTheNetworkDoesNotKnowAreNotFound) {
    auto carol = client("carol");
    ASSERT_TRUE(carol->send(carol->makeRegister()));
    EXPECT_EQ(carol->next()->statusCode(), 404);
    // Nothing but REGISTER is taken from a connection that is not registered.
    ASSERT_TRUE(carol->send(carol->info()));
    EXPECT_EQ(carol->next()->statusCode(), 403);
}

TEST_F(SipServiceTest, KeepAlivesHoldTheRegistrationUntilSignOut) {
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    // INFOs before the expiry keep it.
    for (int i = 0; i < 3; ++i) {
        advance(std::chrono::seconds(3000));
        ASSERT_TRUE(alice->send(alice->info()));
        EXPECT_EQ(alice->next()->statusCode(), 200);
    }
    EXPECT_TRUE(sip->isRegistered("alice"));
    // A de-registration on the registered connection needs no challenge.
    ASSERT_TRUE(alice->send(alice->makeRegister(0)));
    const auto gone = alice->next();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->statusCode(), 200);
    EXPECT_EQ(gone->expires(), 0u);
    EXPECT_FALSE(sip->isRegistered("alice"));
    ASSERT_TRUE(alice->send(alice->info()));
    EXPECT_EQ(alice->next()->statusCode(), 403);

    // Without keep-alives the registration runs out.
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    advance(std::chrono::seconds(3601));
    ASSERT_TRUE(pumpUntil([&] { return !sip->isRegistered("alice"); }));
    // And another connection's REGISTER for alice without a challenge
    // answer is challenged, not taken as a de-registration.
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    auto other = client("alice");
    ASSERT_TRUE(other->send(other->makeRegister(0)));
    EXPECT_EQ(other->next()->statusCode(), 401);
    EXPECT_TRUE(sip->isRegistered("alice"));
}

TEST_F(SipServiceTest, BillingSubscriptionIsAnsweredWithANotify) {
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    sip::Message subscribe = alice->request("SUBSCRIBE", "sip:alice@127.0.0.1");
    subscribe.setEvent("billing");
    subscribe.setExpires(600);
    ASSERT_TRUE(alice->send(subscribe));
    const auto ok = alice->next();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->statusCode(), 200);
    EXPECT_FALSE(ok->toTag().empty());
    EXPECT_EQ(ok->expires(), 600u);
    const auto notify = alice->next();
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->methodName(), "NOTIFY");
    EXPECT_EQ(notify->callId(), subscribe.callId());
    EXPECT_EQ(notify->fromTag(), ok->toTag());
    EXPECT_EQ(notify->toTag(), subscribe.fromTag());
    EXPECT_EQ(notify->event(), "billing");
    EXPECT_EQ(notify->header("Subscription-State"), "active;expires=600");
    EXPECT_TRUE(notify->contentType()->is("application", "billing+xml"));
    EXPECT_NE(notify->body().find("<account>Active</account>"), std::string::npos);
    ASSERT_TRUE(alice->send(answer(*notify, 200)));

    sip::Message presence = alice->request("SUBSCRIBE", "sip:alice@127.0.0.1");
    presence.setEvent("presence");
    ASSERT_TRUE(alice->send(presence));
    EXPECT_EQ(alice->next()->statusCode(), 489);
}

// A SUBSCRIBE to billing of that Call-ID; gives the answer's status (0 for
// none), taking and answering the NOTIFY that follows a 200.
int subscribeBilling(siptest::SipTestClient& c, const std::string& callId, uint32_t expires) {
    sip::Message subscribe = c.request("SUBSCRIBE", "sip:" + c.user + "@127.0.0.1");
    subscribe.setEvent("billing");
    subscribe.setExpires(expires);
    subscribe.setCallId(callId);
    EXPECT_TRUE(c.send(subscribe));
    const auto answered = c.next();
    if (!answered) {
        return 0;
    }
    if (answered->statusCode() == 200) {
        const auto notify = c.next();
        EXPECT_TRUE(notify && notify->methodName() == "NOTIFY") << callId;
        if (notify) {
            EXPECT_TRUE(c.send(answer(*notify, 200)));
        }
    }
    return answered->statusCode();
}

TEST_F(SipServiceTest, SubscriptionsAreBoundedAndEndAtTheirExpiry) {
    stopSip();
    settings.maxSubscriptionsPerConnection = 2;
    settings.maxSubscriptionsPerUser = 3;
    startSip(root);
    auto first = client("alice");
    auto second = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*first));
    // Each SUBSCRIBE in turn: who sends it, its Call-ID, what comes back.
    struct Case {
        siptest::SipTestClient* client;
        const char* callId;
        int status;
    };
    const Case onFirst[] = {
        {first.get(), "sub-1", 200},
        {first.get(), "sub-2", 200},
        {first.get(), "sub-3", 503},  // past the connection's bound
        {first.get(), "sub-1", 200},  // a renewal takes no new place
    };
    for (const Case& c : onFirst) {
        EXPECT_EQ(subscribeBilling(*c.client, c.callId, 600), c.status) << c.callId;
    }
    // The user's bound counts the subscriptions of every connection.
    ASSERT_NO_FATAL_FAILURE(signIn(*second));
    EXPECT_EQ(subscribeBilling(*second, "sub-4", 60), 200);
    EXPECT_EQ(subscribeBilling(*second, "sub-5", 600), 503);  // past the user's bound

    // sub-4 ends at its expiry, with a NOTIFY that says so; its place is free again.
    advance(std::chrono::seconds(61));
    const auto ended = second->next();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->callId(), "sub-4");
    EXPECT_EQ(ended->header("Subscription-State"), "terminated;reason=timeout");
    ASSERT_TRUE(second->send(answer(*ended, 200)));
    EXPECT_EQ(subscribeBilling(*second, "sub-5", 600), 200);
    // The first connection's go when it closes.
    first.reset();
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 1; }));
    EXPECT_EQ(subscribeBilling(*second, "sub-6", 600), 200);
}

TEST_F(SipServiceTest, RenewalsInASubscriptionsDialogKeepTheirOrder) {
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    sip::Message subscribe = alice->request("SUBSCRIBE", "sip:alice@127.0.0.1");
    subscribe.setEvent("billing");
    subscribe.setExpires(600);
    subscribe.setCSeq(5);
    ASSERT_TRUE(alice->send(subscribe));
    const auto ok = alice->next();
    ASSERT_TRUE(ok && ok->statusCode() == 200);
    const auto notify = alice->next();
    ASSERT_TRUE(notify && notify->methodName() == "NOTIFY");
    ASSERT_TRUE(alice->send(answer(*notify, 200)));
    // Each renewal in the dialog in turn: its CSeq, the server's answer.
    struct Case {
        uint32_t cseq;
        int status;
    };
    const Case cases[] = {
        {4, 500},            // lower than the SUBSCRIBE's
        {5, 500},            // its number, another transaction
        {6, 200},            // in order
        {6, 500}, {9, 200},  // a gap is in order
    };
    for (const Case& c : cases) {
        sip::Message renewal = subscribe;
        renewal.setToTag(ok->toTag());
        renewal.setCSeq(c.cseq);
        renewal.setBranch(sip::newBranch());
        ASSERT_TRUE(alice->send(renewal));
        const auto answered = alice->next();
        ASSERT_TRUE(answered) << c.cseq;
        EXPECT_EQ(answered->statusCode(), c.status) << c.cseq;
        if (answered->statusCode() == 200) {
            const auto renewed = alice->next();
            ASSERT_TRUE(renewed && renewed->methodName() == "NOTIFY") << c.cseq;
            ASSERT_TRUE(alice->send(answer(*renewed, 200)));
        }
    }
}

TEST_F(SipServiceTest, ConnectionsThatNeverRegisterAreBounded) {
    stopSip();
    settings.maxIdleConnections = 2;
    startSip(root);
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    auto oldest = client("bob");
    auto older = client("bob");
    ASSERT_TRUE(older->send(older->info()));
    EXPECT_EQ(older->next()->statusCode(), 403);
    // A third one closes the oldest idle one; the registered one stays.
    auto newest = client("bob");
    EXPECT_TRUE(oldest->closedByServer());
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 3; }));
    for (auto* c : {alice.get(), older.get(), newest.get()}) {
        ASSERT_TRUE(c->send(c->info()));
        EXPECT_EQ(c->next()->statusCode(), c == alice.get() ? 200 : 403);
    }
}

TEST_F(SipServiceTest, ARequestThatCannotBeReadIsAnswered400) {
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    // What the request's text becomes, and the answer, on one connection.
    struct Case {
        std::string from;
        std::string to;
        int answer;
    };
    const Case cases[] = {
        {"sip:bob", "sip:b%00b", 400},  // an escaped NUL in the Request-URI's user
        {" SIP/2.0\r\n", " SIP/3.0\r\n", 505},
        {"Max-Forwards: 70", "Max-Forwards: 70\r\nExpires: 99999999999", 400},
        {"Max-Forwards: 70", "Max-Forwards: 70\r\nCall-ID: twice", 400},
    };
    for (const Case& c : cases) {
        sip::Message message = alice->request("MESSAGE", address("bob"));
        std::string text = message.toString();
        text.replace(text.find(c.from), c.from.size(), c.to);
        ASSERT_TRUE(alice->sendRaw(text)) << c.to;
        const auto refused = alice->next();
        ASSERT_TRUE(refused) << c.to;
        EXPECT_EQ(refused->statusCode(), c.answer) << c.to;
        EXPECT_EQ(refused->callId(), message.callId()) << c.to;
    }
    // The connection carries on.
    ASSERT_TRUE(alice->send(alice->info()));
    EXPECT_EQ(alice->next()->statusCode(), 200);
}

TEST_F(SipServiceTest, RequestsToUnknownOrAbsentUsersAreAnswered) {
    auto alice = client("alice");
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    const std::string host = "@127.0.0.1:" + std::to_string(sip->port());
    const std::pair<const char*, int> cases[] = {{"carol", 404}, {"dave", 480}, {"bob", 480}};
    for (const auto& [user, status] : cases) {
        for (const char* method : {"INVITE", "MESSAGE"}) {
            ASSERT_TRUE(alice->send(alice->request(method, std::string("sip:") + user + host)));
            const auto refused = alice->next();
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->statusCode(), status) << user << " " << method;
        }
    }
    // An in-dialog request of a dialog the proxy does not know.
    sip::Message bye = alice->request("BYE", "sip:bob" + host);
    bye.setToTag("unknown");
    ASSERT_TRUE(alice->send(bye));
    EXPECT_EQ(alice->next()->statusCode(), 481);
    // A request as another user.
    sip::Message spoofed = alice->request("MESSAGE", "sip:bob" + host);
    auto from = *spoofed.from();
    from.uri.user = "bob";
    spoofed.setFrom(from);
    ASSERT_TRUE(alice->send(spoofed));
    EXPECT_EQ(alice->next()->statusCode(), 403);
}

TEST_F(SipServiceTest, AStreamThatCannotBeFramedIsClosed) {
    auto alice = client("alice");
    ASSERT_TRUE(alice->sendRaw("REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP x\r\n\r\n"));
    EXPECT_TRUE(alice->closedByServer());
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 0; }));
}

// The TLS port serves the same registrar once the handshake is over; a
// client that speaks no TLS there never reaches it.
TEST_F(SipServiceTest, TheTlsPortRegistersAfterTheHandshakeAndDropsPlainText) {
    siptest::SipTestClient alice(sip->tlsPort(), certificate->certificatePEM());
    ASSERT_TRUE(alice.connected());
    alice.user = "alice";
    ASSERT_NO_FATAL_FAILURE(signIn(alice));
    EXPECT_TRUE(sip->isRegistered("alice"));

    siptest::SipTestClient plain(sip->tlsPort());
    plain.user = "bob";
    ASSERT_TRUE(plain.send(plain.makeRegister()));
    EXPECT_TRUE(plain.closedByServer());
    EXPECT_FALSE(sip->isRegistered("bob"));
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 1; }));
}

// A client that opens the TLS port and never finishes its handshake holds
// it no longer than the handshake deadline; one that finishes just within
// it is served.
TEST_F(SipServiceTest, AHandshakeThatDoesNotFinishInTimeIsDropped) {
    siptest::SipTestClient silent(sip->tlsPort());
    siptest::SipTestClient late(sip->tlsPort());
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(late.connected());
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 2; }));

    advance(settings.handshakeTimeout - std::chrono::milliseconds(1));
    ASSERT_TRUE(late.startTls(certificate->certificatePEM()));
    late.user = "alice";
    ASSERT_NO_FATAL_FAILURE(signIn(late));

    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(silent.closedByServer());
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == 1; }));
    ASSERT_TRUE(late.send(late.info()));
    const auto kept = late.next();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->statusCode(), 200);
}

// A TLS client that holds back its handshake's last flight while more
// clients than the idle bound finish theirs is served once it sends it: the
// connection being opened is never the one the bound closes.
TEST_F(SipServiceTest, AHandshakeThatEndsPastTheIdleBoundIsServed) {
    const std::string authority = certificate->certificatePEM();
    siptest::SipTestClient held(sip->tlsPort());
    ASSERT_TRUE(held.startTlsHoldingBack(authority));
    std::vector<std::unique_ptr<siptest::SipTestClient>> others;
    const size_t bound = settings.maxIdleConnectionsPerAddress;
    ASSERT_LE(bound, settings.maxIdleConnections);
    for (size_t i = 0; i < bound + 2; ++i) {
        others.push_back(std::make_unique<siptest::SipTestClient>(sip->tlsPort(), authority));
        ASSERT_TRUE(others.back()->connected());
    }
    // The bound's idle ones and the one whose handshake waits.
    ASSERT_TRUE(pumpUntil([&] { return sip->connections() == bound + 1; }));

    ASSERT_TRUE(held.sendHeldBack());
    held.user = "alice";
    ASSERT_NO_FATAL_FAILURE(signIn(held));
    EXPECT_TRUE(sip->isRegistered("alice"));
    ASSERT_TRUE(held.send(held.info()));
    const auto kept = held.next();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->statusCode(), 200);
}

// Without plain TCP in its settings the service listens with TLS alone and
// says it is there; without a certificate as well it has nowhere to listen.
TEST_F(SipServiceTest, WithoutPlainTcpOnlyTheTlsPortListens) {
    stopSip();
    settings.plainTcp = false;
    startSip(root);
    EXPECT_EQ(sip->port(), 0);
    ASSERT_NE(sip->tlsPort(), 0);
    EXPECT_EQ(sip->endpoints(),
              std::vector<std::string>{"sip-tls 127.0.0.1:" + std::to_string(sip->tlsPort())});
    siptest::SipTestClient alice(sip->tlsPort(), certificate->certificatePEM());
    ASSERT_TRUE(alice.connected());
    alice.user = "alice";
    ASSERT_NO_FATAL_FAILURE(signIn(alice));
    sip::Message subscribe = alice.request("SUBSCRIBE", "sip:alice@127.0.0.1");
    subscribe.setEvent("billing");
    ASSERT_TRUE(alice.send(subscribe));
    const auto taken = alice.next();
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->statusCode(), 200);
    ASSERT_EQ(taken->contacts().size(), 1u);
    EXPECT_EQ(taken->contacts()[0].uri.port, sip->tlsPort());

    network::SipService nowhere(nullptr, settings, network::SipService::accountsOf(*routes));
    std::string error;
    EXPECT_FALSE(nowhere.start(&error));
    EXPECT_EQ(error, "the SIP servers need a certificate or a plain TCP port");
}

// What the server serves itself and whose Require names an extension is
// answered 420 with those extensions in Unsupported; what it relays keeps
// its Require for the other end to judge.
TEST_F(SipServiceTest, ARequiredExtensionIsRefused420WhereTheServerAnswersItself) {
    auto alice = client("alice");
    auto bob = client("bob");
    ASSERT_NO_FATAL_FAILURE(signIn(*bob));
    const auto requiring = [](sip::Message m) {
        EXPECT_TRUE(m.addHeader("Require", "100rel, timer"));
        EXPECT_TRUE(m.addHeader("Require", "TIMER"));
        return m;
    };
    const auto expectRefused = [](siptest::SipTestClient& c, const sip::Message& request) {
        ASSERT_TRUE(c.send(request)) << request.methodName();
        const auto refused = c.next();
        ASSERT_TRUE(refused) << request.methodName();
        EXPECT_EQ(refused->statusCode(), 420) << request.methodName();
        EXPECT_EQ(refused->callId(), request.callId());
        EXPECT_EQ(refused->headerValues("Unsupported"),
                  (std::vector<std::string>{"100rel", "timer"}))
            << request.methodName();
    };
    ASSERT_NO_FATAL_FAILURE(expectRefused(*alice, requiring(alice->makeRegister())));
    EXPECT_FALSE(sip->isRegistered("alice"));
    ASSERT_NO_FATAL_FAILURE(signIn(*alice));
    sip::Message subscribe = alice->request("SUBSCRIBE", address("alice"));
    subscribe.setEvent("billing");
    sip::Message allocation = alice->request("INVITE", address("bob"));
    ASSERT_TRUE(allocation.addHeader("Z-Need-Token", "Yes"));
    for (const sip::Message& own : {alice->info(), subscribe, allocation}) {
        ASSERT_NO_FATAL_FAILURE(expectRefused(*alice, requiring(own)));
    }

    const sip::Message message = requiring(alice->request("MESSAGE", address("bob")));
    ASSERT_TRUE(alice->send(message));
    const auto relayed = bob->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->methodName(), "MESSAGE");
    EXPECT_EQ(relayed->headerValues("Require"),
              (std::vector<std::string>{"100rel", "timer", "TIMER"}));
    // The connection carries on.
    ASSERT_TRUE(alice->send(alice->info()));
    EXPECT_EQ(alice->next()->statusCode(), 200);
}

}  // namespace

#include "platform/sip/Builders.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/sip/SipTestSupport.h"
#include "tests/support/TextPattern.h"

namespace {

using sip::Message;
using sip::NameAddr;
using sip::Uri;

Message reparse(const Message& m) {
    auto again = Message::parse(m.toString());
    EXPECT_TRUE(again.has_value()) << m.toString();
    return again ? std::move(*again) : Message();
}

bool isHex(const std::string& s, size_t length) {
    return s.size() == length && testsupport::matchesPattern(s, "[0-9a-f]+");
}

NameAddr addr(const std::string& uri, const std::string& display = {}) {
    return NameAddr(*Uri::parse(uri), display);
}

TEST(BuildersTest, RegisterHasTheDefaultsTheRegistrationReliesOn) {
    // The registration's REGISTER: To with transport, From without, Contact on 127.0.0.1.
    const Message r = reparse(sip::makeRegister(addr("sip:alice@sip.example.net:443;transport=tcp"),
                                                addr("sip:alice@sip.example.net:443"),
                                                addr("sip:alice@127.0.0.1:443;transport=tcp")));
    ASSERT_TRUE(r.isRequest());
    EXPECT_EQ(r.methodName(), "REGISTER");
    EXPECT_EQ(r.requestUri()->toString(), "sip:sip.example.net:443;transport=tcp");
    EXPECT_EQ(r.to()->uri.toString(), "sip:alice@sip.example.net:443;transport=tcp");
    EXPECT_FALSE(r.to()->hasTag());
    EXPECT_EQ(r.from()->uri.toString(), "sip:alice@sip.example.net:443");
    EXPECT_TRUE(isHex(r.fromTag(), 8)) << r.fromTag();
    EXPECT_EQ(r.contacts().at(0).uri.toString(), "sip:alice@127.0.0.1:443;transport=tcp");
    EXPECT_EQ(r.maxForwards(), 70u);
    EXPECT_EQ(r.cseq(), 1u);
    EXPECT_EQ(r.cseqMethodName(), "REGISTER");
    EXPECT_TRUE(isHex(r.callId(), 32));
    ASSERT_EQ(r.vias().size(), 1u);
    const sip::Via via = *r.topVia();
    EXPECT_EQ(via.protocol, "TCP");
    EXPECT_EQ(via.host, "127.0.0.1");
    EXPECT_EQ(via.port, 5061);
    EXPECT_TRUE(sip::hasParam(via.params, "rport"));
    EXPECT_EQ(via.branch().substr(0, 7), "z9hG4bK");
    EXPECT_TRUE(isHex(via.branch().substr(7), 24));
    EXPECT_FALSE(r.hasBody());

    // What the registration then changes on it reads back as written.
    Message changed = r;
    changed.setCallId("5D3C2B1A-0F9E-4D8C-B7A6-958473625140");
    changed.setExpires(3600);
    changed.removeTopViaParam("rport");
    changed.setBranch("z9hG4bK-6F1C2B7A-0D1E-4B3A-9C44-1A2B3C4D5E6F");
    changed.setUserAgent("Zelvo Voice,2.0");
    const Message again = reparse(changed);
    EXPECT_EQ(again.callId(), "5D3C2B1A-0F9E-4D8C-B7A6-958473625140");
    EXPECT_EQ(again.expires(), 3600u);
    EXPECT_FALSE(again.topViaHasParam("rport"));
    EXPECT_EQ(again.branch(), "z9hG4bK-6F1C2B7A-0D1E-4B3A-9C44-1A2B3C4D5E6F");
    EXPECT_EQ(again.userAgent(), "Zelvo Voice,2.0");
}

TEST(BuildersTest, DialogRequestCarriesTargetFromAndContact) {
    const NameAddr target = addr("sip:first%20last@sip.example.net:443;transport=tcp", "Peer");
    const NameAddr from = addr("sip:me@sip.example.net:443;transport=tcp", "Me Myself");
    const NameAddr contact = addr("sip:me@127.0.0.1:443;transport=tcp");
    const Message inv = reparse(sip::makeRequest("INVITE", target, from, contact));
    EXPECT_EQ(inv.requestUri()->toString(), "sip:first%20last@sip.example.net:443;transport=tcp");
    EXPECT_EQ(inv.to()->displayName, "Peer");
    EXPECT_EQ(inv.to()->uri.user, "first%20last");
    EXPECT_FALSE(inv.to()->hasTag());
    EXPECT_EQ(inv.from()->displayName, "Me Myself");
    EXPECT_FALSE(inv.fromTag().empty());
    EXPECT_EQ(inv.cseq(), 1u);
    EXPECT_EQ(inv.cseqMethodName(), "INVITE");
    EXPECT_EQ(inv.contacts().at(0).uri.host, "127.0.0.1");

    // Random parts differ from one request to the next.
    std::set<std::string> tags, branches, callIds;
    for (int i = 0; i < 20; ++i) {
        const Message m = sip::makeRequest("MESSAGE", target, from);
        tags.insert(m.fromTag());
        branches.insert(m.branch());
        callIds.insert(m.callId());
        EXPECT_TRUE(m.contacts().empty());
    }
    EXPECT_EQ(tags.size(), 20u);
    EXPECT_EQ(branches.size(), 20u);
    EXPECT_EQ(callIds.size(), 20u);
}

TEST(BuildersTest, ResponseCopiesTheTransactionHeadersAndPicksTheReason) {
    const Message invite = *Message::parse(siptest::fixture("rfc3261-invite.txt"));
    const Message trying = reparse(sip::makeResponse(invite, 100));
    EXPECT_EQ(trying.statusCode(), 100);
    EXPECT_EQ(trying.reasonPhrase(), "Trying");
    EXPECT_FALSE(trying.to()->hasTag());  // 100 has no To tag
    EXPECT_EQ(trying.branch(), invite.branch());
    EXPECT_EQ(trying.callId(), invite.callId());
    EXPECT_EQ(trying.cseq(), invite.cseq());
    EXPECT_EQ(trying.cseqMethodName(), "INVITE");
    EXPECT_EQ(trying.fromTag(), "1928301774");
    EXPECT_TRUE(trying.contacts().empty());

    const Message ringing = reparse(sip::makeResponse(invite, 180));
    EXPECT_EQ(ringing.reasonPhrase(), "Ringing");
    EXPECT_TRUE(ringing.to()->hasTag());

    const Message local = reparse(sip::makeResponse(invite, 603, "Stack Null"));
    EXPECT_EQ(local.reasonPhrase(), "Stack Null");

    // A 200 to an in-dialog request keeps the To tag it had; Record-Route is copied.
    Message request = invite;
    request.setToTag("a6c85cf");
    request.setRecordRoutes({addr("sip:p1.example.com;lr"), addr("sip:p2.example.com;lr")});
    const Message ok = reparse(sip::makeResponse(request, 200));
    EXPECT_EQ(ok.toTag(), "a6c85cf");
    EXPECT_EQ(ok.recordRoutes().size(), 2u);
    EXPECT_TRUE(reparse(sip::makeResponse(request, 486)).recordRoutes().empty());
}

TEST(BuildersTest, ResponseRepeatsEveryViaAsTheRequestHadIt) {
    // A Via that the message reads but Via does not (its sent-by is no host
    // and port), on top and between others.
    const struct {
        const char* vias;
        const char* topBranch;
    } cases[] = {
        {"Via: SIP/2.0/TCP 127.0.551234567@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKlower\r\n",
         ""},
        {"Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK0.1:5060;branch=z9hG4bKtop\r\n"
         "Via: SIP/2.0/TCP 127.0.551234567@127.0.0.1 SIP/2.0\r\n"
         "Via: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bKlowest\r\n",
         "z9hG4bK0.1:5060"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("BYE sip:15551234567@127.0.0.1 SIP/2.0\r\n") + c.vias +
                                 "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
                                 "To: <sip:15551234567@127.0.0.1>;tag=g1\r\n"
                                 "Call-ID: dialog\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
        const auto request = Message::parse(text);
        ASSERT_TRUE(request) << c.vias;
        ASSERT_LT(request->vias().size(), request->headerValues("Via").size()) << c.vias;
        const Message ok = reparse(sip::makeResponse(*request, 200));
        // The answer goes back the way the request came, in its transaction.
        EXPECT_EQ(ok.headerValues("Via"), request->headerValues("Via")) << c.vias;
        EXPECT_EQ(ok.branch(), c.topBranch) << c.vias;
        EXPECT_EQ(ok.branch(), request->branch()) << c.vias;
    }
}

TEST(BuildersTest, FailureAckAndCancelReuseTheInvitesBranch) {
    Message invite = sip::makeRequest("INVITE", addr("sip:bob@example.com;transport=tcp"),
                                      addr("sip:alice@example.com"), addr("sip:alice@127.0.0.1"));
    invite.setRoutes({addr("sip:proxy.example.com;lr")});
    invite.setCSeq(7);
    const Message answer = reparse(sip::makeResponse(invite, 200));

    const Message ack = reparse(sip::makeFailureAck(invite, answer));
    EXPECT_EQ(ack.methodName(), "ACK");
    EXPECT_EQ(ack.requestUri(), invite.requestUri());
    EXPECT_EQ(ack.branch(), invite.branch());
    EXPECT_EQ(ack.vias().size(), 1u);
    EXPECT_EQ(ack.fromTag(), invite.fromTag());
    EXPECT_EQ(ack.toTag(), answer.toTag());
    EXPECT_EQ(ack.callId(), invite.callId());
    EXPECT_EQ(ack.cseq(), 7u);
    EXPECT_EQ(ack.cseqMethodName(), "ACK");
    EXPECT_EQ(ack.routes().size(), 1u);
    EXPECT_FALSE(ack.maxForwards().has_value());

    const Message cancel = reparse(sip::makeCancel(invite));
    EXPECT_EQ(cancel.methodName(), "CANCEL");
    EXPECT_EQ(cancel.requestUri(), invite.requestUri());
    EXPECT_EQ(cancel.branch(), invite.branch());
    EXPECT_EQ(cancel.cseq(), 7u);
    EXPECT_EQ(cancel.cseqMethodName(), "CANCEL");
    EXPECT_FALSE(cancel.toTag().size());
    EXPECT_EQ(cancel.routes().size(), 1u);
    EXPECT_EQ(cancel.maxForwards(), 70u);
}

TEST(BuildersTest, AnswerAckAndCancelRepeatTheRequestsAddressFieldsAsRead) {
    // Fields whose reading over would change their text: a display name
    // without quotes, a parameter the address type does not name, a route
    // whose URI carries parameters of its own.
    const std::string invite =
        "INVITE sip:bob@b.example SIP/2.0\r\n"
        "Via: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bKfields\r\n"
        "Record-Route: <sip:p1.example;lr;x-Mark=On>\r\n"
        "Route: <sip:p2.example;lr;x-Mark=On>\r\n"
        "From: Alice Smith <sip:alice@a.example>;tag=a1;x-Note=1\r\n"
        "To: Bob <sip:bob@b.example>\r\n"
        "Call-ID: fields\r\nCSeq: 3 INVITE\r\nContent-Length: 0\r\n\r\n";
    const auto request = Message::parse(invite);
    ASSERT_TRUE(request);
    const auto from = request->headerValues("From");
    const auto to = request->headerValues("To");
    ASSERT_EQ(from.size(), 1u);
    ASSERT_EQ(to.size(), 1u);

    const Message ok = reparse(sip::makeResponse(*request, 200));
    EXPECT_EQ(ok.headerValues("From"), from);
    EXPECT_EQ(ok.headerValues("Record-Route"), request->headerValues("Record-Route"));
    ASSERT_EQ(ok.headerValues("To").size(), 1u);
    EXPECT_EQ(ok.headerValues("To")[0], to[0] + ";tag=" + ok.toTag());
    EXPECT_TRUE(isHex(ok.toTag(), 8));
    const Message trying = reparse(sip::makeResponse(*request, 100));
    EXPECT_EQ(trying.headerValues("To"), to);

    const Message ack = reparse(sip::makeFailureAck(*request, ok));
    EXPECT_EQ(ack.headerValues("From"), from);
    EXPECT_EQ(ack.headerValues("To"), ok.headerValues("To"));
    EXPECT_EQ(ack.headerValues("Route"), request->headerValues("Route"));
    EXPECT_EQ(ack.headerValues("Via"), request->headerValues("Via"));

    const Message cancel = reparse(sip::makeCancel(*request));
    EXPECT_EQ(cancel.headerValues("From"), from);
    EXPECT_EQ(cancel.headerValues("To"), to);
    EXPECT_EQ(cancel.headerValues("Route"), request->headerValues("Route"));
}

}  // namespace

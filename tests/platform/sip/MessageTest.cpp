#include "platform/sip/Message.h"

#include <gtest/gtest.h>

#include "platform/sip/HeaderNames.h"
#include "tests/platform/sip/SipTestSupport.h"

namespace sip {
void PrintTo(const HeaderField& h, std::ostream* os) {
    *os << h.name << ": " << h.value;
}
}  // namespace sip

namespace {

using sip::Message;

Message parse(const std::string& text) {
    std::string error;
    auto m = Message::parse(text, &error);
    EXPECT_TRUE(m.has_value()) << error;
    return m ? std::move(*m) : Message();
}

TEST(HeaderNamesTest, KnownAndExtensionHeaders) {
    struct Case {
        const char* name;
        bool known;
    };
    const Case cases[] = {
        {"Via", true},
        {"v", true},
        {"Call-ID", true},
        {"call-id", true},
        {"i", true},
        {"Session-Expires", true},
        {"x", true},
        {"Min-SE", true},
        {"Supported", true},
        {"k", true},
        {"User-Agent", true},
        {"Max-Forwards", true},
        {"Event", true},
        {"o", true},
        {"Retry-After", true},
        {"Expires", true},
        {"Allow", true},
        {"Content-Type", true},
        {"WWW-Authenticate", true},
        {"Proxy-Authentication-Info", true},
        {"Subscription-State", true},
        {"Refer-To", true},
        {"P-Asserted-Identity", true},
        {"Warning", true},
        {"Z-Ping-Expires", false},
        {"Z-Cookie", false},
        {"Z-Call-Id", false},
        {"Z-Proxy-Info", false},
        {"X-Foo", false},
        {"z", false},
        {"Session-Expire", false},
        {"Timestamps", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sip::isKnownHeader(c.name), c.known) << c.name;
        EXPECT_EQ(sip::isExtensionHeader(c.name), !c.known) << c.name;
    }
}

TEST(HeaderNamesTest, CompactFormsAndCanonicalNames) {
    EXPECT_EQ(sip::expandCompactForm("i"), "Call-ID");
    EXPECT_EQ(sip::expandCompactForm("M"), "Contact");
    EXPECT_EQ(sip::expandCompactForm("k"), "Supported");
    EXPECT_EQ(sip::expandCompactForm("x"), "Session-Expires");
    EXPECT_EQ(sip::expandCompactForm("z"), "z");
    EXPECT_EQ(sip::canonicalHeaderName("call-id"), "Call-ID");
    EXPECT_EQ(sip::canonicalHeaderName("cseq"), "CSeq");
    EXPECT_EQ(sip::canonicalHeaderName("Z-ping-EXPIRES"), "Z-ping-EXPIRES");
    EXPECT_TRUE(sip::isToken("Z-Ping-Expires"));
    EXPECT_FALSE(sip::isToken("Bad Name"));
    EXPECT_FALSE(sip::isToken("Bad:Name"));
    EXPECT_FALSE(sip::isToken(""));
    EXPECT_FALSE(sip::isSafeHeaderValue("a\r\nInjected: 1"));
    EXPECT_FALSE(sip::isSafeHeaderValue(std::string("a\0b", 3)));
}

TEST(MessageTest, ReadsTheInviteOfRfc3261) {
    const Message m = parse(siptest::fixture("rfc3261-invite.txt"));
    ASSERT_TRUE(m.isRequest());
    EXPECT_FALSE(m.isResponse());
    EXPECT_EQ(m.methodName(), "INVITE");
    EXPECT_EQ(m.method(), sip::Method::Invite);
    EXPECT_EQ(m.requestUri()->toString(), "sip:bob@biloxi.com");
    EXPECT_EQ(m.callId(), "a84b4c76e66710");
    EXPECT_EQ(m.cseq(), 314159u);
    EXPECT_EQ(m.cseqMethod(), sip::Method::Invite);
    EXPECT_EQ(m.from()->displayName, "Alice");
    EXPECT_EQ(m.from()->uri.user, "alice");
    EXPECT_EQ(m.fromTag(), "1928301774");
    EXPECT_EQ(m.to()->uri.host, "biloxi.com");
    EXPECT_EQ(m.toTag(), "");
    EXPECT_EQ(m.branch(), "z9hG4bKnashds8");
    EXPECT_EQ(m.topVia()->protocol, "UDP");
    EXPECT_EQ(m.maxForwards(), 70u);
    ASSERT_EQ(m.contacts().size(), 1u);
    EXPECT_EQ(m.contacts()[0].uri.host, "pc33.atlanta.com");
    EXPECT_TRUE(m.contentType()->is("application", "sdp"));
    EXPECT_EQ(m.body().substr(0, 4), "v=0\r");
    EXPECT_TRUE(m.extensionHeaders().empty());
}

TEST(MessageTest, ReadsAResponseWithSeveralViasAndRecordRoutes) {
    const Message m = parse(siptest::fixture("rfc3261-200.txt"));
    ASSERT_TRUE(m.isResponse());
    EXPECT_EQ(m.statusCode(), 200);
    EXPECT_EQ(m.reasonPhrase(), "OK");
    EXPECT_EQ(m.methodName(), "");
    EXPECT_EQ(m.cseqMethodName(), "INVITE");
    const auto vias = m.vias();
    ASSERT_EQ(vias.size(), 3u);
    EXPECT_EQ(vias[0].host, "server10.biloxi.com");
    EXPECT_EQ(vias[2].branch(), "z9hG4bK776asdhds");
    EXPECT_EQ(m.toTag(), "a6c85cf");
    const auto rr = m.recordRoutes();
    ASSERT_EQ(rr.size(), 2u);
    EXPECT_EQ(rr[1].uri.host, "bigbox3.site3.atlanta.com");
    EXPECT_TRUE(rr[1].uri.hasParam("lr"));
}

TEST(MessageTest, CompactFormsAreStoredUnderTheirFullNames) {
    const Message m = parse(siptest::fixture("register-200.txt"));
    EXPECT_EQ(m.callId(), "5D3C2B1A-0F9E-4D8C-B7A6-958473625140");
    EXPECT_EQ(m.fromTag(), "3f9a0c21");
    EXPECT_EQ(m.branch(), "z9hG4bK-6F1C2B7A-0D1E-4B3A-9C44-1A2B3C4D5E6F");
    EXPECT_EQ(m.contacts().at(0).uri.host, "127.0.0.1");
    EXPECT_EQ(m.supported(), (std::vector<std::string>{"timer", "100rel"}));
    EXPECT_EQ(m.headerValues("Supported"), (std::vector<std::string>{"timer", "100rel"}));
    EXPECT_EQ(m.headerValues("k"), m.headerValues("Supported"));
    ASSERT_TRUE(m.sessionExpires());
    EXPECT_EQ(m.sessionExpires()->interval, 1800u);
    EXPECT_EQ(m.sessionExpires()->refresher, "uac");
    EXPECT_EQ(m.expires(), 3600u);
    EXPECT_EQ(m.userAgent(), "Zelvo Server,1.0");
    EXPECT_EQ(m.contentLength(), 0u);
    // Written out again, the compact headers have their full names.
    const std::string text = [&] {
        Message copy = m;
        copy.setExpires(3600);  // any change makes the text be written anew
        return copy.toString();
    }();
    EXPECT_NE(text.find("Supported: timer\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Session-Expires: 1800;refresher=uac\r\n"), std::string::npos) << text;
}

TEST(MessageTest, ExtensionHeadersKeepNameOrderAndRawValue) {
    const Message m = parse(siptest::fixture("register-200.txt"));
    const auto ext = m.extensionHeaders();
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[0], (sip::HeaderField{"Z-Ping-Expires", "60"}));
    EXPECT_EQ(ext[1], (sip::HeaderField{"Z-Keepalive-Expires", "120; mode=info"}));

    const Message invite = parse(siptest::fixture("invite-multipart.txt"));
    const auto ext2 = invite.extensionHeaders();
    ASSERT_EQ(ext2.size(), 4u);
    EXPECT_EQ(ext2[0].name, "Z-Call-Id");
    EXPECT_EQ(ext2[1], (sip::HeaderField{"Z-Proxy-Info", "addr=10.0.0.5:443; type=socks_v5"}));
    EXPECT_EQ(ext2[2], (sip::HeaderField{"z-custom", "first"}));
    EXPECT_EQ(ext2[3], (sip::HeaderField{"Z-Custom", "second"}));
    EXPECT_EQ(invite.headerValues("Z-CUSTOM"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(invite.userAgent(), "Zelvo Voice,2.0");
    EXPECT_EQ(invite.allow(),
              (std::vector<std::string>{"INVITE", "ACK", "CANCEL", "INFO", "UPDATE", "BYE"}));
    EXPECT_EQ(invite.minSE(), 90u);
}

TEST(MessageTest, ExtensionHeadersAreWrittenAndRemoved) {
    Message m = parse(siptest::fixture("rfc3261-invite.txt"));
    EXPECT_TRUE(m.addHeaderFront("Z-Ping-Expires", "1"));
    EXPECT_TRUE(m.addHeaderFront("Z-Ping-Expires", "2"));
    EXPECT_TRUE(m.addHeader("Z-Cookie", "c=1; d=2"));
    EXPECT_TRUE(m.setHeader("Session-Expires", "90;refresher=uas"));
    EXPECT_EQ(m.headerValues("Z-Ping-Expires"), (std::vector<std::string>{"2", "1"}));

    const Message again = parse(m.toString());
    EXPECT_EQ(again.headerValues("Z-Ping-Expires"), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(again.header("Z-Cookie"), "c=1; d=2");
    EXPECT_EQ(again.sessionExpires()->refresher, "uas");

    Message copy = again;
    const auto removed = copy.removeExtensionHeaders();
    EXPECT_EQ(removed, (std::vector<std::string>{"Z-Ping-Expires", "Z-Ping-Expires", "Z-Cookie"}));
    EXPECT_TRUE(copy.extensionHeaders().empty());
    EXPECT_EQ(copy.maxForwards(), 70u);  // known headers stay
    EXPECT_TRUE(copy.sessionExpires().has_value());
    EXPECT_EQ(again.extensionHeaders().size(), 3u);  // the copy is a deep one
}

TEST(MessageTest, WritersRefuseHeaderInjection) {
    Message m = parse(siptest::fixture("rfc3261-register.txt"));
    EXPECT_FALSE(m.addHeader("Z-Custom", "a\r\nContact: <sip:evil@example.com>"));
    EXPECT_FALSE(m.setHeader("Bad Name", "1"));
    EXPECT_FALSE(m.addHeaderFront("Z-Custom", std::string("a\nb")));
    EXPECT_FALSE(
        m.addHeaderFront("Via", "SIP/2.0/TCP h"));  // parsed headers go through their own setters
    EXPECT_EQ(m.contacts().size(), 1u);
    EXPECT_FALSE(m.hasHeader("Z-Custom"));
}

TEST(MessageTest, KnownHeadersCanBeReplacedByName) {
    Message m = parse(siptest::fixture("rfc3261-register.txt"));
    m.setAllow({"INVITE", "ACK"});
    m.setSupported({"timer"});
    m.setMaxForwards(69);
    m.removeHeader("Contact");
    m.setCSeq(1827);
    EXPECT_TRUE(m.setHeader("Contact", "<sip:bob@127.0.0.1;transport=tcp>"));
    const Message again = parse(m.toString());
    EXPECT_EQ(again.allow(), (std::vector<std::string>{"INVITE", "ACK"}));
    EXPECT_EQ(again.supported(), (std::vector<std::string>{"timer"}));
    EXPECT_EQ(again.maxForwards(), 69u);
    EXPECT_EQ(again.cseq(), 1827u);
    EXPECT_EQ(again.cseqMethodName(), "REGISTER");
    ASSERT_EQ(again.contacts().size(), 1u);
    EXPECT_EQ(again.contacts()[0].uri.param("transport"), "tcp");
    m.setSupported({});
    EXPECT_FALSE(m.hasHeader("Supported"));
}

TEST(MessageTest, ViaBranchAndRport) {
    Message m = parse(siptest::fixture("rfc3261-register.txt"));
    sip::Via via = *m.topVia();
    via.protocol = "TCP";
    via.params.push_back(sip::Param{"rport", std::nullopt});
    m.setTopVia(via);
    EXPECT_TRUE(m.topViaHasParam("rport"));
    m.setBranch("z9hG4bK-0000");
    m.removeTopViaParam("rport");
    const Message again = parse(m.toString());
    EXPECT_EQ(again.branch(), "z9hG4bK-0000");
    EXPECT_EQ(again.transactionId(), "z9hG4bK-0000");
    EXPECT_FALSE(again.topViaHasParam("rport"));
    EXPECT_EQ(again.topVia()->protocol, "TCP");
    EXPECT_EQ(again.topVia()->port, 5060);
}

TEST(MessageTest, TopViaAndAddressWritersLeaveTheOtherEntriesAsRead) {
    // A lower Via only the message reads, and routes with parameters that
    // reading over would not keep in their order and form.
    const std::string unread = "SIP/2.0/TCP 127.0.551234567@127.0.0.1 SIP/2.0";
    Message m = parse(
        "BYE sip:bob@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bKtop\r\n"
        "Via: " +
        unread +
        "\r\n"
        "Route: <sip:own.example;lr>, <sip:next.example;x-Mark=On;lr>\r\n"
        "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@127.0.0.1>;tag=b1\r\n"
        "Call-ID: writers\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n");
    sip::Via own;
    own.host = "127.0.0.2";
    own.port = 5070;
    own.setBranch("z9hG4bKown");
    const auto vias = [](const Message& x) { return parse(x.toString()).headerValues("Via"); };

    m.addTopVia(own);
    std::vector<std::string> seen = vias(m);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(parse(m.toString()).branch(), "z9hG4bKown");
    EXPECT_EQ(seen[2], unread);
    m.removeTopVia();
    m.setTopVia(own);
    seen = vias(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(parse(m.toString()).branch(), "z9hG4bKown");
    EXPECT_EQ(seen[1], unread);

    using Field = Message::AddressField;
    m.removeAddresses(Field::Route,
                      [](const sip::NameAddr& r) { return r.uri.host == "own.example"; });
    m.prependAddress(Field::RecordRoute, sip::NameAddr(*sip::Uri::parse("sip:p.example;lr")));
    const Message again = parse(m.toString());
    EXPECT_EQ(again.headerValues("Route"),
              std::vector<std::string>{"<sip:next.example;x-Mark=On;lr>"});
    EXPECT_EQ(again.headerValues("Record-Route"), std::vector<std::string>{"<sip:p.example;lr>"});
}

TEST(MessageTest, NameAddressesRoundTrip) {
    Message m = parse(siptest::fixture("invite-multipart.txt"));
    const auto from = m.from();
    ASSERT_TRUE(from);
    EXPECT_EQ(from->displayName, "Alice %41");  // escapes are the reader's to decode
    EXPECT_EQ(from->uri.user, "alice");
    EXPECT_EQ(from->uri.port, 443);
    EXPECT_EQ(from->uri.param("transport"), "tcp");

    sip::NameAddr to = *m.to();
    to.displayName = "first \"quoted\" last";
    to.uri.user = "first%20last";
    to.setTag("abc");
    m.setTo(to);
    const Message again = parse(m.toString());
    EXPECT_EQ(again.to()->displayName, "first \"quoted\" last");
    EXPECT_EQ(again.to()->uri.user, "first%20last");
    EXPECT_EQ(again.toTag(), "abc");
    EXPECT_EQ(again.requestUri()->toString(), "sip:bob@sip.example.net:443;transport=tcp");
}

TEST(MessageTest, ReadsMultipartBodiesInOrder) {
    const Message m = parse(siptest::fixture("invite-multipart.txt"));
    EXPECT_TRUE(m.isMultipart());
    const auto parts = m.bodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].type.is("application", "zelvo+xml"));
    EXPECT_EQ(parts[0].body, "<relay><token>abc123</token></relay>");
    EXPECT_TRUE(parts[1].type.is("application", "sdp"));
    EXPECT_EQ(parts[1].body.substr(0, 5), "v=0\r\n");
    EXPECT_EQ(m.contentLength(), m.body().size());
}

TEST(MessageTest, WritesMultipartBodiesThatReadBack) {
    Message m = parse(siptest::fixture("rfc3261-register.txt"));
    const std::vector<sip::BodyPart> parts = {
        {sip::MimeType{"application", "z-custom-data", {}}, "hello", {}},
        {sip::MimeType{"application", "zelvo+xml", {}}, "<a>b</a>", {}},
        {sip::MimeType{"application", "sdp", {}},
         "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
         {}},
    };
    ASSERT_TRUE(m.setMultipartBody(parts));
    EXPECT_EQ(m.contentType()->type, "multipart");
    EXPECT_EQ(m.contentType()->subtype, "mixed");
    const std::string boundary = sip::paramValue(m.contentType()->params, "boundary").value_or("");
    EXPECT_GE(boundary.size(), 16u);

    const Message again = parse(m.toString());
    const auto read = again.bodyParts();
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(read[i].type.is(parts[i].type.type, parts[i].type.subtype)) << i;
        EXPECT_EQ(read[i].body, parts[i].body) << i;
    }
    // The type can be set by name too; the parts stay readable.
    Message renamed = again;
    ASSERT_TRUE(renamed.setHeader("Content-Type", "multipart/mixed;boundary=" + boundary));
    EXPECT_EQ(parse(renamed.toString()).bodyParts().size(), 3u);
    // A single body replaces the parts.
    ASSERT_TRUE(again.contentLength() > 0);
    Message single = again;
    ASSERT_TRUE(single.setBody("application/zelvo+xml", "<x/>"));
    EXPECT_FALSE(single.isMultipart());
    EXPECT_EQ(parse(single.toString()).body(), "<x/>");
    single.clearBody();
    EXPECT_FALSE(single.hasBody());
    EXPECT_NE(single.toString().find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(MessageTest, EmptyPartsAndMalformedMultipartBodies) {
    // An empty part is kept, and the message can be copied and written.
    Message m = parse(siptest::fixture("rfc3261-register.txt"));
    ASSERT_TRUE(
        m.setMultipartBody({{sip::MimeType{"application", "zelvo+xml", {}}, "", {}},
                            {sip::MimeType{"text", "plain", {}}, "x", {{"Content-ID", "<1@h>"}}}}));
    const Message copy = m;
    const Message again = parse(copy.toString());
    const auto parts = again.bodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].body, "");
    EXPECT_TRUE(parts[0].type.is("application", "zelvo+xml"));
    EXPECT_EQ(parts[1].body, "x");
    EXPECT_EQ(parts[1].headers, (std::vector<sip::HeaderField>{{"Content-ID", "<1@h>"}}));

    const std::string head =
        "MESSAGE sip:a@b SIP/2.0\nVia: SIP/2.0/TCP h;branch=z9hG4bK2\nFrom: <sip:a@b>;tag=1\nTo: "
        "<sip:a@b>\n"
        "Call-ID: y\nCSeq: 2 MESSAGE\nContent-Type: multipart/mixed;boundary=B\nContent-Length: "
        "@\n\n";
    std::string error;
    EXPECT_FALSE(Message::parse(
        siptest::crlf(head + "--B\nContent-Type: a/b\nContent-Type: c/d\n\nx\n--B--\n"), &error));
    EXPECT_EQ(error, "malformed multipart body");
    EXPECT_FALSE(Message::parse(siptest::crlf(head + "no delimiter at all\n")));
    EXPECT_FALSE(Message::parse(siptest::crlf(head + "--B\nContent-Type: nonsense\n\nx\n--B--\n")));
    // A missing close delimiter is forgiven: the last part runs to the end.
    const auto lenient = Message::parse(siptest::crlf(head + "--B\nContent-Type: a/b\n\nx"));
    ASSERT_TRUE(lenient);
    ASSERT_EQ(lenient->bodyParts().size(), 1u);
    EXPECT_EQ(lenient->bodyParts()[0].body, "x");
}

TEST(MessageTest, EmptyMessageAndMalformedInput) {
    Message empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.isRequest());
    EXPECT_FALSE(empty.isResponse());
    EXPECT_EQ(empty.callId(), "");
    EXPECT_EQ(empty.cseq(), 0u);
    EXPECT_FALSE(empty.from());
    EXPECT_TRUE(empty.vias().empty());
    EXPECT_EQ(empty.toString(), "");
    Message copy = empty;  // copying nothing is fine
    EXPECT_TRUE(copy.empty());

    std::string error;
    EXPECT_FALSE(Message::parse("garbage\r\n\r\n", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Message::parse("SIP/2.0 abc OK\r\n\r\n"));
    EXPECT_FALSE(Message::parse(""));
}

TEST(MessageTest, NewMessagesHaveTheirStartLine) {
    Message r = Message::request("OPTIONS", *sip::Uri::parse("sip:bob@example.com"));
    EXPECT_TRUE(r.isRequest());
    const std::string text = r.toString();
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "OPTIONS sip:bob@example.com SIP/2.0");
    Message s = Message::response(408);
    EXPECT_EQ(s.reasonPhrase(), "Request Timeout");
    Message t = Message::response(603, "Stack Null");
    EXPECT_EQ(t.toString().substr(0, 24), "SIP/2.0 603 Stack Null\r\n");
    EXPECT_EQ(sip::defaultReasonPhrase(487), "Request Terminated");
    EXPECT_EQ(sip::defaultReasonPhrase(499), "Client Error");
}

TEST(UriTest, ParsesAndWritesSipUris) {
    const auto u =
        sip::Uri::parse("sip:first%20last:pw@d.example.com:443;transport=tcp;lr?subject=x");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->user, "first%20last");
    EXPECT_EQ(u->password, "pw");
    EXPECT_EQ(u->host, "d.example.com");
    EXPECT_EQ(u->port, 443);
    EXPECT_EQ(u->param("transport"), "tcp");
    EXPECT_EQ(u->param("lr"), "");
    EXPECT_EQ(u->headers, "subject=x");
    EXPECT_EQ(u->toString(), "sip:first%20last:pw@d.example.com:443;transport=tcp;lr?subject=x");
    EXPECT_EQ(sip::Uri::parse("sips:[2001:db8::1]:5061")->toString(), "sips:[2001:db8::1]:5061");
    EXPECT_EQ(sip::Uri::parse("tel:+1-555-0100")->opaque, "+1-555-0100");
    EXPECT_FALSE(sip::Uri::parse("sip:"));
    EXPECT_FALSE(sip::Uri::parse("sip:a@host:99999"));
    EXPECT_FALSE(sip::Uri::parse("nocolon"));
}

}  // namespace

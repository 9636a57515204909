// What Message::parse takes and refuses of messages that bend or break the
// grammar: folded lines, numbers out of range, escaped NULs, many headers.

#include <gtest/gtest.h>

#include "platform/sip/HeaderNames.h"
#include "platform/sip/Message.h"
#include "tests/platform/sip/SipTestSupport.h"

namespace {

using sip::Message;
using siptest::crlf;
using siptest::sampleRequest;
using siptest::withHeaderLine;
using siptest::withStartLine;

// A MESSAGE whose body has two parts, with the Content-Type header line(s) given.
std::string multipartMessage(const std::string& contentTypeLines) {
    const std::string body = crlf(
        "--B\nContent-Type: text/plain\n\nfirst\n--B\nContent-Type: application/zelvo+xml\n\n<a/>\n"
        "--B--\n");
    std::string text =
        withHeaderLine(sampleRequest("MESSAGE"), "Content-Length",
                       contentTypeLines + "\r\nContent-Length: " + std::to_string(body.size()));
    return text + body;
}

TEST(MessageParseTest, FoldedContentTypeOfAMultipartBodyIsReadAsOne) {
    const std::string cases[] = {
        "Content-Type:\r\n multipart/mixed;boundary=B",
        "c:\r\n\tmultipart/mixed;\r\n boundary=B",
        "Content-Type: multipart/mixed;\r\n   boundary=B",
        "Content-Type:\r multipart/mixed;boundary=B",  // a bare CR ends a line too
        "Content-Type:\n multipart/mixed;boundary=B",
    };
    for (const auto& lines : cases) {
        const std::string text = multipartMessage(lines);
        std::string error;
        const auto m = Message::parse(text, &error);
        ASSERT_TRUE(m) << lines << ": " << error;
        EXPECT_TRUE(m->isMultipart()) << lines;
        const auto parts = m->bodyParts();
        ASSERT_EQ(parts.size(), 2u) << lines;
        EXPECT_EQ(parts[0].body, "first");
        EXPECT_TRUE(parts[1].type.is("application", "zelvo+xml"));
        EXPECT_EQ(m->contentLength(), text.size() - text.find("\r\n\r\n") - 4) << lines;
    }
}

TEST(MessageParseTest, FoldedHeadersReadAsOneLine) {
    std::string text = withHeaderLine(sampleRequest(), "Max-Forwards", "Max-Forwards:\r\n 0068");
    text = withHeaderLine(text, "CSeq", "cseq: 0009\r\n  OPTIONS");
    text = withHeaderLine(text, "X", "Subject: first\r\n\t second");
    text = withHeaderLine(text, "X", "Z-Note: a\rZ-Other: 1");  // a bare CR ends a line
    std::string error;
    const auto m = Message::parse(text, &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->maxForwards(), 68u);
    EXPECT_EQ(m->cseq(), 9u);
    EXPECT_EQ(m->header("Subject"), "first second");
    EXPECT_EQ(m->header("Z-Note"), "a");
    EXPECT_EQ(m->header("Z-Other"), "1");
}

TEST(MessageParseTest, StartLineIsOneLine) {
    for (const char* line : {"SIP/2.0 200\r\n OK", "OPTIONS\r\n sip:bob@example.com SIP/2.0",
                             "OPTIONS sip:bob@example.com\r\n\tSIP/2.0"}) {
        EXPECT_FALSE(Message::parse(withStartLine(sampleRequest(), line))) << line;
    }
}

TEST(MessageParseTest, StatusCodeIsThreeDigitsFrom100To699) {
    struct Case {
        const char* line;
        int code;  // 0: refused
    };
    const Case cases[] = {
        {"SIP/2.0 200 OK", 200}, {"SIP/2.0 100 Trying", 100},  {"SIP/2.0 699 Whatever", 699},
        {"SIP/2.0 200 ", 200},   {"SIP/2.0 4294967496 OK", 0}, {"SIP/2.0 2000 OK", 0},
        {"SIP/2.0 099 Low", 0},  {"SIP/2.0 700 High", 0},      {"SIP/2.0 +200 OK", 0},
        {"SIP/2.0 -200 OK", 0},  {"SIP/2.0 20 OK", 0},         {"SIP/2.0 200", 0},
    };
    for (const auto& c : cases) {
        const auto m = Message::parse(withStartLine(sampleRequest("INVITE"), c.line));
        EXPECT_EQ(m ? m->statusCode() : 0, c.code) << c.line;
    }
}

TEST(MessageParseTest, EscapedNulInAUriIsRefused) {
    const std::string base = sampleRequest();
    const std::string refused[] = {
        withStartLine(base, "OPTIONS sip:bob%00.attacker@example.com SIP/2.0"),
        withHeaderLine(base, "From", "From: <sip:bob%00.attacker@example.com>;tag=a1"),
        withHeaderLine(base, "To", "t: sip:bob%00@example.com"),
        withHeaderLine(base, "X", "Contact: <sip:bob@192.0.2.1;x=%00>"),
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(Message::parse(text)) << text;
    }
    // An escaped percent, a quoted display name and a Call-ID may hold the text.
    const std::string taken[] = {
        withStartLine(base, "OPTIONS sip:bob%2500@example.com SIP/2.0"),
        withHeaderLine(base, "From", "From: \"%00\" <sip:alice@example.com>;tag=a1"),
        withHeaderLine(base, "Call-ID", "Call-ID: call%00@192.0.2.1"),
    };
    for (const auto& text : taken) {
        EXPECT_TRUE(Message::parse(text)) << text;
    }
    EXPECT_EQ(Message::parse(taken[0])->requestUri()->user, "bob%2500");
    EXPECT_FALSE(sip::Uri::parse("sip:bob%00.attacker@example.com"));
    EXPECT_FALSE(sip::Uri::parse("sip:bob@example.com;p=%00"));
    EXPECT_FALSE(sip::Uri::parse("tel:+1%00"));
}

TEST(MessageParseTest, NumbersTheGrammarLimits) {
    struct Case {
        const char* name;
        const char* line;
        bool taken;
    };
    const Case cases[] = {
        {"CSeq", "CSeq: 2147483647 OPTIONS", true},
        {"CSeq", "CSeq: 2147483648 OPTIONS", false},
        {"CSeq", "CSeq: 99999999999999999999 OPTIONS", false},
        {"CSeq", "CSeq: -1 OPTIONS", false},
        {"CSeq", "CSeq: 1", false},
        {"Max-Forwards", "Max-Forwards: 255", true},
        {"Max-Forwards", "Max-Forwards: 256", false},
        {"Max-Forwards", "Max-Forwards: 70 hops", false},
        {"Content-Length", "Content-Length: 00", true},
        {"Content-Length", "Content-Length: -999", false},
        {"Content-Length", "Content-Length: +0", false},
        {"Content-Length", "Content-Length: 0 abc", false},
        {"Content-Length", "Content-Length: 18446744073709551617", false},
        {"Content-Length", "Content-Length: 0\r\nl: 1", false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto m = Message::parse(withHeaderLine(sampleRequest(), c.name, c.line), &error);
        EXPECT_EQ(m.has_value(), c.taken) << c.line << ": " << error;
    }
}

TEST(MessageParseTest, ExpiresIsBelow2To32AndRetryAfterTooLargeIsClamped) {
    std::string text = withHeaderLine(sampleRequest(), "X", "Expires: 4294967295");
    text = withHeaderLine(text, "X", "Retry-After: 99999999999999999999 (later);duration=1");
    const auto m = Message::parse(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->expires(), 4294967295u);
    EXPECT_EQ(m->retryAfter(), 4294967295u);
}

TEST(MessageParseTest, RequiredAndSingleValuedHeadersAndTheVersion) {
    struct Case {
        const char* name;  // the header replaced ("" for the start line)
        std::string line;
        const char* error;  // null: taken
        int answer;         // the refusal's status code (0: none)
    };
    const Case cases[] = {
        {"X", "Expires: 4294967296", "invalid Expires", 400},
        {"X", "Expires: 3600 seconds", "invalid Expires", 400},
        {"X", "Expires: -1", "invalid Expires", 400},
        {"X", "Expires: 0", nullptr, 0},
        {"Max-Forwards", "Max-Forwards: 99999999999999999999", "invalid Max-Forwards", 400},
        {"Content-Length", "Content-Length: zero", "invalid Content-Length", 400},
        {"To", "", "a required header missing", 400},
        {"From", "", "a required header missing", 400},
        {"Call-ID", "", "a required header missing", 400},
        {"CSeq", "", "a required header missing", 0},
        {"Via", "", "a required header missing", 0},
        {"Call-ID", "Call-ID: a\r\ni: b", "a single-valued header more than once", 400},
        {"To", "To: <sip:bob@example.com>\r\nt: <sip:carol@example.com>",
         "a single-valued header more than once", 400},
        {"Content-Length", "Content-Length: 0\r\nContent-Length: 0",
         "a single-valued header more than once", 400},
        {"X", "Expires: 1\r\nExpires: 1", "a single-valued header more than once", 400},
        {"X", "Supported: timer\r\nSupported: path", nullptr, 0},
        {"", "OPTIONS sip:bob@example.com SIP/3.0", "a version other than SIP/2.0", 505},
        {"", "OPTIONS sip:bob@example.com sip/2.0", nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string base = sampleRequest();
        const std::string text =
            *c.name != '\0' ? withHeaderLine(base, c.name, c.line) : withStartLine(base, c.line);
        std::string error;
        EXPECT_EQ(Message::parse(text, &error).has_value(), c.error == nullptr) << c.line;
        EXPECT_EQ(error, c.error != nullptr ? c.error : "") << c.name << " " << c.line;
        if (c.error != nullptr) {
            const auto answer = Message::refusalAnswer(text);
            EXPECT_EQ(answer ? std::stoi(answer->substr(8, 3)) : 0, c.answer)
                << c.name << " " << c.line;
        }
    }
    EXPECT_FALSE(Message::parse(withStartLine(sampleRequest(), "SIP/2.1 200 OK")));
}

TEST(MessageParseTest, HeaderFieldsAreBounded) {
    // sampleRequest() has 7 fields; Via values count one each.
    auto withFields = [](size_t total) {
        std::string extra;
        for (size_t i = 7; i < total; ++i)
            extra += "Z-" + std::to_string(i) + ": x\r\n";
        return withHeaderLine(sampleRequest(), "X", extra.substr(0, extra.size() - 2));
    };
    const auto most = Message::parse(withFields(Message::kMaxHeaderFields));
    ASSERT_TRUE(most);
    EXPECT_EQ(most->extensionHeaders().size(), Message::kMaxHeaderFields - 7);
    EXPECT_EQ(most->extensionHeaders().back().name,
              "Z-" + std::to_string(Message::kMaxHeaderFields - 1));
    EXPECT_EQ(Message(*most).extensionHeaders().size(), Message::kMaxHeaderFields - 7);
    std::string error;
    EXPECT_FALSE(Message::parse(withFields(Message::kMaxHeaderFields + 1), &error));
    EXPECT_EQ(error, "too many header fields");

    std::string vias = "Via: SIP/2.0/TCP 192.0.2.1:5061;branch=z9hG4bK-test-1";
    for (size_t i = 0; i < Message::kMaxHeaderFields; ++i)
        vias += ", SIP/2.0/TCP h" + std::to_string(i);
    EXPECT_FALSE(Message::parse(withHeaderLine(sampleRequest(), "Via", vias)));
}

// `count` parameters ";p0;p1;…" (or "&h0=0&h1=1…" as URI headers).
std::string params(size_t count, char separator = ';') {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += separator;
        out += (separator == ';' ? "p" : "h") + std::to_string(i);
        if (separator != ';')
            out += "=" + std::to_string(i);
    }
    if (separator != ';' && !out.empty())
        out[0] = '?';
    return out;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(MessageParseTest, ParametersOfAHeaderAndOfAUriAreBounded) {
    const size_t most = Message::kMaxParameters;
    struct Case {
        const char* name;  // the header replaced ("" for the start line)
        std::string line;
        bool taken;
    };
    const Case cases[] = {
        {"To", "To: <sip:bob@example.com>" + params(most), true},
        {"To", "To: <sip:bob@example.com>" + params(most + 1), false},
        {"To", "To: sip:bob@example.com" + params(most + 1), false},
        {"To", "To: <sip:bob@example.com>" + repeated(";p", 30000), false},
        {"To", "To: <sip:bob@example.com" + params(most) + ">", true},
        {"To", "To: <sip:bob@example.com" + params(most + 1) + ">", false},
        {"To", "To: <sip:bob@example.com" + params(most, '&') + ">", true},
        {"To", "To: <sip:bob@example.com" + params(most + 1, '&') + ">", false},
        {"Via", "Via: SIP/2.0/TCP 192.0.2.1;branch=z9hG4bK-test-1" + params(most - 1), true},
        {"Via", "Via: SIP/2.0/TCP 192.0.2.1;branch=z9hG4bK-test-1" + params(most), false},
        {"X", "Content-Type: text/plain" + params(most + 1), false},
        // Each value of a header split at its commas has its own bound.
        {"X", "Contact: <sip:a@192.0.2.1>" + params(most) + ", <sip:b@192.0.2.2>" + params(most),
         true},
        // The semicolons of a quoted display name are no parameters.
        {"To", "To: \"" + std::string(most + 1, ';') + "\" <sip:bob@example.com>", true},
        // A user part may hold semicolons: they are not the URI's parameters.
        {"To", "To: <sip:" + std::string(most + 1, ';') + "@example.com>", true},
        {"", "OPTIONS sip:bob@example.com" + params(most) + " SIP/2.0", true},
        {"", "OPTIONS sip:bob@example.com" + params(most + 1) + " SIP/2.0", false},
        // The items of an authentication header, commas in quoted strings aside.
        {"X", "Authorization: Digest a=b" + repeated(",a=b", most - 1), true},
        {"X", "Authorization: Digest a=b" + repeated(",a=b", most), false},
        {"X", "Proxy-Authorization: Digest a=b" + repeated(",a=b", 16000), false},
        {"X", "WWW-Authenticate: Digest a=\"b\"" + repeated(", a=\"b\"", most), false},
        {"X", "Proxy-Authenticate: Digest a=\"" + repeated(",", 2 * most) + "\"", true},
        {"X", "Authentication-Info: a=b" + repeated(",a=b", most), false},
        {"X", "Proxy-Authentication-Info: a=b" + repeated(",a=b", most), false},
        // Every other kind of header but those of free text.
        {"X", "Supported: timer" + params(most + 1), false},
        {"X", "Replaces: a@b" + params(most + 1), false},
        {"X", "Z-Extension: x" + params(most), true},
        {"X", "Z-Extension: x" + params(most + 1), false},
    };
    for (const auto& c : cases) {
        const std::string base = sampleRequest();
        const std::string text =
            *c.name != '\0' ? withHeaderLine(base, c.name, c.line) : withStartLine(base, c.line);
        std::string error;
        EXPECT_EQ(Message::parse(text, &error).has_value(), c.taken)
            << c.line.substr(0, 80) << ": " << error;
        if (!c.taken) {
            EXPECT_EQ(error, "too many parameters") << c.line.substr(0, 80);
        }
    }
}

TEST(MessageParseTest, AuthenticationHeadersAreKeptAsWritten) {
    const std::string values[] = {
        "Digest username=\"alice\",realm=\"zelvo\" , nonce=\"n,1\",uri=\"sip:h\",response=\"r\"",
        "Digest realm=\"zelvo\",nonce=\"n\",qop=\"auth,auth-int\",stale=FALSE",
        "nextnonce=\"47364c23432d2e131a5fb210812c\",qop=auth,rspauth=\"x\"",
    };
    const char* names[] = {"Authorization",       "Proxy-Authorization",
                           "WWW-Authenticate",    "Proxy-Authenticate",
                           "Authentication-Info", "Proxy-Authentication-Info"};
    for (const char* name : names) {
        for (const std::string& value : values) {
            // Twice, around another header, and spelt in lower case once.
            const std::string lines = std::string(name) + ": " + value +
                                      "\r\nSupported: timer\r\n" + sip::toLower(name) + ": " +
                                      value;
            std::string error;
            const auto m = Message::parse(withHeaderLine(sampleRequest(), "X", lines), &error);
            ASSERT_TRUE(m) << name << ": " << error;
            EXPECT_EQ(m->headerValues(name), (std::vector<std::string>{value, value})) << name;
            const Message copy(*m);
            EXPECT_EQ(copy.headerValues(name), m->headerValues(name)) << name;
            const auto again = Message::parse(copy.toString());
            ASSERT_TRUE(again) << copy.toString();
            EXPECT_EQ(again->headerValues(name), m->headerValues(name)) << name;
            EXPECT_EQ(again->supported(), std::vector<std::string>{"timer"});
        }
    }
}

TEST(MessageParseTest, HeadersOfAUriOutsideAngleBracketsAreRefused) {
    // RFC 4475's "escruri" (in the Request-URI) and "regbadct" (a Contact
    // without angle brackets).
    for (const char* name : {"rfc4475-escruri.txt", "rfc4475-regbadct.txt"}) {
        std::string error;
        EXPECT_FALSE(Message::parse(siptest::fixture(name), &error)) << name;
        EXPECT_EQ(error, "headers in a URI outside angle brackets") << name;
    }
    const std::string base = sampleRequest();
    EXPECT_FALSE(Message::parse(withHeaderLine(base, "To", "To: sip:bob@example.com?x=1")));
    EXPECT_FALSE(Message::parse(withHeaderLine(base, "From", "f: sip:a@h?x=1;tag=1")));
    // In angle brackets they may stand, and a user part may hold a '?'.
    const std::string taken[] = {
        withHeaderLine(base, "X", "Contact: <sip:user@example.com?Route=%3Csip:e.com%3E>"),
        withHeaderLine(base, "To", "To: sip:who?@example.com"),
        withStartLine(base, "OPTIONS sip:who?@example.com SIP/2.0"),
    };
    for (const auto& text : taken) {
        std::string error;
        EXPECT_TRUE(Message::parse(text, &error)) << text << ": " << error;
    }
}

TEST(MessageParseTest, ARefusedRequestIsAnsweredFromItsOwnFields) {
    // RFC 4475's "escnull": valid, but an escaped NUL would cut a name short here.
    const std::string text = siptest::fixture("rfc4475-escnull.txt");
    EXPECT_FALSE(Message::parse(text));
    const auto answer = Message::refusalAnswer(text);
    ASSERT_TRUE(answer);
    // The fields a response copies, as written (RFC 3261 section 8.2.6.2),
    // and a tag of our own in To.
    EXPECT_EQ(answer->rfind("SIP/2.0 400 Bad Request\r\n", 0), 0u) << *answer;
    for (const char* line : {
             "\r\nVia: SIP/2.0/UDP host5.example.com;branch=z9hG4bKkdjuw\r\n",
             "\r\nFrom: sip:null-%00-null@example.com;tag=839923423\r\n",
             "\r\nTo: sip:null-%00-null@example.com;tag=",
             "\r\nCall-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd\r\n",
             "\r\nCSeq: 14398234 REGISTER\r\n",
         }) {
        EXPECT_NE(answer->find(line), std::string::npos) << line << " in\n" << *answer;
    }
    EXPECT_EQ(answer->find("Contact"), std::string::npos);
    EXPECT_EQ(answer->substr(answer->size() - 21), "Content-Length: 0\r\n\r\n");

    // RFC 4475's "novelsc": a Request-URI of another scheme.
    const auto unsupported = Message::refusalAnswer(siptest::fixture("rfc4475-novelsc.txt"));
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->rfind("SIP/2.0 416 Unsupported URI Scheme\r\n", 0), 0u) << *unsupported;

    // Nothing to answer: an ACK, a response, a request without its Via or
    // CSeq, one whose Via does not read (the answer would not either).
    const std::string base = sampleRequest();
    for (const std::string& none :
         {withStartLine(withHeaderLine(base, "CSeq", "CSeq: 1 ACK"), "ACK sip:b%00@h SIP/2.0"),
          withStartLine(base, "SIP/2.0 200 OK"), withHeaderLine(base, "Via", ""),
          withHeaderLine(base, "CSeq", "CSeq: x OPTIONS"), std::string("not sip"),
          withHeaderLine(base, "Via",
                         "Via: SIP/\xd1\xcf\xd0\xab\xbc\xaf\xe1"
                         "127.0.0.1:5060;branch=z9hG4bKinvite1")}) {
        EXPECT_FALSE(Message::refusalAnswer(none)) << none;
    }
}

TEST(MessageParseTest, QuotedNulInADisplayNameIsLeftOut) {
    // The To header of RFC 4475's "intmeth" message.
    const std::string to = std::string("To: \"BEL:\\\x07 NUL:\\") + '\0' +
                           " DEL:\\\x7f\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/"
                           "crazy?,/;;*@example.com>";
    const auto m = Message::parse(withHeaderLine(sampleRequest(), "To", to));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->to());
    EXPECT_EQ(m->to()->displayName, "BEL:\x07 NUL: DEL:\x7f");
    // Anywhere else NUL is refused.
    EXPECT_FALSE(Message::parse(
        withHeaderLine(sampleRequest(), "To", std::string("To: <sip:bob@example.com>\0", 26))));
}

}  // namespace

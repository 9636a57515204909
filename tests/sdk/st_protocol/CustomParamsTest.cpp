/*
 * Checks how custom headers and contents are written into a SIP message and read back from one.
 * Writing starts from a custom_params, filled directly or from flat C lists, and add_custom_params
 * turns its contents into body parts and its headers into header lines. Reading runs the other
 * way, with extract_custom_params filling an empty custom_params from a parsed message. The round
 * trip joins both through the message's text, and the last test covers entries that must not reach
 * that text.
 */
#include "sdk/st_protocol/custom_params.h"

#include <gtest/gtest.h>

#include "platform/sip/Builders.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

class CustomParamsTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog(2);
    }

    static sip::Message request() {
        const sip::NameAddr to(sip::Uri::sip("alice", "127.0.0.1", 443));
        return sip::makeRequest("MESSAGE", to, to);
    }

    // A received message: `headers` (lines ending in CRLF) and `body`.
    static sip::Message received(const std::string& headers, const std::string& body) {
        // Content-Length is computed from the body, so the parser takes exactly that many bytes.
        // It follows directly after the caller's headers, which is why the last of those must end
        // in CRLF.
        const std::string text =
            "MESSAGE sip:alice@127.0.0.1 SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
            "From: <sip:b@zelvo.test>;tag=1\r\nTo: <sip:alice@zelvo.test>\r\n"
            "Call-ID: c1\r\nCSeq: 1 MESSAGE\r\n" +
            headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        auto parsed = sip::Message::parse(text);
        EXPECT_TRUE(parsed) << text;
        // A text that does not parse has already failed the test; the empty message merely lets
        // the caller carry on without dereferencing nothing.
        return parsed ? *parsed : sip::Message();
    }

    // Copies the entries in the container's own order, which is by name and not by insertion, so
    // expected lists must be written sorted.
    static std::vector<std::pair<std::string, std::string>> contents_of(
        const rmp::custom_params& p) {
        return {p.contents.entries().begin(), p.contents.entries().end()};
    }
};

TEST_F(CustomParamsTest, WritingPutsContentsInPartsAndHeadersInFront) {
    rmp::custom_params params;
    ASSERT_TRUE(params.headers.set(std::string("1"), "Z-Ping-Expires"));
    // A second value under the same name is added beside the first, not in place of it. The value
    // comes first in the call, the name second.
    ASSERT_TRUE(params.headers.set(std::string("2"), "Z-Ping-Expires"));
    ASSERT_TRUE(params.headers.set(std::string("x"), "Z-Alpha"));
    sip::Message message = request();
    ASSERT_TRUE(message.setBody("text/plain", "kept"));
    ASSERT_TRUE(rmp::add_custom_params(&message, params));
    // Each header goes in front of those already present, so two of the same name come out in
    // reverse: 1 is written, then 2 lands before it.
    EXPECT_EQ(message.headerValues("Z-Ping-Expires"), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(message.header("Z-Alpha"), "x");
    EXPECT_EQ(message.body(), "kept") << "no contents: the body stays";
    EXPECT_EQ(count("number of custom content"), 0);

    params.contents.add("zelvo+xml", "<relay>\n  <token>t1</token>\n</relay>");
    params.contents.add("z-custom-data", "call data");
    // A new request, because the first message already carries the headers and a plain body.
    sip::Message with_parts = request();
    ASSERT_TRUE(rmp::add_custom_params(&with_parts, params));
    EXPECT_TRUE(with_parts.contentType()->is("multipart", "mixed"));
    const auto parts = with_parts.bodyParts();
    ASSERT_EQ(parts.size(), 2u);
    // Added second but written first: after the common z, '-' (0x2D) sorts before 'e' (0x65).
    EXPECT_EQ(parts[0].type.toString(), "application/z-custom-data") << "byte order of names";
    EXPECT_EQ(parts[1].type.toString(), "application/zelvo+xml");
    EXPECT_EQ(parts[1].body, "<relay>\n  <token>t1</token>\n</relay>");
    EXPECT_EQ(count("Adding 2 number of custom content"), 1);
    // The 36 bytes are 8 for the opening tag and its line break, 20 for the indented token line
    // and its break, and 8 for the closing tag.
    EXPECT_EQ(count("Addind custom type=zelvo+xml, length=36"), 1);
}

TEST_F(CustomParamsTest, RoundTripThroughARealMessage) {
    // Each text is given as length and pointer, and the length leaves out the terminating NUL. The
    // value of 21 is 5 + 10 + 6 bytes, one term per line with its CRLF. A wrong number here would
    // cut the text or run past it.
    tag_zelvo_extension_data contents[] = {
        {{9, "zelvo+xml"}, {21, "<a>\r\n<b>1</b>\r\n</a>\r\n"}},
        {{13, "z-custom-data"}, {4, "data"}},
    };
    tag_zelvo_extension_data headers[] = {
        {{14, "Z-Ping-Expires"}, {2, "60"}},
        {{11, "Z-PSTN-Info"}, {20, "pstn=yes; rate=0.021"}},
    };
    const tag_zelvo_custom_data plain{{2, contents}, {2, headers}};
    const rmp::custom_params sent(plain);
    sip::Message message = request();
    ASSERT_TRUE(rmp::add_custom_params(&message, sent));
    // Going through the text, not the message object, proves that the parts and headers survive
    // serialising and parsing. The line breaks inside the first content must not be mistaken for
    // part boundaries.
    const auto parsed = sip::Message::parse(message.toString());
    ASSERT_TRUE(parsed);
    rmp::custom_params back;
    rmp::extract_custom_params(*parsed, back);
    EXPECT_EQ(contents_of(back), contents_of(sent));
    const tag_zelvo_extension_data_list list = back.headers.getList();
    ASSERT_EQ(list.count, 2);
    // First in the list though given second: names compare by byte, and 'S' in Z-PSTN-Info sorts
    // before 'i' in Z-Ping-Expires.
    EXPECT_EQ(std::string(list.data[0].key.data, list.data[0].key.length), "Z-PSTN-Info");
    EXPECT_EQ(std::string(list.data[0].value.data, list.data[0].value.length),
              "pstn=yes; rate=0.021");
    EXPECT_EQ(std::string(list.data[1].value.data, list.data[1].value.length), "60");
}

TEST_F(CustomParamsTest, ReadingTakesEveryPartButSdpAndEveryExtensionHeader) {
    // The parts arrive as sdp, zelvo+xml, plain. The SDP one is left out, and the others are keyed
    // by subtype alone, so text/plain is found under "plain".
    const std::string multipart =
        "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"
        "--b1\r\nContent-Type: application/zelvo+xml\r\n\r\n<r/>\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1--\r\n";
    struct Case {
        std::string name;
        std::string headers;
        std::string body;
        std::vector<std::pair<std::string, std::string>> contents;
    };
    // The two long bodies mark the limit: 4095 bytes are kept whole, while at 4096 the entry
    // remains with an empty value and an error is logged.
    const Case cases[] = {
        {"multipart",
         "Content-Type: multipart/mixed;boundary=b1\r\n",
         multipart,
         {{"plain", "hello"}, {"zelvo+xml", "<r/>"}}},
        {"single", "Content-Type: application/zelvo+xml\r\n", "<r/>", {{"zelvo+xml", "<r/>"}}},
        {"sdp", "Content-Type: application/sdp\r\n", "v=0\r\n", {}},
        {"4095",
         "Content-Type: application/z-custom-data\r\n",
         std::string(4095, 'x'),
         {{"z-custom-data", std::string(4095, 'x')}}},
        {"4096",
         "Content-Type: application/z-custom-data\r\n",
         std::string(4096, 'x'),
         {{"z-custom-data", ""}}},
        {"none", "", "", {}},
    };
    for (const Case& c : cases) {
        rmp::custom_params params;
        rmp::extract_custom_params(received(c.headers, c.body), params);
        EXPECT_EQ(contents_of(params), c.contents) << c.name;
        EXPECT_EQ(params.headers.getList().count, 0) << c.name;
    }
    // Comes from the 4096-byte case alone.
    EXPECT_EQ(count("content length invalid"), 1);

    rmp::custom_params params;
    rmp::extract_custom_params(
        received("Z-Ping-Expires: 60\r\nZ-Conf-Info: conf-id=7; x=1\r\nZ-Ping-Expires: 90\r\n"
                 "Supported: timer\r\nUser-Agent: peer\r\n",
                 ""),
        params);
    std::string conf;
    EXPECT_TRUE(params.headers.get(conf, "Z-Conf-Info"));
    EXPECT_EQ(conf, "conf-id=7; x=1");
    const tag_zelvo_extension_data_list list = params.headers.getList();
    // Three of the five header lines count; Supported and User-Agent are left out. The repeated
    // name keeps both values in the order received, 60 before 90, after Z-Conf-Info, which sorts
    // first.
    ASSERT_EQ(list.count, 3) << "known headers are no custom headers";
    EXPECT_EQ(std::string(list.data[1].value.data, list.data[1].value.length), "60");
    EXPECT_EQ(std::string(list.data[2].value.data, list.data[2].value.length), "90");
}

TEST_F(CustomParamsTest, NamesAndValuesThatWouldBreakTheMessageAreRefused) {
    // Flat lists cannot carry a header line break into the list at all.
    tag_zelvo_extension_data headers[] = {
        {{6, "Z-Evil"}, {21, "1\r\nVia: SIP/2.0/TCP x"}},
        {{8, "Bad Name"}, {1, "1"}},
        {{3, "Via"}, {18, "SIP/2.0/TCP forged"}},
        {{14, "Content-Length"}, {1, "0"}},
        {{5, "Z-Nul"}, {3, "a\0b"}},
        {{6, "Z-Good"}, {1, "1"}},
    };
    tag_zelvo_extension_data contents[] = {
        {{9, "bad/type "}, {1, "x"}},
        {{2, "ok"}, {1, "y"}},
    };
    const rmp::custom_params params(tag_zelvo_custom_data{{2, contents}, {6, headers}});
    sip::Message message = request();
    // False reports that something was refused, yet the acceptable headers and the acceptable
    // content are still written, as the checks below show.
    EXPECT_FALSE(rmp::add_custom_params(&message, params));
    // A text ends at its first NUL: none reaches the wire.
    EXPECT_EQ(message.extensionHeaders().size(), 2u);
    EXPECT_EQ(message.header("Z-Good"), "1");
    EXPECT_EQ(message.header("Z-Nul"), "a");
    // The single Via is the request's own; the custom one was not added beside it.
    EXPECT_EQ(message.vias().size(), 1u);
    const auto parts = message.bodyParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].type.toString(), "application/ok");
    const std::string wire = message.toString();
    EXPECT_EQ(wire.find("forged"), std::string::npos);
    EXPECT_EQ(wire.find("bad/type"), std::string::npos);
    // These are Bad Name, Via and Content-Length. Z-Evil is not among them because it was already
    // gone when the flat list was taken in.
    EXPECT_EQ(count("refused custom header"), 3);
    EXPECT_EQ(count("refused custom content type=bad/type "), 1);
}

}  // namespace

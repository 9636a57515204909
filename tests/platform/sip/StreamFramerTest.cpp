#include "platform/sip/StreamFramer.h"

#include <gtest/gtest.h>

#include "tests/platform/sip/SipTestSupport.h"

namespace {

using sip::StreamFramer;

std::vector<std::string> feedInChunks(StreamFramer& f, const std::string& stream, size_t chunk,
                                      bool& ok) {
    std::vector<std::string> out;
    ok = true;
    for (size_t i = 0; i < stream.size() && ok; i += chunk) {
        ok = f.feed(std::string_view(stream).substr(i, chunk), out);
    }
    return out;
}

TEST(StreamFramerTest, FramesMessagesWhateverTheChunks) {
    const std::string a = siptest::fixture("rfc3261-invite.txt");
    const std::string b = siptest::fixture("register-200.txt");  // uses "l:"
    const std::string c = siptest::fixture("invite-multipart.txt");
    const std::string stream = "\r\n\r\n" + a + "\r\n" + b + "\r\n\r\n\r\n" + c + "\r\n\r\n";
    for (const size_t chunk :
         {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{500}, stream.size()}) {
        StreamFramer f;
        bool ok = false;
        const auto messages = feedInChunks(f, stream, chunk, ok);
        EXPECT_TRUE(ok) << chunk;
        ASSERT_EQ(messages.size(), 3u) << chunk;
        EXPECT_EQ(messages[0], a);
        EXPECT_EQ(messages[1], b);
        EXPECT_EQ(messages[2], c);
        EXPECT_EQ(f.pending(), 0u);
    }
}

TEST(StreamFramerTest, KeepsPartialMessagesAndTakesManyPerRead) {
    const std::string a = siptest::fixture("rfc3261-200.txt");
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += a;
    StreamFramer f;
    std::vector<std::string> out;
    const size_t split = a.size() + a.size() / 2;  // inside the second message's header
    EXPECT_TRUE(f.feed(std::string_view(many).substr(0, split), out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(f.pending(), split - a.size());
    const size_t bodySplit = 2 * a.size() - 10;  // inside the second message's body
    EXPECT_TRUE(f.feed(std::string_view(many).substr(split, bodySplit - split), out));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(f.feed(std::string_view(many).substr(bodySplit), out));
    EXPECT_EQ(out.size(), 200u);
    for (const auto& m : out)
        EXPECT_EQ(m, a);
}

TEST(StreamFramerTest, ReportsWhatCannotBeFramed) {
    struct Case {
        const char* what;
        std::string stream;
        size_t maxSize;
    };
    const std::string body(100, 'x');
    const Case cases[] = {
        {"no Content-Length", siptest::crlf("OPTIONS sip:a@b SIP/2.0\nCSeq: 1 OPTIONS\n\n"), 65536},
        {"bad Content-Length", siptest::crlf("SIP/2.0 200 OK\nContent-Length: 1x\n\n"), 65536},
        {"two Content-Lengths", siptest::crlf("SIP/2.0 200 OK\nContent-Length: 1\nl: 2\n\nab"),
         65536},
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 65536},
        {"no version", "OPTIONS sip:a@b SIP/\r\nContent-Length: 0\r\n\r\n", 65536},
        {"a version of no number", "SIP/x.0 200 OK\r\nContent-Length: 0\r\n\r\n", 65536},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12),
         65536},
        {"too large body", siptest::crlf("SIP/2.0 200 OK\nContent-Length: 100\n\n") + body, 64},
        {"endless header", "SIP/2.0 200 OK\r\n" + std::string(200, 'a'), 128},
    };
    for (const auto& c : cases) {
        StreamFramer f(c.maxSize);
        std::vector<std::string> out;
        EXPECT_FALSE(f.feed(c.stream, out)) << c.what;
        EXPECT_TRUE(f.failed()) << c.what;
        EXPECT_FALSE(f.error().empty()) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
        // Once broken the stream stays broken until reset.
        const std::string small = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        EXPECT_FALSE(f.feed(small, out)) << c.what;
        f.reset();
        EXPECT_TRUE(f.feed(small, out)) << c.what;
        EXPECT_EQ(out.size(), 1u) << c.what;
    }
}

TEST(StreamFramerTest, MessagesOfAnotherVersionAreFramed) {
    // The reader answers them 505; the stream goes on.
    StreamFramer f(65536);
    std::vector<std::string> out;
    const std::string stream = siptest::crlf(
        "OPTIONS sip:a@b SIP/3.0\nl: 0\n\nSIP/2.1 200 OK\nl: 0\n\nOPTIONS sip:a@b SIP/2.0\nl: "
        "0\n\n");
    EXPECT_TRUE(f.feed(stream, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].substr(0, 23), "OPTIONS sip:a@b SIP/3.0");
    EXPECT_EQ(out[1].substr(0, 14), "SIP/2.1 200 OK");
}

TEST(StreamFramerTest, FoldedContentLengthIsRead) {
    for (const char* line : {"Content-Length:\r\n 5", "l:\r\n\t 5", "Content-Length: 5"}) {
        const std::string text = "SIP/2.0 200 OK\r\n" + std::string(line) + "\r\n\r\nhello";
        StreamFramer f;
        std::vector<std::string> out;
        EXPECT_TRUE(f.feed(text + text, out)) << line << ": " << f.error();
        ASSERT_EQ(out.size(), 2u) << line;
        EXPECT_EQ(out[1], text);
    }
}

TEST(StreamFramerTest, MessagesBeforeAnErrorAreKept) {
    StreamFramer f;
    std::vector<std::string> out;
    EXPECT_FALSE(f.feed(siptest::fixture("rfc3261-register.txt") + "junk\r\n\r\n", out));
    EXPECT_EQ(out.size(), 1u);
}

}  // namespace

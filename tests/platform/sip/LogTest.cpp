#include "platform/sip/Log.h"

#include <gtest/gtest.h>

#include "platform/sip/Builders.h"
#include "platform/sip/Digest.h"
#include "platform/sip/TransactionEngine.h"
#include "tests/platform/sip/SipTestSupport.h"

namespace {

TEST(LogTest, RedactsSecrets) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Authorization: Digest username=\"a\", response=\"6629fae4\"\r\n",
         "Authorization: Digest [redacted]\r\n"},
        {"proxy-authorization : Digest response=\"x\"\n",
         "proxy-authorization : Digest [redacted]\n"},
        {"Z-Cookie: session=abc\r\nVia: SIP/2.0/TCP h\r\n",
         "Z-Cookie: [redacted]\r\nVia: SIP/2.0/TCP h\r\n"},
        {"z-cookie:abc", "z-cookie: [redacted]"},
        {"Z-Token: t0k3n\r\n", "Z-Token: [redacted]\r\n"},
        {"Authorization: Digest username=\"a\",\r\n  response=\"folded\"\r\nTo: <sip:b@c>\r\n",
         "Authorization: Digest [redacted]\r\nTo: <sip:b@c>\r\n"},
        {"<relay><token>abc123</token><TOKEN a=\"1\">def</TOKEN></relay>",
         "<relay><token>[redacted]</token><TOKEN a=\"1\">[redacted]</TOKEN></relay>"},
        {"<token>unclosed secret", "<token>[redacted]"},
        {"<tokens>not one</tokens> X-Authorization: keep\r\nZ-Cookies: keep",
         "<tokens>not one</tokens> X-Authorization: keep\r\nZ-Cookies: keep"},
        {"Subject: Authorization: inside a value", "Subject: Authorization: inside a value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sip::redactSecrets(c.in), c.out) << c.in;
    }
}

TEST(LogTest, SinkGetsRecordsOnlyWhileInstalled) {
    std::vector<std::string> got;
    sip::setLogSink(
        [&](int level, const char* module, const char* function, const std::string& text) {
            got.push_back(std::to_string(level) + "|" + module + "|" + function + "|" + text);
        });
    EXPECT_TRUE(sip::hasLogSink());
    sip::log(sip::LogLevel::Error, "f", "Z-Cookie: x");
    sip::setLogSink(nullptr);
    EXPECT_FALSE(sip::hasLogSink());
    sip::log(sip::LogLevel::Error, "f", "dropped");
    EXPECT_EQ(got, (std::vector<std::string>{"5|sip|f|Z-Cookie: [redacted]"}));
}

TEST(LogTest, ARecordAtALevelTheSinkDoesNotWriteIsNeitherMaskedNorHandedOn) {
    std::vector<std::string> got;
    std::vector<int> asked;
    sip::setLogSink(
        [&](int level, const char*, const char*, const std::string& text) {
            got.push_back(std::to_string(level) + "|" + text);
        },
        [&](int level) {
            asked.push_back(level);
            return level >= static_cast<int>(sip::LogLevel::Status);
        });
    struct Case {
        sip::LogLevel level;
        bool written;
    };
    for (const Case c : {Case{sip::LogLevel::DetailDebug, false}, Case{sip::LogLevel::Debug, false},
                         Case{sip::LogLevel::Status, true}, Case{sip::LogLevel::Error, true}}) {
        EXPECT_EQ(sip::logs(c.level), c.written) << static_cast<int>(c.level);
    }
    sip::log(sip::LogLevel::Debug, "f", "Z-Cookie: dropped");
    sip::log(sip::LogLevel::Warning, "f", "Z-Cookie: kept");
    // Without a filter every level is written; without a sink none.
    sip::setLogSink([&](int level, const char*, const char*, const std::string& text) {
        got.push_back(std::to_string(level) + "|" + text);
    });
    EXPECT_TRUE(sip::logs(sip::LogLevel::DetailDebug));
    sip::log(sip::LogLevel::DetailDebug, "f", "any");
    sip::setLogSink(nullptr);
    EXPECT_FALSE(sip::logs(sip::LogLevel::Error));
    EXPECT_EQ(got, (std::vector<std::string>{"4|Z-Cookie: [redacted]", "1|any"}));
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 5, 2, 4}));
}

TEST(LogTest, LibraryTracesGoToTheSink) {
    siptest::CapturedLog captured;
    EXPECT_FALSE(sip::Message::parse(
        siptest::withStartLine(siptest::sampleRequest(), "OPTIONS sip:bob@example.com XIP/2.0")));
    bool traced = false;
    for (const auto& r : captured.records()) {
        traced = traced || (r.function == "osip_trace" && r.text.rfind("osip ", 0) == 0);
    }
    EXPECT_TRUE(traced);
}

TEST(LogTest, TheEngineNeverLogsCredentials) {
    siptest::CapturedLog captured;
    std::string wire;
    sip::TransactionEngine peer([&](std::string_view) { return true; });
    sip::TransactionEngine engine([&](std::string_view bytes) {
        wire.append(bytes);
        return peer.receiveBytes(bytes);
    });
    sip::Message reg =
        sip::makeRegister(sip::NameAddr(*sip::Uri::parse("sip:alice@sip.example.net")),
                          sip::NameAddr(*sip::Uri::parse("sip:alice@sip.example.net")));
    const sip::Message challenge = *sip::Message::parse(siptest::fixture("register-401.txt"));
    uint32_t nc = 0;
    ASSERT_TRUE(sip::addAuthorization(reg, challenge, "alice", "pa55word", nc, "c0ffee"));
    ASSERT_TRUE(reg.addHeader("Z-Cookie", "cookie-secret-42"));
    ASSERT_TRUE(
        reg.setBody("application/zelvo+xml", "<relay><token>relay-token-7</token></relay>"));
    const std::string response = [&] {
        const std::string a = *reg.header("Authorization");
        const size_t at = a.find("response=\"") + 10;
        return a.substr(at, 32);
    }();
    ASSERT_TRUE(engine.send(reg));
    ASSERT_TRUE(peer.receiveAny());

    // The secrets went over the wire...
    EXPECT_NE(wire.find("cookie-secret-42"), std::string::npos);
    EXPECT_NE(wire.find(response), std::string::npos);
    // ...but none reached the log, which still shows the messages.
    const std::string logged = captured.all();
    EXPECT_NE(logged.find("REGISTER sip:sip.example.net SIP/2.0"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[redacted]"), std::string::npos);
    for (const std::string& secret :
         {std::string("cookie-secret-42"), response, std::string("relay-token-7"),
          std::string("pa55word"), std::string("c0ffee")}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    for (const auto& r : captured.records()) {
        EXPECT_EQ(r.module, "sip");
    }
}

}  // namespace

/*
 * Checks that records logged through the SIP layer reach the SDK log with their secrets masked,
 * and that the SIP layer's own level test follows the SDK log's global threshold. Each test
 * configures the log and installs the logger before it logs anything, then reads the result back
 * from the collected log text. The threshold is shared state, so the level test sets it for each
 * row and opens it again at the end.
 */
#include "sdk/st_protocol/RsipLogger.h"

#include <gtest/gtest.h>

#include "platform/sip/Log.h"
#include "sdk/zcl/log/zlog.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

class RsipLoggerTest : public zcltest::ZclFixture {};

TEST_F(RsipLoggerTest, SipRecordsReachTheSdkLogWithoutSecrets) {
    configureLog();
    st_protocol::RsipLogger::install();
    st_protocol::RsipLogger::install();  // once per process
    EXPECT_TRUE(st_protocol::RsipLogger::installed());
    const std::string message =
        "REGISTER sip:zelvo.test SIP/2.0\r\n"
        "Authorization: Digest username=\"alice\", realm=\"zelvo.test\", nonce=\"n1\", "
        "uri=\"sip:zelvo.test\", response=\"0123456789abcdef0123456789abcdef\"\r\n"
        "Z-Cookie: Z=secret-z-cookie; T=secret-t-cookie\r\n"
        "Content-Length: 0\r\n\r\n";
    sip::log(sip::LogLevel::Status, "send", "sending message=\n" + message);
    const std::string text = logText();
    EXPECT_NE(text.find("st_protocol"), std::string::npos) << text;
    // The request line has to survive: a logger that dropped the whole record would otherwise pass
    // the three checks for absent secrets below.
    EXPECT_NE(text.find("REGISTER sip:zelvo.test"), std::string::npos) << text;
    EXPECT_EQ(text.find("0123456789abcdef0123456789abcdef"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-z-cookie"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-t-cookie"), std::string::npos) << text;
}

// The SIP layer builds and masks no record the SDK log would not write.
TEST_F(RsipLoggerTest, TheSipLayerAsksTheSdkLogWhichLevelsItWrites) {
    configureLog(ZLOG_LEVEL_DEBUG);
    st_protocol::RsipLogger::install();
    struct Case {
        int threshold;
        sip::LogLevel level;
        bool written;
    };
    for (const Case c : {Case{ZLOG_LEVEL_DEBUG, sip::LogLevel::Debug, true},
                         Case{ZLOG_LEVEL_DEBUG, sip::LogLevel::DetailDebug, false},
                         Case{ZLOG_LEVEL_ERROR, sip::LogLevel::Debug, false},
                         Case{ZLOG_LEVEL_ERROR, sip::LogLevel::Status, false},
                         Case{ZLOG_LEVEL_ERROR, sip::LogLevel::Error, true}}) {
        // Changed after install(), so the answer has to follow the current threshold and not a
        // value copied at installation. At ZLOG_LEVEL_ERROR an Error record is still written while
        // Status and Debug are not.
        zlog_set_global_level(c.threshold);
        EXPECT_EQ(sip::logs(c.level), c.written) << c.threshold << " " << static_cast<int>(c.level);
    }
    zlog_set_global_level(ZLOG_LEVEL_ERROR);
    sip::log(sip::LogLevel::Debug, "send", "sending message=\nNOT WRITTEN sip:zelvo.test");
    EXPECT_EQ(count("NOT WRITTEN"), 0);
    zlog_set_global_level(ZLOG_LEVEL_ALL);
}

}  // namespace

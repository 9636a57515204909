// The relay protocol codec: requests as bytes, answers decoded or refused,
// messages taken off a stream, and the log form that hides the token.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sdk/p2p/P2PCERelayMedia.h"
#include "sdk/p2p/ZTurnRelyClt.h"

namespace {

// Reading the bytes as unsigned char matters: a byte such as 0xab would be negative where char is
// signed, and its shift would give an index outside the table. Here it gives 10 and 11, so "ab".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Blanks go first, so the cases can group digits by field. Then each pair of digits becomes one
// byte: "1002 0004" gives 10 02 00 04. A last digit without a partner is dropped, and a pair that
// does not begin with a hex digit makes std::stoi throw.
std::string unhex(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// 32 digits are 16 bytes, which with the two-byte type and two-byte length make the 20-byte
// header.
const std::string kZeroId = "00000000000000000000000000000000";

// A message of `type` with these attribute bytes (hex) and an all-zero id.
std::string message(const std::string& type, const std::string& attributes) {
    // The length field counts the attributes alone, without the header. The Allocate case has 12 +
    // 8 + 8 + 8 = 36 bytes of them, so its header says 0024.
    const std::string body = unhex(attributes);
    char length[5];
    std::snprintf(length, sizeof length, "%04x", static_cast<unsigned int>(body.size()));
    return unhex(type + length + kZeroId) + body;
}

TEST(ZTurnCodecTest, RequestsAreTheseBytes) {
    ZTurnRelyClt& c = ZTurnRelyClt::Instance();
    char buffer[zturn::RequestBufferSize];
    struct Case {
        const char* name;
        // The argument goes in as the room in the buffer and comes back as the number of bytes
        // written.
        std::function<int(unsigned int&)> build;
        std::string bytes;
    };
    unsigned int zero = 0;
    unsigned int one = 1;
    unsigned int two = 2;
    // The 9 and the 7 must not reach the wire: the expected attribute value is 0001 1234 7f000002,
    // holding just the port and address from here.
    AttrAddress4 destination{9, 7, 0x1234, 0x7f000002};
    const Case cases[] = {
        {"Allocate",
         [&](unsigned int& n) { return c.Allocate(buffer, n, "abcde", one, zero, one, 0); },
         message("0003",
                 "1002 0008 6162636465000000"
                 "1003 0004 00000001  1001 0004 00000000  1000 0004 00000001")},
        {"OpenSession without content type",
         [&](unsigned int& n) { return c.OpenSession(buffer, n, "abcdefgh", zero, 0, 5004); },
         message("9003", "1002 0008 6162636465666768  1009 0004 0000138c")},
        {"OpenSession with content type",
         [&](unsigned int& n) { return c.OpenSession(buffer, n, "abcd", one, 0, 5004); },
         message("9003", "1002 0004 61626364  1008 0004 00000001  1009 0004 0000138c")},
        {"Associate",
         [&](unsigned int& n) { return c.Associate(buffer, n, "abcd", "s1", two, 0, 80); },
         message("9006",
                 "1002 0004 61626364  1004 0004 73310000  1008 0004 00000002"
                 "1009 0004 00000050")},
        {"SendRequest",
         [&](unsigned int& n) {
             // The number 0x04030201 opens the id with its lowest byte first, as 01 02 03 04, and
             // twelve zero bytes fill the rest.
             return c.SendRequest(buffer, n, "abcd", 80, destination, "s1", 0x04030201, false);
         },
         unhex("9000 0024 01020304 000000000000000000000000 1002 0004 61626364"
               "1004 0004 73310000 1009 0004 00000050 0011 0008 0001 1234 7f000002")},
        {"SendRequest, re-connect form",
         [&](unsigned int& n) {
             // In this form the type is ffff and the id is all ff, so the 7 passed here shows
             // nowhere. The length and the attributes are the same as in the plain form.
             return c.SendRequest(buffer, n, "abcd", 80, destination, "s1", 7, true);
         },
         unhex("ffff 0024 ffffffffffffffffffffffffffffffff 1002 0004 61626364"
               "1004 0004 73310000 1009 0004 00000050 0011 0008 0001 1234 7f000002")},
        {"ReleaseSession",
         [&](unsigned int& n) { return c.ReleaseSession(buffer, n, "abcd", "s1", 0); },
         message("9009", "1002 0004 61626364  1004 0004 73310000")},
    };
    for (const Case& k : cases) {
        // Set again for each case, because the call before it replaced the room with its own size.
        unsigned int n = sizeof buffer;
        ASSERT_EQ(k.build(n), 0) << k.name;
        // Compared as hex so that a failure prints readable digits instead of raw bytes.
        EXPECT_EQ(hex(std::string(buffer, n)), hex(k.bytes)) << k.name;
    }
    unsigned int n = sizeof buffer;
    // A missing buffer, session or token is answered with -2, and the size must stay as it was,
    // which the check after these calls proves.
    EXPECT_EQ(c.OpenSession(nullptr, n, "t", zero, 0, 1), -2);
    EXPECT_EQ(c.Associate(buffer, n, "t", nullptr, zero, 0, 1), -2);
    EXPECT_EQ(c.ReleaseSession(buffer, n, "t", nullptr, 0), -2);
    EXPECT_EQ(c.Allocate(buffer, n, nullptr, one, one, one, 0), -2);
    EXPECT_EQ(n, sizeof buffer);
    // A buffer too small for the request is refused, not overrun.
    n = 24;
    // The request needs 20 bytes of header, 8 for the token and 8 for the port. That is 36, more
    // than the 24 offered, although the real array is larger.
    EXPECT_EQ(c.OpenSession(buffer, n, "abcd", zero, 0, 1), -1);
}

TEST(ZTurnCodecTest, AnswersDecodeOrAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The lengths carry the rules. An address must be exactly 8 long, strings come in multiples of
    // four, and a list of unknown attributes may have 8 bytes but not 6 or 20. The skipped 0x8001
    // has 3 bytes and no padding, so the next attribute starts right after them. An attribute or
    // header that promises more bytes than follow is refused.
    const Case cases[] = {
        {"header only", message("9103", ""), true},
        {"session id", message("9103", "1004 0008 7365737331000000"), true},
        {"mapped address", message("0103", "0001 0008 0001 1389 7f000001"), true},
        {"mapped address, family 2", message("0103", "0001 0008 0002 1389 7f000001"), false},
        {"mapped address, length 12", message("0103", "0001 000c 0001 1389 7f000001 00000000"),
         false},
        {"skipped 0x8001", message("9103", "8001 0003 010203 1008 0004 00000001"), true},
        {"relay port is not read", message("9103", "1009 0004 00000050"), false},
        {"string of 6", message("9103", "1002 0006 616263646566"), false},
        {"unknown attributes of 8", message("0113", "000a 0008 0001000200030004"), true},
        {"unknown attributes of 6", message("0113", "000a 0006 000100020003"), false},
        {"unknown attributes of 20",
         message("0113", "000a 0014 0001000200030004000500060007000800090000"), false},
        {"error code of 3", message("0113", "0009 0003 000401"), false},
        {"timestamp of 4", message("910c", "100a 0004 00000001"), false},
        {"attribute past the end", message("9103", "1004 0008 73657373"), false},
        {"length too short", unhex("9103000400000000000000000000000000000000"), false},
    };
    for (const Case& k : cases) {
        // A new message for each case, so that nothing decoded earlier can affect the result.
        ZTurnMessage m;
        EXPECT_EQ(ZTurn::Instance().ParseZTurnMessage(k.bytes.data(),
                                                      static_cast<unsigned int>(k.bytes.size()), m),
                  k.valid ? 0 : -1)
            << k.name;
    }
    // An error code of 515 bytes keeps its 511-byte reason; 516 is refused.
    for (unsigned int length : {515u, 516u}) {
        // The length is written high byte first: 515 is 0x0203, so 02 03. The value is four fixed
        // bytes and then the reason, which leaves 515 - 4 = 511 characters.
        std::string attr = unhex("0009") + std::string(1, static_cast<char>(length >> 8)) +
                           std::string(1, static_cast<char>(length & 0xFF)) + unhex("00000401") +
                           std::string(length - 4, 'r');
        std::string bytes = message("0113", "") + attr;
        // The header was built for an empty body, so its length is patched to cover the attribute:
        // 4 + 515 = 519, or 02 07. Without this the message would be refused for its length and
        // not for its reason.
        bytes[2] = static_cast<char>(attr.size() >> 8);
        bytes[3] = static_cast<char>(attr.size() & 0xFF);
        ZTurnMessage m;
        const int r = ZTurn::Instance().ParseZTurnMessage(
            bytes.data(), static_cast<unsigned int>(bytes.size()), m);
        EXPECT_EQ(r, length == 515 ? 0 : -1);
        if (r == 0) {
            EXPECT_EQ(m.errorCode.reasonLength, 511);
            // The fixed bytes end in 04 01, and the number is the last of them.
            EXPECT_EQ(m.errorCode.number, 1);
        }
    }
    // Each stamp is two 32-bit halves, high byte first. The test reads the first half of one
    // (0x0a, 10) and the second half of the other (5), so swapped halves or swapped stamps would
    // show.
    const std::string stamps =
        message("910c", "100a 0008 0000000a 00000000 100b 0008 0000000b 00000005");
    ZTurnMessage m;
    ASSERT_EQ(ZTurn::Instance().ParseZTurnMessage(stamps.data(),
                                                  static_cast<unsigned int>(stamps.size()), m),
              0);
    EXPECT_EQ(m.timestampA.first, 10u);
    EXPECT_EQ(m.timestampB.second, 5u);
}

TEST(ZTurnCodecTest, MessagesAreTakenOffTheFrontOfAStream) {
    ZTurnRelyClt& c = ZTurnRelyClt::Instance();
    const std::string answer = message("9103", "1004 0004 73310000");
    struct Case {
        std::string bytes;
        int result;
        unsigned int left;
    };
    // The answer is 28 bytes long. With 19 the header is incomplete, with 25 the body is, and both
    // wait for more. The last case is refused for its attribute but still taken off, leaving just
    // the "x", so one bad message does not block those behind it.
    const Case cases[] = {
        {answer.substr(0, 19), -2, 19},
        {answer.substr(0, 25), -2, 25},
        {answer, 0, 0},
        {answer + "123456", 0, 6},
        {message("9103", "0123 0000") + "x", -1, 1},
    };
    for (const Case& k : cases) {
        std::string bytes = k.bytes;
        // The call moves this pointer and lowers the count, so both are set up anew from a private
        // copy of the bytes.
        char* data = bytes.data();
        unsigned int available = static_cast<unsigned int>(bytes.size());
        ZTurnMessage m;
        EXPECT_EQ(c.HandleResponseMsg(data, available, m), k.result);
        EXPECT_EQ(available, k.left);
        if (k.result == -2) {
            EXPECT_EQ(data, bytes.data());
        } else if (k.left == 0) {
            // A stream used up to its last byte gives a null pointer, not one past the end. Loops
            // over a stream can test for that.
            EXPECT_EQ(data, nullptr);
        } else {
            EXPECT_EQ(std::string(data, available), bytes.substr(bytes.size() - k.left));
        }
    }
    // The header alone is enough to tell that 8 bytes of attributes follow. One byte less and the
    // length cannot be given.
    EXPECT_EQ(ZTurn::Instance().GetPartialMessageLength(answer.data(), 20), 8);
    const unsigned int short19 = 19;
    EXPECT_EQ(ZTurn::Instance().GetPartialMessageLength(answer.data(), short19), -2);
}

// The token "Secret" is padded to 8 bytes, and all eight are masked, padding included, while the
// attribute's type and length stay readable. Bytes are printed without a leading zero, so 10 02
// reads "10 2".
TEST(ZTurnCodecTest, TheLogFormHidesTheToken) {
    char buffer[zturn::RequestBufferSize];
    unsigned int n = sizeof buffer;
    unsigned int zero = 0;
    ASSERT_EQ(ZTurnRelyClt::Instance().OpenSession(buffer, n, "Secret", zero, 0, 10), 0);
    const std::string dump = P2PRelayMessageToHex(buffer, static_cast<int>(n));
    // These are the codes of "Sec", the start of the token.
    EXPECT_EQ(dump.find("53 65 63"), std::string::npos);
    EXPECT_NE(dump.find("10 2 0 8 ** ** ** ** ** ** ** ** 10 9 0 4 0 0 0 a "), std::string::npos)
        << dump;
    EXPECT_EQ(P2PBinaryToHex("\x01\xab\x00", 3), "1 ab 0 ");
    // A cut message is dumped without reading past its end.
    const std::string cut = P2PRelayMessageToHex(buffer, 26);
    // 26 bytes are the header, the token's type and length, and two bytes of its value. The dump
    // therefore ends in two masks of three characters each, although the length field still says
    // 8.
    EXPECT_EQ(cut.substr(cut.size() - 6), "** ** ");
}

}  // namespace

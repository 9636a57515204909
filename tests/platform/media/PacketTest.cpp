/*
 * Checks the pieces below the engine one at a time, without device, thread or network: G.711
 * codes, RTP and RTCP bytes, receive statistics, telephone events and comfort noise. The packet
 * tests write a structure, parse the bytes back and compare fields, or hand the parser bytes made
 * by hand. A round trip alone would miss a mistake shared by writer and reader, so some codes,
 * sizes and bytes are fixed numbers. Arrival times are plain arguments, which makes the statistics
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/G711.h"
#include "platform/media/RtcpStatistics.h"
#include "platform/media/Rtp.h"
#include "platform/media/Tones.h"

namespace {

using namespace media;

// Mu-law sends its bits inverted, so silence is 0xFF. A-law inverts every other bit (XOR 0x55):
// silence 0x80 becomes 0xD5, positive full scale 0xFF becomes 0xAA and negative 0x7F becomes 0x2A.
TEST(G711, KnownCodesOfSilenceAndFullScale) {
    EXPECT_EQ(g711::linearToUlaw(0), 0xFF);
    EXPECT_EQ(g711::linearToAlaw(0), 0xD5);
    EXPECT_EQ(g711::ulawToLinear(0xFF), 0);
    EXPECT_EQ(g711::linearToUlaw(32767), 0x80);
    EXPECT_EQ(g711::linearToUlaw(-32768), 0x00);
    EXPECT_EQ(g711::linearToAlaw(32767), 0xAA);
    EXPECT_EQ(g711::linearToAlaw(-32768), 0x2A);
}

TEST(G711, RoundTripKeepsTheSampleWithinItsStep) {
    // Being odd, the step of 7 lands on varying places inside the quantiser's steps. v is an int
    // so that passing 32766 ends the loop; an int16_t would wrap to negative and run on.
    for (int v = -32768; v <= 32767; v += 7) {
        const auto s = static_cast<int16_t>(v);
        const int u = g711::ulawToLinear(g711::linearToUlaw(s));
        const int a = g711::alawToLinear(g711::linearToAlaw(s));
        // Both laws keep about 4 % of the magnitude, and at least 16 near zero.
        const int tolerance = std::max(40, std::abs(v) / 16);
        // The relative bound takes over from the fixed 40 at a magnitude of 656 (656 / 16 = 41)
        // and reaches 2047 near full scale.
        ASSERT_NEAR(u, v, tolerance) << v;
        ASSERT_NEAR(a, v, tolerance) << v;
    }
}

TEST(G711, EveryCodeDecodesToAValueThatEncodesBackToIt) {
    for (int c = 0; c < 256; ++c) {
        const auto code = static_cast<uint8_t>(c);
        // 0x7F and 0xFF are the two zeros of mu-law.
        if (code != 0x7F) {
            // 0x7F is left out because it decodes to 0, and 0 encodes to 0xFF.
            EXPECT_EQ(g711::linearToUlaw(g711::ulawToLinear(code)), code) << c;
        }
        EXPECT_EQ(g711::linearToAlaw(g711::alawToLinear(code)), code) << c;
    }
}

TEST(Rtp, WrittenPacketParsesBack) {
    RtpHeader h;
    h.marker = true;
    h.payloadType = 18;
    h.sequence = 65535;
    h.timestamp = 0xDEADBEEF;
    h.ssrc = 0x01020304;
    const uint8_t payload[] = {1, 2, 3};
    std::vector<uint8_t> bytes;
    writeRtp(h, payload, 3, bytes);
    // 12 bytes of fixed header and 3 of payload.
    ASSERT_EQ(bytes.size(), 15u);
    const auto view = parseRtp(bytes.data(), bytes.size());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->header.marker);
    EXPECT_EQ(view->header.payloadType, 18);
    EXPECT_EQ(view->header.sequence, 65535);
    EXPECT_EQ(view->header.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(view->header.ssrc, 0x01020304u);
    ASSERT_EQ(view->payloadLength, 3u);
    EXPECT_EQ(view->payload[2], 3);
}

TEST(Rtp, CsrcExtensionAndPaddingAreSkipped) {
    // Version 2, padding, extension, one CSRC.
    std::vector<uint8_t> p = {0xB1, 0x00, 0,    1,    0, 0, 0, 2, 0, 0, 0,    3,    9, 9,
                              9,    9,    0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 0x55, 0x66, 0, 2};
    // The payload starts at 12 + 4 (CSRC) + 4 (extension header) + 4 (its one word) = 24. Of the 4
    // bytes left, the last says that 2 are padding, which leaves 0x55 and 0x66.
    const auto view = parseRtp(p.data(), p.size());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->payloadLength, 2u);
    EXPECT_EQ(view->payload[0], 0x55);
}

TEST(Rtp, MalformedPacketsAreRefused) {
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {0x80, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},                 // short
        {0x40, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},              // version 1
        {0x8F, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3},              // 15 CSRCs missing
        {0xA0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 20},       // padding longer than packet
        {0x90, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE},  // extension cut off
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parseRtp(c.data(), c.size())) << c.size();
    }
}

TEST(Rtcp, SenderReportWithBlockAndCnameParsesBack) {
    RtcpReport r;
    r.ssrc = 42;
    r.isSender = true;
    r.ntpTime = 0x1122334455667788ull;
    r.rtpTimestamp = 1000;
    r.packetCount = 50;
    r.octetCount = 8000;
    r.cname = "0123456789abcdef";
    ReportBlock b;
    b.ssrc = 7;
    b.fractionLost = 13;
    // The field is signed, 24 bits wide on the wire: -3 travels as 0xFFFFFD and must be
    // sign-extended when read. Duplicates can make the count negative.
    b.cumulativeLost = -3;
    b.extendedHighestSequence = 70000;
    b.jitter = 12;
    // The middle 32 bits of the ntpTime above, the form in which a report is quoted back.
    b.lastSr = 0x33445566;
    b.delaySinceLastSr = 65536;
    r.blocks.push_back(b);
    const auto bytes = writeRtcp(r);
    EXPECT_EQ(bytes.size() % 4, 0u);
    const auto back = parseRtcp(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isSender);
    EXPECT_EQ(back->ntpTime, r.ntpTime);
    EXPECT_EQ(back->packetCount, 50u);
    EXPECT_EQ(back->cname, r.cname);
    ASSERT_EQ(back->blocks.size(), 1u);
    EXPECT_EQ(back->blocks[0].fractionLost, 13);
    EXPECT_EQ(back->blocks[0].cumulativeLost, -3);
    EXPECT_EQ(back->blocks[0].extendedHighestSequence, 70000u);
    EXPECT_EQ(back->blocks[0].lastSr, 0x33445566u);
}

TEST(Rtcp, TruncatedCompoundIsRefused) {
    RtcpReport r;
    r.ssrc = 1;
    r.cname = "x";
    auto bytes = writeRtcp(r);
    // Cutting a whole word keeps the size a multiple of four, so only the lengths inside the
    // packets can show that the end is gone.
    bytes.resize(bytes.size() - 4);
    EXPECT_FALSE(parseRtcp(bytes.data(), bytes.size()));
}

TEST(ReceiveStatistics, LossAndFractionFollowTheSequenceNumbers) {
    ReceiveStatistics s;
    // 100 packets across the wrap of the sequence numbers, every tenth lost.
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 5) {
            continue;
        }
        // The cast wraps 65535 to 0 at i = 36, and the last packet, i = 99, has the number 63.
        // Arrival keeps step with the timestamp, so the jitter must stay 0.
        s.onPacket(static_cast<uint16_t>(65500 + i), uint32_t(160 * i), 160 * i, 160);
    }
    EXPECT_EQ(s.cumulativeLost(), 10u);
    EXPECT_EQ(s.extendedMax(), 65536u + 63u);
    // makeBlock also begins the next interval, so the block is kept for the check; a second call
    // would already report no loss.
    const auto block = s.makeBlock(9);
    // The fraction is in 256ths, rounded down: 2560 / 100 = 25.
    EXPECT_EQ(block.fractionLost, (10 << 8) / 100);
    EXPECT_EQ(s.jitter(), 0u);
    // No packet since: the next block reports no loss in its interval.
    EXPECT_EQ(s.makeBlock(9).fractionLost, 0);
}

TEST(ReceiveStatistics, JitterGrowsWithUnevenArrival) {
    ReceiveStatistics s;
    for (int i = 0; i < 50; ++i) {
        const int wobble = (i % 2) ? 40 : 0;
        s.onPacket(static_cast<uint16_t>(i), uint32_t(160 * i), 160 * i + wobble, 160);
    }
    // Transit alternates by 40: the estimate settles near 40.
    EXPECT_GT(s.jitter(), 30u);
    // RTP's estimator moves a sixteenth of the way to each new difference, so 49 differences of 40
    // bring it to about 38, never above 40.
    EXPECT_LE(s.jitter(), 40u);
}

TEST(ReceiveStatistics, RoundTripFromLastSrAndDelay) {
    const uint64_t sentNtp = ntpFromUnixMillis(1'000'000);
    ReportBlock b;
    b.lastSr = ntpMiddle(sentNtp);
    // The unit is 1/65536 s. 160 ms pass between sending and return, less the 100 held, which
    // leaves 60; the division rounds down, hence the tolerance of 1.
    b.delaySinceLastSr = 65536 / 10;  // 100 ms held by the peer
    const int rtt = roundTripMs(b, ntpFromUnixMillis(1'000'000 + 160));
    EXPECT_NEAR(rtt, 60, 1);
    // A last report of zero means the peer has had none yet, so there is no round trip to tell.
    b.lastSr = 0;
    EXPECT_EQ(roundTripMs(b, sentNtp), -1);
}

TEST(TelephoneEvent, PayloadRoundTrip) {
    TelephoneEvent e;
    e.event = 11;
    e.end = true;
    e.volume = 10;
    e.duration = 1280;
    const auto bytes = writeTelephoneEvent(e);
    ASSERT_EQ(bytes.size(), 4u);
    // The end flag is the top bit and the volume the low six: 0x80 + 10.
    EXPECT_EQ(bytes[1], 0x8A);
    const auto back = parseTelephoneEvent(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->event, 11);
    EXPECT_TRUE(back->end);
    EXPECT_EQ(back->duration, 1280);
    EXPECT_FALSE(parseTelephoneEvent(bytes.data(), 3));
}

TEST(ComfortNoise, GeneratedNoiseHasTheLevelItWasGiven) {
    ComfortNoiseGenerator g;
    g.setLevel(40);
    std::vector<int16_t> noise;
    // The noise is random, so a long run is measured to let its level average out.
    g.generate(8000, noise);
    EXPECT_NEAR(noiseLevelOf(noise.data(), noise.size()), 40, 1);
}

}  // namespace

#include "platform/sip/Sdp.h"

#include <gtest/gtest.h>

#include "platform/sip/Message.h"
#include "tests/platform/sip/SipTestSupport.h"

namespace {

using sip::SdpCodec;
using sip::SdpMedium;
using sip::SdpSession;

SdpSession oneAudioSession() {
    SdpSession s;
    s.origin.sessionId = 1200;
    s.origin.sessionVersion = 1200;
    s.origin.address = "192.0.2.10";
    s.name = "Zelvo Voice,2.0";
    s.connection = sip::SdpConnection{"IN", "IP4", "192.0.2.10", "", ""};
    s.bandwidths.push_back({"AS", 64});
    SdpMedium audio;
    audio.name = "audio";
    audio.port = 4000;
    audio.addCodec(SdpCodec{"PCMU", 0, 8000, "", ""});
    audio.addCodec(SdpCodec{"opus", 96, 48000, "2", "useinbandfec=1"});
    audio.addAttribute("sendrecv");
    audio.addAttribute("candidate", "1 1 UDP 2130706431 192.0.2.10 4000 typ host");
    audio.addAttribute("candidate", "2 1 UDP 1694498815 198.51.100.7 4000 typ srflx");
    audio.addAttribute("sid1", "relay-session-1");
    audio.addAttribute("ptime", "20");
    s.media.push_back(audio);
    return s;
}

TEST(SdpTest, WritesLinesInOrder) {
    EXPECT_EQ(oneAudioSession().toString(), siptest::sampleSdp());
}

TEST(SdpTest, MediaLevelConnectionsAndBandwidthsAndNoEmptyConnection) {
    SdpSession s = oneAudioSession();
    s.connection->address.clear();  // an empty address writes no c= line
    s.bandwidths.clear();
    s.media[0].connections.push_back({"IN", "IP4", "192.0.2.10", "", ""});
    SdpMedium video;
    video.name = "video";
    video.port = 5000;
    video.connections.push_back({"IN", "IP4", "192.0.2.11", "", ""});
    video.bandwidths.push_back({"AS", 256});
    video.addCodec(SdpCodec{"H264", 97, 90000, "", "profile-level-id=42e01f"});
    s.media.push_back(video);
    const std::string text = s.toString();
    EXPECT_EQ(text.find("c=IN IP4 192.0.2.10\r\nb="), std::string::npos);
    EXPECT_NE(text.find("m=audio 4000 RTP/AVP 0 96\r\nc=IN IP4 192.0.2.10\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("m=video 5000 RTP/AVP 97\r\nc=IN IP4 192.0.2.11\r\nb=AS:256\r\na=rtpmap:97 "
                        "H264/90000\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\r\nc=IN IP4 \r\n"), std::string::npos);
    EXPECT_EQ(text.substr(0, text.find("m=")).find("c="), std::string::npos) << text;
}

TEST(SdpTest, TextsCannotAddLines) {
    SdpSession s = oneAudioSession();
    s.media[0].addAttribute("sid2", "x\r\nm=video 1 RTP/AVP 0");
    s.name = "evil\nname";
    const std::string text = s.toString();
    EXPECT_NE(text.find("a=sid2:xm=video 1 RTP/AVP 0\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("s=evilname\r\n"), std::string::npos);
    const auto back = SdpSession::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->media.size(), 1u);
}

TEST(SdpTest, RoundTrip) {
    const SdpSession s = oneAudioSession();
    const auto back = SdpSession::parse(s.toString());
    ASSERT_TRUE(back);
    SdpSession expected = s;
    expected.times.push_back({0, 0});  // written as t=0 0
    EXPECT_EQ(*back, expected);
}

TEST(SdpTest, ReadsCodecsAndAttributesOfAnOffer) {
    const sip::Message invite = *sip::Message::parse(siptest::fixture("invite-multipart.txt"));
    const auto parts = invite.bodyParts();
    ASSERT_EQ(parts.size(), 2u);
    const auto sdp = SdpSession::parse(parts[1].body);
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->connection->address, "192.0.2.10");
    EXPECT_EQ(sdp->origin.sessionId, 1200u);
    ASSERT_EQ(sdp->media.size(), 1u);
    const SdpMedium& m = sdp->media[0];
    EXPECT_EQ(m.name, "audio");
    EXPECT_EQ(m.port, 4000);
    const auto codecs = m.codecs();
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0], (SdpCodec{"PCMU", 0, 8000, "", ""}));  // static type, no rtpmap
    EXPECT_EQ(codecs[1], (SdpCodec{"opus", 96, 48000, "2", "useinbandfec=1"}));
    EXPECT_EQ(m.attributeValues("candidate").size(), 2u);
    EXPECT_EQ(m.attributeValues("sid1"), (std::vector<std::string>{"relay-session-1"}));
    EXPECT_TRUE(sdp->exists(m, "sendrecv"));
    EXPECT_FALSE(sdp->exists(m, "sendonly"));
}

TEST(SdpTest, StaticPayloadTypesAndSessionLevelAttributes) {
    const auto sdp = SdpSession::parse(
        "v=0\r\no=- 1 2 IN IP4 198.51.100.1\r\ns=-\r\nc=IN IP4 198.51.100.1\r\nt=0 "
        "0\r\na=inactive\r\n"
        "m=audio 7000 RTP/AVP 8 18 3 101\r\na=ptime:20\r\na=ptime:30\r\na=fmtp:18 annexb=no\r\n"
        "m=application 9 UDP/BFCP *\r\n");
    ASSERT_TRUE(sdp);
    ASSERT_EQ(sdp->media.size(), 2u);
    const auto codecs = sdp->media[0].codecs();
    ASSERT_EQ(codecs.size(), 4u);
    EXPECT_EQ(codecs[0].name, "PCMA");
    EXPECT_EQ(codecs[0].rate, 8000u);
    EXPECT_EQ(codecs[1].name, "G729");
    EXPECT_EQ(codecs[1].parameters, "annexb=no");
    EXPECT_EQ(codecs[2].name, "GSM");
    EXPECT_EQ(codecs[3].name, "");  // dynamic type without rtpmap
    EXPECT_EQ(codecs[3].payloadType, 101);
    EXPECT_EQ(sdp->media[0].attributeValues("ptime"), (std::vector<std::string>{"20", "30"}));
    EXPECT_TRUE(sdp->exists(sdp->media[0], "inactive"));  // found at session level
    EXPECT_FALSE(sdp->media[0].hasAttribute("inactive"));
    EXPECT_TRUE(sdp->media[1].codecs().empty());
    EXPECT_EQ(sdp->media[1].name, "application");
    EXPECT_EQ(sip::staticPayloadType(34)->name, "H263");
    EXPECT_FALSE(sip::staticPayloadType(96));
}

TEST(SdpTest, ReadsLinesEndedByABareLineFeed) {
    const auto sdp = SdpSession::parse(
        "v=0\no=- 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 1.2.3.4\nt=0 0\nm=audio 9 RTP/AVP 0\n");
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->media.at(0).port, 9);
    // A line the parser once read past the end of its buffer on.
    (void)SdpSession::parse(
        "v=0\no=b 1 1 IN IP4 1.2.3.4\ns=-\nc=IN IP4 1.2.3.4\nt=0 0\nm=audio 345qop=\"aAVP 0\n");
}

TEST(SdpTest, RefusesWhatIsNotSdp) {
    EXPECT_FALSE(SdpSession::parse("hello"));
    EXPECT_FALSE(SdpSession::parse(""));
    EXPECT_FALSE(SdpSession::parse(std::string("v=0\r\n\0", 6)));
}

std::string repeatedLine(const std::string& line, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += line;
    return out;
}

// A description of `media` audio media, each with `formats` payload types
// (96 on) and an rtpmap line for each, then `extra` attribute lines.
std::string offerOf(size_t media, size_t formats, size_t extra) {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";
    for (size_t m = 0; m < media; ++m) {
        sdp += "m=audio 4000 RTP/AVP";
        for (size_t f = 0; f < formats; ++f)
            sdp += " " + std::to_string(96 + f);
        sdp += "\r\n";
        for (size_t f = 0; f < formats; ++f)
            sdp += "a=rtpmap:" + std::to_string(96 + f) + " opus/48000/2\r\n";
        for (size_t a = 0; a < extra; ++a)
            sdp += "a=x\r\n";
    }
    return sdp;
}

TEST(SdpTest, MediaFormatsAndLinesAreBounded) {
    const size_t media = SdpSession::kMaxMedia;
    const size_t formats = SdpMedium::kMaxFormats;
    const size_t lines = SdpSession::kMaxSectionLines;
    struct Case {
        std::string text;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {offerOf(media, 2, 0), nullptr},
        {offerOf(media + 1, 2, 0), "too many media in the session description"},
        {offerOf(1, formats, 0), nullptr},
        {offerOf(1, formats + 1, 0), "too many formats in a medium of the session description"},
        {offerOf(1, 32000, 0), "too many formats in a medium of the session description"},
        {offerOf(2, 16, lines - 16), nullptr},
        {offerOf(2, 16, lines - 15), "too many lines in a section of the session description"},
        // The session's own part: its five lines, then times.
        {offerOf(0, 0, 0) + repeatedLine("t=0 0\r\n", lines - 5) + offerOf(1, 1, 0).substr(63),
         nullptr},
        {offerOf(0, 0, 0) + repeatedLine("t=0 0\r\n", lines - 4) + offerOf(1, 1, 0).substr(63),
         "too many lines in a section of the session description"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto sdp = SdpSession::parse(c.text, &error);
        EXPECT_EQ(sdp.has_value(), c.refusal == nullptr) << c.text.substr(0, 200) << error;
        if (c.refusal != nullptr) {
            EXPECT_EQ(error, c.refusal);
        } else if (sdp) {
            // Every format is read, in order, with its own rtpmap.
            const auto codecs = sdp->media.back().codecs();
            ASSERT_FALSE(codecs.empty());
            EXPECT_EQ(codecs.size(), sdp->media.back().formats.size());
            EXPECT_EQ(codecs.back().payloadType, 96 + int(codecs.size()) - 1);
            EXPECT_EQ(codecs.back().name, "opus");
        }
    }
}

TEST(SdpTest, TheFirstRtpmapAndFmtpOfAPayloadTypeCount) {
    const auto sdp = SdpSession::parse(
        "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nt=0 0\r\nm=audio 4000 RTP/AVP 96 0 97\r\n"
        "a=rtpmap:96 opus/48000/2\r\na=rtpmap:96 PCMA/8000\r\na=fmtp:96 a=1\r\n"
        "a=fmtp:96 a=2\r\na=rtpmap:97\r\n");
    ASSERT_TRUE(sdp);
    const auto codecs = sdp->media.front().codecs();
    ASSERT_EQ(codecs.size(), 3u);
    EXPECT_EQ(codecs[0], (SdpCodec{"opus", 96, 48000, "2", "a=1"}));
    EXPECT_EQ(codecs[1], (SdpCodec{"PCMU", 0, 8000, "", ""}));
    EXPECT_EQ(codecs[2], (SdpCodec{"", 97, 0, "", ""}));
}

}  // namespace

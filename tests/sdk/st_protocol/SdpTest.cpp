// The SDP writer and reader: tables of descriptions written from session
// parameters and read back from SDP texts, and the round trip of a written
// INVITE through the SIP layer's parser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media/Codecs.h"
#include "platform/media/video/VideoCodec.h"
#include "platform/sip/Builders.h"
#include "platform/sip/Message.h"
#include "sdk/st_protocol/ZCsUtility.h"
#include "sdk/st_protocol/sdp_reader.h"
#include "sdk/st_protocol/sdp_writer.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using st_protocol::audio_codec_info;
using st_protocol::custom_codec_info;
using st_protocol::media_info;
using st_protocol::video_codec_info;

// One codec of a table row. It holds no channel count: make_medium() gives audio codecs one
// channel, and the other families have none. A rate of 0 is a valid input for video, which the
// writer then puts out as 90000.
struct Codec {
    int pt;
    std::string name;
    int rate;
    std::string params;
};

struct Attr {
    std::string name, value;
};

// One medium of the writer's input.
struct Medium {
    // Designated initialisers in the tables name just what differs from these defaults: audio,
    // port 4000, sendrecv. An empty address and zeros for bandwidth, ptime and max_ptime mean that
    // the writer leaves out the matching line of the medium.
    int type = st_media_audio;
    uint16_t port = 4000;
    std::vector<Codec> codecs;
    int mode = st_media_sendrecv;
    std::string address;
    int bandwidth = 0;
    int ptime = 0;
    int max_ptime = 0;
    std::vector<Attr> attributes;
};

// Turns a table row into the SDK's media_info. The constructor has to create the codec list that
// fits the type, because the switch below writes through that list without testing it.
media_info make_medium(const Medium& m) {
    media_info info(static_cast<tag_st_media_type>(m.type));
    for (const Codec& c : m.codecs) {
        switch (media_info::family_of(m.type)) {
            case media_info::family::audio:
                // The constructor takes the parameters before the rate, unlike the order in Codec.
                // The last argument is the channel count, which describe() later prints as the /1
                // in PCMU/8000/1.
                info.audio_codecs->values.emplace_back(c.pt, c.name, c.params, c.rate, 1);
                break;
            case media_info::family::video:
                info.video_codecs->values.emplace_back(c.pt, c.name, c.params, c.rate);
                break;
            case media_info::family::custom:
                info.custom_codecs->values.emplace_back(c.pt, c.name, c.params, c.rate);
                break;
        }
    }
    for (const Attr& a : m.attributes) {
        // set() takes the value first and the name second. It has to accept even names such as
        // "bad name", since refusing them is the writer's task, and a repeated name such as
        // candidate adds another entry and does not replace the first.
        EXPECT_TRUE(info.attributes.set(a.value, a.name));
    }
    // The cast lets a row pass a number outside the named modes, such as -2, straight through to
    // the writer.
    info.mode = static_cast<tag_st_media_sendrecv_type>(m.mode);
    info.address = m.address;
    info.port = m.port;
    info.bandwidth = m.bandwidth;
    info.ptime = m.ptime;
    info.max_ptime = m.max_ptime;
    return info;
}

// Address and bandwidth given here belong to the session; those of a medium stay in its Medium.
// Keeping them apart lets a row show which level a c= or b= line came from.
st_protocol::session_params make_params(const std::string& address, int bandwidth,
                                        const std::vector<Medium>& media) {
    st_protocol::session_params params;
    params.media.address = address;
    params.media.bandwidth = bandwidth;
    for (const Medium& m : media) {
        params.media.media.values.push_back(make_medium(m));
    }
    return params;
}

// Enough of a message to take a body and headers, but not one that the parser would read back; the
// round trip builds its request with makeRequest() for that reason.
sip::Message invite() {
    return sip::Message::request("INVITE", sip::Uri::sip("bob", "127.0.0.1"));
}

// The description as one line per medium, for comparing with a table.
std::string describe(const st_protocol::media_data& data) {
    std::string out = data.address + " bw" + std::to_string(data.bandwidth);
    for (const media_info& m : data.media.values) {
        out += "\n" + std::to_string(m.type) + " " + m.address + ":" + std::to_string(m.port) +
               " mode" + std::to_string(m.mode) + " ptime" + std::to_string(m.ptime) + "/" +
               std::to_string(m.max_ptime) + " bw" + std::to_string(m.bandwidth);
        // A channel count of 0 leaves that part out, so video and custom codecs print as
        // H264/90000. Empty parameters are left out as well, which makes a lost fmtp visible in a
        // comparison.
        auto codec = [&out](const st_protocol::codec_info_base& c, int rate, int channels) {
            out += " [" + std::to_string(c.payload_type) + " " + c.name + "/" +
                   std::to_string(rate) + (channels != 0 ? "/" + std::to_string(channels) : "") +
                   (c.parameters.empty() ? "" : " " + c.parameters) + "]";
        };
        // A medium need not hold all three codec lists, so each pointer is tested before use.
        if (m.audio_codecs) {
            for (const auto& c : m.audio_codecs->values)
                codec(c, c.clock_rate, c.channels);
        }
        if (m.video_codecs) {
            for (const auto& c : m.video_codecs->values)
                codec(c, c.clock_rate, 0);
        }
        if (m.custom_codecs) {
            for (const auto& c : m.custom_codecs->values)
                codec(c, c.clock_rate, 0);
        }
        // Names and values come as pointer and length, so the strings are built from both and do
        // not depend on a terminating zero.
        const tag_zelvo_extension_data_list list = m.attributes.getList();
        for (int32_t i = 0; i < list.count; ++i) {
            out += " " + std::string(list.data[i].key.data, list.data[i].key.length) + "=" +
                   std::string(list.data[i].value.data, list.data[i].value.length);
        }
    }
    return out;
}

class SdpTest : public zcltest::ZclFixture {
  protected:
    // The base fixture is set up first, then the log, because many checks in this file count log
    // records.
    void SetUp() override {
        zcltest::ZclFixture::SetUp();
        configureLog();
    }

    // The expected SDP: the lines joined with CRLF, "T" standing for the
    // time stamp of now.
    static std::string sdp(const std::vector<std::string>& lines) {
        // Read when the expectation is built, which is after the message was written. The two
        // stamps agree because the test clock stands still until advance() is called.
        const std::string stamp = std::to_string(ZCsUtility::GetSDPTimestamp());
        std::string out;
        for (std::string line : lines) {
            if (line.rfind("o=- T T ", 0) == 0) {
                line = "o=- " + stamp + " " + stamp + line.substr(7);
            }
            out += line + "\r\n";
        }
        return out;
    }
};

const Codec kPcmu{0, "PCMU", 8000, ""};
const Codec kEvents{101, "telephone-event", 8000, "0-15"};
// packetization-mode=1 is needed for more than show: the reader leaves out an H264 codec without
// it, and the round trip would lose its video codec.
const Codec kH264{96, "H264", 90000, "profile-level-id=42e01f;packetization-mode=1"};

TEST_F(SdpTest, WriterTable) {
    struct Case {
        const char* name;
        std::string address;
        int bandwidth;
        std::vector<Medium> media;
        std::vector<std::string> lines;
        // The value add_session_params() must return. False means that some text was refused; the
        // message still gets a body with everything else in it.
        bool all_written = true;
    };
    // The lines fix the order within a medium: m=, c=, b=, the rtpmap and fmtp of each codec,
    // direction, ptime, maxptime, then attributes. A lone medium's bandwidth moves up to session
    // level, so the second row has b=AS:64 before b=AS:128. Attributes do not keep the order in
    // which they were set: candidate comes out before sid1 although sid1 was set first. A refused
    // codec loses its payload number in the m= line too, not just its rtpmap.
    const std::vector<Case> cases = {
        {"one audio medium: codecs from rtpmap and fmtp, direction and ptime",
         "10.0.0.1",
         0,
         {{.codecs = {kPcmu, kEvents}, .ptime = 20}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "t=0 0",
          "m=audio 4000 RTP/AVP 0 101", "a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000",
          "a=fmtp:101 0-15", "a=sendrecv", "a=ptime:20"}},
        {"a single medium's bandwidth stands at session level, before the session's",
         "10.0.0.1",
         128,
         {{.codecs = {kPcmu}, .bandwidth = 64, .max_ptime = 40}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "b=AS:64",
          "b=AS:128", "t=0 0", "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=sendrecv",
          "a=maxptime:40"}},
        {"several media: each with its own connection and bandwidth lines",
         "10.0.0.1",
         0,
         {{.codecs = {kPcmu}, .mode = st_media_sendonly, .address = "10.0.0.2"},
          {.type = st_media_video,
           .port = 5000,
           .codecs = {kH264},
           .mode = st_media_recvonly,
           .address = "10.0.0.3",
           .bandwidth = 256}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "t=0 0",
          "m=audio 4000 RTP/AVP 0", "c=IN IP4 10.0.0.2", "a=rtpmap:0 PCMU/8000", "a=sendonly",
          "m=video 5000 RTP/AVP 96", "c=IN IP4 10.0.0.3", "b=AS:256", "a=rtpmap:96 H264/90000",
          "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1", "a=recvonly"}},
        {"the SDK's video records leave the clock rate at 0: the wire says 90000",
         "10.0.0.1",
         0,
         {{.type = st_media_video,
           .port = 5000,
           .codecs = {{126, "H264", 0, "packetization-mode=1"}, {34, "H263", 0, ""}}}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "t=0 0",
          "m=video 5000 RTP/AVP 126 34", "a=rtpmap:126 H264/90000",
          "a=fmtp:126 packetization-mode=1", "a=rtpmap:34 H263/90000", "a=sendrecv"}},
        {"connectivity attributes in list order; a custom medium is an application",
         "10.0.0.1",
         0,
         {{.codecs = {kPcmu},
           .mode = st_media_inactive,
           .attributes = {{"sid1", "relay-7"},
                          {"candidate", "1 1 UDP 10.0.0.1 4000"},
                          {"candidate", "2 1 UDP 192.0.2.7 4100"}}},
          {.type = st_media_custom, .port = 6000, .codecs = {{100, "zdata", 1000, ""}}}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "t=0 0",
          "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=inactive",
          "a=candidate:1 1 UDP 10.0.0.1 4000", "a=candidate:2 1 UDP 192.0.2.7 4100",
          "a=sid1:relay-7", "m=application 6000 RTP/AVP 100", "a=rtpmap:100 zdata/1000",
          "a=sendrecv"}},
        {"no session address: no connection line; undefined and unknown modes: no direction",
         "",
         0,
         {{.codecs = {kPcmu}, .mode = st_media_undefined},
          {.type = st_media_other, .port = 7000, .codecs = {{98, "x-data", 8000, ""}}, .mode = -2}},
         {"v=0", "o=- T T IN IP4 ", "s=Zelvo Voice,2.0", "t=0 0", "m=audio 4000 RTP/AVP 0",
          "a=rtpmap:0 PCMU/8000", "m=unknown 7000 RTP/AVP 98", "a=rtpmap:98 x-data/8000"}},
        {"texts that would break the description are left out",
         "10.0.0.1",
         0,
         {{.codecs = {kPcmu, {8, "PCMA\r\na=evil", 8000, ""}, {97, "speex", 8000, "a\r\nb"}},
           .attributes = {{"bad name", "x"}, {"x:y", "z"}, {"label", "ok"}}}},
         {"v=0", "o=- T T IN IP4 10.0.0.1", "s=Zelvo Voice,2.0", "c=IN IP4 10.0.0.1", "t=0 0",
          "m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=sendrecv", "a=label:ok"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sip::Message message = invite();
        EXPECT_EQ(rmp::add_session_params(&message, make_params(c.address, c.bandwidth, c.media)),
                  c.all_written);
        ASSERT_TRUE(message.contentType());
        EXPECT_EQ(message.contentType()->toString(), "application/sdp");
        EXPECT_EQ(message.body(), sdp(c.lines));
    }
    // These counts run over all rows together, as the log is not cleared between them. The five
    // sendrecv records come from the first, second, fourth and seventh rows and from the custom
    // medium of the fifth.
    EXPECT_EQ(count("Undefined connection mode"), 1);
    EXPECT_EQ(count("Invalid connection mode=-2"), 1);
    EXPECT_EQ(count("Setting connection mode=sendrecv"), 5);
    // The two are "bad name", which has a blank, and "x:y", whose colon would make a peer read an
    // attribute x with the value y:z.
    EXPECT_EQ(count("refused attribute"), 2);
    // One codec has a line break in its name and the other in its parameters; written out, the
    // first would have added an attribute line of its own.
    EXPECT_EQ(count("refused codec"), 2);

    // A plain record's direction outside the table reads as undefined.
    tag_st_media_info plain{};
    plain.type = st_media_audio;
    plain.mode = 9;
    // The conversion from a plain record replaces the unknown 9, whereas the -2 in the table was
    // assigned to the field directly and so reached the writer unchanged.
    EXPECT_EQ(media_info(plain).mode, st_media_undefined);
}

TEST_F(SdpTest, WriterBodiesAndTimeStamps) {
    // Custom contents go first, the SDP is the last part.
    st_protocol::session_params params = make_params("10.0.0.1", 0, {{.codecs = {kPcmu}}});
    // Just the subtype is given; the part below comes out as application/zelvo+xml. The extra
    // content is also what makes the body multipart, since a description alone is written as a
    // plain application/sdp body.
    params.custom.contents.add("zelvo+xml", "<relay/>");
    ASSERT_TRUE(params.custom.headers.set("7", "Z-Call-Type"));
    sip::Message message = invite();
    ASSERT_TRUE(rmp::add_session_params(&message, params));
    ASSERT_TRUE(message.isMultipart());
    const std::vector<sip::BodyPart> parts = message.bodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].type.toString(), "application/zelvo+xml");
    EXPECT_EQ(parts[0].body, "<relay/>");
    EXPECT_EQ(parts[1].type.toString(), "application/sdp");
    EXPECT_EQ(message.header("Z-Call-Type"), "7");
    // Kept for comparison with the body written a second later from the same params.
    const std::string first = parts[1].body;

    // No media: the custom headers only, no body.
    st_protocol::session_params headers_only;
    ASSERT_TRUE(headers_only.custom.headers.set("7", "Z-Call-Type"));
    sip::Message bare = invite();
    // An empty media list is not an error: the call still returns true and the headers are set.
    // The single log record counted below comes from this call, as the one before it had a medium.
    ASSERT_TRUE(rmp::add_session_params(&bare, headers_only));
    EXPECT_FALSE(bare.hasBody());
    EXPECT_EQ(bare.header("Z-Call-Type"), "7");
    EXPECT_EQ(count("media list empty"), 1);

    // A second later the origin carries another session id and version.
    advance(std::chrono::seconds(1));
    sip::Message later = invite();
    ASSERT_TRUE(rmp::add_session_params(&later, params));
    const std::string second = later.bodyParts()[1].body;
    const std::string stamp = std::to_string(ZCsUtility::GetSDPTimestamp());
    // The params are unchanged, so the difference can come from the time stamps alone, which have
    // moved on by 1000.
    EXPECT_NE(first, second);
    EXPECT_NE(second.find("o=- " + stamp + " " + stamp + " IN IP4 10.0.0.1\r\n"),
              std::string::npos);
}

TEST_F(SdpTest, TimeStampIsWallClockMillisecondsModulo32Bits) {
    const auto wall = clock->wallNow().time_since_epoch();
    const uint64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
    const uint32_t now = ZCsUtility::GetSDPTimestamp();
    // The cast keeps the low 32 bits, which is the remainder after division by 2^32.
    EXPECT_EQ(now, static_cast<uint32_t>(ms));
    advance(std::chrono::seconds(1));
    // The difference is cut to 32 bits so that it holds across a wrap: from 4294967000 the stamp
    // goes on to 704, and 704 minus 4294967000 is again 1000. The step below is 1000 ms short of
    // 2^32 because this second has already passed.
    EXPECT_EQ(static_cast<uint32_t>(ZCsUtility::GetSDPTimestamp() - now), 1000u);
    // It wraps: 2^32 ms (about 49.7 days) later the same value comes again.
    advance(std::chrono::milliseconds((uint64_t{1} << 32) - 1000));
    EXPECT_EQ(ZCsUtility::GetSDPTimestamp(), now);
}

TEST_F(SdpTest, ReaderTable) {
    // Stops after the s= line, so that each row can add its own c=, b= and t= lines, or leave the
    // address out.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        std::string expected;
    };
    // Payloads 8 and 18 get name and rate without an rtpmap. Media names are matched by exact
    // case, so "Audio" reads as type 5 and its codec has no channel count. For the direction,
    // sendonly wins over a recvonly that stands before it, and a medium's own line wins over the
    // session's inactive. A value such as 60ms is read as 60. Without any c= line the address
    // stays empty, which prints as ":4000". A medium's b= line and a label attribute are not taken
    // over.
    const std::vector<Case> cases = {
        {"session address and codecs from rtpmap and fmtp; channels 1",
         head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0 101\r\n"
                "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                "a=fmtp:101 0-15\r\n",
         "10.0.0.1 bw0\n0 10.0.0.1:4000 mode2 ptime0/0 bw0 [0 PCMU/8000/1] "
         "[101 telephone-event/8000/1 0-15]"},
        {"the static payload table; the first session bandwidth of any type",
         head + "c=IN IP4 10.0.0.1\r\nb=CT:300\r\nb=AS:64\r\nt=0 0\r\n"
                "m=audio 4000 RTP/AVP 0 8 18\r\nb=AS:32\r\n",
         "10.0.0.1 bw300\n0 10.0.0.1:4000 mode2 ptime0/0 bw0 [0 PCMU/8000/1] [8 PCMA/8000/1] "
         "[18 G729/8000/1]"},
        {"media names give the types; a medium's own address comes first",
         head + "c=IN IP4 10.0.0.1\r\nt=0 0\r\nm=video 5000 RTP/AVP 96\r\n"
                "c=IN IP4 10.0.0.3\r\na=rtpmap:96 H264/90000\r\n"
                "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\nm=application 6000 "
                "RTP/AVP 100\r\n"
                "a=rtpmap:100 zdata/1000\r\nm=Audio 6002 RTP/AVP 0\r\n",
         "10.0.0.1 bw0\n1 10.0.0.3:5000 mode2 ptime0/0 bw0 [96 H264/90000 "
         "profile-level-id=42e01f;packetization-mode=1]\n5 10.0.0.1:6000 mode2 ptime0/0 bw0 [100 "
         "zdata/1000]"
         "\n5 10.0.0.1:6002 mode2 ptime0/0 bw0 [0 PCMU/8000]"},
        {"directions: sendonly before recvonly, the session's inactive, none",
         head + "t=0 0\r\na=inactive\r\nm=audio 4000 RTP/AVP 0\r\na=recvonly\r\na=sendonly\r\n"
                "m=audio 4002 RTP/AVP 0\r\nm=audio 4004 RTP/AVP 0\r\na=recvonly\r\n",
         " bw0\n0 :4000 mode0 ptime0/0 bw0 [0 PCMU/8000/1]\n0 :4002 mode3 ptime0/0 bw0 "
         "[0 PCMU/8000/1]\n0 :4004 mode1 ptime0/0 bw0 [0 PCMU/8000/1]"},
        {"ptime and maxptime: the medium's first; the session's is not read",
         head + "t=0 0\r\na=ptime:40\r\nm=audio 4000 RTP/AVP 0\r\na=ptime:20\r\na=ptime:30\r\n"
                "a=maxptime:60ms\r\nm=audio 4002 RTP/AVP 0\r\n",
         " bw0\n0 :4000 mode2 ptime20/60 bw0 [0 PCMU/8000/1]\n0 :4002 mode2 ptime0/0 bw0 "
         "[0 PCMU/8000/1]"},
        {"every candidate and the first sid1 of the medium itself",
         head + "t=0 0\r\na=sid2:session-level\r\nm=audio 4000 RTP/AVP 0\r\n"
                "a=candidate:1 1 UDP 10.0.0.1 4000\r\na=sid1:first\r\n"
                "a=candidate:2 1 UDP 192.0.2.7 4100\r\na=sid1:second\r\n"
                "a=candidate:3 1 TCP 192.0.2.8 443\r\na=label:other\r\n",
         " bw0\n0 :4000 mode2 ptime0/0 bw0 [0 PCMU/8000/1] candidate=1 1 UDP 10.0.0.1 4000 "
         "candidate=2 1 UDP 192.0.2.7 4100 candidate=3 1 TCP 192.0.2.8 443 sid1=first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st_protocol::media_data data;
        // With no message given, the description is read from the text in the third argument.
        rmp::extract_sdp_params(nullptr, data, c.sdp.c_str());
        EXPECT_EQ(describe(data), c.expected);
    }
    // One record for each medium without connectivity attributes: 1, 1, 3, 3 and 2 from the first
    // five rows make 10. The last row's medium has some and is not among them.
    EXPECT_EQ(count("no attrs found"), 10);
    EXPECT_EQ(count("with attrs=5"), 1);
    EXPECT_EQ(count("with sid1=first"), 1);
}

TEST_F(SdpTest, ReaderFindsTheSdpOrLeavesTheDescriptionAlone) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0\r\n";
    sip::Message mixed = invite();
    // The description is the second part, so the reader has to get past a part of another type to
    // find it. The log counts below show the steps: the message's own type does not fit, then both
    // parts are looked at in turn.
    ASSERT_TRUE(mixed.setMultipartBody({{{"application", "zelvo+xml", {}}, "<relay/>", {}},
                                        {{"application", "sdp", {}}, sdp, {}}}));
    st_protocol::media_data data;
    rmp::extract_sdp_params(&mixed, data);
    EXPECT_EQ(describe(data), "10.0.0.1 bw0\n0 10.0.0.1:4000 mode2 ptime0/0 bw0 [0 PCMU/8000/1]");
    EXPECT_EQ(count("content is not of type sdp"), 1);
    EXPECT_EQ(count("content type  application/zelvo+xml found"), 1);
    EXPECT_EQ(count("content type  application/sdp found"), 1);

    struct Case {
        const char* name;
        std::string content_type;
        std::string body;
        const char* logged;
    };
    // Four ways to have no usable description, each with a log text of its own. Since no two rows
    // share a text, a count of 1 holds although the log keeps growing.
    const std::vector<Case> cases = {
        {"no body", "", "", "Content length is 0"},
        {"a body without SDP", "application/zelvo+xml", "<relay/>", "sdp content not found"},
        {"no media", "application/sdp", "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n",
         "***error*** - No Media Descriptor"},
        {"not SDP", "application/sdp", "hello\r\n", "***error*** - SDP not readable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sip::Message message = invite();
        // An empty type stands for a message without a body.
        if (!c.content_type.empty()) {
            ASSERT_TRUE(message.setBody(c.content_type, c.body));
        }
        st_protocol::media_data untouched;
        // Values that no row contains, so a reader that cleared or half filled the description
        // before failing would be noticed. The text "kept bw9" also shows that no medium was
        // added.
        untouched.address = "kept";
        untouched.bandwidth = 9;
        rmp::extract_sdp_params(&message, untouched);
        EXPECT_EQ(describe(untouched), "kept bw9");
        EXPECT_EQ(count(c.logged), 1);
    }
    st_protocol::media_data none;
    // Nothing to read from at all: the call has to return after logging and must not follow either
    // pointer.
    rmp::extract_sdp_params(nullptr, none, nullptr);
    EXPECT_EQ(count("both pMsh and pContent are null"), 1);
}

TEST_F(SdpTest, RoundTripThroughTheSipParser) {
    // Three media, one for each codec family, with an address and a direction to tell them apart.
    // As there are several, the session's 512 is the sole b= line at session level and comes back
    // as written.
    st_protocol::session_params params = make_params(
        "10.0.0.1", 512,
        {{.codecs = {kPcmu, kEvents},
          .mode = st_media_sendonly,
          .address = "10.0.0.2",
          .bandwidth = 64,
          .ptime = 20,
          .max_ptime = 60,
          .attributes = {{"candidate", "1 1 UDP 10.0.0.2 4000"}, {"sid1", "r1"}, {"sid2", "r2"}}},
         {.type = st_media_video,
          .port = 5000,
          .codecs = {kH264},
          .mode = st_media_inactive,
          .address = "10.0.0.3"},
         {.type = st_media_custom,
          .port = 6000,
          .codecs = {{100, "zdata", 1000, "v=1"}},
          .address = "10.0.0.4"}});
    // Makes the body multipart, so the boundaries and the headers of the parts go through the
    // parser as well.
    params.custom.contents.add("zelvo+xml", "<relay/>");
    // A whole request (the parser takes none without From, To, Call-ID, CSeq and Via).
    sip::Message message =
        sip::makeRequest("INVITE", sip::NameAddr(sip::Uri::sip("bob", "127.0.0.1")),
                         sip::NameAddr(sip::Uri::sip("alice", "127.0.0.1")));
    message.setCallId("round-trip");
    ASSERT_TRUE(rmp::add_session_params(&message, params));

    // Goes through the text form, so the reader works on what a peer would receive and not on the
    // message object that was filled above.
    const std::optional<sip::Message> parsed = sip::Message::parse(message.toString());
    ASSERT_TRUE(parsed);
    st_protocol::media_data data;
    rmp::extract_sdp_params(&*parsed, data);
    // What was written comes back, but for the media bandwidths (the
    // reader leaves them 0) and the custom medium, which reads as type 5.
    EXPECT_EQ(describe(data),
              "10.0.0.1 bw512\n"
              "0 10.0.0.2:4000 mode0 ptime20/60 bw0 [0 PCMU/8000/1] "
              "[101 telephone-event/8000/1 0-15] candidate=1 1 UDP 10.0.0.2 4000 sid1=r1 "
              "sid2=r2\n"
              "1 10.0.0.3:5000 mode3 ptime0/0 bw0 [96 H264/90000 "
              "profile-level-id=42e01f;packetization-mode=1]\n"
              "5 10.0.0.4:6000 mode2 ptime0/0 bw0 [100 zdata/1000 v=1]");
}

}  // namespace

namespace {

// The engines' codec tables and the descriptions: what the engines send is
// what the description says, and a peer's codec whose payloads the engines
// would misread is left out.
TEST_F(SdpTest, TheEnginesFormatParametersAreWrittenAndAPeersAreHonoured) {
    // Filled from the engines' own tables and not from constants, so a codec added there later is
    // checked here without a change.
    Medium audio;
    for (const auto& d : media::codecList()) {
        audio.codecs.push_back(
            {d.inst.pltype, d.inst.plname, d.inst.plfreq, std::string(d.formatParameters)});
    }
    Medium video{.type = st_media_video, .port = 5000};
    for (const auto& c : media::video::videoCodecs()) {
        video.codecs.push_back({c.payloadType, std::string(c.name), int(c.clockRate),
                                std::string(c.formatParameters)});
    }
    sip::Message message = invite();
    ASSERT_TRUE(rmp::add_session_params(&message, make_params("10.0.0.1", 0, {audio, video})));
    // These two parameters are the ones the reader insists on for AMR and H264, as the peer's
    // description below shows.
    EXPECT_NE(message.body().find("a=fmtp:96 octet-align=1\r\n"), std::string::npos);
    EXPECT_NE(message.body().find("a=fmtp:126 packetization-mode=1\r\n"), std::string::npos);
    st_protocol::media_data data;
    rmp::extract_sdp_params(&message, data);
    ASSERT_EQ(data.media.values.size(), 2u);
    // Equal sizes mean that the reader refuses none of the codecs the engines offer; otherwise two
    // ends running this code could not agree on them.
    EXPECT_EQ(data.media.values[0].audio_codecs->values.size(), audio.codecs.size());
    EXPECT_EQ(data.media.values[1].video_codecs->values.size(), video.codecs.size());

    // For AMR, 96 has no fmtp, 98 adds crc=1 and 99 says octet-align=0, so all three are refused
    // and 97 stays; its mode-change-period does no harm. For H264, 100 names no packetization mode
    // and 102 asks for mode 2, so 101 stays. The lower-case amr of 99 and the upper-case parameter
    // of 101 show that case does not matter in either place.
    const std::string head =
        "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0 96 97 98 99\r\na=rtpmap:96 AMR/8000\r\n"
        "a=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1; mode-change-period=2\r\n"
        "a=rtpmap:98 AMR/8000\r\na=fmtp:98 octet-align=1;crc=1\r\n"
        "a=rtpmap:99 amr/8000\r\na=fmtp:99 octet-align=0\r\n"
        "m=video 5000 RTP/AVP 100 101 102\r\na=rtpmap:100 H264/90000\r\n"
        "a=fmtp:100 profile-level-id=42e01f\r\na=rtpmap:101 H264/90000\r\n"
        "a=fmtp:101 PACKETIZATION-MODE=1\r\na=rtpmap:102 H264/90000\r\n"
        "a=fmtp:102 packetization-mode=2\r\n";
    st_protocol::media_data peer;
    rmp::extract_sdp_params(nullptr, peer, head.c_str());
    // A refused codec is missing from its medium, but the medium itself and its other codecs stay.
    // The parameters of the kept ones appear exactly as the peer wrote them.
    EXPECT_EQ(describe(peer),
              "10.0.0.1 bw0\n0 10.0.0.1:4000 mode2 ptime0/0 bw0 [0 PCMU/8000/1] "
              "[97 AMR/8000/1 octet-align=1; mode-change-period=2]\n"
              "1 10.0.0.1:5000 mode2 ptime0/0 bw0 [101 H264/90000 PACKETIZATION-MODE=1]");
    // Three AMR entries and two H264 entries, one record for each.
    EXPECT_EQ(count("refused for its fmtp"), 5);
}

}  // namespace

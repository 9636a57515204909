// Codec lists: their SIP records both ways, the media controls' lists, the
// look-ups, and what copies share.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zcl/strings.h"
#include "sdk/zmsdk/common/codec_list.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using zmsdk::audio_codec;
using zmsdk::codec_list;
using zmsdk::custom_codec;
using zmsdk::video_codec;

tag_pod_string pod(const std::string& s) {
    return tag_pod_string{static_cast<uint32_t>(s.size()), s.c_str()};
}

std::string text(const tag_pod_string& p) {
    return zcl::pod::copy(p);
}

std::shared_ptr<audio_codec> audio(const std::string& name, int pt, int rate,
                                   const std::string& fmtp = "") {
    auto c = std::make_shared<audio_codec>(name, pt, rate);
    c->fmtp = fmtp;
    c->description.channels = 1;
    return c;
}

class CodecListTest : public zcltest::ZclFixture {};

TEST_F(CodecListTest, AudioRecordsCarryNamesRatesAndParameters) {
    codec_list list(st_media_audio);
    list.codecs.push_back(audio("PCMU", 0, 8000));
    list.codecs.push_back(audio("telephone-event", 101, 8000, "0-15"));
    tag_st_list out;
    list.get_list(out);
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(out.item_size, sizeof(tag_st_audio_codec_info));
    const auto* r = static_cast<const tag_st_audio_codec_info*>(out.items);
    EXPECT_EQ(r[0].payload_type, 0);
    EXPECT_EQ(text(r[0].name), "PCMU");
    EXPECT_EQ(r[0].parameters.length, 0u);
    EXPECT_EQ(r[0].parameters.data, nullptr);
    EXPECT_EQ(r[1].name.length, 15u);
    EXPECT_EQ(r[1].parameters.length, 4u);
    EXPECT_EQ(r[1].clock_rate, 8000);
    EXPECT_EQ(r[1].channels, 1);
}

// Each media type writes its own record layout, and reading the records
// back gives the same codecs (a custom medium's name included, so it
// reaches the peer and the client).
TEST_F(CodecListTest, RecordsRoundTripForEachMediaType) {
    struct Case {
        tag_st_media_type type;
        codec_list::codec_ptr codec;
        uint32_t item_size;
    };
    auto video = std::make_shared<video_codec>("H264", 126);
    video->set_pltype(96);
    video->fmtp = "frame_rate=10;";
    const std::vector<Case> cases = {
        {st_media_audio, audio("speex", 97, 16000, "vbr=on"), sizeof(tag_st_audio_codec_info)},
        {st_media_video, video, sizeof(tag_st_video_codec_info)},
        {st_media_custom, std::make_shared<custom_codec>(100, "whiteboard", 7),
         sizeof(tag_st_custom_codec_info)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        codec_list sent(c.type);
        sent.codecs.push_back(c.codec);
        tag_st_list records;
        sent.get_list(records);
        EXPECT_EQ(records.item_size, c.item_size);

        codec_list read;
        read.set(c.type, records, 20);
        ASSERT_EQ(read.codecs.size(), 1u);
        const zmsdk::media_codec& back = *read.codecs[0];
        EXPECT_EQ(back.media_type, c.codec->media_type);
        EXPECT_EQ(back.get_pltype(), c.codec->get_pltype());
        EXPECT_EQ(back.get_plname(), c.codec->get_plname());
        EXPECT_EQ(back.fmtp, c.codec->fmtp);
        if (c.type == st_media_custom) {
            EXPECT_EQ(dynamic_cast<const custom_codec&>(back).value, 7);
        } else {
            EXPECT_EQ(back.codec_id, 0);
        }
    }
}

TEST_F(CodecListTest, AudioCodecsReadFromRecordsTakeThePacketTime) {
    const std::string pcmu = "PCMU", amr = "AMR";
    tag_st_audio_codec_info records[2] = {{0, pod(pcmu), 8000, 1, {0, nullptr}},
                                          {112, pod(amr), 8000, 2, {0, nullptr}}};
    codec_list list;
    list.set(st_media_audio, tag_st_list{2, sizeof records[0], records}, 20);
    ASSERT_EQ(list.codecs.size(), 2u);
    const auto& second = dynamic_cast<const audio_codec&>(*list.codecs[1]);
    EXPECT_EQ(second.description.pacsize, 20);
    EXPECT_EQ(second.description.rate, 0);
    EXPECT_EQ(second.description.channels, 2);
    EXPECT_FALSE(second.capability_present);
}

TEST_F(CodecListTest, EmptyListExportsNothingAndKeepsEarlierRecords) {
    codec_list list(st_media_audio);
    list.codecs.push_back(audio("PCMU", 0, 8000));
    tag_st_list first;
    list.get_list(first);
    list.codecs.clear();
    tag_st_list out{9, 9, &out};
    list.get_list(out);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.item_size, 0u);
    EXPECT_EQ(out.items, nullptr);
    // The earlier records are still the list's (read under AddressSanitizer).
    EXPECT_EQ(static_cast<const tag_st_audio_codec_info*>(first.items)[0].payload_type, 0);
}

// A list of a media type without a record layout hands out no count of
// records it did not write.
TEST_F(CodecListTest, UnknownMediaTypeExportsCountZeroAndSizeZero) {
    codec_list list(st_media_other);
    list.codecs.push_back(audio("PCMU", 0, 8000));
    tag_st_list out{9, 9, &out};
    list.get_list(out);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(out.item_size, 0u);
    EXPECT_EQ(out.items, nullptr);
}

TEST_F(CodecListTest, UnknownMediaTypeReadsNoRecords) {
    const std::string name = "x";
    tag_st_custom_codec_info record{5, pod(name), 0, {0, nullptr}};
    codec_list list;
    list.codecs.push_back(audio("PCMU", 0, 8000));
    list.set(st_media_other, tag_st_list{1, sizeof record, &record}, 0);
    EXPECT_TRUE(list.codecs.empty());
}

// A peer's records: too many are cut to what the media controls take, a
// name that does not fit their name field is refused, a count without
// records is an empty list; each is logged.
TEST_F(CodecListTest, PeerRecordsAreHeldToTheirBounds) {
    configureLog();
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("c" + std::to_string(i));
    }
    names[3] = std::string(codec_list::max_name_length + 1, 'n');
    names[4] = std::string(codec_list::max_name_length, 'm');
    std::vector<tag_st_audio_codec_info> records;
    for (size_t i = 0; i < names.size(); ++i) {
        records.push_back({static_cast<int32_t>(96 + i), pod(names[i]), 8000, 1, {0, nullptr}});
    }
    codec_list list;
    list.set(st_media_audio, tag_st_list{40, sizeof records[0], records.data()}, 20);
    ASSERT_EQ(list.codecs.size(), codec_list::max_codecs - 1);
    EXPECT_EQ(list.codecs[3]->get_plname(), names[4]);
    EXPECT_EQ(list.codecs.back()->get_plname(), "c31");
    EXPECT_EQ(count("only the first 32 are read"), 1);
    EXPECT_EQ(count("is too long"), 1);

    list.set(st_media_audio, tag_st_list{3, sizeof records[0], nullptr}, 20);
    EXPECT_TRUE(list.codecs.empty());
    EXPECT_EQ(count("3 codecs without records"), 1);
}

TEST_F(CodecListTest, LookUpsFindTheFirstMatch) {
    codec_list list(st_media_audio);
    list.codecs.push_back(audio("PCMU", 0, 8000));
    list.codecs.push_back(audio("speex", 97, 8000));
    list.codecs.push_back(audio("SPEEX", 100, 16000));
    EXPECT_EQ(list.find_by_name("pcmu"), list.codecs.begin());
    EXPECT_EQ(list.find_by_name("PCM"), list.end());
    EXPECT_EQ(list.find_by_name("Speex"), list.codecs.begin() + 1);
    EXPECT_EQ(list.find_by_pltype(100), list.codecs.begin() + 2);
    EXPECT_EQ(list.find_by_pltype(8), list.end());
    EXPECT_EQ(list.find_by_id(97), list.codecs.begin() + 1);
}

TEST_F(CodecListTest, MediaControlListsHoldThirtyTwoEntriesWithTerminatedNames) {
    codec_list list(st_media_audio);
    for (int i = 0; i < 40; ++i) {
        list.codecs.push_back(
            audio(i == 0 ? std::string(70, 'a') : "c" + std::to_string(i), 96 + i, 8000));
    }
    dynamic_cast<audio_codec&>(*list.codecs[1]).description.pacsize = 160;
    rmc_audio_codec_list out;
    list.get_rmc_audio_list(out);
    EXPECT_EQ(out.numCodecs, 32);
    EXPECT_EQ(std::string(out.codecs[0].plname), std::string(63, 'a'));
    EXPECT_EQ(out.codecs[1].pltype, 97);
    EXPECT_EQ(out.codecs[1].pacsize, 160);
    EXPECT_EQ(out.codecs[31].plfreq, 8000);

    codec_list empty;
    empty.get_rmc_audio_list(out);
    EXPECT_EQ(out.numCodecs, 0);
}

TEST_F(CodecListTest, VideoMediaControlListCarriesTheDescription) {
    codec_list list(st_media_video);
    auto h264 = std::make_shared<video_codec>("H264", 126);
    h264->set_pltype(96);
    h264->description.width = 352;
    h264->description.height = 288;
    h264->description.frame_rate = 15;
    h264->description.config_size = 2;
    h264->description.config[0] = 0x42;
    h264->description.config[1] = 0xE0;
    list.codecs.push_back(h264);
    list.codecs.push_back(audio("PCMU", 0, 8000));  // not a video codec: left out
    rmc_video_codec_list out;
    list.get_rmc_video_list(out);
    ASSERT_EQ(out.numCodecs, 1);
    EXPECT_EQ(out.codecs[0].pltype, 96);
    EXPECT_STREQ(out.codecs[0].name, "H264");
    EXPECT_EQ(out.codecs[0].width, 352);
    EXPECT_EQ(out.codecs[0].height, 288);
    EXPECT_EQ(out.codecs[0].frameRate, 15);
    EXPECT_EQ(out.codecs[0].configParameterSize, 2);
    EXPECT_EQ(out.codecs[0].configParameters[1], 0xE0);
}

TEST_F(CodecListTest, CopiesShareCodecsButNotRecords) {
    auto list = std::make_unique<codec_list>(st_media_audio);
    list->codecs.push_back(audio("PCMU", 0, 8000));
    tag_st_list mine;
    list->get_list(mine);

    codec_list copy(*list);
    copy.codecs[0]->set_pltype(18);
    EXPECT_EQ(list->codecs[0]->get_pltype(), 18);
    tag_st_list theirs;
    copy.get_list(theirs);
    EXPECT_NE(theirs.items, mine.items);

    list.reset();  // the copy's records are its own
    EXPECT_EQ(static_cast<const tag_st_audio_codec_info*>(theirs.items)[0].payload_type, 18);
}

}  // namespace

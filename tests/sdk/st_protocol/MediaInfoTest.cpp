/*
 * Checks the conversion of plain media records into owning C++ values and back again. PlainMedia
 * links a set of plain records together, the constructors of media_data and media_info read them
 * into values, and get() or to_plain() hands out plain views of those values. The tests follow
 * data both ways: how the media type picks the codec list, how empty strings and lists come out,
 * and whether a copy has codecs and view storage apart from its original's.
 */
#include "sdk/st_protocol/media_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Borrows the characters of s, so s has to outlive the record; the callers here pass string
// literals. The length leaves out the terminating zero.
tag_pod_string text(const char* s) {
    return tag_pod_string{static_cast<uint32_t>(std::strlen(s)), s};
}

// Copies by length, so the data needs no terminating zero. The null check matters because the
// views give a null pointer for an empty string.
std::string str(const tag_pod_string& t) {
    return t.data ? std::string(t.data, t.length) : std::string();
}

// One medium of each family, with codecs of that family.
struct PlainMedia {
    // The first codec has no parameters and the second has some, which covers both the empty and
    // the filled conversion.
    tag_st_audio_codec_info audio[2] = {{0, text("PCMU"), 8000, 1, {0, nullptr}},
                                        {97, text("speex"), 16000, 1, text("vbr=on")}};
    tag_st_video_codec_info video[1] = {{34, text("H263"), 90000, text("QCIF=2")}};
    // The parameters claim a length of 3 but have no data. The conversion has to look at the
    // pointer before the length and give an empty string.
    tag_st_custom_codec_info custom[1] = {{101, text("zdata"), 1000, {3, nullptr}}};
    tag_zelvo_extension_data attribute[1] = {{text("candidate"), text("1 1 UDP 10.0.0.1 4000")}};
    // These records point at the arrays above in the same object, so use a PlainMedia in place: a
    // copy would still point into the object it was copied from.
    tag_st_media_info media[3];
    tag_st_media_data data{};

    explicit PlainMedia(int third_type = st_media_custom) {
        // A list is written as count, item size, items. The item sizes given here (0, and 999 for
        // the video) don't match the records, and the tests expect the items to be read correctly
        // all the same.
        media[0] = {st_media_audio,
                    {2, 0, audio},
                    {1, attribute},
                    st_media_sendrecv,
                    text("10.0.0.1"),
                    4000,
                    64,
                    20,
                    60};
        // The address has a pointer but length 0, the reverse of the custom codec's parameters. It
        // has to convert to an empty string, not to "ignored".
        media[1] = {st_media_video,
                    {1, 999, video},
                    {0, nullptr},
                    st_media_recvonly,
                    {0, "ignored"},
                    4002,
                    0,
                    0,
                    0};
        media[2] = {
            third_type, {1, 0, custom}, {0, nullptr}, st_media_inactive, {0, nullptr}, 4004, 0, 0,
            0};
        data = {text("10.0.0.9"), 128, {3, 0, media}};
    }
};

TEST(MediaInfoTest, PlainRecordsConvertByTheFamilyOfTheirType) {
    // The custom list has to be read for st_media_other and for the bare number 7 too, so a type
    // outside audio and video falls back to custom codecs.
    for (int type : {int{st_media_custom}, int{st_media_other}, 7}) {
        PlainMedia plain(type);
        const st_protocol::media_data data(plain.data);
        EXPECT_EQ(data.address, "10.0.0.9");
        EXPECT_EQ(data.bandwidth, 128);
        ASSERT_EQ(data.media.values.size(), 3u);
        const auto& audio = data.media.values[0];
        ASSERT_TRUE(audio.audio_codecs);
        EXPECT_FALSE(audio.video_codecs);
        EXPECT_FALSE(audio.custom_codecs);
        ASSERT_EQ(audio.audio_codecs->values.size(), 2u);
        EXPECT_EQ(audio.audio_codecs->values[1].name, "speex");
        EXPECT_EQ(audio.audio_codecs->values[1].parameters, "vbr=on");
        EXPECT_EQ(audio.audio_codecs->values[0].parameters, "");
        EXPECT_EQ(audio.address, "10.0.0.1");
        EXPECT_EQ(audio.ptime, 20);
        EXPECT_EQ(audio.max_ptime, 60);
        const auto& video = data.media.values[1];
        ASSERT_TRUE(video.video_codecs);
        EXPECT_EQ(video.video_codecs->values[0].reserved1, 0);
        EXPECT_EQ(video.video_codecs->values[0].reserved2, 0);
        EXPECT_EQ(video.address, "");
        const auto& custom = data.media.values[2];
        ASSERT_TRUE(custom.custom_codecs) << type;
        EXPECT_EQ(custom.custom_codecs->values[0].name, "zdata");
        EXPECT_EQ(custom.custom_codecs->values[0].parameters, "");
    }
}

TEST(MediaInfoTest, PlainViewPointsIntoTheValues) {
    PlainMedia plain;
    const st_protocol::media_data data(plain.data);
    tag_st_list list{};
    // The view borrows from data: the records, codec arrays and strings it reaches are in storage
    // that data has to keep, so data must outlive the list.
    data.media.get(list);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.item_size, sizeof(tag_st_media_info));
    const auto* media = static_cast<const tag_st_media_info*>(list.items);
    EXPECT_EQ(media[0].codecs.count, 2u);
    EXPECT_EQ(media[0].codecs.item_size, sizeof(tag_st_audio_codec_info));
    const auto* audio = static_cast<const tag_st_audio_codec_info*>(media[0].codecs.items);
    EXPECT_EQ(str(audio[1].name), "speex");
    EXPECT_EQ(audio[0].parameters.length, 0u);
    // An empty string goes out as a null pointer with length 0, not as a pointer to an empty text.
    EXPECT_EQ(audio[0].parameters.data, nullptr);
    EXPECT_EQ(media[0].attributes.count, 1);
    EXPECT_EQ(str(media[0].attributes.data[0].key), "candidate");
    EXPECT_EQ(media[1].codecs.item_size, sizeof(tag_st_video_codec_info));
    EXPECT_EQ(media[1].address.length, 0u);
    EXPECT_EQ(media[1].address.data, nullptr);
    EXPECT_EQ(media[2].codecs.item_size, sizeof(tag_st_custom_codec_info));

    // An empty list gives the empty view and leaves the last one valid.
    const st_protocol::media_list empty;
    // Filled with non-zero values first, so the checks below fail if get() leaves one of the three
    // fields untouched.
    tag_st_list none{9, 9, &none};
    empty.get(none);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.item_size, 0u);
    EXPECT_EQ(none.items, nullptr);

    st_protocol::media_info no_codecs(st_media_video);
    EXPECT_EQ(no_codecs.to_plain().codecs.items, nullptr);
    EXPECT_EQ(no_codecs.to_plain().codecs.count, 0u);
}

TEST(MediaInfoTest, CopiesOwnTheirCodecsAndTheirViews) {
    PlainMedia plain;
    const st_protocol::media_info original(plain.media[0]);
    st_protocol::media_info copy(original);
    EXPECT_NE(copy.audio_codecs.get(), original.audio_codecs.get());
    copy.audio_codecs->values[0].name = "changed";
    EXPECT_EQ(original.audio_codecs->values[0].name, "PCMU");
    copy.audio_codecs->values[0].name = "PCMU";

    // The order matters: the original's view is taken first and read again after the copy has
    // converted. If the two shared view storage, the second call could replace the array that the
    // first still points at.
    const tag_st_media_info first = original.to_plain();
    const tag_st_media_info second = copy.to_plain();
    EXPECT_NE(first.codecs.items, second.codecs.items);
    // Converting the copy left the original's view whole (a freed array
    // would be caught here by the address sanitizer).
    const auto* codecs = static_cast<const tag_st_audio_codec_info*>(first.codecs.items);
    EXPECT_EQ(str(codecs[0].name), "PCMU");
    EXPECT_EQ(codecs[1].clock_rate, 16000);

    // Copies on two threads convert at the same time without touching each
    // other (the thread sanitizer's run checks it).
    std::vector<st_protocol::media_info> copies(2, original);
    std::vector<std::thread> threads;
    for (auto& c : copies) {
        // Each thread works on its own element. The vector isn't resized while they run, so the
        // captured references stay valid.
        threads.emplace_back([&c] {
            for (int i = 0; i < 50; ++i) {
                const tag_st_media_info view = c.to_plain();
                EXPECT_EQ(view.codecs.count, 2u);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace

#include "platform/media/video/LibAV.h"

#include <gtest/gtest.h>

namespace {

#define ZELVO_EXPECT_BOUND(name) EXPECT_NE(table->name, nullptr) << #name;

TEST(LibAVTest, TheLibrariesOpenAtFirstUseWithEveryFunction) {
    const media::libav::Movies* table = media::libav::movies();
    ASSERT_NE(table, nullptr) << media::libav::loadError();
    ZELVO_LIBAVUTIL_FUNCTIONS(ZELVO_EXPECT_BOUND)
    ZELVO_LIBAVCODEC_FUNCTIONS(ZELVO_EXPECT_BOUND)
    ZELVO_LIBAVFORMAT_FUNCTIONS(ZELVO_EXPECT_BOUND)
    ZELVO_LIBSWSCALE_FUNCTIONS(ZELVO_EXPECT_BOUND)
    ZELVO_LIBSWRESAMPLE_FUNCTIONS(ZELVO_EXPECT_BOUND)
    EXPECT_EQ(media::libav::loadError(), "");
    // The codecs' table is opened once and answers the same functions.
    ASSERT_NE(media::libav::codecs(), nullptr);
    EXPECT_EQ(media::libav::codecs(), media::libav::codecs());
    EXPECT_EQ(media::libav::codecs()->avcodec_open2, table->avcodec_open2);
    // What the functions are: a decoder of the program's H.263 is there.
    EXPECT_NE(table->avcodec_find_decoder(AV_CODEC_ID_H263), nullptr);
}

#undef ZELVO_EXPECT_BOUND

}  // namespace

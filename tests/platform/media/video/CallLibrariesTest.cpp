// The codec libraries of video calls are not linked: a run maps each one at
// the first coder of its codec, and the coder then works (the codecs'
// own tests cover them end to end).

#include <gtest/gtest.h>

#include <string>

#include "platform/media/video/VideoCodec.h"
#include "tests/platform/media/video/VideoTestSupport.h"
#include "tests/support/LoadedLibraries.h"

namespace media::video {
namespace {

struct CodecLibrary {
    const char* codec;
    const char* soname;  // its prefix
};

class VideoCallLibrariesTest : public ::testing::TestWithParam<CodecLibrary> {};

TEST_P(VideoCallLibrariesTest, IsMappedAtTheFirstCoderOnly) {
    const CodecLibrary& c = GetParam();
    EXPECT_FALSE(testsupport::hasLibrary(testsupport::librariesAtStart(), c.soname));
    const VideoCodecInfo* codec = findVideoCodec(c.codec);
    ASSERT_NE(codec, nullptr);
    auto encoder = codec->makeEncoder();
    ASSERT_TRUE(encoder->configure(VideoEncoderSettings{}));
    EncodedFrame encoded;
    ASSERT_TRUE(encoder->encode(videotest::testPattern(352, 288, 0), true, encoded));
    EXPECT_TRUE(encoded.keyFrame);
    EXPECT_FALSE(encoded.data.empty());
    EXPECT_TRUE(testsupport::hasLibrary(testsupport::loadedLibraries(), c.soname));
    I420Frame picture;
    EXPECT_EQ(codec->makeDecoder()->decode(encoded, picture), DecodeStatus::Picture);
    EXPECT_EQ(picture.width(), 352);
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, VideoCallLibrariesTest,
                         ::testing::Values(CodecLibrary{"RURI", "libvpx.so"},
                                           CodecLibrary{"H264", "libopenh264.so"},
                                           CodecLibrary{"H263", "libavcodec.so"}),
                         [](const auto& info) { return std::string(info.param.codec); });

}  // namespace
}  // namespace media::video

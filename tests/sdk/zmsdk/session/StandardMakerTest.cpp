// The session's standard stream maker makes both legs of a call: without
// the video leg a video call goes out with its audio alone.

#include <gtest/gtest.h>

#include "sdk/zmsdk/session/stream_maker.h"
#include "tests/sdk/zmsdk/streams/VideoRoadFixture.h"

namespace streamstest {
namespace {

class StandardMakerTest : public VideoRoadFixture {};

TEST_F(StandardMakerTest, TheStandardMakerMakesTheVideoLeg) {
    zmsdk::stream_allocation_info info;
    info.stun = "127.0.0.1";
    info.stun_port = stun_port;
    info.local_ip = "127.0.0.1";
    info.media = video_media(zmsdk_media_recvonly, false, {});
    info.session_settings = &settings;
    const std::shared_ptr<zmsdk::media_stream> stream =
        zmsdk::stream_maker::standard().make(zmsdk_media_video, va.queue, info, 1, false);
    ASSERT_NE(dynamic_cast<zmsdk::video_stream*>(stream.get()), nullptr);
    EXPECT_EQ(stream->get_type(), zmsdk_media_video);
}

}  // namespace
}  // namespace streamstest

#include "platform/media/MediaSync.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media/RtcpStatistics.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/support/OsFixture.h"

namespace {

using media::PlayoutPosition;
using media::SenderClock;
using media::SyncSettings;

TEST(SenderClockTest, PlacesTimestampsAroundTheReportOnTheSendersClock) {
    SenderClock clock;
    EXPECT_FALSE(clock.senderMillis(0, 8000)) << "no report yet";
    const uint64_t ntp = media::ntpFromUnixMillis(1'700'000'000'000);
    const int64_t reportMs = media::ntpMillis(ntp);
    struct Case {
        uint32_t reportRtp;
        uint32_t rtp;
        int rate;
        int64_t offsetMs;
    };
    const Case cases[] = {
        {1000, 1000, 8000, 0},
        {1000, 1800, 8000, 100},
        {1000, 200, 8000, -100},
        {0xffffff00u, 0x00000040u, 8000, 40},  // across the wrap
        {0x00000040u, 0xffffff00u, 8000, -40},
        {0, 90000, 90000, 1000},
        {0, 45, 90000, 0},        // half a millisecond rounds down
        {0, 0u - 45, 90000, -1},  // and so before the report
    };
    for (const Case& c : cases) {
        clock.update(ntp, c.reportRtp);
        const auto ms = clock.senderMillis(c.rtp, c.rate);
        ASSERT_TRUE(ms);
        EXPECT_EQ(*ms - reportMs, c.offsetMs) << c.reportRtp << " -> " << c.rtp << " @" << c.rate;
    }
    EXPECT_FALSE(clock.senderMillis(0, 0)) << "a rate of zero places nothing";
    clock.reset();
    EXPECT_FALSE(clock.senderMillis(0, 8000));
}

TEST(SyncedRenderTest, APictureMeetsItsAudioWithinLimits) {
    const PlayoutPosition audio{50'000, 2'000};  // sender 50 s played here at 2 s
    const int64_t now = 2'010;
    struct Case {
        int64_t pictureSenderMs;
        int64_t due;
    };
    const Case cases[] = {
        {50'200, 2'200},                            // audio later: the picture waits
        {50'010, 2'010},                            // in step
        {49'900, now},                              // video late: at once
        {60'000, now + SyncSettings::kMaxDelayMs},  // never more than the limit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::syncedRenderMs(audio, c.pictureSenderMs, now), c.due) << c.pictureSenderMs;
    }
}

// Two engines in a call: where the receiver's playout stands tells how long
// the sender's audio took to play here, which grows with the network delay.
class PlayoutPositionTest : public testsupport::OsFixture {};

TEST_F(PlayoutPositionTest, TellsWhenTheSendersAudioPlaysHere) {
    const std::string mic = root + "/mic.wav";
    mediatest::writeWavFile(mic, 8000, mediatest::sine(8000, 800, 8000, 6.0));
    media::EngineSettings settings;
    settings.clock = clock;  // one wall clock for both ends
    int64_t delays[2] = {};
    const int networkFrames[2] = {0, 15};
    for (int i = 0; i < 2; ++i) {
        mediatest::LinkSettings link;
        link.delayFrames = networkFrames[i];
        const std::string folder = root + "/" + std::to_string(i);
        std::filesystem::create_directories(folder);
        mediatest::LoopbackCall call(folder, mic, mic, link, link, settings);
        call.start(mediatest::codecNamed("PCMU", 8000));
        call.run(100);
        EXPECT_FALSE(call.b.engine->impl().playoutPosition(call.b.channel))
            << "no sender report has come yet";
        call.run(300);  // the first report comes after 2.5 s
        media::Engine& sender = call.a.engine->impl();
        media::Engine& receiver = call.b.engine->impl();
        const auto position = receiver.playoutPosition(call.b.channel);
        ASSERT_TRUE(position);
        EXPECT_FALSE(receiver.playoutPosition(call.b.channel + 100));
        // The sender's media time of the audio that played, from its clock.
        const int64_t senderOrigin = media::ntpMillis(sender.ntpNow()) - sender.nowMs();
        const int64_t sentAt = position->senderMs - senderOrigin;
        delays[i] = position->localMs - sentAt;
        EXPECT_GE(delays[i], 10 * networkFrames[i]);
        EXPECT_LE(delays[i], 10 * networkFrames[i] + 120);
        EXPECT_LE(position->localMs, receiver.nowMs());
    }
    EXPECT_NEAR(delays[1] - delays[0], 150, 30);
}

}  // namespace

// A call with voice and video. The voice engines run frame by frame
// (LoopbackCall) and each video engine lends its voice engine's clock; the
// video packets reach the far end at once, the voice packets after a delay
// of the link's, so the received pictures must wait for their audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/Engine.h"
#include "platform/media/MediaSync.h"
#include "platform/media/video/engine/VideoChannel.h"
#include "platform/media/video/engine/VideoEngine.h"
#include "platform/media/video/engine/VideoEngineImpl.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/LoopbackCall.h"
#include "tests/platform/media/video/engine/VideoLoopback.h"
#include "tests/support/OsFixture.h"

namespace {

// Each picture's timestamp and the receiver's media time when it showed.
class TimedSink : public GIPSVideoRenderCallback {
  public:
    explicit TimedSink(media::Engine& clock) : clock_(clock) {}
    int FrameSizeChange(int, int, int) override { return 0; }
    int DeliverFrame(unsigned char*, int, unsigned int timestamp) override {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.emplace_back(timestamp, clock_.nowMs());
        return 0;
    }
    std::vector<std::pair<uint32_t, int64_t>> shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

  private:
    media::Engine& clock_;
    mutable std::mutex mutex_;
    std::vector<std::pair<uint32_t, int64_t>> shown_;
};

struct SyncCase {
    int audioDelayFrames;
    bool synced;     // the receiving video channel is made with the voice channel
    bool ownThread;  // the receiving engine's capture thread shows what waited
};

std::ostream& operator<<(std::ostream& os, const SyncCase& c) {
    return os << c.audioDelayFrames * 10 << "ms" << (c.synced ? " synced" : " apart")
              << (c.ownThread ? " threaded" : "");
}

class VideoLipSyncTest : public testsupport::OsFixture,
                         public ::testing::WithParamInterface<SyncCase> {};

TEST_P(VideoLipSyncTest, PicturesShowWithTheirAudio) {
    const SyncCase c = GetParam();
    const std::string mic = root + "/mic.wav";
    mediatest::writeWavFile(mic, 8000, mediatest::sine(8000, 800, 8000, 7.0));
    mediatest::LinkSettings audioLink;
    audioLink.delayFrames = c.audioDelayFrames;
    media::EngineSettings voiceSettings;
    voiceSettings.clock = clock;
    mediatest::LoopbackCall call(root, mic, mic, audioLink, audioLink, voiceSettings);
    call.start(mediatest::codecNamed("PCMU", 8000));

    GIPSVideoEngine sender(videotest::testSettings());
    auto receiverSettings = videotest::testSettings();
    receiverSettings.ownThreads = c.ownThread;
    receiverSettings.clock = clock;
    GIPSVideoEngine receiver(receiverSettings);
    ASSERT_EQ(sender.GIPSVideo_Init(call.a.engine, 0, 0, 0), 0);
    ASSERT_EQ(receiver.GIPSVideo_Init(call.b.engine, 0, 0, 0), 0);
    const int chA = sender.GIPSVideo_CreateChannel(call.a.channel);
    const int chB = receiver.GIPSVideo_CreateChannel(c.synced ? call.b.channel : -1);
    ASSERT_GE(chA, 0);
    ASSERT_GE(chB, 0);
    videotest::Link aToB;
    aToB.peer = &receiver;
    aToB.peerChannel = chB;
    videotest::Link bToA;
    bToA.peer = &sender;
    bToA.peerChannel = chA;
    ASSERT_EQ(sender.GIPSVideo_SetSendTransport(chA, &aToB), 0);
    ASSERT_EQ(receiver.GIPSVideo_SetSendTransport(chB, &bToA), 0);
    GIPSVideo_CodecInst codec{};
    for (const auto& info : media::video::videoCodecs()) {
        if (info.name == "I420") {
            codec = media::video::codecRecord(info);
        }
    }
    codec.width = 176;
    codec.height = 144;
    codec.frameRate = 15;
    TimedSink sink(call.b.engine->impl());
    const char* pattern = "pattern";
    ASSERT_EQ(sender.GIPSVideo_SetSendCodec(chA, codec, false), 0);
    ASSERT_EQ(receiver.GIPSVideo_SetReceiveCodec(chB, codec, false), 0);
    ASSERT_EQ(receiver.GIPSVideo_AddRemoteRenderer(chB, kGIPSVideoI420, &sink, 0, 0), 0);
    ASSERT_EQ(receiver.GIPSVideo_StartRender(chB), 0);
    ASSERT_EQ(sender.GIPSVideo_SetCaptureDeviceId(pattern, int(std::strlen(pattern))), 0);
    ASSERT_EQ(sender.GIPSVideo_EnableRTCP(chA, 1), 0);
    ASSERT_EQ(receiver.GIPSVideo_EnableRTCP(chB, 1), 0);
    ASSERT_EQ(sender.GIPSVideo_StartSend(chA), 0);
    ASSERT_EQ(sender.GIPSVideo_Run(), 0);
    ASSERT_EQ(receiver.GIPSVideo_Run(), 0);
    const auto receiving = receiver.impl().channel(chB);
    auto& waiting = receiving->waitingPictures;

    // Five seconds of 10 ms voice frames, a picture every 70 ms.
    for (int frame = 0; frame < 500; ++frame) {
        call.run(1);
        if (frame % 7 == 0) {
            sender.impl().driveFrames(1);
        }
        if (!c.ownThread) {
            receiver.impl().driveFrames(1);
            continue;
        }
        // The thread's answer, bounded so that a fault fails instead of hanging.
        // Every picture the thread would show at this media time (its due
        // time within the tolerance) is shown before the clock moves on, and
        // the one it has taken reaches the sink first: how fast the thread
        // runs then changes nothing the sink sees.
        clock->advance(std::chrono::milliseconds(10));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto due = [&] {
            const auto next = waiting.nextDue();
            return next &&
                   *next <= call.b.engine->impl().nowMs() + media::SyncSettings::kToleranceMs;
        };
        while (due() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        ASSERT_FALSE(due()) << "the capture thread does not show a picture that is due";
        std::lock_guard<std::mutex> shown(receiving->renderMutex);
    }

    // How long the sender's audio takes to play here.
    media::Engine& voiceA = call.a.engine->impl();
    const auto position = call.b.engine->impl().playoutPosition(call.b.channel);
    ASSERT_TRUE(position);
    const int64_t senderOrigin = media::ntpMillis(voiceA.ntpNow()) - voiceA.nowMs();
    const int64_t audioDelay = position->localMs - (position->senderMs - senderOrigin);
    EXPECT_GE(audioDelay, 10 * c.audioDelayFrames + 10);

    // Once both streams' reports have come (voice after 2.5 s), every
    // picture shows when its audio plays; apart, as soon as it arrives.
    size_t measured = 0;
    for (const auto& [timestamp, shownAt] : sink.shown()) {
        const int64_t sentAt = timestamp / 90;
        if (shownAt < 3500) {
            continue;
        }
        ++measured;
        const int64_t offset = shownAt - sentAt - audioDelay;
        if (c.synced) {
            EXPECT_GE(offset, -10) << "picture of " << sentAt << " ms";
            EXPECT_LE(offset, 15) << "picture of " << sentAt << " ms";
        } else {
            EXPECT_LE(offset, 15 - audioDelay) << "picture of " << sentAt << " ms";
        }
    }
    EXPECT_GE(measured, 15u);

    receiver.GIPSVideo_Stop();
    sender.GIPSVideo_Terminate();
    receiver.GIPSVideo_Terminate();
}

INSTANTIATE_TEST_SUITE_P(Delays, VideoLipSyncTest,
                         ::testing::Values(SyncCase{15, true, false}, SyncCase{0, true, false},
                                           SyncCase{15, false, false}, SyncCase{15, true, true}));

}  // namespace

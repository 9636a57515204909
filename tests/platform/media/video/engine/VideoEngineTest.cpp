// The video engine end to end: two engines on loopback in each codec,
// loss and recovery, RTCP figures, renderers, filters, cameras, recording.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/media/Engine.h"
#include "platform/media/Rtp.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/video/engine/VideoCapture.h"
#include "platform/media/video/engine/VideoRtcp.h"
#include "platform/os/PooledThread.h"
#include "tests/platform/media/video/engine/VideoLoopback.h"
#include "tests/support/OsFixture.h"

namespace {

using media::video::I420Frame;
using media::video::VideoCodecInfo;
using media::video::videoCodecs;
using videotest::Loopback;

// The engine is driven through its public calls and judged by what sinks, callbacks and statistics
// report. Most network tests use a Loopback, where engine a sends to engine b, drive steps the
// pictures and the `keep` hook on the path from a to b decides which packets arrive. Camera and
// filter tests use one engine and hand it pictures or step it directly. The last group runs the
// real capture thread against a manual clock, so there the test must advance the clock and then
// wait for the thread. Pictures are matched by timestamp, which is the key in the sinks' maps.
class VideoEngineTest : public testsupport::OsFixture {
  protected:
    // The settings of an engine with its own capture thread, paced by the
    // test's manual clock.
    media::video::EngineSettings threadedSettings() {
        auto settings = videotest::testSettings();
        // With its own thread the engine takes pictures as the clock moves, so these tests call no
        // driveFrames.
        settings.ownThreads = true;
        settings.clock = clock;
        return settings;
    }
};

// The parameter is an index into videoCodecs(), so a codec added to that table is tested with no
// change here.
class CodecLoopbackTest : public ::testing::TestWithParam<size_t> {};

TEST_P(CodecLoopbackTest, TestPatternArrivesWithinTheQualityBoundAtCif) {
    const VideoCodecInfo& codec = videoCodecs().at(GetParam());
    Loopback loop;
    ASSERT_TRUE(loop.start(codec)) << codec.name;
    loop.drive(30);

    const auto sent = loop.sent.pictures();
    const auto received = loop.received.pictures();
    // Up to five of the 30 pictures may be missing; the quality check below covers those that
    // arrived.
    ASSERT_GE(received.size(), 25u) << codec.name;
    ASSERT_EQ(loop.received.sizes().front(), std::make_pair(352, 288));
    for (const auto& [timestamp, picture] : received) {
        // Pairing by timestamp keeps the comparison right when a picture is missing. The check
        // also guards the `at` below, which throws on an unknown key.
        ASSERT_EQ(sent.count(timestamp), 1u);
        EXPECT_GE(videotest::psnr(sent.at(timestamp), picture), 30.0)
            << codec.name << " at " << timestamp;
    }
    GIPSVideo_CodecInst got{};
    ASSERT_EQ(loop.b->GIPSVideo_GetReceiveCodec(loop.chB, got), 0);
    EXPECT_STREQ(got.plname, std::string(codec.name).c_str());
    EXPECT_EQ(got.width, 352);
}

INSTANTIATE_TEST_SUITE_P(EachCodec, CodecLoopbackTest,
                         ::testing::Range<size_t>(0, videoCodecs().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name(videoCodecs().at(info.param).name);
                             for (char& c : name) {
                                 // The cast matters: isalnum is undefined for a negative char. A
                                 // dash becomes an underscore, as test names allow only letters,
                                 // digits and underscores.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// The receiving end decodes each picture into the storage of one it has
// shown: past the first pictures, a stream of one size takes no new
// picture buffer per frame, in any codec.
TEST_P(CodecLoopbackTest, ReceivedPicturesReuseTheStorageOfThoseShown) {
    const VideoCodecInfo& codec = videoCodecs().at(GetParam());
    Loopback loop;
    ASSERT_TRUE(loop.start(codec)) << codec.name;
    // What a sends is kept and handed to b afterwards, b's receiving alone
    // then making pictures.
    std::vector<std::vector<uint8_t>> packets;
    // Returning false keeps the packet from b. The bytes are copied because the pointer is only at
    // hand during the call.
    loop.aToB.keep = [&](int, const uint8_t* data, int length) {
        packets.emplace_back(data, data + length);
        return false;
    };
    loop.drive(30);
    ASSERT_FALSE(packets.empty());
    const auto receive = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            // An ASSERT in a lambda leaves the lambda, not the test; the counts checked after each
            // half catch a run cut short.
            ASSERT_EQ(loop.b->GIPSVideo_ReceivedRTPPacket(loop.chB, packets[i].data(),
                                                          static_cast<int>(packets[i].size())),
                      0);
        }
    };
    // The first half is the warm-up, in which b may allocate buffers; only the second half is
    // measured.
    const size_t half = packets.size() / 2;
    receive(0, half);
    const size_t early = loop.received.count();
    ASSERT_GE(early, 5u) << codec.name;
    // The counter is static and shared by all pictures in the process, so only its change counts,
    // and nothing else may create pictures between the two readings.
    const uint64_t before = I420Frame::storageAllocations();
    receive(half, packets.size());
    const size_t later = loop.received.count() - early;
    // Without this, a second half that delivered nothing would pass the allocation check for free.
    ASSERT_GE(later, 10u) << codec.name;
    EXPECT_EQ(I420Frame::storageAllocations() - before, 0u)
        << codec.name << ": " << later << " pictures received";
}

// Counts the channel events the tests look at.
class ChannelEvents : public GIPSVideoChannelCallback {
  public:
    void IncomingRate(int, int fps, int) override { lastIncomingFps = fps; }
    void IncomingCodecChanged(int, int pt, int w, int h) override {
        // Payload type, width and height in that order. The whole history is kept, unlike the
        // rates, so that a test can require exactly one change.
        codecChanges.push_back({pt, w, h});
    }
    void IncomingCSRCChanged(int, unsigned int, bool) override {}
    void RequestNewKeyFrame(int) override { ++keyFrameRequests; }
    void SendRate(int, int fps, int kbps) override {
        lastSendFps = fps;
        lastSendKbps = kbps;
    }
    std::atomic<int> keyFrameRequests{0};
    std::atomic<int> lastIncomingFps{0};
    std::atomic<int> lastSendFps{0};
    std::atomic<int> lastSendKbps{0};
    std::vector<std::array<int, 3>> codecChanges;
};

TEST(VideoEngineLossTest, LossStopsTheVideoUntilTheKeyFrameThePeerAsksFor) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    ChannelEvents senderEvents;
    // The callback goes on the sending side, because that is where the peer's request for a key
    // frame arrives.
    ASSERT_EQ(loop.a->GIPSVideo_SetChannelCallback(loop.chA, &senderEvents), 0);
    for (auto* e : {loop.a.get(), loop.b.get()}) {
        const int ch = e == loop.a.get() ? loop.chA : loop.chB;
        ASSERT_EQ(e->GIPSVideo_EnableRTCP(ch, 1), 0);
        // Both ends need RTCP and PLI: b to ask for the key frame, a to act on the request.
        ASSERT_EQ(e->GIPSVideo_EnablePLI(ch, true), 0);
    }
    loop.drive(5);
    const size_t before = loop.received.count();
    ASSERT_GE(before, 4u);

    // The next packet is lost.
    const int lostIndex = loop.aToB.rtpPackets;
    loop.aToB.keep = [&](int index, const uint8_t*, int) { return index != lostIndex; };
    loop.drive(10);

    GIPSVideo_FrameStatistics sender{};
    GIPSVideo_FrameStatistics receiver{};
    ASSERT_EQ(loop.a->GIPSVideo_GetFrameStatistics(loop.chA, sender), 0);
    ASSERT_EQ(loop.b->GIPSVideo_GetFrameStatistics(loop.chB, receiver), 0);
    EXPECT_GE(senderEvents.keyFrameRequests.load(), 1);
    // The opening key frame and the one made on request; the receiver must have decoded both as
    // well.
    EXPECT_GE(sender.keyFramesEncoded, 2);
    EXPECT_GE(receiver.framesLost, 1);
    EXPECT_GE(receiver.keyFramesDecoded, 2);
    // Pictures flow again after the key frame, all of them good.
    EXPECT_GE(loop.received.count(), before + 8);
    const auto sent = loop.sent.pictures();
    // This covers the pictures around the loss too: one decoded against a missing reference would
    // fall below the bound.
    for (const auto& [timestamp, picture] : loop.received.pictures()) {
        EXPECT_GE(videotest::psnr(sent.at(timestamp), picture), 30.0) << timestamp;
    }
}

TEST(VideoEngineRtcpTest, ReportsCarryTheFiguresOfBothEnds) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    ASSERT_EQ(loop.a->GIPSVideo_EnableRTCP(loop.chA, 1), 0);
    ASSERT_EQ(loop.b->GIPSVideo_EnableRTCP(loop.chB, 1), 0);
    // RTCP can be switched on once per channel; a second call fails and leaves its reason in the
    // engine's last error.
    EXPECT_EQ(loop.a->GIPSVideo_EnableRTCP(loop.chA, 1), -1);
    EXPECT_EQ(loop.a->GIPSVideo_GetLastError(), kVideoErrorRtcpAlreadyOn);
    int dropped = 0;
    loop.aToB.keep = [&](int index, const uint8_t*, int) {
        // Drops packets 7, 57, 107 and so on: single losses well apart, the first after the stream
        // has started.
        if (index % 50 == 7) {
            ++dropped;
            return false;
        }
        return true;
    };
    loop.drive(45);  // three seconds

    GIPSVideo_CallStatistics bReceived{};
    GIPSVideo_CallStatistics bSent{};
    // The first record holds this end's own counts, the second what the peer reported. The same
    // order applies to a below, so its packetsSent is found in `aReceived`.
    ASSERT_EQ(loop.b->GIPSVideo_RTCPStat(loop.chB, bReceived, bSent), 0);
    EXPECT_EQ(bReceived.packetsReceived, loop.aToB.rtpPackets - dropped);
    EXPECT_EQ(bReceived.cumulativeLost, static_cast<unsigned>(dropped));

    GIPSVideo_CallStatistics aReceived{};
    GIPSVideo_CallStatistics aSent{};
    ASSERT_EQ(loop.a->GIPSVideo_RTCPStat(loop.chA, aReceived, aSent), 0);
    EXPECT_EQ(aReceived.packetsSent, loop.aToB.rtpPackets);
    // An RTP header takes 12 bytes, so the total must be more than headers alone: for 200 packets,
    // above 2400.
    EXPECT_GT(aReceived.bytesSent, aReceived.packetsSent * 12);
    // What b reported of a's stream, and the round trip of a's reports.
    EXPECT_GT(aSent.extendedMax, 0u);
    EXPECT_GT(aSent.cumulativeLost, 0u);
    EXPECT_GE(aReceived.rttMs, 0);

    // The sender reports of a carry its packet count.
    bool sawSender = false;
    for (const auto& packet : loop.aToB.rtcp) {
        auto parsed = media::video::parseVideoRtcp(packet.data(), packet.size());
        ASSERT_TRUE(parsed.has_value());
        // The compound packet may parse without a report, and a report may be a receiver's, so
        // both are checked before the packet count is read.
        if (parsed->report && parsed->report->isSender) {
            sawSender = true;
            EXPECT_GT(parsed->report->packetCount, 0u);
        }
    }
    EXPECT_TRUE(sawSender);
}

TEST(VideoEngineRtcpTest, ChannelCallbackHearsRatesAndTheIncomingCodec) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    ChannelEvents sender;
    ChannelEvents receiver;
    loop.a->GIPSVideo_SetChannelCallback(loop.chA, &sender);
    loop.b->GIPSVideo_SetChannelCallback(loop.chB, &receiver);
    loop.drive(40);
    // The source runs at 15 pictures a second; the bound of 10 leaves room for how the rate is
    // measured.
    EXPECT_GT(sender.lastSendFps.load(), 10);
    EXPECT_GT(sender.lastSendKbps.load(), 0);
    EXPECT_GT(receiver.lastIncomingFps.load(), 10);
    // One event for the whole stream: the callback tells of a change, not of each picture.
    ASSERT_EQ(receiver.codecChanges.size(), 1u);
    EXPECT_EQ(receiver.codecChanges[0],
              (std::array<int, 3>{videoCodecs().front().payloadType, 352, 288}));
    // The callbacks are declared after the loop and so are destroyed before it; unregistering
    // keeps the engines from holding pointers to dead objects.
    loop.a->GIPSVideo_SetChannelCallback(loop.chA, nullptr);
    loop.b->GIPSVideo_SetChannelCallback(loop.chB, nullptr);
}

TEST(VideoEngineRtcpTest, TheSenderResendsWhatANackReportsMissing) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    loop.a->GIPSVideo_EnableNACK(loop.chA, true);
    loop.b->GIPSVideo_EnableNACK(loop.chB, true);
    std::vector<uint16_t> sentSequences;
    bool dropped = false;
    loop.aToB.keep = [&](int index, const uint8_t* data, int length) {
        const uint16_t seq = media::parseRtp(data, size_t(length))->header.sequence;
        // Every packet offered is noted, the dropped one included, so position 3 in the list is
        // the packet with index 3.
        sentSequences.push_back(seq);
        if (index == 3 && !dropped) {
            dropped = true;
            return false;
        }
        return true;
    };
    loop.drive(6);
    ASSERT_TRUE(dropped);
    // The packet lost at 3 went out a second time, after the NACK.
    const uint16_t lost = sentSequences.at(3);
    // Exactly two: the original and one resend. A count of 1 means the NACK went unanswered, 3
    // that the packet was repeated needlessly.
    EXPECT_EQ(std::count(sentSequences.begin(), sentSequences.end(), lost), 2);
}

TEST(VideoEngineRtcpTest, ABitRateRequestIsAnswered) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    loop.a->GIPSVideo_EnableRTCP(loop.chA, 1);
    loop.a->GIPSVideo_EnableTMMBR(loop.chA, true);
    loop.drive(5);
    // The SSRC of a is read from its own first report, so the drive above must have produced one.
    ASSERT_FALSE(loop.aToB.rtcp.empty());
    const auto& report = loop.aToB.rtcp.front();
    const uint32_t ssrcA = media::video::parseVideoRtcp(report.data(), report.size())->report->ssrc;

    // The peer asks for 50 kbit/s of a's stream.
    media::RtcpReport rr;
    rr.ssrc = 1;
    // A compound RTCP packet starts with a report, so an empty receiver report is written first
    // and the feedback is appended to the same buffer.
    std::vector<uint8_t> request = media::writeRtcp(rr);
    media::video::Feedback tmmbr;
    tmmbr.type = media::video::FeedbackType::Tmmbr;
    tmmbr.senderSsrc = 1;
    tmmbr.mediaSsrc = ssrcA;
    tmmbr.bitRate = 50000;
    media::video::writeFeedback(tmmbr, request);
    ASSERT_EQ(loop.a->GIPSVideo_ReceivedRTCPPacket(loop.chA, request.data(), int(request.size())),
              0);
    // Cleared so that only what a sends after the request is searched for the answer.
    loop.aToB.rtcp.clear();
    // 16 pictures at 15 a second are a little over one second, which gives a time to send its next
    // report.
    loop.drive(16);
    bool answered = false;
    for (const auto& packet : loop.aToB.rtcp) {
        const auto parsed = media::video::parseVideoRtcp(packet.data(), packet.size());
        ASSERT_TRUE(parsed.has_value());
        for (const auto& fb : parsed->feedback) {
            if (fb.type == media::video::FeedbackType::Tmmbn) {
                answered = true;
                EXPECT_EQ(fb.bitRate, 50000u);
                // The answer names the one who asked, here the made-up SSRC 1, and repeats the
                // rate of 50000.
                EXPECT_EQ(fb.mediaSsrc, 1u);
            }
        }
    }
    EXPECT_TRUE(answered);
}

TEST(VideoEngineCameraTest, TheTestPatternMovesAndIsListedWithoutAV4l2Camera) {
    GIPSVideoEngine engine(videotest::testSettings());
    char name[64];
    char id[64];
    ASSERT_EQ(engine.GIPSVideo_GetCaptureDeviceId(0, name, sizeof name, id, sizeof id), 0);
    EXPECT_STREQ(id, "pattern");
    EXPECT_STREQ(name, "Test pattern");
    // The pattern is the only device with these settings, so index 1 is already past the end.
    EXPECT_EQ(engine.GIPSVideo_GetCaptureDeviceId(1, name, sizeof name, id, sizeof id), -1);
    EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorNoCamera);

    media::video::TestPattern pattern(352, 288);
    I420Frame first;
    I420Frame second;
    ASSERT_TRUE(pattern.read(first));
    ASSERT_TRUE(pattern.read(second));
    EXPECT_EQ(first.width(), 352);
    // Two reads in a row must differ, which shows that the pattern moves on with each read.
    EXPECT_NE(first.bytes(), second.bytes());
}

TEST_F(VideoEngineTest, AVideoFileIsACameraWhosePicturesAreSentInALoop) {
    std::vector<I420Frame> pictures;
    for (uint32_t i = 0; i < 3; ++i) {
        I420Frame p(64, 48);
        // The offsets 0, 7 and 14 make the three pictures differ, so the check below can tell
        // their order.
        media::video::TestPattern::draw(p, i * 7);
        pictures.push_back(p);
    }
    const std::string path = root + "/clip.y4m";
    {
        const auto bytes = media::video::writeY4m(pictures, 10);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the engine opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    auto settings = videotest::testSettings();
    settings.videoFiles = {path};
    GIPSVideoEngine engine(settings);
    ASSERT_EQ(engine.GIPSVideo_Init(nullptr, 0, 0, 0), 0);
    char name[64];
    // Larger than in the test above, since the id of a file camera contains its whole path.
    char id[600];
    ASSERT_EQ(engine.GIPSVideo_GetCaptureDeviceId(1, name, sizeof name, id, sizeof id), 0);
    EXPECT_EQ(std::string(id), "file:" + path);
    EXPECT_STREQ(name, "clip.y4m");
    GIPSCameraCapability capability{};
    ASSERT_EQ(engine.GIPSVideo_GetCaptureCapabilities(id, int(std::strlen(id)), 0, capability), 0);
    EXPECT_EQ(capability.width, 64);
    // The rate comes from the file, which was written with 10 pictures a second.
    EXPECT_EQ(capability.maxFPS, 10);

    videotest::PictureSink local;
    ASSERT_EQ(engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, &local), 0);
    ASSERT_EQ(engine.GIPSVideo_SetCaptureDeviceId(id, int(std::strlen(id))), 0);
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    engine.impl().driveFrames(4);
    EXPECT_EQ(local.count(), 4u);
    const auto got = local.pictures();
    auto it = got.begin();
    for (size_t i = 0; i < 4; ++i, ++it) {
        // The sink's map runs in timestamp order, so entry i is the picture sent i-th. The fourth,
        // i = 3, gives 3 % 3 = 0: the file has started over.
        EXPECT_EQ(it->second, pictures[i % 3].bytes()) << i;
    }
    EXPECT_EQ(engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, nullptr), 0);
}

TEST(VideoEngineCameraTest, RotationAndMirrorChangeWhatTheLocalRendererShows) {
    GIPSVideoEngine engine(videotest::testSettings());
    engine.GIPSVideo_Init(nullptr, 0, 0, 0);
    videotest::PictureSink local;
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, &local);
    // The rotation is a number of quarter turns, and 4 lies outside the range.
    EXPECT_EQ(engine.GIPSVideo_SetRotation(4), -1);
    ASSERT_EQ(engine.GIPSVideo_SetRotation(1), 0);
    I420Frame picture(4, 2);
    picture.y()[0] = 200;  // top left
    // The Y pointer stands for the whole I420 buffer, so the three planes must lie one after
    // another. The timestamp 90 is the key under which the sink stores the picture.
    ASSERT_EQ(engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 4, 2, 90, 0), 0);
    ASSERT_EQ(local.sizes().back(), std::make_pair(2, 4));
    // A quarter turn clockwise takes the top left to the top right.
    EXPECT_EQ(local.pictures().at(90)[1], 200);
    engine.GIPSVideo_SetRotation(0);
    engine.GIPSVideo_MirrorLocalPreview(true);
    ASSERT_EQ(engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 4, 2, 180, 0), 0);
    // Mirrored without rotation the picture is 4 wide again, and the top left sample moves from
    // column 0 to column 3.
    EXPECT_EQ(local.pictures().at(180)[3], 200);
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, nullptr);
}

TEST(VideoEngineCameraTest, ACaptureFilterSeesEveryPictureAndCanDropIt) {
    struct Dropper : GIPSEffectFilter {
        int Transform(int size, unsigned char*, unsigned int) override {
            sizes.push_back(size);
            // A negative result drops the picture, 0 lets it through.
            return drop ? -1 : 0;
        }
        bool drop = false;
        std::vector<int> sizes;
    } filter;
    GIPSVideoEngine engine(videotest::testSettings());
    engine.GIPSVideo_Init(nullptr, 0, 0, 0);
    videotest::PictureSink local;
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, &local);
    engine.GIPSVideo_RegisterCaptureCallback(&filter);
    I420Frame picture(16, 16);
    engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 16, 16, 1, 0);
    filter.drop = true;
    engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 16, 16, 2, 0);
    // A 16 by 16 I420 picture has 256 + 64 + 64 = 384 bytes. The second entry shows that the
    // dropped picture still reached the filter.
    EXPECT_EQ(filter.sizes, (std::vector<int>{384, 384}));
    // The first picture alone: the second was dropped before it reached the local renderer.
    EXPECT_EQ(local.count(), 1u);
    engine.GIPSVideo_RegisterCaptureCallback(nullptr);
    engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 16, 16, 3, 0);
    EXPECT_EQ(filter.sizes.size(), 2u);
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, nullptr);
}

TEST(VideoEngineCallbackTest, RemovingACallbackWaitsForTheCallUnderWay) {
    struct Blocking : GIPSEffectFilter {
        int Transform(int, unsigned char*, unsigned int) override {
            // A promise can be fulfilled once and gives out one future, so this filter is good for
            // a single call.
            entered.set_value();
            release.get_future().wait();
            finished = true;
            return 0;
        }
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> finished{false};
    } filter;
    GIPSVideoEngine engine(videotest::testSettings());
    engine.GIPSVideo_Init(nullptr, 0, 0, 0);
    engine.GIPSVideo_RegisterCaptureCallback(&filter);
    // The picture is handed over on a thread of its own, because the call does not return until
    // the filter is released.
    std::thread capture([&] {
        I420Frame picture(16, 16);
        engine.GIPSVideo_IncomingCapturedFrame(kGIPSVideoI420, picture.y(), 16, 16, 1, 0);
    });
    // From here on the filter is known to be running, which is the situation the removal has to
    // cope with.
    filter.entered.get_future().wait();
    std::atomic<bool> removing{false};
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        removing = true;
        engine.GIPSVideo_RegisterCaptureCallback(nullptr);
        // Read straight after the removal returns: had it not waited for the filter, this could
        // still be false.
        finishedWhenRemoved = filter.finished;
    });
    // The flag is set just before the removal call, so the release below may come first. An engine
    // that waits passes in either order.
    while (!removing) {
        std::this_thread::yield();
    }
    // This must come before the joins: both threads wait on the filter, directly or through the
    // removal.
    filter.release.set_value();
    remover.join();
    capture.join();
    EXPECT_TRUE(finishedWhenRemoved);
}

TEST_F(VideoEngineTest, RecordingWritesWhatTheChannelReceivesToAnIvfFile) {
    Loopback loop;
    ASSERT_TRUE(loop.start(videoCodecs().front()));
    const std::string path = root + "/call.ivf";
    GIPSVideo_CodecInst codec = media::video::codecRecord(videoCodecs().front());
    ASSERT_EQ(loop.b->GIPSVideo_StartRecording(loop.chB, path.c_str(), codec, 3, false), 0);
    loop.drive(10);
    ASSERT_EQ(loop.b->GIPSVideo_StopRecording(loop.chB), 0);
    // The same path again, now that the file exists, is refused with a file error; the checks
    // below then read the first recording.
    EXPECT_EQ(loop.b->GIPSVideo_StartRecording(loop.chB, path.c_str(), codec, 3, false), -1);
    EXPECT_EQ(loop.b->GIPSVideo_GetLastError(), kVideoErrorFile);

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An IVF file opens with a 32-byte header, so anything longer holds at least some frame data.
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 4), "DKIF");
    EXPECT_EQ(bytes.substr(8, 4), media::video::ivfFourcc(videoCodecs().front().type));
    // The header's frame count is a little-endian 32-bit number at offset 24. Its lowest byte is
    // enough for the ten pictures driven here.
    const auto frames = static_cast<uint8_t>(bytes[24]);
    EXPECT_GE(frames, 9);
}

TEST(VideoEngineClockTest, WithAVoiceEngineBothStampTheirReportsOnOneClock) {
    media::EngineSettings voiceSettings;
    voiceSettings.ownThreads = false;
    GIPSVoiceEngine* voice = GIPSVoiceEngine::Create(voiceSettings);
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(voice);
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    // Moves the voice clock away from its start, so that equal times below cannot come from two
    // clocks that both stand at the beginning.
    voice->impl().driveFrames(100);  // one second of voice

    GIPSVideoEngine video(videotest::testSettings());
    // Handing the voice engine to Init is what ties the video engine to its clock.
    ASSERT_EQ(video.GIPSVideo_Init(voice, 0, 0, 0), 0);
    EXPECT_EQ(video.impl().nowMs(), voice->impl().nowMs());
    EXPECT_EQ(video.impl().ntpNow(), voice->impl().ntpNow());
    voice->impl().driveFrames(50);
    // Compared again after another half second of voice: the clock must be shared, not merely
    // copied at Init.
    EXPECT_EQ(video.impl().nowMs(), voice->impl().nowMs());

    // The video engine stops first, while the voice engine whose clock it uses still exists.
    video.GIPSVideo_Terminate();
    base->GIPSVE_Terminate();
    base->GIPSVE_Release();
    EXPECT_TRUE(GIPSVoiceEngine::Delete(voice));
}

TEST(VideoEngineApiTest, CallsOnAChannelThatIsNotThereFail) {
    GIPSVideoEngine engine(videotest::testSettings());
    // Before Init even creating a channel fails, and with its own error code rather than the
    // missing-channel one.
    EXPECT_EQ(engine.GIPSVideo_CreateChannel(-1), -1);
    EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorNotInitialised);
    engine.GIPSVideo_Init(nullptr, 0, 0, 0);
    GIPSVideo_CodecInst codec{};
    GIPSVideo_CallStatistics a{};
    GIPSVideo_CallStatistics b{};
    for (int result : {engine.GIPSVideo_StartSend(3), engine.GIPSVideo_GetSendCodec(3, codec),
                       engine.GIPSVideo_RTCPStat(3, a, b), engine.GIPSVideo_DeleteChannel(3),
                       engine.GIPSVideo_ReceivedRTPPacket(3, "x", 1)}) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorNoChannel);
    }
    const int ch = engine.GIPSVideo_CreateChannel(-1);
    EXPECT_EQ(engine.GIPSVideo_StartSend(ch), -1);  // no codec yet
    EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorNoCodec);
    // The other fields hold ordinary values, so the refusal is down to the unknown name.
    std::strcpy(codec.plname, "NOPE");
    codec.width = 352;
    codec.height = 288;
    codec.frameRate = 15;
    codec.bitRate = 300;
    EXPECT_EQ(engine.GIPSVideo_SetSendCodec(ch, codec, false), -1);
    EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorNoCodec);
    EXPECT_EQ(engine.GIPSVideo_SetMTU(ch, 50), -1);
    EXPECT_EQ(engine.GIPSVideo_Run(), 0);
    // Run and Stop have to alternate: a second Run reports that the engine is running, and a
    // second Stop fails too.
    EXPECT_EQ(engine.GIPSVideo_Run(), -1);
    EXPECT_EQ(engine.GIPSVideo_GetLastError(), kVideoErrorAlreadyRunning);
    EXPECT_EQ(engine.GIPSVideo_Stop(), 0);
    EXPECT_EQ(engine.GIPSVideo_Stop(), -1);
    EXPECT_EQ(engine.GIPSVideo_GetNofCodecs(), static_cast<int>(videoCodecs().size()));
}

}  // namespace

namespace {

// Advances the clock a picture interval at a time until `done` holds;
// each step waits for the capture thread, bounded so that a fault fails.
template <typename Done>
bool driveUntil(const std::shared_ptr<os::ManualClock>& clock, Done done) {
    // The condition is tested before each step, so the clock does not move when it already holds.
    for (int step = 0; step < 30 && !done(); ++step) {
        // 1000 / 15 is about 66.7 ms, one picture interval in whole milliseconds.
        clock->advance(std::chrono::milliseconds(66));
        // Real time, because the manual clock stands still during the wait and could not end it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
    }
    return done();
}

TEST_F(VideoEngineTest, TheCaptureThreadTakesAPictureEachIntervalOfTheClock) {
    GIPSVideoEngine engine(threadedSettings());
    ASSERT_EQ(engine.GIPSVideo_Init(nullptr, 0, 0, 0), 0);
    videotest::PictureSink local;
    ASSERT_EQ(engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, &local), 0);
    // 7 is the length of "pattern".
    ASSERT_EQ(engine.GIPSVideo_SetCaptureDeviceId("pattern", 7), 0);
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    // The pattern runs at 15 pictures a second of the manual clock.
    for (int step = 0; step < 15 && local.count() < 10; ++step) {
        // Each round waits for one more picture than before, so the clock does not run ahead of
        // the thread. The result of the wait is ignored, as the final count decides.
        const size_t before = local.count();
        (void)driveUntil(clock, [&] { return local.count() > before; });
    }
    EXPECT_GE(local.count(), 10u);
    ASSERT_EQ(engine.GIPSVideo_Stop(), 0);
    const size_t stopped = local.count();
    // A second is worth 15 pictures. None may appear, so Stop must have ended the capturing by the
    // time it returns.
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(local.count(), stopped);
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, nullptr);
}

// The capture thread is a worker of the process's pool: an engine run
// again (the next video call) takes the worker the last run parked.
TEST_F(VideoEngineTest, TheCaptureThreadIsAWorkerOfTheProcesssPool) {
    GIPSVideoEngine engine(threadedSettings());
    ASSERT_EQ(engine.GIPSVideo_Init(nullptr, 0, 0, 0), 0);
    ASSERT_EQ(engine.GIPSVideo_SetCaptureDeviceId("pattern", 7), 0);
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    ASSERT_EQ(engine.GIPSVideo_Stop(), 0);
    // The pool belongs to the whole process and may hold workers of other users, so the checks
    // below compare with this figure rather than with fixed numbers.
    const size_t parked = os::PooledThread::parkedCount();
    ASSERT_GE(parked, 1u) << "the capture thread did not park when the engine stopped";
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    // One fewer: the new run took a parked worker instead of starting another thread.
    EXPECT_EQ(os::PooledThread::parkedCount(), parked - 1);
    ASSERT_EQ(engine.GIPSVideo_Stop(), 0);
    EXPECT_EQ(os::PooledThread::parkedCount(), parked);
}

// A local view whose first picture stops the engine, from the capture thread.
class StoppingSink : public videotest::PictureSink {
  public:
    explicit StoppingSink(GIPSVideoEngine& engine) : engine_(engine) {}
    int DeliverFrame(unsigned char* buffer, int length, unsigned int timestamp) override {
        // The base class records the picture first, so it counts even though the engine is stopped
        // during its delivery.
        const int result = PictureSink::DeliverFrame(buffer, length, timestamp);
        // The exchange lets one delivery alone through. Later pictures, also those of a second
        // run, neither stop the engine again nor set the promise twice, which would throw.
        if (!stopped_.exchange(true)) {
            // Stop runs here on the capture thread itself, inside the delivery, so it cannot wait
            // for that thread to end.
            stopResult.set_value(engine_.GIPSVideo_Stop());
        }
        return result;
    }
    std::promise<int> stopResult;

  private:
    GIPSVideoEngine& engine_;
    std::atomic<bool> stopped_{false};
};

TEST_F(VideoEngineTest, AnEngineStoppedFromItsCaptureThreadRunsAgain) {
    GIPSVideoEngine engine(threadedSettings());
    ASSERT_EQ(engine.GIPSVideo_Init(nullptr, 0, 0, 0), 0);
    StoppingSink local(engine);
    auto stopped = local.stopResult.get_future();
    ASSERT_EQ(engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, &local), 0);
    ASSERT_EQ(engine.GIPSVideo_SetCaptureDeviceId("pattern", 7), 0);
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    ASSERT_TRUE(driveUntil(clock, [&] {
        // A wait of zero only asks whether the result is there, so the clock can go on being
        // advanced in between.
        return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(stopped.get(), 0);

    // The thread that stopped itself is joined, and a new one takes pictures.
    ASSERT_EQ(engine.GIPSVideo_Run(), 0);
    // Taken after the restart; a higher count then shows that pictures flow in the new run.
    const size_t before = local.count();
    EXPECT_TRUE(driveUntil(clock, [&] { return local.count() > before; }));
    EXPECT_EQ(engine.GIPSVideo_Stop(), 0);
    // The sink is declared after the engine and dies before it, so it is taken off the engine
    // first.
    engine.GIPSVideo_AddLocalRenderer(kGIPSVideoI420, nullptr);
}

}  // namespace

// The core video engine: the shared registry, the engine over the video
// engine, and the adapters that carry its callbacks to the SDK's objects.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/media/video/engine/VideoEngineImpl.h"
#include "sdk/core_video/engine_impl.h"
#include "sdk/zcl/exception.h"
#include "tests/sdk/zcl/ZclTestSupport.h"

namespace {

using cv::ZCoreVideo::engine_impl;

// Settings for an engine that a test moves by hand. With ownThreads off, pictures advance when a
// test calls driveFrames, so 20 calls can be checked against exactly 20 previews. With useV4l2 off
// the camera list does not depend on the machine: index 0 is the test pattern and index 1 fails.
media::video::EngineSettings kitSettings() {
    media::video::EngineSettings settings;
    settings.ownThreads = false;
    settings.useV4l2 = false;
    return settings;
}

// A plain function, so it serves both as the registry's factory and as the constructor argument of
// an engine_impl. Each call makes a new object, and the tests never delete it themselves.
GIPSVideoEngine* makeKit() {
    return new GIPSVideoEngine(kitSettings());
}

// The registry is shared by the whole process, so this fixture discards the engine before and
// after each case. Without that, counts of "Created engine" and of references would depend on
// which cases ran earlier.
class CoreVideoTest : public zcltest::ZclFixture {
  protected:
    void SetUp() override {
        ZclFixture::SetUp();
        configureLog(0, 1, 64 << 20);
        // Set again for each case, because one case swaps in a factory that returns null and could
        // end before it puts this one back.
        cv::ZCoreVideo::set_kit_factory(makeKit);
        // Each case starts without a shared engine, whatever ran before it.
        ASSERT_TRUE(cv::ZCoreVideo::discard_unreferenced_engine());
    }
    void TearDown() override {
        // An EXPECT and not an ASSERT, so that the base fixture is torn down even when a reference
        // was left out.
        EXPECT_TRUE(cv::ZCoreVideo::discard_unreferenced_engine()) << "a reference is still out";
        ZclFixture::TearDown();
    }
};

// Walks the count through 0, 2, 0, 1 and 0. Reaching zero makes the engine discardable but does
// not destroy it, so the third get must return the first pointer.
TEST_F(CoreVideoTest, TheSharedEngineIsBuiltOnceAndKeptWhenTheCountReturnsToZero) {
    // Giving a reference back before any was handed out is ignored.
    DeleteZCoreVideoEngine(nullptr);
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 0);
    IZCoreVideo::Engine* first = GetZCoreVideoEngine();
    IZCoreVideo::Engine* second = GetZCoreVideoEngine();
    EXPECT_EQ(first, second);
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 2);
    DeleteZCoreVideoEngine(first);
    DeleteZCoreVideoEngine(second);
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 0);
    // Equal pointers alone could come from reused memory. Together with the single "Created
    // engine" line below they show that the engine outlived a count of zero.
    EXPECT_EQ(GetZCoreVideoEngine(), first);
    DeleteZCoreVideoEngine(first);
    EXPECT_EQ(count("Created engine"), 1);
    // The count fell to zero twice, after the second delete and after the last one, and the line
    // appears once for each fall although the engine is kept.
    EXPECT_EQ(count("Deleted engine"), 2);
}

TEST_F(CoreVideoTest, AnEngineThatCannotBeBuiltIsTriedAgainNextTime) {
    // The return type is spelled out because a lambda returning nullptr would otherwise not
    // convert to the factory's function pointer type.
    cv::ZCoreVideo::set_kit_factory([]() -> GIPSVideoEngine* { return nullptr; });
    try {
        GetZCoreVideoEngine();
        FAIL() << "no exception";
    } catch (const zcl::exception& e) {
        // Compared character by character, so the thrown text and this one have to change
        // together.
        EXPECT_STREQ(e.what(), "GetNewVideoEngine falied");
    }
    // A failed build must leave no reference behind. A count of 1 here would have no engine to
    // give back, and the discard in TearDown would fail.
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 0);
    cv::ZCoreVideo::set_kit_factory(makeKit);
    IZCoreVideo::Engine* engine = GetZCoreVideoEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 1);
    DeleteZCoreVideoEngine(engine);
}

// Eight threads make 200 get and delete pairs each, 1600 in all. The count may touch zero many
// times on the way, yet every get must see the same engine.
TEST_F(CoreVideoTest, ConcurrentGetsAndDeletesHandOutOneEngineAndBalance) {
    std::atomic<IZCoreVideo::Engine*> seen{nullptr};
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                IZCoreVideo::Engine* e = GetZCoreVideoEngine();
                IZCoreVideo::Engine* expected = nullptr;
                // The first thread to arrive stores its pointer in the empty slot. For the others
                // the exchange fails and puts the stored pointer into expected, which is then
                // compared with their own. The strong form matters: a spurious failure of the weak
                // one would leave expected null and look like a mismatch.
                if (!seen.compare_exchange_strong(expected, e) && expected != e) {
                    mismatch = true;
                }
                (void)e->GetNofCodecs();
                DeleteZCoreVideoEngine(e);
            }
        });
    }
    // All threads are joined before the flag and the count are read, so no reference is still in
    // flight.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(cv::ZCoreVideo::registry_reference_count(), 0);
    EXPECT_EQ(count("Created engine"), 1);
}

// Converts a record to the video engine's form and back. The parameters contain zero bytes at
// positions 2 and 4, so a copy that treated them as text would stop after two bytes and fail the
// comparison.
TEST(CoreVideoCodecTest, RecordsConvertWithBinaryParametersAndTheH264Level) {
    IZCoreVideo::CodecInst in{};
    in.pltype = 96;
    std::strcpy(in.plname, "H264");
    in.bitRate = 500;
    in.maxBitRate = 800;
    in.level = 3;
    in.frameRate = 30;
    in.width = 640;
    in.height = 480;
    const uint8_t params[] = {0x67, 0x42, 0x00, 0x1F, 0x00, 0x68};
    in.configParameterSize = sizeof params;
    std::memcpy(in.configParameters, params, sizeof params);
    GIPSVideo_CodecInst kit{};
    cv::ZCoreVideo::corevideo_to_gips_codec(in, kit);
    // The level is translated for H264, 3 becoming 10. The same 3 passes through unchanged further
    // down, once the name is RURI.
    EXPECT_EQ(kit.level, 10);
    EXPECT_EQ(kit.configParameterSize, sizeof params);
    EXPECT_EQ(0, std::memcmp(kit.configParameters, params, sizeof params));
    EXPECT_EQ(kit.width, 640);

    IZCoreVideo::CodecInst back{};
    // A marker value: if the conversion back wrote the level, this 7 would be replaced.
    back.level = 7;
    cv::ZCoreVideo::gips_to_corevideo_codec(kit, back);
    EXPECT_EQ(back.level, 7);  // not written back
    EXPECT_EQ(back.configParameterSize, sizeof params);
    EXPECT_EQ(0, std::memcmp(back.configParameters, params, sizeof params));
    EXPECT_STREQ(back.plname, "H264");

    std::strcpy(in.plname, "RURI");
    in.configParameterSize = 200;  // more than the field holds: cut to it
    cv::ZCoreVideo::corevideo_to_gips_codec(in, kit);
    EXPECT_EQ(kit.level, 3);
    // The claimed 200 is cut to 64, so the size in the result never exceeds what its array holds.
    EXPECT_EQ(kit.configParameterSize, 64);
}

// Each case gets an engine of its own, outside the shared registry, so nothing has to be discarded
// afterwards. kit() reaches the video engine underneath, which lets a case check the effect of an
// SDK call and not just its return value.
class EngineImplTest : public ::testing::Test {
  protected:
    engine_impl engine{makeKit};
    media::video::Engine& kit() { return engine.kit().impl(); }
};

// Every selection adds one and every null selection takes one away. The camera is let go only when
// the count goes from 1 to 0.
TEST_F(EngineImplTest, CameraSelectionsAreCountedAndTheCameraKeptWhileHeld) {
    char id[516];
    char name[516];
    ASSERT_EQ(engine.GetCaptureDevice(0, id, sizeof id, name, sizeof name), 0);
    EXPECT_STREQ(id, "pattern");
    EXPECT_STREQ(name, "Test pattern");
    EXPECT_NE(engine.GetCaptureDevice(1, id, sizeof id, name, sizeof name), 0);
    // A failed lookup empties the buffer, so "pattern" from the call before cannot be mistaken for
    // its result.
    EXPECT_EQ(id[0], '\0');

    ASSERT_EQ(engine.SetCaptureDevice("pattern", 7), 0);
    ASSERT_EQ(engine.SetCaptureDevice("pattern", 7), 0);
    EXPECT_EQ(engine.capture_device_count(), 2);
    EXPECT_EQ(kit().selectedCamera(), "pattern");
    ASSERT_EQ(engine.SetCaptureDevice(nullptr, 0), 0);
    EXPECT_EQ(kit().selectedCamera(), "pattern");  // still held once
    ASSERT_EQ(engine.SetCaptureDevice(nullptr, 0), 0);
    EXPECT_EQ(kit().selectedCamera(), "");
    EXPECT_EQ(engine.capture_device_count(), 0);

    // A camera that does not exist keeps the name but counts the selection.
    EXPECT_EQ(engine.SetCaptureDevice("nope", 4), -1);
    EXPECT_EQ(engine.capture_device_name(), "");
    EXPECT_EQ(engine.capture_device_count(), 1);
}

TEST_F(EngineImplTest, RemovalsAndIgnoredOperationsGiveTheirFixedResults) {
    const int ch = engine.CreateChannel(-1);
    ASSERT_GE(ch, 0);
    // Nothing has been registered yet, so these removals answer -1. For the transport that changes
    // to 0 once one was set, as the end of the two-engine test shows, while removing a channel
    // callback answers -1 even then.
    EXPECT_EQ(engine.SetSendTransport(ch, nullptr), -1);
    EXPECT_EQ(engine.SetChannelCallback(ch, nullptr), -1);
    EXPECT_EQ(engine.SetCallback(nullptr), -1);
    EXPECT_EQ(engine.RegisterCaptureCallback(nullptr), -1);
    EXPECT_EQ(engine.RegisterRenderCallback(ch, nullptr), -1);
    IZCoreVideo::RectInfo none{};
    EXPECT_EQ(engine.AddRemoteRenderer(ch, none), 0);
    EXPECT_EQ(engine.RemoveRemoteRenderer(ch), 0);
    EXPECT_EQ(engine.RemoveLocalRenderer(), 0);
    EXPECT_EQ(engine.SetVoiceEngine(&none), 0);
    EXPECT_EQ(engine.SetAudioChannel(1, 2), 0);
    EXPECT_EQ(engine.OnPaint(nullptr), 0);
    EXPECT_EQ(engine.OnSize(nullptr), 0);
    EXPECT_EQ(engine.OnDisplayMode(), 0);
    EXPECT_EQ(engine.ChangeRectInfo(ch, none, none), 0);
    EXPECT_EQ(engine.EnableMixingRender(true), 0);
    // The far end's picture cannot be taken.
    IZCoreVideo::VideoPicture picture{};
    try {
        engine.GetSnapshot(0, picture);
        ADD_FAILURE() << "a far end's snapshot";
    } catch (const zcl::exception& e) {
        EXPECT_STREQ(e.what(), "GetSnapshot unsupported");
    }
    // Run and Stop keep their own state: twice is still 0.
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_TRUE(kit().running());
    EXPECT_EQ(engine.Stop(), 0);
    EXPECT_EQ(engine.Stop(), 0);
    EXPECT_FALSE(kit().running());
    // A receive codec whose name begins with H263 is accepted as it is.
    IZCoreVideo::CodecInst h263{};
    // Only the beginning of the name counts here: "H263-1998" passes, while an unknown name gives
    // -1 and leaves the reason in GetLastError.
    std::strcpy(h263.plname, "H263-1998");
    EXPECT_EQ(engine.SetReceiveCodec(ch, &h263), 0);
    IZCoreVideo::CodecInst unknown{};
    std::strcpy(unknown.plname, "NOPE");
    EXPECT_EQ(engine.SetReceiveCodec(ch, &unknown), -1);
    EXPECT_EQ(engine.GetLastError(), kVideoErrorNoCodec);
    // RTCP turned on twice is not an error.
    EXPECT_EQ(engine.EnableRTCP(ch, 0), 0);
    EXPECT_EQ(engine.EnableRTCP(ch, 0), 0);
}

// What the SDK's objects receive through the adapters.
struct Receiver : IZCoreVideo::RenderCallback,
                  IZCoreVideo::ChannelCallback,
                  IZCoreVideo::Transport {
    int FrameSizeChange(int w, int h, int) override {
        width = w;
        height = h;
        return 0;
    }
    int DeliverFrame(unsigned char*, int length) override {
        ++frames;
        lastLength = length;
        return 0;
    }
    void IncomingRate(int, int, int) override {}
    void IncomingCodecChanged(int, int pt, int, int) override { payloadType = pt; }
    void IncomingCSRCChanged(int, unsigned int, bool) override {}
    void CodecConfigParameters(int, const unsigned char*, int) override { ++configCalls; }
    void RequestNewKeyFrame(int) override { ++keyFrameRequests; }
    void SendRate(int, int, int) override {}
    // Hands the packet straight to the other engine inside the sender's call, so there is no queue
    // and no loss. The comma expression drops the peer's result and returns the full length, which
    // the sender takes as a complete send.
    int SendPacket(int, const void* data, int length) override {
        ++rtp;
        return peer != nullptr ? (peer->ReceivedRTPPacket(peerChannel, data, length), length)
                               : length;
    }
    int SendRTCPPacket(int, const void* data, int length) override {
        ++rtcp;
        return peer != nullptr ? (peer->ReceivedRTCPPacket(peerChannel, data, length), length)
                               : length;
    }
    // Null makes the object a mere counter. When it is set, peerChannel must be the receiving
    // engine's channel number, not the sender's.
    IZCoreVideo::Engine* peer = nullptr;
    int peerChannel = 0;
    std::atomic<int> frames{0};
    int lastLength = 0;
    int width = 0;
    int height = 0;
    int payloadType = -1;
    int configCalls = 0;
    std::atomic<int> keyFrameRequests{0};
    int rtp = 0;
    int rtcp = 0;
};

// Engine a films the test pattern and sends, engine b receives and shows. toB is the transport of
// a and feeds b; toA is the transport of b and carries its RTCP back to a.
TEST(CoreVideoAdapterTest, TwoEnginesCarryVideoThroughTheSdksObjects) {
    engine_impl a(makeKit);
    engine_impl b(makeKit);
    const int chA = a.CreateChannel(-1);
    const int chB = b.CreateChannel(-1);
    Receiver toB;
    Receiver toA;
    toB.peer = &b;
    toB.peerChannel = chB;
    toA.peer = &a;
    toA.peerChannel = chA;
    ASSERT_EQ(a.SetSendTransport(chA, &toB), 0);
    ASSERT_EQ(b.SetSendTransport(chB, &toA), 0);
    Receiver shown;
    ASSERT_EQ(b.SetChannelCallback(chB, &shown), 0);
    IZCoreVideo::RenderCallbackInfo render{0, &shown};
    ASSERT_EQ(b.AddRemoteRenderer(chB, render), 0);
    ASSERT_EQ(b.StartRender(chB), 0);
    Receiver local;
    IZCoreVideo::RenderCallbackInfo preview{0, &local};
    ASSERT_EQ(a.AddLocalRenderer(preview), 0);

    IZCoreVideo::CodecInst codec{};
    ASSERT_EQ(a.GetCodec(0, &codec), 0);
    // A small fixed size makes the frame length predictable. The same record goes to both ends, so
    // they agree on the payload type.
    codec.width = 176;
    codec.height = 144;
    ASSERT_EQ(a.SetSendCodec(chA, &codec, true), 0);
    ASSERT_EQ(b.SetReceiveCodec(chB, &codec), 0);
    ASSERT_EQ(a.EnableRTCP(chA, 0), 0);
    ASSERT_EQ(b.EnableRTCP(chB, 0), 0);
    ASSERT_EQ(a.SetCaptureDevice("pattern", 7), 0);
    ASSERT_EQ(a.StartSend(chA), 0);
    ASSERT_EQ(a.Run(), 0);
    // Each step drives a first: its packets reach b within that call, so b has them when its own
    // turn comes.
    for (int i = 0; i < 20; ++i) {
        a.kit().impl().driveFrames(1);
        b.kit().impl().driveFrames(1);
    }
    // The preview must show all 20 pictures, but the far end may miss up to two.
    EXPECT_GE(shown.frames.load(), 18);
    EXPECT_EQ(shown.width, 176);
    // Planar 4:2:0 takes one and a half bytes a pixel: 176 * 144 * 3 / 2 = 38016.
    EXPECT_EQ(shown.lastLength, 176 * 144 * 3 / 2);
    EXPECT_EQ(shown.payloadType, codec.pltype);
    EXPECT_EQ(local.frames.load(), 20);
    EXPECT_GT(toA.rtcp, 0);

    IZCoreVideo::CallStatistics stats{};
    ASSERT_EQ(b.RTCPStat(chB, &stats), 0);
    // Since packets are handed over directly, the number received must equal the number sent.
    EXPECT_EQ(stats.packetsReceived, toB.rtp);
    IZCoreVideo::FrameStatistics frames{};
    ASSERT_EQ(b.GetFrameStatistics(chB, &frames), 0);
    EXPECT_EQ(frames.counters[5], shown.frames.load());  // rendered

    // Once removed, nothing reaches the objects again.
    ASSERT_EQ(b.RemoveRemoteRenderer(chB), 0);
    EXPECT_EQ(b.SetChannelCallback(chB, nullptr), -1);
    ASSERT_EQ(a.RemoveLocalRenderer(), 0);
    const int before = shown.frames;
    // Engine a is still running and its transport still set, so the counts stand still because of
    // the removals, not because the pictures stopped.
    a.kit().impl().driveFrames(3);
    EXPECT_EQ(shown.frames.load(), before);
    EXPECT_EQ(local.frames.load(), 20);
    EXPECT_EQ(shown.configCalls, 0);
    // The receivers were declared after the engines and are destroyed before them, so the engines
    // must let go of the transports here.
    EXPECT_EQ(a.SetSendTransport(chA, nullptr), 0);  // the video engine's answer to the removal
    EXPECT_EQ(b.SetSendTransport(chB, nullptr), 0);
}

TEST(CoreVideoAdapterTest, ARenderFilterSeesTheChannelsPicturesAndRotationTurnsThem) {
    engine_impl a(makeKit);
    struct Counting : IZCoreVideo::CaptureFilter {
        int Transform(int size, unsigned char*) override {
            sizes.push_back(size);
            return 0;
        }
        int Transform(IZCoreVideo::Yuv420Image*) override { return 0; }
        std::vector<int> sizes;
    } filter;
    ASSERT_EQ(a.RegisterCaptureCallback(&filter), 0);
    Receiver local;
    IZCoreVideo::RenderCallbackInfo preview{0, &local};
    ASSERT_EQ(a.AddLocalRenderer(preview), 0);
    std::vector<unsigned char> picture(8 * 4 * 3 / 2, 16);
    a.SetDeviceRotation(IZCoreVideo::kRotation270);
    // Turning the 8 by 4 picture makes it 4 by 8. Its size stays 8 * 4 * 3 / 2 = 48 bytes, which
    // is what the filter records.
    ASSERT_EQ(a.IncomingCapturedFrame(0, picture.data(), 8, 4), 0);
    EXPECT_EQ(local.width, 4);
    EXPECT_EQ(local.height, 8);
    a.SetDeviceRotation(static_cast<IZCoreVideo::DeviceRotation>(4));  // changes nothing
    ASSERT_EQ(a.IncomingCapturedFrame(0, picture.data(), 8, 4), 0);
    EXPECT_EQ(local.width, 4);
    EXPECT_EQ(filter.sizes, (std::vector<int>{48, 48}));
    EXPECT_EQ(a.RegisterCaptureCallback(nullptr), -1);
    ASSERT_EQ(a.IncomingCapturedFrame(0, picture.data(), 8, 4), 0);
    // The removal took effect in spite of its -1: the third picture adds no size to the two
    // already recorded.
    EXPECT_EQ(filter.sizes.size(), 2u);
}

TEST(CoreVideoSnapshotTest, TheCamerasLatestPictureIsCopiedUntilTheCameraGoes) {
    engine_impl a(makeKit);
    IZCoreVideo::VideoPicture picture{};
    EXPECT_EQ(a.GetSnapshotCamera(picture), -1) << "no picture yet";
    EXPECT_EQ(a.GetLastError(), kVideoErrorNoCamera);
    EXPECT_EQ(picture.data, nullptr);

    std::vector<unsigned char> first(8 * 4 * 3 / 2, 16);
    // The two pictures differ in every byte, 16 against 200, so the snapshot shows which of them
    // it was taken from.
    std::vector<unsigned char> second(8 * 4 * 3 / 2, 200);
    ASSERT_EQ(a.IncomingCapturedFrame(0, first.data(), 8, 4), 0);
    ASSERT_EQ(a.IncomingCapturedFrame(0, second.data(), 8, 4), 0);
    ASSERT_EQ(a.GetSnapshotCamera(picture), 0);
    EXPECT_EQ(picture.width, 8);
    EXPECT_EQ(picture.height, 4);
    ASSERT_EQ(picture.length, 48);
    EXPECT_EQ(std::vector<unsigned char>(picture.data, picture.data + picture.length), second);
    // The copy is the caller's: later pictures leave it alone.
    ASSERT_EQ(a.IncomingCapturedFrame(0, first.data(), 8, 4), 0);
    EXPECT_EQ(picture.data[0], 200);
    EXPECT_EQ(a.FreePicture(picture), 0);

    // A camera selected (or released) starts without a picture.
    ASSERT_EQ(a.SetCaptureDevice("pattern", 7), 0);
    EXPECT_EQ(a.GetSnapshotCamera(picture), -1);
    ASSERT_EQ(a.SetCaptureDevice(nullptr, 0), 0);
}

TEST_F(CoreVideoTest, TraceLinesGoToTheLogExceptTheLoadLines) {
    engine_impl a(makeKit);
    a.kit().GIPSVideo_SetTraceFilter(0xFFFF);
    a.kit().impl().trace(media::video::kTraceError, "camera gone");
    a.kit().impl().trace(media::video::kTraceError, "CPULoad 12");
    EXPECT_EQ(count("camera gone"), 1);
    EXPECT_EQ(count("CPULoad"), 0);

    struct Collect : IZCoreVideo::TraceCallback {
        void Print(const char* text, int length) override {
            // The text comes with its length, so the line is built from both and does not rely on
            // a closing zero.
            lines.emplace_back(text, size_t(length));
        }
        std::vector<std::string> lines;
    } collect;
    ASSERT_EQ(a.SetTraceCallback(&collect), 0);
    a.kit().GIPSVideo_SetTraceFilter(0xFFFF);
    a.kit().impl().trace(media::video::kTraceError, "CPULoad 13");
    // The callback receives the load line that the log leaves out, so the exception applies to the
    // log alone.
    EXPECT_EQ(collect.lines, (std::vector<std::string>{"CPULoad 13"}));
    // collect is destroyed before the engine, so it has to be detached first.
    ASSERT_EQ(a.SetTraceCallback(nullptr), 0);
}

}  // namespace

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/media/Wav.h"
#include "platform/os/PooledThread.h"
#include "tests/support/OsFixture.h"

namespace {

using namespace media;

class RecordingObserver final : public GIPSVoiceEngineObserver {
  public:
    void CallbackOnError(int error, int channel) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.emplace_back(error, channel);
    }
    std::vector<std::pair<int, int>> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    std::mutex mutex;
    std::vector<std::pair<int, int>> errors;
};

class CountingTransport final : public GIPS_transport {
  public:
    int SendPacket(int, const void*, int length) override {
        ++rtp;
        thread = std::this_thread::get_id();
        return length;
    }
    int SendRTCPPacket(int, const void*, int length) override {
        ++rtcp;
        return length;
    }
    std::atomic<int> rtp{0};
    std::atomic<int> rtcp{0};
    std::atomic<std::thread::id> thread{};
};

// An engine without threads, driven by the test.
class EngineTest : public testsupport::OsFixture {
  protected:
    void SetUp() override {
        OsFixture::SetUp();
        EngineSettings settings;
        settings.ownThreads = false;
        engine = GIPSVoiceEngine::Create(settings);
        ASSERT_NE(engine, nullptr);
        base = GIPSVEBase::GIPSVE_GetInterface(engine);
        codec = GIPSVECodec::GetInterface(engine);
        network = GIPSVENetwork::GetInterface(engine);
    }
    void TearDown() override {
        network->Release();
        codec->Release();
        base->GIPSVE_Release();
        EXPECT_TRUE(GIPSVoiceEngine::Delete(engine, false));
        OsFixture::TearDown();
    }
    // An engine of its own threads, paced by the test's manual clock.
    GIPSVoiceEngine* createThreaded() {
        EngineSettings settings;
        settings.clock = clock;
        return GIPSVoiceEngine::Create(settings);
    }
    GIPS_CodecInst pcmu() {
        GIPS_CodecInst c{};
        EXPECT_EQ(codec->GIPSVE_GetCodec(0, c), 0);
        return c;
    }
    GIPSVoiceEngine* engine = nullptr;
    GIPSVEBase* base = nullptr;
    GIPSVECodec* codec = nullptr;
    GIPSVENetwork* network = nullptr;
};

TEST_F(EngineTest, CallsBeforeInitFailWithNotInitialised) {
    EXPECT_EQ(base->GIPSVE_CreateChannel(), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeNotInitialised);
    EXPECT_EQ(base->GIPSVE_StartSend(0), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeNotInitialised);
}

TEST_F(EngineTest, ChannelCallsOnAnUnknownChannelFail) {
    ASSERT_EQ(base->GIPSVE_Init(0, 0, 0, false, 1), 0);
    EXPECT_EQ(base->GIPSVE_Init(0, 0, 0, false, 1), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeAlreadyInitialised);
    GIPS_CodecInst c = pcmu();
    EXPECT_EQ(codec->GIPSVE_SetSendCodec(5, c), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeChannelNotValid);
    EXPECT_EQ(base->GIPSVE_DeleteChannel(5), -1);
    EXPECT_EQ(network->GIPSVE_ReceivedRTPPacket(5, "x", 1), -1);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

TEST_F(EngineTest, ChannelsTakeTheLowestFreeNumber) {
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    EXPECT_EQ(base->GIPSVE_CreateChannel(), 0);
    EXPECT_EQ(base->GIPSVE_CreateChannel(), 1);
    EXPECT_EQ(base->GIPSVE_DeleteChannel(0), 0);
    EXPECT_EQ(base->GIPSVE_CreateChannel(), 0);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
    // Terminate deleted the channels.
    EXPECT_EQ(base->GIPSVE_DeleteChannel(1), -1);
}

TEST_F(EngineTest, DeleteRefusesWhileAnInterfaceIsHeld) {
    GIPSVEDTMF* dtmf = GIPSVEDTMF::GetInterface(engine);
    GIPSVoiceEngine* copy = engine;
    EXPECT_FALSE(GIPSVoiceEngine::Delete(copy, false));
    EXPECT_EQ(copy, engine);
    EXPECT_EQ(dtmf->Release(), 0);
    // A second release has nothing to release.
    EXPECT_EQ(dtmf->Release(), -1);
}

TEST_F(EngineTest, SendNeedsACodecAndATransport) {
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    const int ch = base->GIPSVE_CreateChannel();
    EXPECT_EQ(base->GIPSVE_StartSend(ch), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeCodecNotValid);
    ASSERT_EQ(codec->GIPSVE_SetSendCodec(ch, pcmu()), 0);
    EXPECT_EQ(base->GIPSVE_StartSend(ch), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeNoTransport);
    CountingTransport transport;
    ASSERT_EQ(network->GIPSVE_SetExternalTransport(ch, true, &transport), 0);
    EXPECT_EQ(base->GIPSVE_StartSend(ch), 0);
    engine->impl().driveFrames(100);
    // A second of 20 ms packets (the resampler may hold back part of one).
    EXPECT_NEAR(transport.rtp, 50, 1);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

// The microphone on the engine's path: a 20 ms packet goes out with the
// second of the two frames it is made of, from the first packet of the
// sending on, whatever the codec's rate, after the sending stopped and
// started again and after a codec of another rate.
TEST_F(EngineTest, APacketGoesOutWithTheLastFrameItIsMadeOf) {
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    const int ch = base->GIPSVE_CreateChannel();
    CountingTransport transport;
    ASSERT_EQ(network->GIPSVE_SetExternalTransport(ch, true, &transport), 0);
    auto codecAt = [&](const char* name, int rate) {
        for (int i = 0; i < codec->GIPSVE_NumOfCodecs(); ++i) {
            GIPS_CodecInst c{};
            EXPECT_EQ(codec->GIPSVE_GetCodec(i, c), 0);
            if (std::strcmp(c.plname, name) == 0 && c.plfreq == rate) {
                c.pacsize = rate / 50;
                return c;
            }
        }
        ADD_FAILURE() << name << "/" << rate;
        return GIPS_CodecInst{};
    };
    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"8 kHz, from the start",
         [&] { ASSERT_EQ(codec->GIPSVE_SetSendCodec(ch, codecAt("PCMU", 8000)), 0); }},
        {"16 kHz", [&] { ASSERT_EQ(codec->GIPSVE_SetSendCodec(ch, codecAt("SPEEX", 16000)), 0); }},
        {"8 kHz after 16 kHz",
         [&] { ASSERT_EQ(codec->GIPSVE_SetSendCodec(ch, codecAt("SPEEX", 8000)), 0); }},
        {"8 kHz, the sending started again",
         [&] {
             ASSERT_EQ(base->GIPSVE_StopSend(ch), 0);
             engine->impl().driveFrames(3);
             ASSERT_EQ(base->GIPSVE_StartSend(ch), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ASSERT_EQ(base->GIPSVE_StartSend(ch), 0);
        for (int frame = 1; frame <= 20; ++frame) {
            const int before = transport.rtp;
            engine->impl().driveFrames(1);
            EXPECT_EQ(transport.rtp - before, frame % 2 == 0 ? 1 : 0) << "frame " << frame;
        }
    }
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

TEST_F(EngineTest, SendCodecsAreChecked) {
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    const int ch = base->GIPSVE_CreateChannel();
    struct Case {
        const char* name;
        int freq;
        int pacsize;
        bool valid;
    };
    const Case cases[] = {
        {"PCMU", 8000, 160, true},  {"pcma", 8000, 240, true},
        {"PCMU", 8000, 100, false}, {"PCMU", 8000, 400, false},
        {"G729", 8000, 480, true},  {"SPEEX", 16000, 320, true},
        {"SPEEX", 8000, 80, false}, {"AMR", 8000, 320, true},
        {"iLBC", 8000, 240, false}, {"ISAC", 16000, 480, false},
        {"CN", 8000, 240, false},   {"telephone-event", 8000, 160, false},
    };
    for (const auto& c : cases) {
        GIPS_CodecInst inst{};
        std::strncpy(inst.plname, c.name, sizeof(inst.plname) - 1);
        inst.pltype = 100;
        inst.plfreq = c.freq;
        inst.pacsize = c.pacsize;
        inst.channels = 1;
        EXPECT_EQ(codec->GIPSVE_SetSendCodec(ch, inst), c.valid ? 0 : -1) << c.name << c.pacsize;
        if (!c.valid) {
            EXPECT_EQ(base->GIPSVE_LastError(), kVeCodecNotValid);
        }
    }
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

TEST_F(EngineTest, CodecListHasTheOfferedCodecsAndNoIlbcOrIsac) {
    std::vector<std::string> names;
    for (int i = 0; i < codec->GIPSVE_NumOfCodecs(); ++i) {
        GIPS_CodecInst c{};
        ASSERT_EQ(codec->GIPSVE_GetCodec(i, c), 0);
        names.push_back(std::string(c.plname) + "/" + std::to_string(c.plfreq) + "/" +
                        std::to_string(c.pltype));
    }
    const std::vector<std::string> expected = {
        "PCMU/8000/0", "PCMA/8000/8", "G729/8000/18", "SPEEX/8000/98",           "SPEEX/16000/99",
        "AMR/8000/96", "CN/8000/13",  "CN/16000/105", "telephone-event/8000/106"};
    EXPECT_EQ(names, expected);
    GIPS_CodecInst c{};
    EXPECT_EQ(codec->GIPSVE_GetCodec(codec->GIPSVE_NumOfCodecs(), c), -1);
}

TEST_F(EngineTest, ObserverIsToldOfThePacketTimeOutAndOfThePacketsReturn) {
    RecordingObserver observer;
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    ASSERT_EQ(base->GIPSVE_SetObserver(observer), 0);
    const int ch = base->GIPSVE_CreateChannel();
    ASSERT_EQ(base->GIPSVE_StartListen(ch), 0);
    EXPECT_EQ(network->GIPSVE_SetPacketTimeoutNotification(ch, true, 0), -1);
    ASSERT_EQ(base->GIPSVE_SetPacketTimeoutNotification(ch, true, 2), 0);
    engine->impl().driveFrames(199);
    EXPECT_TRUE(observer.copy().empty());
    engine->impl().driveFrames(1);
    ASSERT_EQ(observer.copy().size(), 1u);
    EXPECT_EQ(observer.copy()[0], std::make_pair(int(kVeReceivePacketTimeout), ch));
    engine->impl().driveFrames(300);
    EXPECT_EQ(observer.copy().size(), 1u);  // once per silence
    const uint8_t packet[] = {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF, 0xFF};
    ASSERT_EQ(network->GIPSVE_ReceivedRTPPacket(ch, packet, sizeof(packet)), 0);
    engine->impl().driveFrames(1);
    ASSERT_EQ(observer.copy().size(), 2u);
    EXPECT_EQ(observer.copy()[1], std::make_pair(int(kVePacketReceiptRestarted), ch));
    ASSERT_EQ(base->GIPSVE_SetObserver(observer, true), 0);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

TEST_F(EngineTest, PacketsAreRefusedWhenNotListeningOrOfAnUnknownType) {
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    const int ch = base->GIPSVE_CreateChannel();
    const uint8_t pcmuPacket[] = {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF};
    EXPECT_EQ(network->GIPSVE_ReceivedRTPPacket(ch, pcmuPacket, sizeof(pcmuPacket)), -1);
    ASSERT_EQ(base->GIPSVE_StartListen(ch), 0);
    EXPECT_EQ(network->GIPSVE_ReceivedRTPPacket(ch, pcmuPacket, sizeof(pcmuPacket)), 0);
    const uint8_t unknown[] = {0x80, 77, 0, 2, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF};
    EXPECT_EQ(network->GIPSVE_ReceivedRTPPacket(ch, unknown, sizeof(unknown)), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeInvalidPayloadType);
    EXPECT_EQ(network->GIPSVE_ReceivedRTPPacket(ch, nullptr, 0), -1);
    EXPECT_EQ(network->GIPSVE_ReceivedRTCPPacket(ch, pcmuPacket, sizeof(pcmuPacket)), -1);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
}

TEST_F(EngineTest, MissingCaptureFileFailsInit) {
    GIPSVEHardware* hw = GIPSVEHardware::GetInterface(engine);
    EXPECT_EQ(hw->GIPSVE_SetSoundDevices("nonsense", "null"), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeInvalidArgument);
    ASSERT_EQ(hw->GIPSVE_SetSoundDevices(("file:" + root + "/absent.wav").c_str(), "null"), 0);
    EXPECT_EQ(base->GIPSVE_Init(), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeDeviceFailed);
    ASSERT_EQ(hw->GIPSVE_SetSoundDevices("null", "null"), 0);
    EXPECT_EQ(base->GIPSVE_Init(), 0);
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
    hw->Release();
}

// Writes `samples` (interleaved) as a 16-bit WAV file.
void writeWav(const std::string& path, int rate, int channels,
              const std::vector<int16_t>& samples) {
    WavWriter writer;
    ASSERT_TRUE(writer.open(path, rate, channels));
    ASSERT_TRUE(writer.write(samples.data(), samples.size()));
    writer.close();
}

// Selecting the devices that are open already leaves them open as they are
// (the files they were opened on may be gone meanwhile); a reset opens them
// again, as after a change of route, and a new name opens the new device.
TEST_F(EngineTest, SelectingTheOpenDevicesAgainKeepsThemAndAResetOpensThemAgain) {
    const std::string in = root + "/in.wav";
    const std::string out = root + "/out.wav";
    const std::string capture = "file:" + in;
    const std::string playout = "file:" + out;
    ASSERT_NO_FATAL_FAILURE(writeWav(in, kEngineRate, 1, std::vector<int16_t>(kFrameSamples, 9)));
    GIPSVEHardware* hw = GIPSVEHardware::GetInterface(engine);
    ASSERT_EQ(hw->GIPSVE_SetSoundDevices(capture.c_str(), playout.c_str()), 0);
    ASSERT_EQ(base->GIPSVE_Init(), 0);
    ASSERT_TRUE(std::filesystem::exists(out));

    std::filesystem::remove(in);
    std::filesystem::remove(out);
    EXPECT_EQ(hw->GIPSVE_SetSoundDevices(capture.c_str(), playout.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out)) << "the playout file was opened again";
    engine->impl().driveFrames(2);
    EXPECT_EQ(engine->impl().framesPlayed(), 2u);

    // The capture file is gone: opening it again fails, and the engine
    // reports the failure.
    EXPECT_EQ(hw->GIPSVE_ResetSoundDevice(), -1);
    EXPECT_EQ(base->GIPSVE_LastError(), kVeDeviceFailed);
    ASSERT_NO_FATAL_FAILURE(writeWav(in, kEngineRate, 1, std::vector<int16_t>(kFrameSamples, 9)));
    EXPECT_EQ(hw->GIPSVE_ResetSoundDevice(), 0);
    EXPECT_TRUE(std::filesystem::exists(out));

    const std::string other = root + "/other.wav";
    EXPECT_EQ(hw->GIPSVE_SetSoundDevices(capture.c_str(), ("file:" + other).c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(base->GIPSVE_Terminate(), 0);
    hw->Release();
}

// A WAV file reads back as written, whatever its layout; a file whose data
// chunk claims more than it holds gives what it holds.
TEST_F(EngineTest, WavFilesReadBackAsWritten) {
    struct Case {
        int rate;
        int channels;
        size_t samples;
    };
    for (const Case& c :
         {Case{8000, 1, 0}, Case{16000, 1, 1601}, Case{44100, 2, 882}, Case{48000, 6, 6 * 480}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        std::vector<int16_t> samples(c.samples);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(i * 7919 - 32768);
        }
        const std::string path = root + "/read.wav";
        ASSERT_NO_FATAL_FAILURE(writeWav(path, c.rate, c.channels, samples));
        const std::optional<WavData> wav = readWav(path);
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(wav->sampleRate, c.rate);
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->samples, samples);
    }
    const std::string cut = root + "/cut.wav";
    ASSERT_NO_FATAL_FAILURE(writeWav(cut, 16000, 1, std::vector<int16_t>(100, -3)));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 20);
    const std::optional<WavData> wav = readWav(cut);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->samples, std::vector<int16_t>(90, -3));
    EXPECT_FALSE(readWav(root + "/absent.wav").has_value());
    EXPECT_FALSE(readWav(root).has_value());
}

// The engine with its own threads on the manual clock: the transport is
// called from the engine's send thread, and not at all once the channel is
// deleted.
TEST_F(EngineTest, OwnThreadsSendFromTheSendThreadAndStopWithTheChannel) {
    GIPSVoiceEngine* threaded = createThreaded();
    GIPSVEBase* b = GIPSVEBase::GIPSVE_GetInterface(threaded);
    GIPSVECodec* c = GIPSVECodec::GetInterface(threaded);
    GIPSVENetwork* n = GIPSVENetwork::GetInterface(threaded);
    ASSERT_EQ(b->GIPSVE_Init(), 0);
    const int ch = b->GIPSVE_CreateChannel();
    CountingTransport transport;
    GIPS_CodecInst inst{};
    ASSERT_EQ(c->GIPSVE_GetCodec(0, inst), 0);
    ASSERT_EQ(c->GIPSVE_SetSendCodec(ch, inst), 0);
    ASSERT_EQ(n->GIPSVE_SetExternalTransport(ch, true, &transport), 0);
    ASSERT_EQ(b->GIPSVE_StartSend(ch), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (transport.rtp < 3 && std::chrono::steady_clock::now() < deadline) {
        const uint64_t sent = threaded->impl().framesSent();
        clock->advance(std::chrono::milliseconds(10));
        // Wait for the send thread to take the frame the clock made due.
        while (threaded->impl().framesSent() == sent &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    ASSERT_GE(transport.rtp, 3);
    EXPECT_NE(transport.thread.load(), std::this_thread::get_id());
    ASSERT_EQ(b->GIPSVE_DeleteChannel(ch), 0);
    const int after = transport.rtp;
    clock->advance(std::chrono::milliseconds(100));
    const uint64_t sent = threaded->impl().framesSent();
    while (threaded->impl().framesSent() < sent + 5 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(transport.rtp, after);
    EXPECT_EQ(b->GIPSVE_Terminate(), 0);
    n->Release();
    c->Release();
    b->GIPSVE_Release();
    EXPECT_TRUE(GIPSVoiceEngine::Delete(threaded, false));
}

// The engine's three threads are workers of the process's pool: an engine
// initialised again (the next call's) or whose devices are opened again
// takes the workers the last one parked, and makes no system thread, whose
// end would unmap its stack while the process's other threads run.
TEST_F(EngineTest, TheEnginesThreadsAreWorkersOfTheProcesssPool) {
    GIPSVoiceEngine* threaded = createThreaded();
    GIPSVEBase* b = GIPSVEBase::GIPSVE_GetInterface(threaded);
    GIPSVEHardware* hw = GIPSVEHardware::GetInterface(threaded);
    ASSERT_EQ(b->GIPSVE_Init(), 0);
    ASSERT_EQ(b->GIPSVE_Terminate(), 0);
    const size_t parked = os::PooledThread::parkedCount();
    ASSERT_GE(parked, 3u) << "the engine's threads did not park when it ended";

    ASSERT_EQ(b->GIPSVE_Init(), 0);
    EXPECT_EQ(os::PooledThread::parkedCount(), parked - 3);
    ASSERT_EQ(hw->GIPSVE_ResetSoundDevice(), 0);
    EXPECT_EQ(os::PooledThread::parkedCount(), parked - 3);
    ASSERT_EQ(b->GIPSVE_Terminate(), 0);
    EXPECT_EQ(os::PooledThread::parkedCount(), parked);

    hw->Release();
    b->GIPSVE_Release();
    EXPECT_TRUE(GIPSVoiceEngine::Delete(threaded, false));
}

// The engine stops its devices from its own thread while the playout thread
// is writing: the file device ends between two frames, refuses what comes
// after, and leaves a file whose header counts what was written.
TEST_F(EngineTest, AFilePlayoutStoppedWhileItsThreadWritesEndsBetweenFrames) {
    const std::string path = root + "/playout.wav";
    std::unique_ptr<PlayoutDevice> device = makePlayoutDevice("file:" + path);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->start());
    std::atomic<int> written{0};
    std::thread writer([&] {
        std::vector<int16_t> frame(2 * kFrameSamples, int16_t(7));
        while (device->write(frame.data())) {
            ++written;
        }
    });
    while (written < 3) {
        std::this_thread::yield();
    }
    device->stop();
    writer.join();
    const std::optional<WavData> wav = readWav(path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->samples.size(), static_cast<size_t>(written.load()) * 2 * kFrameSamples);
}

// A playout file is written anew at its device's first start in the
// program's run and carried on at every start after it (a change of route,
// the next call), by the same device or a new one; what stands at the path
// from before the run, or is no WAV of the device's, is replaced.
TEST_F(EngineTest, AFilePlayoutStartedAgainCarriesOnItsFile) {
    const auto play = [](PlayoutDevice& device, int frames, int16_t value) {
        ASSERT_TRUE(device.start());
        const std::vector<int16_t> frame(2 * kFrameSamples, value);
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(device.write(frame.data()));
        }
        device.stop();
    };
    struct Case {
        const char* name;
        // What stands at the path before the run's first start.
        std::function<void(const std::string& path)> before;
    };
    const Case cases[] = {
        {"no file", [](const std::string&) {}},
        {"a recording of an earlier run",
         [](const std::string& path) {
             WavWriter writer;
             const std::vector<int16_t> old(8 * kFrameSamples, int16_t(5));
             ASSERT_TRUE(writer.open(path, kEngineRate, 2));
             ASSERT_TRUE(writer.write(old.data(), old.size()));
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/speaker" + std::to_string(n++) + ".wav";
        c.before(path);
        std::unique_ptr<PlayoutDevice> device = makePlayoutDevice("file:" + path);
        ASSERT_NE(device, nullptr);
        play(*device, 3, 1);
        play(*device, 2, 2);
        std::unique_ptr<PlayoutDevice> next = makePlayoutDevice("file:" + path);
        play(*next, 1, 3);
        const std::optional<WavData> wav = readWav(path);
        ASSERT_TRUE(wav.has_value());
        ASSERT_EQ(wav->samples.size(), 6 * 2 * kFrameSamples);
        const int16_t expected[] = {1, 1, 1, 2, 2, 3};
        for (size_t f = 0; f < 6; ++f) {
            EXPECT_EQ(wav->samples[f * 2 * kFrameSamples], expected[f]) << "frame " << f;
        }
        // Replaced meanwhile by what is not a recording of the device's: begun anew.
        {
            WavWriter writer;
            ASSERT_TRUE(writer.open(path, 8000, 1));
        }
        play(*next, 1, 4);
        const std::optional<WavData> anew = readWav(path);
        ASSERT_TRUE(anew.has_value());
        EXPECT_EQ(anew->channels, 2);
        EXPECT_EQ(anew->samples.size(), 2 * kFrameSamples);
    }
}

// A capture file gives the engine mono sound at its own rate, whatever the
// file's channels and rate: each case writes a file whose mono sound is known
// and reads it back frame by frame.
TEST_F(EngineTest, AFileCaptureGivesMonoSoundAtTheEngineRate) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        // The file's sample at a frame index and channel.
        int16_t (*sample)(size_t frame, int channel);
        // The mono sample the engine is expected to read at an index.
        int16_t (*expected)(size_t index);
        // How far a read sample may lie from the expected one.
        int tolerance;
    };
    const Case cases[] = {
        {"mono at the engine rate", kEngineRate, 1,
         [](size_t frame, int) { return static_cast<int16_t>(frame * 7 % 20000); },
         [](size_t index) { return static_cast<int16_t>(index * 7 % 20000); }, 0},
        {"stereo, mixed down", kEngineRate, 2,
         [](size_t frame, int channel) {
             return static_cast<int16_t>((frame % 1000) * (channel == 0 ? 1 : 3));
         },
         [](size_t index) { return static_cast<int16_t>((index % 1000) * 2); }, 0},
        {"mono at half the rate, resampled", kEngineRate / 2, 1,
         [](size_t, int) { return int16_t(1000); }, [](size_t) { return int16_t(1000); }, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/capture.wav";
        const size_t frames = static_cast<size_t>(c.rate);  // one second
        std::vector<int16_t> interleaved;
        for (size_t f = 0; f < frames; ++f) {
            for (int ch = 0; ch < c.channels; ++ch) {
                interleaved.push_back(c.sample(f, ch));
            }
        }
        {
            WavWriter writer;
            ASSERT_TRUE(writer.open(path, c.rate, c.channels));
            ASSERT_TRUE(writer.write(interleaved.data(), interleaved.size()));
        }
        std::unique_ptr<CaptureDevice> device = makeCaptureDevice("file:" + path);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->start());
        // Frames from the middle of the second, past a resampler's delay.
        std::vector<int16_t> frame(kFrameSamples);
        for (size_t n = 0; n < 50; ++n) {
            ASSERT_TRUE(device->read(frame.data()));
            if (n < 20 || n >= 30) {
                continue;
            }
            for (size_t i = 0; i < kFrameSamples; ++i) {
                const int16_t want = c.expected(n * kFrameSamples + i);
                ASSERT_NEAR(frame[i], want, c.tolerance) << "frame " << n << " sample " << i;
            }
        }
        // Past the file's end the device wraps to its start: the second
        // time round gives the same sound as the first.
        const size_t fileFrames = kEngineRate / kFrameSamples;
        for (size_t n = 50; n < fileFrames + 50; ++n) {
            ASSERT_TRUE(device->read(frame.data()));
            if (n < fileFrames + 20 || n >= fileFrames + 30) {
                continue;
            }
            for (size_t i = 0; i < kFrameSamples; ++i) {
                const int16_t want = c.expected((n - fileFrames) * kFrameSamples + i);
                ASSERT_NEAR(frame[i], want, c.tolerance) << "frame " << n << " sample " << i;
            }
        }
    }
}

// A second of sound whose frame k holds the value k throughout.
bool writeNumberedFrames(const std::string& path, size_t frames) {
    std::vector<int16_t> sound(frames * kFrameSamples);
    for (size_t i = 0; i < sound.size(); ++i) {
        sound[i] = static_cast<int16_t>(i / kFrameSamples);
    }
    WavWriter writer;
    return writer.open(path, kEngineRate, 1) && writer.write(sound.data(), sound.size());
}

// The numbers of the next `count` frames a device gives.
std::vector<int> readFrameNumbers(CaptureDevice& device, size_t count) {
    std::vector<int> numbers;
    std::vector<int16_t> frame(kFrameSamples);
    for (size_t n = 0; n < count; ++n) {
        EXPECT_TRUE(device.read(frame.data()));
        EXPECT_EQ(std::count(frame.begin(), frame.end(), frame[0]),
                  static_cast<long>(kFrameSamples));
        numbers.push_back(frame[0]);
    }
    return numbers;
}

std::vector<int> numbersFrom(int first, size_t count, int frames) {
    std::vector<int> numbers;
    for (size_t n = 0; n < count; ++n) {
        numbers.push_back((first + static_cast<int>(n)) % frames);
    }
    return numbers;
}

// A capture file plays as one loop through the program's run: each device
// started on it (one per call, or after a device reset) takes the sound up
// where the last one let go of it, wrapping at the file's end; a file
// changed meanwhile starts from its beginning.
TEST_F(EngineTest, AFileCaptureCarriesOnAcrossDevicesAndWrapsAtTheFilesEnd) {
    constexpr int kFrames = 100;
    struct Case {
        const char* name;
        size_t firstReads;   // frames the first device gives
        bool changeBetween;  // the file rewritten before the second starts
        int secondStartsAt;  // the number of the second device's first frame
    };
    const Case cases[] = {
        {"the next device carries on", 30, false, 30},
        {"the next device carries on past the end", 130, false, 30},
        {"the next device carries on from the end", 100, false, 0},
        {"a changed file starts anew", 30, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/loop" + std::to_string(n++) + ".wav";
        ASSERT_TRUE(writeNumberedFrames(path, kFrames));
        {
            std::unique_ptr<CaptureDevice> first = makeCaptureDevice("file:" + path);
            ASSERT_NE(first, nullptr);
            ASSERT_TRUE(first->start());
            EXPECT_EQ(readFrameNumbers(*first, c.firstReads),
                      numbersFrom(0, c.firstReads, kFrames));
            first->stop();
        }
        if (c.changeBetween) {
            ASSERT_TRUE(writeNumberedFrames(path + ".new", kFrames));
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        }
        std::unique_ptr<CaptureDevice> second = makeCaptureDevice("file:" + path);
        ASSERT_TRUE(second->start());
        EXPECT_EQ(readFrameNumbers(*second, 2 * kFrames),
                  numbersFrom(c.secondStartsAt, 2 * kFrames, kFrames));
    }
}

// One second or more of a constant mono sound at the engine's rate.
bool writeSound(const std::string& path, int16_t value, size_t samples) {
    WavWriter writer;
    const std::vector<int16_t> sound(samples, value);
    return writer.open(path, kEngineRate, 1) && writer.write(sound.data(), sound.size());
}

bool setModified(const std::string& path, const timespec& when) {
    const timespec times[2] = {when, when};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

timespec modifiedAt(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

int16_t firstSample(CaptureDevice& device) {
    std::vector<int16_t> frame(kFrameSamples);
    EXPECT_TRUE(device.read(frame.data()));
    return frame[0];
}

// A capture device takes the file's sound as it is when the device starts:
// each case changes the file after a first device has started on it, and a
// second device started then gives the new sound, while the first keeps
// giving what it took.
TEST_F(EngineTest, AFileCaptureStartedAfterItsFileChangedGivesTheNewSound) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Puts sound of 2000 in place of the first file's (of 1000).
        bool (*change)(const std::string& path, const timespec& first);
    };
    const Case cases[] = {
        {"rewritten at another length",
         [](const std::string& path, const timespec&) {
             return writeSound(path, 2000, 2 * kEngineRate);
         }},
        {"rewritten at the same length, modified a second later",
         [](const std::string& path, const timespec& first) {
             return writeSound(path, 2000, kEngineRate) &&
                    setModified(path, timespec{first.tv_sec + 1, first.tv_nsec});
         }},
        {"replaced by another file of the same length and time",
         [](const std::string& path, const timespec& first) {
             const std::string other = path + ".new";
             return writeSound(other, 2000, kEngineRate) && setModified(other, first) &&
                    ::rename(other.c_str(), path.c_str()) == 0;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/changing" + std::to_string(n++) + ".wav";
        ASSERT_TRUE(writeSound(path, 1000, kEngineRate));
        std::unique_ptr<CaptureDevice> before = makeCaptureDevice("file:" + path);
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(before->start());
        EXPECT_EQ(firstSample(*before), 1000);
        // Unchanged, the file gives a second device the same sound.
        std::unique_ptr<CaptureDevice> again = makeCaptureDevice("file:" + path);
        ASSERT_TRUE(again->start());
        EXPECT_EQ(firstSample(*again), 1000);

        ASSERT_TRUE(c.change(path, modifiedAt(path)));
        std::unique_ptr<CaptureDevice> after = makeCaptureDevice("file:" + path);
        ASSERT_NE(after, nullptr);
        ASSERT_TRUE(after->start());
        EXPECT_EQ(firstSample(*after), 2000);
        EXPECT_EQ(firstSample(*before), 1000) << "a started device keeps its sound";

        // A file removed cannot be started on any more.
        ASSERT_TRUE(fs::remove(path));
        EXPECT_FALSE(makeCaptureDevice("file:" + path)->start());
    }
}

}  // namespace

// The sound-server device against a real PulseAudio started here
// (PulseServer.h): a null sink, its monitor as the microphone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/media/Engine.h"
#include "platform/media/G711.h"
#include "platform/media/Rtp.h"
#include "platform/media/SoundOutput.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/Wav.h"
#include "platform/os/Bundle.h"
#include "tests/platform/media/AudioAnalysis.h"
#include "tests/platform/media/PulseServer.h"

namespace {

using namespace mediatest;
using mediatest::kSink;
using mediatest::PulseServer;

// Serves a byte vector from front to back, once. Near the end a read comes back short, and after
// it 0: 10 bytes read by fours give 4, 4, 2, 0.
class MemoryStream final : public InStream {
  public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int Read(void* buffer, int length) override {
        const size_t n = std::min(size_t(length), bytes_.size() - position_);
        // An empty vector may have a null data(), which memcpy must not be given even for no
        // bytes.
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + position_, n);
        }
        position_ += n;
        return int(n);
    }

  private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// Keeps a copy of each RTP packet for the test to examine. The engine's send thread writes while
// the test's thread reads, so `packets` may be touched only with `mutex` held.
class RecordingTransport final : public GIPS_transport {
  public:
    int SendPacket(int, const void* data, int length) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto* p = static_cast<const uint8_t*>(data);
            packets.emplace_back(p, p + length);
        }
        // Notified after the lock is released, so that the woken waiter can take it at once.
        arrived.notify_all();
        return length;
    }
    // Waits (bounded in real time) for `n` packets from the send thread.
    bool waitFor(size_t n, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before the first wait, so packets that came earlier count.
        // Returns false if the bound passes with fewer than `n`.
        return arrived.wait_for(lock, bound, [&] { return packets.size() >= n; });
    }
    // RTCP is accepted but not kept, or it would count towards waitFor and be decoded as sound.
    int SendRTCPPacket(int, const void*, int length) override { return length; }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> packets;
};

// The samples as the bytes of a WAV file, made by writing a temporary file, reading it whole and
// removing it.
std::vector<uint8_t> wavBytes(const std::vector<int16_t>& samples, int rate) {
    // A name of this process's own: test programs run side by side.
    static int made = 0;
    const std::string path =
        std::filesystem::temp_directory_path() /
        ("zelvo-pulse-tone-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".wav");
    writeWavFile(path, rate, samples);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// The tone goes round through the server: file, channel playout, null sink, its monitor,
// microphone, PCMU packets, transport. PULSE_SERVER is set before the engine is made, so that the
// client library finds the server started here and not the user's own.
TEST(PulseDevice, PlaysToTheSinkAndCapturesItsMonitor) {
    PulseServer server;
    if (!server.start()) {
        GTEST_SKIP() << "pulseaudio could not be started here";
    }
    ::setenv("PULSE_SERVER", server.server().c_str(), 1);
    media::EngineSettings settings;
    // The server plays in real time, so the engine gets the real clock.
    settings.clock = std::make_shared<os::SystemClock>();
    settings.playoutDevice = std::string("pulse:") + kSink;
    settings.captureDevice = std::string("pulse:") + kSink + ".monitor";
    GIPSVoiceEngine* engine = GIPSVoiceEngine::Create(settings);
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(engine);
    GIPSVENetwork* network = GIPSVENetwork::GetInterface(engine);
    GIPSVEFile* file = GIPSVEFile::GetInterface(engine);
    ASSERT_EQ(base->GIPSVE_Init(), 0) << base->GIPSVE_LastError();
    const int ch = base->GIPSVE_CreateChannel();
    RecordingTransport transport;
    GIPS_CodecInst pcmu{};
    ASSERT_EQ(codec->GIPSVE_GetCodec(0, pcmu), 0);
    ASSERT_EQ(codec->GIPSVE_SetSendCodec(ch, pcmu), 0);
    ASSERT_EQ(network->GIPSVE_SetExternalTransport(ch, true, &transport), 0);
    // Long enough to be heard however late the server starts its playout.
    MemoryStream tone(wavBytes(sine(16000, 1000, 10000, 30.0), 16000));
    ASSERT_EQ(base->GIPSVE_StartListen(ch), 0);
    ASSERT_EQ(base->GIPSVE_StartPlayout(ch), 0);
    // Played locally, the file goes to the speaker and not into the sent audio, so the tone can
    // reach the packets only through the monitor.
    ASSERT_EQ(file->GIPSVE_StartPlayingFileLocally(ch, &tone, 1, 1.0f), 0);
    ASSERT_EQ(base->GIPSVE_StartSend(ch), 0);
    // What the monitor gave the microphone, half a second (25 packets) at a
    // time, until the tone shows in a second of it: the server may start
    // late on a loaded machine. Bounded by the tone's length.
    std::vector<int16_t> captured;
    // Both hold the powers of the latest second, overwritten each round; best1k is no maximum.
    // They stay 0 if too few packets come, and the checks at the end then fail.
    double best1k = 0;
    double at600 = 0;
    // `packets` is the total needed so far, and each round decodes the newest 25. 1500 packets of
    // 20 ms are the tone's 30 seconds.
    for (size_t packets = 25; best1k <= 1e-3 && packets <= 1500; packets += 25) {
        if (!transport.waitFor(packets, std::chrono::seconds(30))) {
            break;
        }
        // waitFor has let go of the lock by now, so it is taken again: an arriving packet could
        // move the vector's storage during the reading.
        std::lock_guard<std::mutex> lock(transport.mutex);
        for (size_t i = packets - 25; i < packets; ++i) {
            const auto& bytes = transport.packets[i];
            const auto p = media::parseRtp(bytes.data(), bytes.size());
            ASSERT_TRUE(p);
            for (size_t k = 0; k < p->payloadLength; ++k) {
                captured.push_back(media::g711::ulawToLinear(p->payload[k]));
            }
        }
        // A round adds 25 * 160 = 4000 samples, so the first measurement comes after the second
        // round, and each window of 8000 shares half with the one before.
        if (captured.size() >= 8000) {
            const int16_t* last = captured.data() + captured.size() - 8000;
            best1k = goertzelPower(last, 8000, 8000, 1000);
            at600 = goertzelPower(last, 8000, 8000, 600);
        }
    }
    // The engine was given pointers to `transport` and `tone`, so it is terminated while both
    // still exist.
    ASSERT_EQ(base->GIPSVE_Terminate(), 0);
    EXPECT_GT(best1k, 1e-3);
    // Loud noise could pass the first check alone; the tone must also stand 20 dB above a
    // frequency that was not played.
    EXPECT_GT(best1k, 100 * at600);
    file->Release();
    network->Release();
    codec->Release();
    base->GIPSVE_Release();
    EXPECT_TRUE(GIPSVoiceEngine::Delete(engine, false));
    ::unsetenv("PULSE_SERVER");
}

// Three calls to `finished` are expected: one for each of the two sounds and one for the file that
// does not exist. The second sound starts without waiting for the first to end.
TEST(PulseDevice, ShortSoundsPlayThroughTheServerToTheirEnd) {
    PulseServer server;
    if (!server.start()) {
        GTEST_SKIP() << "pulseaudio could not be started here";
    }
    ::setenv("PULSE_SERVER", server.server().c_str(), 1);
    const auto output = media::makeSoundOutput();
    ASSERT_TRUE(output);
    // Shows that the server's output was chosen, without which the rest would prove nothing about
    // it.
    EXPECT_EQ(output->name(), "pulse");
    EXPECT_FLOAT_EQ(output->outputVolume(), 1.0f);  // the null sink's full volume
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    // Can run inside play() itself, as for the missing file, so play() must not be called with
    // `mutex` held. Notifying under the lock keeps the waiter from going on, and these locals from
    // ending, before the callback is done with `changed`.
    const auto finished = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        changed.notify_all();
    };
    EXPECT_TRUE(output->play(os::Bundle::main().pathForResource("jolt", "aif"), finished));
    EXPECT_FALSE(output->play("/nonexistent.aif", finished));  // called back at once
    // Takes no callback, so it adds nothing to `done`.
    output->vibrate();
    EXPECT_TRUE(output->play(os::Bundle::main().pathForResource("login", "aif"), finished));
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return done == 3; }));
    }
    ::unsetenv("PULSE_SERVER");
}

}  // namespace

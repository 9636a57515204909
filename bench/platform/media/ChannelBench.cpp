// The cost of one voice channel per 20 ms frame (capture, encode, packet,
// jitter buffer, decode, mix, playout) for each codec, beside the codec's
// encode and decode alone of the same tone and beside the engine's own frame
// with no channel at all, the three alternating in one run: what the channel
// adds to its codec (channel_adds_us) and what the channel itself adds, the
// engine's frame taken out too (channel_own_us). The goals: 100 PCMU
// channels and 25 G.729 channels on one core in real time (channels_per_core
// at or above those), and a loopback latency under 80 ms with 20 ms packets
// and the jitter buffer at its minimum.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/platform/media/MouthToEar.h"
#include "bench/platform/media/Reflector.h"
#include "bench/platform/os/Alternate.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/FileSource.h"
#include "platform/media/VoiceEngine.h"

namespace {

std::vector<int16_t> tone(int rate, double seconds, double silenceFirst = 0) {
    std::vector<int16_t> out(size_t(rate * silenceFirst), 0);
    for (size_t i = 0; i < size_t(rate * seconds); ++i) {
        out.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    }
    return out;
}

const media::CodecDescription& codecOf(const char* name, int rate) {
    for (const auto& d : media::codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0 && d.inst.plfreq == rate) {
            return d;
        }
    }
    return media::codecList().front();
}

// An endless 1 kHz tone at 8 kHz (the channel's microphone and the bare
// codec's input alike), from a table of its period, so that the channel's
// side does not pay for the sines.
class EndlessTone final : public InStream {
  public:
    EndlessTone() {
        for (size_t i = 0; i < periods_.size(); ++i) {
            periods_[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * double(i) / kPeriod));
        }
    }
    // Copies of the periods from where the tone stands, a period short of
    // the table at most at a time.
    int Read(void* buffer, int length) override {
        auto* s = static_cast<int16_t*>(buffer);
        size_t count = size_t(length / 2);
        while (count > 0) {
            const size_t n = std::min(count, periods_.size() - kPeriod);
            std::memcpy(s, periods_.data() + at_, n * sizeof(int16_t));
            at_ = (at_ + n) % kPeriod;
            s += n;
            count -= n;
        }
        return length / 2 * 2;
    }

  private:
    static constexpr size_t kPeriod = 8;
    std::array<int16_t, 64 * kPeriod> periods_{};
    size_t at_ = 0;
};

// The codec's encode and decode of one 20 ms packet of the same tone.
class BareCodec {
  public:
    explicit BareCodec(const media::CodecDescription& d)
        : encoder_(media::makeEncoder(d, d.inst.rate)),
          decoder_(media::makeDecoder(d)),
          samples_(size_t(d.inst.plfreq) / 50),
          pcm_(tone(d.inst.plfreq, 1.0)) {}
    void packet() {
        payload_.clear();
        out_.clear();
        encoder_->encode(pcm_.data() + at_, samples_, payload_);
        decoder_->decode(payload_.data(), payload_.size(), out_);
        benchmark::DoNotOptimize(out_.data());
        at_ = (at_ + samples_) % (pcm_.size() - samples_);
    }

  private:
    std::unique_ptr<media::AudioEncoder> encoder_;
    std::unique_ptr<media::AudioDecoder> decoder_;
    size_t samples_;
    std::vector<int16_t> pcm_;
    size_t at_ = 0;
    std::vector<uint8_t> payload_;
    std::vector<int16_t> out_;
};

// An engine as the benchmarks make it: no threads, null devices.
GIPSVoiceEngine* benchEngine() {
    media::EngineSettings settings;
    settings.ownThreads = false;
    settings.captureDevice = "null";
    settings.playoutDevice = "null";
    GIPSVoiceEngine* engine = GIPSVoiceEngine::Create(settings);
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine);
    base->GIPSVE_Init();
    base->GIPSVE_Release();
    return engine;
}

void endEngine(GIPSVoiceEngine* engine) {
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine);
    base->GIPSVE_Terminate();
    base->GIPSVE_Release();
    GIPSVoiceEngine::Delete(engine, false);
}

void channelPerFrame(benchmark::State& state, const char* name, int rate) {
    const auto& d = codecOf(name, rate);
    GIPSVoiceEngine* engine = benchEngine();
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(engine);
    GIPSVENetwork* network = GIPSVENetwork::GetInterface(engine);
    GIPSVEFile* files = GIPSVEFile::GetInterface(engine);
    const int ch = base->GIPSVE_CreateChannel();
    mediabench::Reflector reflector;
    reflector.network = network;
    GIPS_CodecInst inst = d.inst;
    inst.pacsize = d.inst.plfreq / 50;
    codec->GIPSVE_SetSendCodec(ch, inst);
    network->GIPSVE_SetExternalTransport(ch, true, &reflector);
    base->GIPSVE_StartListen(ch);
    base->GIPSVE_StartPlayout(ch);
    base->GIPSVE_StartSend(ch);
    EndlessTone mic;
    files->GIPSVE_StartPlayingFileAsMicrophone(ch, &mic, false, media::kFileFormatPcm8k, 1.0f);
    engine->impl().driveFrames(20);
    // The same engine with no channel: its own frame (the devices read and
    // written, the empty mix), which every channel's frame stands on.
    GIPSVoiceEngine* empty = benchEngine();
    empty->impl().driveFrames(20);
    BareCodec bare(d);
    // One 20 ms packet each way, beside the empty engine's 20 ms and the
    // codec's packet, the three taking turns at going first.
    std::array<double, 3> seconds{};
    benchsupport::alternateAll<3>(state,
                                  {[&] { engine->impl().driveFrames(2); },
                                   [&] { empty->impl().driveFrames(2); }, [&] { bare.packet(); }},
                                  seconds);
    const double channelSeconds = seconds[0];
    const double engineSeconds = seconds[1];
    const double alone = seconds[2];
    const uint64_t emptyFrames = empty->impl().framesPlayed();
    endEngine(empty);
    GIPS_CallStatistics stats{};
    GIPSVERTP_RTCP* rtp = GIPSVERTP_RTCP::GetInterface(engine);
    rtp->GIPSVE_GetRTCPStatistics(ch, stats);
    rtp->Release();
    const bool stillTalking = files->GIPSVE_IsPlayingFileAsMicrophone(ch) == 1;
    files->Release();
    network->Release();
    codec->Release();
    base->GIPSVE_Release();
    endEngine(engine);

    // Without packets received there is no receive path to measure; an
    // empty engine that played nothing measured nothing.
    const double received =
        double(stats.packetsReceived) / std::max(1.0, double(stats.packetsSent));
    if (received < 0.99) {
        state.SkipWithError("the packets sent did not come back");
        return;
    }
    const double n = double(state.iterations());
    if (emptyFrames < uint64_t(20 + 2 * n)) {
        state.SkipWithError("the engine without a channel did not play its frames");
        return;
    }
    state.counters["frame_ms"] = 20;
    // Channel-seconds carried per second of one core.
    state.counters["channels_per_core"] = 0.020 * n / channelSeconds;
    state.counters["channel_us"] = channelSeconds / n * 1e6;
    state.counters["codec_alone_us"] = alone / n * 1e6;
    state.counters["codec_alone_channels_per_core"] = 0.020 * n / alone;
    // The engine's own 20 ms without a channel.
    state.counters["engine_frame_us"] = engineSeconds / n * 1e6;
    // What the channel adds to its codec's work per 20 ms frame, with the
    // engine's own frame in it and without.
    state.counters["channel_adds_us"] = (channelSeconds - alone) / n * 1e6;
    state.counters["channel_own_us"] = (channelSeconds - engineSeconds - alone) / n * 1e6;
    // The whole channel against its codec alone, as a ratio of their times.
    state.counters["ratio_to_codec"] = channelSeconds / alone;
    // The goals: a library's codec at most 1.15 times alone; G.711, whose
    // codec costs almost nothing, under 3 µs of the channel's own a frame.
    if (d.kind == media::CodecKind::Pcmu || d.kind == media::CodecKind::Pcma) {
        state.counters["goal_own_us"] = 3;
    } else {
        state.counters["goal_ratio"] = 1.15;
    }
    // The tone went on to the end, and the packets came back.
    state.counters["mic_tone_to_the_end"] = stillTalking ? 1 : 0;
    state.counters["packets_received_share"] = received;
}

void BM_ChannelPcmu(benchmark::State& s) {
    channelPerFrame(s, "PCMU", 8000);
}
void BM_ChannelPcma(benchmark::State& s) {
    channelPerFrame(s, "PCMA", 8000);
}
void BM_ChannelG729(benchmark::State& s) {
    channelPerFrame(s, "G729", 8000);
}
void BM_ChannelSpeexNarrow(benchmark::State& s) {
    channelPerFrame(s, "SPEEX", 8000);
}
void BM_ChannelSpeexWide(benchmark::State& s) {
    channelPerFrame(s, "SPEEX", 16000);
}
void BM_ChannelAmr(benchmark::State& s) {
    channelPerFrame(s, "AMR", 8000);
}
BENCHMARK(BM_ChannelPcmu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelPcma)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelG729)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelSpeexNarrow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelSpeexWide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelAmr)->Unit(benchmark::kMicrosecond);

// Microphone to speaker across two engines: the onset of a tone after
// half a second of silence, with 20 ms PCMU packets and the buffer at its
// least delay. Time is the engines' own (frames), not the wall clock.
void BM_LoopbackLatency(benchmark::State& state) {
    const std::vector<int16_t> mic = mediabench::burst(8000, 0.5, 1.0);
    double latencyMs = -1;
    for (auto _ : state) {
        latencyMs = mediabench::mouthToEarMs(mic, 100);
    }
    if (latencyMs < 0) {
        state.SkipWithError("the tone did not play after it was spoken");
        return;
    }
    state.counters["latency_ms"] = latencyMs;
    state.counters["goal_ms"] = 80;
}
BENCHMARK(BM_LoopbackLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The cost per 20 ms frame of the microphone's voice-quality chain (echo
// cancellation, noise suppression, gain control) and of a ten-party
// conference mixed on one engine, next to the frame's own length. The
// chain is measured beside the bare audio-processing module doing the same
// work on the same input, the two alternating in one run; the conference
// beside the same ten channels out of conference, likewise alternating.

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "bench/platform/media/Reflector.h"
#include "bench/platform/os/Alternate.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/VoiceProcessing.h"

namespace {

using media::kEngineRate;
using media::kFrameSamples;
using Clock = std::chrono::steady_clock;

// Two 10 ms frames make one measured unit, so every per-frame figure below is held against 20 ms
// of audio.
constexpr double kFrameMs = 20.0;

// The two sines peak at 6300 together, well inside the 16-bit range, so the cast cannot overflow.
// The samples depend on nothing but the arguments, so each call with the same ones gives the same
// input.
std::vector<int16_t> signal(double hz, double seconds) {
    std::vector<int16_t> out(size_t(kEngineRate * seconds));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * double(i) / kEngineRate) +
                                      300 * std::sin(double(i) * 12.9898));
    }
    return out;
}

// The module configured as the chain configures it, driven directly.
class BareModule {
  public:
    // The options go into the config before Create, which reads them while building the module;
    // the config owns the objects handed to Set. Input, output and far end all run at the engine's
    // rate in mono, so the module has no rate or channel conversion to do.
    BareModule() {
        webrtc::Config config;
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        apm_->Initialize(kEngineRate, kEngineRate, kEngineRate, webrtc::AudioProcessing::kMono,
                         webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
        apm_->echo_cancellation()->set_suppression_level(
            webrtc::EchoCancellation::kHighSuppression);
        apm_->echo_cancellation()->Enable(true);
        apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
        apm_->noise_suppression()->Enable(true);
        apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm_->gain_control()->Enable(true);
        // The format is set once here; frame() replaces the samples alone and relies on these
        // fields staying as they are.
        frame_.sample_rate_hz_ = kEngineRate;
        frame_.num_channels_ = 1;
        frame_.samples_per_channel_ = kFrameSamples;
    }
    // One 10 ms frame of the far end and of the microphone.
    void frame(const int16_t* far, const int16_t* mic) {
        // The far end goes in before the microphone, since the echo canceller needs what was
        // played as its reference. One buffer serves both: the far samples are finished with once
        // ProcessReverseStream returns.
        std::copy(far, far + kFrameSamples, frame_.data_);
        apm_->ProcessReverseStream(&frame_);
        std::copy(mic, mic + kFrameSamples, frame_.data_);
        // With echo cancellation on, the module wants a delay stated before each ProcessStream
        // call, so this is repeated for every frame. Zero is also what the chain side passes.
        apm_->set_stream_delay_ms(0);
        apm_->ProcessStream(&frame_);
        benchmark::DoNotOptimize(frame_.data_);
    }

  private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame frame_;
};

void BM_VoiceQualityChain(benchmark::State& state) {
    // Both signals are identical, so the microphone carries pure echo of the far end with no
    // delay.
    const auto far = signal(300, 2.0);
    const auto mic = signal(300, 2.0);
    media::VoiceProcessing chain;
    media::ProcessingSettings settings;
    settings.ec = true;
    settings.ecMode = 4;
    settings.ns = true;
    settings.agc = true;
    chain.configure(settings);
    BareModule bare;
    // Whole 10 ms frames in the signal: two seconds give 200. The counters below run on without
    // end and wrap through the remainder, so frame 200 reads from offset 0 again.
    const size_t count = far.size() / kFrameSamples;
    unsigned volume = 255;
    int16_t frame[kFrameSamples];
    // Each side has its own position because they run at separate times. Both advance by two per
    // iteration, so they process the same frames whichever goes first.
    size_t chainAt = 0;
    size_t bareAt = 0;
    double chainSeconds = 0;
    double bareSeconds = 0;
    // Two 10 ms frames each, on the same input.
    benchsupport::alternate(
        state,
        [&] {
            for (int half = 0; half < 2; ++half, ++chainAt) {
                const size_t at = (chainAt % count) * kFrameSamples;
                chain.analyseRender(far.data() + at);
                // Working on a copy leaves mic unchanged for the other side and for the next pass
                // over the signal.
                std::copy(mic.begin() + long(at), mic.begin() + long(at + kFrameSamples), frame);
                chain.processCapture(frame, 0, volume);
                benchmark::DoNotOptimize(frame);
            }
        },
        [&] {
            for (int half = 0; half < 2; ++half, ++bareAt) {
                const size_t at = (bareAt % count) * kFrameSamples;
                bare.frame(far.data() + at, mic.data() + at);
            }
        },
        chainSeconds, bareSeconds);
    // One iteration is one 20 ms frame. For example, 0.05 s over 1000 iterations is 50 µs a frame,
    // and 50 / 20000 gives a share of 0.0025.
    const double perFrameUs = chainSeconds / double(state.iterations()) * 1e6;
    state.counters["frame_ms"] = kFrameMs;
    state.counters["chain_us_per_frame"] = perFrameUs;
    state.counters["share_of_frame"] = perFrameUs / (kFrameMs * 1000);
    state.counters["bare_module_us_per_frame"] = bareSeconds / double(state.iterations()) * 1e6;
    state.counters["ratio_to_bare_module"] = chainSeconds / bareSeconds;
}
// The time the library itself prints covers both sides of each iteration; the separate costs are
// in the counters.
BENCHMARK(BM_VoiceQualityChain)->Unit(benchmark::kMicrosecond);

// Ten PCMU channels on one engine; seconds for `frames` 20 ms frames, or
// none when a channel did not receive what it sent (nothing measured).
std::optional<double> tenParties(bool conference, int frames) {
    media::EngineSettings settings;
    // Without threads of its own the engine advances through the driveFrames calls below, which
    // keeps the work inside the timed stretch.
    settings.ownThreads = false;
    GIPSVoiceEngine* engine = GIPSVoiceEngine::Create(settings);
    GIPSVEBase* base = GIPSVEBase::GIPSVE_GetInterface(engine);
    GIPSVECodec* codec = GIPSVECodec::GetInterface(engine);
    GIPSVENetwork* network = GIPSVENetwork::GetInterface(engine);
    GIPSVEFile* files = GIPSVEFile::GetInterface(engine);
    base->GIPSVE_Init();
    mediabench::Reflector reflector;
    // The reflector uses this pointer unchecked for each packet it returns, so it must be set
    // before any channel starts sending.
    reflector.network = network;
    GIPS_CodecInst pcmu = media::codecList().front().inst;  // PCMU, 20 ms
    // Each party "speaks" a raw 8 kHz file played as its microphone.
    struct Talk final : InStream {
        // The position carries over from one read to the next, so the tone continues without a
        // jump.
        size_t at = 0;
        int Read(void* buffer, int length) override {
            auto* s = static_cast<int16_t*>(buffer);
            // The length is in bytes and a sample takes two: 160 bytes hold 80 samples. An odd
            // length is rounded down, so 161 also reports 160.
            for (int k = 0; k < length / 2; ++k, ++at) {
                s[k] = static_cast<int16_t>(5000 * std::sin(double(at) * 0.3));
            }
            return length / 2 * 2;
        }
    };
    // Sized once and never grown, because the channels are given pointers to the elements. It has
    // to outlive the playing, which ends with the engine further down.
    std::vector<Talk> talk(10);
    std::vector<int> channels;
    for (int p = 0; p < 10; ++p) {
        const int ch = base->GIPSVE_CreateChannel();
        channels.push_back(ch);
        codec->GIPSVE_SetSendCodec(ch, pcmu);
        // The transport is in place before StartSend, so the first packet already goes to the
        // reflector.
        network->GIPSVE_SetExternalTransport(ch, true, &reflector);
        base->GIPSVE_StartListen(ch);
        base->GIPSVE_StartPlayout(ch);
        base->GIPSVE_StartSend(ch);
        files->GIPSVE_StartPlayingFileAsMicrophone(ch, &talk[size_t(p)], false, 8, 1.0f);
        base->GIPSVE_SetConferenceStatus(ch, conference, conference, conference);
    }
    // These steps run before the clock starts, keeping the start of the calls out of the figure. A
    // step is 10 ms, half a 20 ms frame, so this is 200 ms, and 200 frames take 400 steps
    // afterwards.
    engine->impl().driveFrames(20);
    const auto start = Clock::now();
    engine->impl().driveFrames(2 * frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    GIPSVERTP_RTCP* rtp = GIPSVERTP_RTCP::GetInterface(engine);
    bool received = true;
    for (const int ch : channels) {
        GIPS_CallStatistics stats{};
        rtp->GIPSVE_GetRTCPStatistics(ch, stats);
        // Demanding a packet sent keeps a silent channel from passing as 0 out of 0. The counts
        // include the untimed start: with 210 packets sent, at least 208 must have come back.
        received = received && stats.packetsSent > 0 &&
                   double(stats.packetsReceived) >= 0.99 * double(stats.packetsSent);
    }
    rtp->Release();
    base->GIPSVE_Terminate();
    files->Release();
    network->Release();
    codec->Release();
    base->GIPSVE_Release();
    GIPSVoiceEngine::Delete(engine, false);
    // The verdict waits until the interfaces are released and the engine is deleted, so a failed
    // run leaves nothing behind for the next one.
    if (!received) {
        return std::nullopt;
    }
    return seconds;
}

void BM_TenPartyConference(benchmark::State& state) {
    constexpr int kFrames = 200;
    double mixed = 0;
    double plain = 0;
    bool mixedFirst = true;
    for (auto _ : state) {
        // Each call builds and tears down an engine of its own, so the two runs share no channel
        // state. The flag says which kind goes first, and the sums below use it to credit each
        // time to the right total.
        std::optional<double> first = tenParties(mixedFirst, kFrames);
        std::optional<double> second = tenParties(!mixedFirst, kFrames);
        if (!first || !second) {
            state.SkipWithError("the packets sent did not come back");
            return;
        }
        (mixedFirst ? mixed : plain) += *first;
        (mixedFirst ? plain : mixed) += *second;
        mixedFirst = !mixedFirst;
    }
    // Four iterations of 200 frames make 800. If the mixed runs took 0.8 s in all, that is 1000 µs
    // a frame and a share of 0.001 / 0.02 = 0.05.
    const double frames = double(state.iterations()) * kFrames;
    state.counters["frame_ms"] = kFrameMs;
    state.counters["mix_us_per_frame"] = mixed / frames * 1e6;
    state.counters["share_of_frame"] = mixed / frames / (kFrameMs / 1000);
    state.counters["unmixed_us_per_frame"] = plain / frames * 1e6;
    state.counters["ratio_to_unmixed"] = mixed / plain;
}
// An even number of iterations lets each kind go first equally often, here twice.
BENCHMARK(BM_TenPartyConference)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

// The adaptive receive buffer: its cost per packet beside the fixed buffer
// the channel had before (the same packets, 0 to 40 ms of jitter, the two
// alternating in one run), with the share each played late; and the delay
// from one engine's microphone to the other's speaker over a link with 0 to
// 40 ms of jitter, beside the same link without jitter in the same run.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/platform/media/FixedJitterBuffer.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/JitterBuffer.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/Wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using media::BufferedPacket;

constexpr int kPacketMs = 20;
constexpr int kJitterMs = 40;

struct Arrival {
    int64_t ms;
    uint32_t timestamp;
};

// 20 ms packets of 8 kHz audio with 0..40 ms of jitter, in arrival order.
std::vector<Arrival> arrivals(size_t count) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> jitter(0, kJitterMs);
    std::vector<Arrival> out;
    for (size_t k = 0; k < count; ++k) {
        out.push_back({int64_t(k) * kPacketMs + jitter(random), uint32_t(k * 160)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    return out;
}

// One 20 ms slot of a receiver: the packets that arrived in it go in, two
// 10 ms pulls of the playout come out.
template <typename Buffer, typename State>
void slot(Buffer& buffer, const std::vector<Arrival>& in, size_t& next, int64_t endMs) {
    for (; next < in.size() && in[next].ms < endMs; ++next) {
        BufferedPacket p;
        p.timestamp = in[next].timestamp;
        p.payload.assign(160, 0xFF);
        buffer.put(std::move(p), in[next].ms);
    }
    for (int64_t t = endMs - kPacketMs; t < endMs; t += 10) {
        auto popped = buffer.pop(t);
        if (popped.state == State::Packet || popped.state == State::Missing) {
            buffer.advance(160);
        }
        benchmark::DoNotOptimize(popped.packet.payload.data());
    }
}

void BM_JitterBufferPerPacket(benchmark::State& state) {
    const auto in = arrivals(1 << 16);
    media::JitterBuffer adaptive;
    mediabench::FixedJitterBuffer fixed({});
    size_t nextAdaptive = 0;
    size_t nextFixed = 0;
    int64_t endMs = kPacketMs;
    double adaptiveSeconds = 0;
    double fixedSeconds = 0;
    uint64_t slots = 0;
    for (auto _ : state) {
        if (nextAdaptive >= in.size()) {
            state.PauseTiming();
            adaptive.reset();
            fixed.reset();
            nextAdaptive = nextFixed = 0;
            endMs = kPacketMs;
            state.ResumeTiming();
        }
        // The two alternate which goes first.
        for (int turn = 0; turn < 2; ++turn) {
            const bool adaptiveTurn = (turn == 0) == (slots % 2 == 0);
            const auto start = Clock::now();
            if (adaptiveTurn) {
                slot<media::JitterBuffer, media::JitterBuffer::State>(adaptive, in, nextAdaptive,
                                                                      endMs);
            } else {
                slot<mediabench::FixedJitterBuffer, mediabench::FixedJitterBuffer::State>(
                    fixed, in, nextFixed, endMs);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (adaptiveTurn ? adaptiveSeconds : fixedSeconds) += seconds;
        }
        endMs += kPacketMs;
        ++slots;
    }
    const double packets = double(slots);
    state.counters["adaptive_ns_per_packet"] = adaptiveSeconds / packets * 1e9;
    state.counters["fixed_ns_per_packet"] = fixedSeconds / packets * 1e9;
    state.counters["ratio_to_fixed"] = adaptiveSeconds / fixedSeconds;
    state.counters["adaptive_late_share"] = double(adaptive.lateDrops()) / packets;
    state.counters["fixed_late_share"] = double(fixed.lateDrops()) / packets;
    state.counters["adaptive_target_ms"] = adaptive.targetDelayMs();
}
BENCHMARK(BM_JitterBufferPerPacket);

// --- mouth to ear

std::vector<int16_t> burst(int rate, double silenceSeconds, double toneSeconds) {
    std::vector<int16_t> out(size_t(rate * silenceSeconds), 0);
    for (size_t i = 0; i < size_t(rate * toneSeconds); ++i) {
        out.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    }
    return out;
}

std::string writeTemp(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    media::WavWriter w;
    if (!w.open(path, 8000, 1) || !w.write(samples.data(), samples.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    return path;
}

// The first 10 ms window louder than 1000 RMS, in milliseconds; -1 for none.
double onsetMs(const std::vector<int16_t>& s, int rate) {
    const size_t window = size_t(rate) / 100;
    for (size_t i = 0; i + window <= s.size(); i += window / 4) {
        double e = 0;
        for (size_t k = 0; k < window; ++k) {
            e += double(s[i + k]) * s[i + k];
        }
        if (std::sqrt(e / double(window)) > 1000) {
            return double(i) * 1000.0 / rate;
        }
    }
    return -1;
}

// A link that holds each RTP packet 0..`jitterMs` (in whole frames of the
// engines' 10 ms), RTCP not at all.
class JitterLink final : public GIPS_transport {
  public:
    JitterLink(GIPSVENetwork* peer, int jitterMs) : peer_(peer), jitterFrames_(jitterMs / 10) {}
    int SendPacket(int ch, const void* data, int length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::uniform_int_distribution<int> hold(0, jitterFrames_);
        held_.push_back({frame_ + hold(random_), ch, {bytes, bytes + length}});
        return length;
    }
    int SendRTCPPacket(int ch, const void* data, int length) override {
        peer_->GIPSVE_ReceivedRTCPPacket(ch, data, unsigned(length));
        return length;
    }
    void tick() {
        ++frame_;
        std::deque<Held> later;
        for (auto& h : held_) {
            if (h.due <= frame_) {
                peer_->GIPSVE_ReceivedRTPPacket(h.channel, h.bytes.data(),
                                                unsigned(h.bytes.size()));
            } else {
                later.push_back(std::move(h));
            }
        }
        held_.swap(later);
    }

  private:
    struct Held {
        long due;
        int channel;
        std::vector<uint8_t> bytes;
    };
    GIPSVENetwork* peer_;
    int jitterFrames_;
    long frame_ = 0;
    std::mt19937 random_{3};
    std::deque<Held> held_;
};

// Microphone to speaker, in the engines' own time (frames).
double mouthToEarMs(const std::string& mic, const std::string& quiet, int jitterMs) {
    const std::string out =
        (std::filesystem::temp_directory_path() / "zelvo-bench-m2e-out.wav").string();
    media::EngineSettings settings;
    settings.ownThreads = false;
    settings.captureDevice = "file:" + mic;
    settings.playoutDevice = "null";
    GIPSVoiceEngine* a = GIPSVoiceEngine::Create(settings);
    settings.captureDevice = "file:" + quiet;
    settings.playoutDevice = "file:" + out;
    GIPSVoiceEngine* b = GIPSVoiceEngine::Create(settings);
    GIPSVEBase* baseA = GIPSVEBase::GIPSVE_GetInterface(a);
    GIPSVEBase* baseB = GIPSVEBase::GIPSVE_GetInterface(b);
    GIPSVECodec* codecA = GIPSVECodec::GetInterface(a);
    GIPSVENetwork* netA = GIPSVENetwork::GetInterface(a);
    GIPSVENetwork* netB = GIPSVENetwork::GetInterface(b);
    baseA->GIPSVE_Init();
    baseB->GIPSVE_Init();
    const int chA = baseA->GIPSVE_CreateChannel();
    const int chB = baseB->GIPSVE_CreateChannel();
    JitterLink toB(netB, jitterMs);
    GIPS_CodecInst pcmu = media::codecList().front().inst;
    codecA->GIPSVE_SetSendCodec(chA, pcmu);
    netA->GIPSVE_SetExternalTransport(chA, true, &toB);
    baseB->GIPSVE_StartListen(chB);
    baseB->GIPSVE_StartPlayout(chB);
    baseA->GIPSVE_StartSend(chA);
    for (int i = 0; i < 450; ++i) {
        a->impl().driveFrames(1);
        toB.tick();
        b->impl().driveFrames(1);
    }
    baseA->GIPSVE_Terminate();
    baseB->GIPSVE_Terminate();
    double latency = -1;
    auto played = media::readWav(out);
    auto sent = media::readWav(mic);
    if (played && sent) {
        std::vector<int16_t> left;
        for (size_t i = 0; i < played->samples.size(); i += 2) {
            left.push_back(played->samples[i]);
        }
        const double sentAt = onsetMs(sent->samples, sent->sampleRate);
        const double playedAt = onsetMs(left, media::kEngineRate);
        if (sentAt >= 0 && playedAt >= 0) {
            latency = playedAt - sentAt;
        }
    }
    netA->Release();
    netB->Release();
    codecA->Release();
    baseA->GIPSVE_Release();
    baseB->GIPSVE_Release();
    GIPSVoiceEngine::Delete(a, false);
    GIPSVoiceEngine::Delete(b, false);
    std::filesystem::remove(out);
    (void)chB;
    return latency;
}

void BM_MouthToEarWithJitter(benchmark::State& state) {
    // Three seconds of silence first: the buffer learns the link's jitter.
    const std::string mic = writeTemp("zelvo-bench-m2e-burst.wav", burst(8000, 3.0, 1.0));
    const std::string quiet = writeTemp("zelvo-bench-m2e-quiet.wav", burst(8000, 5.0, 0));
    double withJitter = 0;
    double without = 0;
    int runs = 0;
    for (auto _ : state) {
        // The two alternate which goes first.
        if (runs % 2 == 0) {
            withJitter += mouthToEarMs(mic, quiet, kJitterMs);
            without += mouthToEarMs(mic, quiet, 0);
        } else {
            without += mouthToEarMs(mic, quiet, 0);
            withJitter += mouthToEarMs(mic, quiet, kJitterMs);
        }
        ++runs;
    }
    std::filesystem::remove(mic);
    std::filesystem::remove(quiet);
    state.counters["jitter_ms"] = kJitterMs;
    state.counters["mouth_to_ear_ms"] = withJitter / runs;
    state.counters["without_jitter_ms"] = without / runs;
    state.counters["added_ms"] = (withJitter - without) / runs;
}
BENCHMARK(BM_MouthToEarWithJitter)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

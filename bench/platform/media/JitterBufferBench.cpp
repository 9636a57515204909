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
#include "bench/platform/media/MouthToEar.h"
#include "bench/platform/os/Alternate.h"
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

// One receiver over the packets, a slot at a time, from the start again
// when they run out.
template <typename Buffer, typename State>
struct Receiver {
    Buffer buffer;
    size_t next = 0;
    int64_t endMs = kPacketMs;
    void step(const std::vector<Arrival>& in) {
        if (next >= in.size()) {
            buffer.reset();
            next = 0;
            endMs = kPacketMs;
        }
        slot<Buffer, State>(buffer, in, next, endMs);
        endMs += kPacketMs;
    }
};

void BM_JitterBufferPerPacket(benchmark::State& state) {
    const auto in = arrivals(1 << 16);
    Receiver<media::JitterBuffer, media::JitterBuffer::State> adaptive{media::JitterBuffer()};
    Receiver<mediabench::FixedJitterBuffer, mediabench::FixedJitterBuffer::State> fixed{
        mediabench::FixedJitterBuffer({})};
    double adaptiveSeconds = 0;
    double fixedSeconds = 0;
    benchsupport::alternate(
        state, [&] { adaptive.step(in); }, [&] { fixed.step(in); }, adaptiveSeconds, fixedSeconds);
    const double packets = double(state.iterations());
    state.counters["adaptive_ns_per_packet"] = adaptiveSeconds / packets * 1e9;
    state.counters["fixed_ns_per_packet"] = fixedSeconds / packets * 1e9;
    state.counters["ratio_to_fixed"] = adaptiveSeconds / fixedSeconds;
    state.counters["adaptive_late_share"] = double(adaptive.buffer.lateDrops()) / packets;
    state.counters["fixed_late_share"] = double(fixed.buffer.lateDrops()) / packets;
    state.counters["adaptive_target_ms"] = adaptive.buffer.targetDelayMs();
}
BENCHMARK(BM_JitterBufferPerPacket);

void BM_MouthToEarWithJitter(benchmark::State& state) {
    // Three seconds of silence first: the buffer learns the link's jitter.
    const std::string mic =
        mediabench::writeTemp("zelvo-bench-m2e-burst.wav", mediabench::burst(8000, 3.0, 1.0));
    const std::string quiet =
        mediabench::writeTemp("zelvo-bench-m2e-quiet.wav", mediabench::burst(8000, 5.0, 0));
    double withJitter = 0;
    double without = 0;
    int runs = 0;
    for (auto _ : state) {
        // The two alternate which goes first.
        if (runs % 2 == 0) {
            withJitter += mediabench::mouthToEarMs(mic, quiet, kJitterMs, 450);
            without += mediabench::mouthToEarMs(mic, quiet, 0, 450);
        } else {
            without += mediabench::mouthToEarMs(mic, quiet, 0, 450);
            withJitter += mediabench::mouthToEarMs(mic, quiet, kJitterMs, 450);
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

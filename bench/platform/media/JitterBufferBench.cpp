// The adaptive receive buffer: its cost per packet beside the fixed buffer
// the channel had before (the same packets, 0 to 40 ms of jitter, the two
// alternating in one run), with the share each played late; the late share
// and the delay of each over a table of networks (uniform jitter, lone late
// packets, one stall), the two alternating on the same packets; and the delay
// from one engine's microphone to the other's speaker over links of uniform
// and spiky jitter, beside the same link without jitter and the bare path
// (codec and fixed buffer) in the same run, the three taking turns at going
// first, as p50 and p95 over the onsets of many tones, each matched to the
// tone that caused it.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <algorithm>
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

// --- networks

struct Network {
    const char* name;
    int jitterMs;       // uniform 0..jitterMs
    double spikeShare;  // this share of the packets late by...
    int spikeFromMs;    // ...spikeFromMs..spikeToMs instead, each on its own
    int spikeToMs;
    int stallMs;  // one stall of the link, 10 s in
};

const Network networks[] = {
    {"clean", 0, 0, 0, 0, 0},
    {"uniform_0_40", 40, 0, 0, 0, 0},
    {"uniform_0_80", 80, 0, 0, 0, 0},
    {"spikes_8pc_20_40", 10, 0.08, 20, 40, 0},
    {"spikes_8pc_60_80", 10, 0.08, 60, 80, 0},
    {"spikes_10pc_70_90", 10, 0.10, 70, 90, 0},
    {"spikes_2pc_60_100", 10, 0.02, 60, 100, 0},
    {"lone_stall_260", 0, 0, 0, 0, 260},
};

constexpr int64_t kStreamMs = 20000;
constexpr int64_t kStallAtMs = 10000;

// 20 ms packets of 8 kHz audio sent at 20 k ms over `n`, in arrival order;
// `jitters` gets each one's delay beyond the least.
std::vector<Arrival> deliveries(const Network& n, unsigned seed, std::vector<double>& jitters) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Arrival> out;
    for (int64_t k = 0; k < kStreamMs / kPacketMs; ++k) {
        const int64_t sent = k * kPacketMs;
        double jitter = u(random) * n.jitterMs;
        if (u(random) < n.spikeShare) {
            jitter = n.spikeFromMs + u(random) * (n.spikeToMs - n.spikeFromMs);
        }
        double at = double(sent) + jitter;
        if (at >= kStallAtMs && at < kStallAtMs + n.stallMs) {
            at = double(kStallAtMs + n.stallMs);
        }
        jitters.push_back(at - double(sent));
        out.push_back({int64_t(std::ceil(at)), uint32_t(k * 160)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    return out;
}

struct Played {
    uint64_t late = 0;
    double delaySum = 0;  // from 2 s on
    double delayCount = 0;
    double mostAfterStall = 0;  // from 2 s after the stall on
};

media::JitterBuffer::Pop popFrom(media::JitterBuffer& b, int64_t now, double queued) {
    return b.pop(now, queued);
}
mediabench::FixedJitterBuffer::Pop popFrom(mediabench::FixedJitterBuffer& b, int64_t now, double) {
    return b.pop(now);
}
int adjustOf(const media::JitterBuffer::Pop& p) {
    return p.adjustMs;
}
int adjustOf(const mediabench::FixedJitterBuffer::Pop&) {
    return 0;
}

// A listener as the channel is one: every 10 ms it plays 10 ms, taking
// packets (20 ms, stretched or shortened as the buffer says, by half at
// most) while less than that waits. The delay of a packet: when it starts
// playing - when it was sent.
template <typename Buffer>
Played listen(Buffer& buffer, const std::vector<Arrival>& in, int stallMs) {
    using State = typename Buffer::State;
    Played out;
    double waiting = 0;
    size_t next = 0;
    for (int64_t now = 0; now < kStreamMs; ++now) {
        for (; next < in.size() && in[next].ms <= now; ++next) {
            BufferedPacket p;
            p.timestamp = in[next].timestamp;
            buffer.put(std::move(p), now);
        }
        if (now % 10 != 0) {
            continue;
        }
        while (waiting < 10) {
            const auto p = popFrom(buffer, now, waiting);
            if (p.state == State::Idle) {
                waiting = 10;
                break;
            }
            if (p.state != State::Packet) {
                waiting += p.state == State::Missing ? 20 : 10;
                if (p.state == State::Missing) {
                    buffer.advance(160);
                }
                continue;
            }
            buffer.advance(160);
            const double delay = double(now) + waiting - double(p.packet.timestamp) / 8.0;
            if (now >= 2000) {
                out.delaySum += delay;
                out.delayCount += 1;
            }
            if (stallMs > 0 && now >= kStallAtMs + stallMs + 2000) {
                out.mostAfterStall = std::max(out.mostAfterStall, delay);
            }
            waiting += 20 + std::max(adjustOf(p), -10);
        }
        waiting -= 10;
    }
    out.late = buffer.lateDrops();
    return out;
}

void BM_JitterBufferNetworks(benchmark::State& state) {
    const Network& n = networks[state.range(0)];
    state.SetLabel(n.name);
    Played adaptive;
    Played fixed;
    double packets = 0;
    std::vector<double> jitters;
    auto add = [](Played& total, const Played& one) {
        total.late += one.late;
        total.delaySum += one.delaySum;
        total.delayCount += one.delayCount;
        total.mostAfterStall = std::max(total.mostAfterStall, one.mostAfterStall);
    };
    unsigned seed = 1;
    for (auto _ : state) {
        // The same packets through each, the two taking turns at going first.
        const auto in = deliveries(n, seed, jitters);
        packets += double(in.size());
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (seed % 2 == 0)) {
                media::JitterBuffer b;
                add(adaptive, listen(b, in, n.stallMs));
            } else {
                mediabench::FixedJitterBuffer b({});
                add(fixed, listen(b, in, n.stallMs));
            }
        }
        ++seed;
    }
    std::vector<double> sorted = jitters;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double p) {
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    };
    if (sorted.empty() || adaptive.delayCount == 0 || fixed.delayCount == 0) {
        state.SkipWithError("nothing played");
        return;
    }
    state.counters["jitter_p95_ms"] = at(0.95);
    state.counters["jitter_p99_ms"] = at(0.99);
    state.counters["adaptive_late_pc"] = 100.0 * double(adaptive.late) / packets;
    state.counters["fixed_late_pc"] = 100.0 * double(fixed.late) / packets;
    state.counters["adaptive_delay_ms"] = adaptive.delaySum / adaptive.delayCount;
    state.counters["fixed_delay_ms"] = fixed.delaySum / fixed.delayCount;
    state.counters["adaptive_over_p95_ms"] = adaptive.delaySum / adaptive.delayCount - at(0.95);
    if (n.stallMs > 0) {
        state.counters["adaptive_most_2s_after_stall_ms"] = adaptive.mostAfterStall;
        state.counters["fixed_most_2s_after_stall_ms"] = fixed.mostAfterStall;
    }
}
BENCHMARK(BM_JitterBufferNetworks)
    ->DenseRange(0, int(std::size(networks)) - 1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The links mouth to ear is measured over, in the engines' whole frames.
struct M2eLink {
    const char* name;
    mediabench::LinkJitter jitter;
};

const M2eLink m2eLinks[] = {
    {"uniform_0_40", {40, 0, 0, 0}},
    {"uniform_0_80", {80, 0, 0, 0}},
    {"spikes_8pc_20_40", {10, 0.08, 20, 40}},
    {"spikes_8pc_60_80", {10, 0.08, 60, 80}},
    {"spikes_2pc_60_100", {10, 0.02, 60, 100}},
};

// What the mouth-to-ear rounds gathered on each side.
struct M2eSides {
    mediabench::Delays withJitter;
    mediabench::Delays without;
    mediabench::Delays bare;
    std::vector<double> holdsMs;
    double late = 0;
    double packets = 0;
};

// Why the rounds measured nothing true, or null: a delay below zero, an
// onset lost where nothing can lose it, a bare path off its construction,
// or the engines without jitter quicker than the bare path.
const char* m2eFault(const M2eSides& s) {
    if (s.withJitter.negative + s.without.negative + s.bare.negative > 0) {
        return "a tone played before it was spoken: the sides' clocks differ";
    }
    if (s.without.lost + s.bare.lost > 0 || s.bare.ms.empty() || s.without.ms.empty()) {
        return "an onset was lost without jitter";
    }
    if (2 * s.withJitter.lost > s.withJitter.sent) {
        return "most onsets did not play";
    }
    constexpr double kOnsetStepMs = 2.5;  // the onset detector's step
    for (double d : s.bare.ms) {
        if (std::fabs(d - mediabench::kBareDelayMs) > kOnsetStepMs) {
            return "the bare path's delay is not its construction's";
        }
    }
    if (mediabench::quantile(s.without.ms, 0.5) + kOnsetStepMs < mediabench::kBareDelayMs) {
        return "the engines without jitter were quicker than the bare path";
    }
    return nullptr;
}

void BM_MouthToEarWithJitter(benchmark::State& state) {
    const M2eLink& link = m2eLinks[state.range(0)];
    state.SetLabel(link.name);
    // Three seconds of silence first: the buffer learns the link's jitter.
    // Then a train of tones, each of its own frequency, each onset one delay.
    constexpr int kOnsets = mediabench::kMarks;
    const std::vector<int16_t> mic = mediabench::markedTrain(8000, 3.0, kOnsets, 0.3, 0.4);
    constexpr int kFrames = 2100;  // 21 s of 10 ms
    M2eSides sides;
    unsigned seed = 3;
    int64_t turn = 0;
    for (auto _ : state) {
        // Each side in turn goes first: with jitter, without, the bare path.
        for (int side = 0; side < 3; ++side) {
            switch ((side + turn) % 3) {
                case 0: {
                    const auto run = mediabench::mouthToEar(mic, link.jitter, kFrames, seed);
                    sides.withJitter.add(run.delays);
                    sides.holdsMs.insert(sides.holdsMs.end(), run.holdsMs.begin(),
                                         run.holdsMs.end());
                    sides.late += double(run.lateDrops);
                    sides.packets += double(run.holdsMs.size());
                    break;
                }
                case 1:
                    sides.without.add(mediabench::mouthToEar(mic, {}, kFrames, seed).delays);
                    break;
                default:
                    sides.bare.add(mediabench::bareDelaysMs(mic, kFrames));
            }
        }
        ++seed;
        ++turn;
    }
    if (const char* fault = m2eFault(sides)) {
        state.SkipWithError(fault);
        return;
    }
    using mediabench::quantile;
    const double withoutP50 = quantile(sides.without.ms, 0.5);
    const double jitterP95 = quantile(sides.holdsMs, 0.95);
    state.counters["jitter_p95_ms"] = jitterP95;
    state.counters["onsets"] = double(sides.withJitter.ms.size());
    state.counters["onsets_lost_pc"] =
        100.0 * double(sides.withJitter.lost) / double(sides.withJitter.sent);
    state.counters["played_unmarked"] = double(sides.withJitter.unmarked);
    state.counters["late_pc"] = 100.0 * sides.late / std::max(1.0, sides.packets);
    state.counters["mouth_to_ear_p50_ms"] = quantile(sides.withJitter.ms, 0.5);
    state.counters["mouth_to_ear_p95_ms"] = quantile(sides.withJitter.ms, 0.95);
    state.counters["without_jitter_p50_ms"] = withoutP50;
    state.counters["without_jitter_p95_ms"] = quantile(sides.without.ms, 0.95);
    state.counters["bare_p50_ms"] = quantile(sides.bare.ms, 0.5);
    state.counters["without_jitter_over_bare_ms"] = withoutP50 - quantile(sides.bare.ms, 0.5);
    state.counters["added_p50_ms"] = quantile(sides.withJitter.ms, 0.5) - withoutP50;
    state.counters["added_p95_ms"] = quantile(sides.withJitter.ms, 0.95) - withoutP50;
    // The goal: what jitter adds at most the jitter's p95 and 20 ms.
    state.counters["goal_added_ms"] = jitterP95 + 20;
}
BENCHMARK(BM_MouthToEarWithJitter)
    ->DenseRange(0, int(std::size(m2eLinks)) - 1)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

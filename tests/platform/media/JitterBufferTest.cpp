// The adaptive receive buffer: its rules on a few packets, then a channel
// behind a table of network models on the test's clock, each with its
// limits: late loss, the delay against the jitter's high percentile, and
// the tone's level in what the channel plays.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/media/AudioDevice.h"
#include "platform/media/Channel.h"
#include "platform/media/Codecs.h"
#include "platform/media/JitterBuffer.h"
#include "platform/media/Rtp.h"
#include "platform/media/TimeStretch.h"
#include "platform/os/Clock.h"
#include "tests/platform/media/AudioAnalysis.h"

namespace {

using namespace media;
using mediatest::goertzelPower;
using mediatest::rms;

BufferedPacket packet(uint32_t ts) {
    BufferedPacket p;
    p.timestamp = ts;
    p.payload = {static_cast<uint8_t>(ts / 160)};
    return p;
}

JitterBufferSettings fixedTarget(int ms) {
    JitterBufferSettings s;
    s.minDelayMs = ms;
    s.maxDelayMs = ms;
    return s;
}

TEST(JitterBuffer, WaitsForTheTargetDelayThenPlaysInTimestampOrder) {
    JitterBuffer jb(fixedTarget(40));
    jb.put(packet(320), 20);
    jb.put(packet(160), 20);  // reordered; older, and earlier than its time
    EXPECT_EQ(jb.pop(30).state, JitterBuffer::State::Idle);
    auto first = jb.pop(60);
    ASSERT_EQ(first.state, JitterBuffer::State::Packet);
    EXPECT_EQ(first.packet.timestamp, 160u);
    jb.advance(160);
    auto second = jb.pop(80);
    ASSERT_EQ(second.state, JitterBuffer::State::Packet);
    EXPECT_EQ(second.packet.timestamp, 320u);
}

TEST(JitterBuffer, APacketLateWithNothingAfterItStillPlays) {
    JitterBuffer jb(fixedTarget(20));
    jb.put(packet(0), 0);
    ASSERT_EQ(jb.pop(20).state, JitterBuffer::State::Packet);
    jb.advance(160);
    // 160 is due at 40 and comes at 75: the channel conceals meanwhile.
    for (int64_t t = 40; t < 80; t += 10) {
        EXPECT_EQ(jb.pop(t).state, JitterBuffer::State::Expand);
    }
    jb.put(packet(160), 75);
    const auto p = jb.pop(80);
    ASSERT_EQ(p.state, JitterBuffer::State::Packet);
    EXPECT_EQ(p.packet.timestamp, 160u);
    EXPECT_LT(p.adjustMs, 0) << "the delay the wait added is taken back";
    EXPECT_EQ(jb.lateDrops(), 0u);
}

TEST(JitterBuffer, AMissingPacketIsLostOnceALaterOnePlaysAndIsThenLate) {
    JitterBuffer jb(fixedTarget(20));
    jb.put(packet(0), 0);
    ASSERT_EQ(jb.pop(20).state, JitterBuffer::State::Packet);
    jb.advance(160);
    jb.put(packet(320), 40);
    EXPECT_EQ(jb.pop(40).state, JitterBuffer::State::Missing);
    jb.advance(160);
    jb.put(packet(160), 45);  // after the one that followed it was due
    EXPECT_EQ(jb.lateDrops(), 1u);
    const auto p = jb.pop(60);
    ASSERT_EQ(p.state, JitterBuffer::State::Packet);
    EXPECT_EQ(p.packet.timestamp, 320u);
}

TEST(JitterBuffer, ALaterPacketWhoseTimeHasComePlaysAcrossAGap) {
    JitterBuffer jb(fixedTarget(20));
    jb.put(packet(0), 0);
    ASSERT_EQ(jb.pop(20).state, JitterBuffer::State::Packet);
    jb.advance(160);
    // The sender was silent for two seconds (its timestamps went on).
    for (int64_t t = 40; t < 200; t += 20) {
        EXPECT_EQ(jb.pop(t).state, JitterBuffer::State::Expand);
    }
    jb.put(packet(16160), 2020);
    const auto p = jb.pop(2040);
    ASSERT_EQ(p.state, JitterBuffer::State::Packet);
    EXPECT_EQ(p.packet.timestamp, 16160u);
}

TEST(JitterBuffer, TimestampWrapKeepsTheOrder) {
    JitterBuffer jb(fixedTarget(20));
    jb.put(packet(0xFFFFFF60u), 0);
    jb.put(packet(0x00000000u), 20);
    ASSERT_EQ(jb.pop(20).packet.timestamp, 0xFFFFFF60u);
    jb.advance(160);
    ASSERT_EQ(jb.pop(40).packet.timestamp, 0u);
}

TEST(JitterBuffer, TheTargetRisesAtOnceAndFallsSlowly) {
    JitterBufferSettings s;
    s.windowMs = 2000;
    JitterBuffer jb(s);
    int64_t t = 0;
    uint32_t ts = 0;
    for (int i = 0; i < 100; ++i, t += 20, ts += 160) {
        jb.put(packet(ts), t);
    }
    EXPECT_EQ(jb.targetDelayMs(), s.minDelayMs);
    jb.put(packet(ts + 160), t + 20);
    jb.put(packet(ts), t + 80);  // 80 ms late, after the one that followed it
    t += 40;
    ts += 320;
    const int peak = jb.targetDelayMs();
    EXPECT_GE(peak, 75);
    for (int i = 0; i < 50; ++i, t += 20, ts += 160) {  // one second on time
        jb.put(packet(ts), t);
    }
    const int after = jb.targetDelayMs();
    EXPECT_LT(after, peak);
    EXPECT_GE(after, peak - s.fallMsPerSecond - 1) << "falls by at most its rate";
}

// A listener on the buffer as the channel is one: every 10 ms it plays
// 10 ms of audio, taking packets while less than that waits; each packet
// is 20 ms of audio, stretched or shortened as the buffer says.
struct Listener {
    JitterBuffer jb;
    double waitingMs = 0;
    void tick(int64_t nowMs) {
        while (waitingMs < 10) {
            const auto p = jb.pop(nowMs, waitingMs);
            if (p.state == JitterBuffer::State::Idle) {
                waitingMs = 10;
                break;
            }
            double ms = 10;  // concealed in place
            if (p.state != JitterBuffer::State::Expand) {
                ms = 20;
                jb.advance(160);
            }
            if (p.state == JitterBuffer::State::Packet) {
                ms += std::max(double(p.adjustMs), -10.0);
            }
            waitingMs += ms;
        }
        waitingMs -= 10;
    }
};

// How arrivals meet the playout: each put in the millisecond it comes,
// before a pop of that millisecond; or, as an engine that runs in frames
// takes them, what came during a frame put after the frame played,
// stamped with the frame's time.
enum class Arrivals { BeforeThePop, InFramesAfterThePop };

// Packet k (20 ms, sent at 20 k) arrives at 20 k + lateness(k) on a
// listener; the delays it played at from `fromMs` on.
template <typename Lateness>
std::vector<double> delaysOn(Listener& l, int packets, int64_t fromMs, Lateness lateness,
                             Arrivals order = Arrivals::BeforeThePop) {
    std::vector<std::pair<int64_t, uint32_t>> arrivals;
    for (int k = 0; k < packets; ++k) {
        arrivals.emplace_back(int64_t(20) * k + lateness(k), uint32_t(k) * 160);
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> delays;
    size_t next = 0;
    const bool inFrames = order == Arrivals::InFramesAfterThePop;
    auto arrive = [&](int64_t now) {
        for (; next < arrivals.size() && arrivals[next].first <= now; ++next) {
            l.jb.put(packet(arrivals[next].second), now);
        }
    };
    for (int64_t now = 0; now < int64_t(20) * packets; ++now) {
        if (!inFrames) {
            arrive(now);
        }
        if (now % 10 == 0) {
            l.tick(now);
            if (now >= fromMs && l.jb.lastDelayMs()) {
                delays.push_back(*l.jb.lastDelayMs());
            }
            if (inFrames) {
                arrive(now);
            }
        }
    }
    return delays;
}

TEST(JitterBuffer, APacketDroppedAsLateCountsInTheTarget) {
    // Every 25th packet is 80 ms late, the next one on time; in frames, the
    // late one comes stamped with the time of the pop it came just after,
    // which its lateness alone would have covered.
    for (const Arrivals order : {Arrivals::BeforeThePop, Arrivals::InFramesAfterThePop}) {
        SCOPED_TRACE(order == Arrivals::BeforeThePop ? "before the pop" : "in frames after it");
        Listener l;
        delaysOn(
            l, 500, 0, [](int k) { return k % 25 == 10 ? 80 : 0; }, order);
        EXPECT_GE(l.jb.targetDelayMs(), 75);
        EXPECT_LE(l.jb.targetDelayMs(), 90) << "no more than the lateness and a frame";
        EXPECT_LE(l.jb.lateDrops(), 3u) << "the first few only";
    }
}

TEST(JitterBuffer, APacketThatCameAfterThePopOfItsOwnTimeCountsLaterThanThatPop) {
    // Target 40: packet 1 is due at 60 and is asked for then, with packet 2
    // waiting; it is missing, and comes stamped 60 after that pop (an
    // engine running in frames). It is 40 ms late on its stamp, but was
    // late for a delay of 40, so the target goes above it.
    JitterBufferSettings s;
    s.minDelayMs = 40;
    JitterBuffer jb(s);
    jb.put(packet(0), 0);
    ASSERT_EQ(jb.pop(40).state, JitterBuffer::State::Packet);
    jb.advance(160);
    jb.put(packet(320), 40);
    EXPECT_EQ(jb.pop(60).state, JitterBuffer::State::Missing);
    jb.advance(160);
    jb.put(packet(160), 60);
    EXPECT_EQ(jb.lateDrops(), 1u);
    EXPECT_GT(jb.targetDelayMs(), 40);
}

struct Settling {
    const char* name;
    int (*lateness)(int k);
    int64_t fromMs;  // from here on...
    double mostMs;   // ...the delay is at most this
};

const Settling settlings[] = {
    // Without jitter (a millisecond of scheduling) at the floor.
    {"WithoutJitter", [](int k) { return k % 3; }, 2000,
     JitterBufferSettings::kMinDelayMs + JitterBufferSettings::kSettleMs},
    // A lone stall of 260 ms ending at 3 s: two seconds later the delay is
    // back within 20 ms of the floor.
    {"AfterALoneStall", [](int k) { return k >= 137 && k < 150 ? 3000 - 20 * k : k % 3; }, 5000,
     JitterBufferSettings::kMinDelayMs + 20},
};

TEST(JitterBuffer, TheDelaySettles) {
    for (const auto& c : settlings) {
        Listener l;
        const auto delays = delaysOn(l, 400, c.fromMs, c.lateness);
        ASSERT_FALSE(delays.empty()) << c.name;
        EXPECT_LE(*std::max_element(delays.begin(), delays.end()), c.mostMs) << c.name;
        EXPECT_EQ(l.jb.lateDrops(), 0u) << c.name;
    }
}

TEST(TimeStretch, AToneChangesLengthWithoutABreak) {
    const auto tone = mediatest::sine(8000, 1000, 8000, 0.02);
    for (long wanted : {-40L, -10L, 10L, 40L, 160L}) {
        std::vector<int16_t> pcm = tone;
        const long changed = changeLength(pcm, wanted, 8000);
        EXPECT_NE(changed, 0) << wanted;
        EXPECT_EQ(long(pcm.size()), long(tone.size()) + changed);
        EXPECT_LE(std::abs(changed), std::abs(wanted) + 80);
        // Still the tone, at its level, sample to sample.
        EXPECT_NEAR(rms(pcm.data(), pcm.size()), 5657, 300) << wanted;
        for (size_t i = 1; i < pcm.size(); ++i) {
            ASSERT_LT(std::abs(pcm[i] - pcm[i - 1]), 6000) << "a break at " << i;
        }
    }
}

TEST(TimeStretch, AChangeAskedFarBeyondTheAudioIsBounded) {
    const auto tone = mediatest::sine(8000, 1000, 8000, 0.02);
    for (long wanted : {long(1) << 40, -(long(1) << 40)}) {
        std::vector<int16_t> pcm = tone;
        const long changed = changeLength(pcm, wanted, 8000);
        EXPECT_LE(std::abs(changed), long(tone.size()));
        EXPECT_EQ(long(pcm.size()), long(tone.size()) + changed);
    }
}

// --- a channel behind a network

struct NetworkModel {
    const char* name;
    const char* codec = "PCMU";
    double loss = 0;
    bool swapPairs = false;  // every third pair of packets swapped
    int jitterMs = 0;        // uniform 0..jitterMs on every packet
    double spikeShare = 0;   // of the packets, this share comes late by...
    int spikeFromMs = 0;     // ...spikeFromMs..spikeToMs instead, each on its own
    int spikeToMs = 0;
    int stallAtMs = 0;       // one stall of the link, from here...
    int lonelyStallMs = 0;   // ...this long, then it delivers what it held
    int stallEveryMs = 0;    // the link stalls this often...
    int stallMs = 0;         // ...for this long, then delivers what it held
    double drift = 0;        // the sender's clock: +0.01 runs 1 % fast
    int jumpMs = 0;          // the sender's timestamps jump by this at 10 s
    bool newSource = false;  // at 10 s the stream is another's (SSRC, numbers)
    int copyAfterMs = 0;     // each packet comes again this much later
    // Limits.
    double lateShare = 0.01;  // late packets of those received
    double levelDb = 1.0;     // the tone's level in what plays
    double quietMs = 5;       // the longest silence in what plays
    // The delay of the last five seconds over the jitter's p95 (or the
    // floor, when higher): on average, and at most.
    double meanOverP95Ms = 1e9;
    double mostOverP95Ms = 1e9;
};

std::ostream& operator<<(std::ostream& os, const NetworkModel& m) {
    return os << m.name;
}

constexpr int kSeconds = 20;
constexpr int kPacketMs = 20;
constexpr int kBaseDelayMs = 30;

struct Arrival {
    int64_t ms;
    std::vector<uint8_t> bytes;
};

const CodecDescription& descriptionOf(const char* name) {
    for (const auto& d : codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0) {
            return d;
        }
    }
    return codecList().front();
}

// The sender's packets of a 1 kHz tone, as the network delivers them, in
// order of arrival; `jitters` gets each packet's delay beyond the least.
std::vector<Arrival> deliveries(const NetworkModel& m, std::vector<double>& jitters) {
    const CodecDescription& codec = descriptionOf(m.codec);
    auto encoder = makeEncoder(codec, codec.inst.rate);
    const size_t samples = size_t(codec.inst.plfreq) * kPacketMs / 1000;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int packets = kSeconds * 1000 / kPacketMs;
    std::vector<double> sentMs(size_t(packets) + 1);
    for (int k = 0; k <= packets; ++k) {
        sentMs[size_t(k)] = k * double(kPacketMs) / (1.0 + m.drift);
    }
    std::vector<Arrival> out;
    std::vector<int16_t> pcm(samples);
    for (int k = 0; k < packets; ++k) {
        for (size_t i = 0; i < samples; ++i) {
            const double n = double(size_t(k) * samples + i);
            pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * n / codec.inst.plfreq));
        }
        std::vector<uint8_t> payload;
        encoder->encode(pcm.data(), samples, payload);
        RtpHeader h;
        h.payloadType = static_cast<uint8_t>(codec.inst.pltype);
        h.sequence = static_cast<uint16_t>(k);
        h.timestamp = static_cast<uint32_t>(k * samples);
        if (m.jumpMs != 0 && sentMs[size_t(k)] >= 10000) {
            h.timestamp += static_cast<uint32_t>(int64_t(m.jumpMs) * codec.inst.plfreq / 1000);
        }
        h.ssrc = 0x1234;
        if (m.newSource && sentMs[size_t(k)] >= 10000) {
            h.ssrc = 0x5678;
            h.sequence = static_cast<uint16_t>(h.sequence + 30000);
            h.timestamp += 0x9000000u;
        }
        Arrival a;
        writeRtp(h, payload.data(), payload.size(), a.bytes);
        double jitter = u(random) * m.jitterMs;
        if (m.spikeShare > 0 && u(random) < m.spikeShare) {
            jitter = m.spikeFromMs + u(random) * (m.spikeToMs - m.spikeFromMs);
        }
        if (u(random) < m.loss) {
            continue;
        }
        double at = sentMs[size_t(k)] + kBaseDelayMs + jitter;
        // Of each third pair, the first goes just after the second.
        if (m.swapPairs && k % 6 == 0) {
            at = sentMs[size_t(k) + 1] + kBaseDelayMs + jitter + 1;
        }
        if (m.stallEveryMs > 0 && std::fmod(at, m.stallEveryMs) < m.stallMs) {
            at += m.stallMs - std::fmod(at, m.stallEveryMs);
        }
        if (m.lonelyStallMs > 0 && at >= m.stallAtMs && at < m.stallAtMs + m.lonelyStallMs) {
            at = m.stallAtMs + m.lonelyStallMs;
        }
        jitters.push_back(at - sentMs[size_t(k)] - kBaseDelayMs);
        a.ms = static_cast<int64_t>(std::ceil(at));
        if (m.copyAfterMs > 0) {
            out.push_back(Arrival{a.ms + m.copyAfterMs, a.bytes});
        }
        out.push_back(std::move(a));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& x, const Arrival& y) { return x.ms < y.ms; });
    return out;
}

double percentileOf(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

class NetworkModelTest : public ::testing::TestWithParam<NetworkModel> {};

TEST_P(NetworkModelTest, TheBufferKeepsItsLimits) {
    const NetworkModel m = GetParam();
    std::vector<double> jitters;
    const auto arrivals = deliveries(m, jitters);
    ChannelSettings settings;
    Channel channel(0, settings);
    os::ManualClock clock;
    const auto start = clock.now();
    channel.setListening(true, 0);
    channel.setPlaying(true);
    std::vector<int16_t> played;
    std::vector<double> delays;
    size_t next = 0;
    const int64_t endMs = int64_t(kSeconds) * 1000;
    for (int64_t now = 0; now < endMs; clock.advance(std::chrono::milliseconds(1))) {
        now = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
        for (; next < arrivals.size() && arrivals[next].ms <= now; ++next) {
            ASSERT_EQ(
                channel.receivedRtp(arrivals[next].bytes.data(), arrivals[next].bytes.size(), now),
                0);
        }
        if (now % kFrameMs == 0) {
            PlayoutMix mix;
            channel.playout(now, mix);
            int16_t mono[kFrameSamples];
            channel.lastPlayout(mono);
            played.insert(played.end(), mono, mono + kFrameSamples);
            if (now >= endMs - 5000) {
                if (const auto d = channel.jitterFigures().delayMs) {
                    delays.push_back(*d);
                }
            }
        }
    }
    const auto figures = channel.jitterFigures();
    const double late = double(figures.lateDrops) / double(arrivals.size());
    EXPECT_LE(late, m.lateShare) << figures.lateDrops << " late of " << arrivals.size();
    EXPECT_EQ(figures.overflowDrops, 0u);

    // The delay of the last five seconds: near the high percentile of the
    // jitter (within the band above the target), never grown past it.
    ASSERT_FALSE(delays.empty());
    const double high =
        std::max(percentileOf(jitters, 0.99), double(JitterBufferSettings::kMinDelayMs));
    const double low = percentileOf(jitters, 0.95);
    const double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / double(delays.size());
    const double most = *std::max_element(delays.begin(), delays.end());
    EXPECT_GE(mean, std::min(low, high) - 10) << "p95 " << low << " p99 " << high;
    EXPECT_LE(mean, high + JitterBufferSettings::kBandMs + 10) << "p99 " << high;
    EXPECT_LE(most, high + JitterBufferSettings::kBandMs + 40) << "p99 " << high;
    const double floorOrP95 = std::max(low, double(JitterBufferSettings::kMinDelayMs));
    EXPECT_LE(mean, floorOrP95 + m.meanOverP95Ms) << "p95 " << low;
    EXPECT_LE(most, floorOrP95 + m.mostOverP95Ms) << "p95 " << low;

    // The tone goes on at its level from the second second on.
    const size_t from = size_t(2 * kEngineRate);
    const size_t n = played.size() - from;
    const double levelDb = 20 * std::log10(rms(played.data() + from, n) / 5657.0);
    EXPECT_LT(std::abs(levelDb), m.levelDb) << "level " << levelDb << " dB";
    EXPECT_GT(goertzelPower(played.data() + from, n, kEngineRate, 1000),
              100 * goertzelPower(played.data() + from, n, kEngineRate, 600));
    // Until the fast sender's last packet has played.
    const size_t to = played.size() - size_t(kEngineRate / 2);
    EXPECT_LE(mediatest::longestQuietMs(played, kEngineRate, 57, from, to), m.quietMs);
}

NetworkModel model(const char* name) {
    NetworkModel m;
    m.name = name;
    return m;
}

std::vector<NetworkModel> models() {
    std::vector<NetworkModel> v;
    {
        // At the floor.
        auto m = model("Clean");
        m.meanOverP95Ms = JitterBufferSettings::kSettleMs;
        m.mostOverP95Ms = JitterBufferSettings::kSettleMs;
        v.push_back(m);
    }
    {
        auto m = model("SwappedPairs");
        m.swapPairs = true;
        v.push_back(m);
    }
    for (int jitter : {20, 40, 80, 100}) {
        static const char* names[] = {"Jitter20", "Jitter40", "Jitter80", "Jitter100"};
        auto m = model(names[jitter == 20 ? 0 : jitter == 40 ? 1 : jitter == 80 ? 2 : 3]);
        m.jitterMs = jitter;
        if (jitter <= 80) {
            m.meanOverP95Ms = 20;
        }
        v.push_back(m);
    }
    // Most packets on time, some late on their own (radio links): the late
    // ones set the delay, as a later packet overtook each of them.
    struct Spikes {
        const char* name;
        double share;
        int fromMs;
        int toMs;
        double meanOverP95Ms;
    };
    static const Spikes spikes[] = {
        {"SpikesTo40", 0.08, 20, 40, 20},
        {"SpikesTo80", 0.08, 60, 80, 20},
        {"SpikesTo90", 0.10, 70, 90, 20},  // a p95 of 80
        // Too few to reach the p95: they still set the delay, the loss
        // being what counts.
        {"SpikesTwoPercent", 0.02, 60, 100, 1e9},
    };
    for (const auto& spike : spikes) {
        auto m = model(spike.name);
        m.jitterMs = 10;
        m.spikeShare = spike.share;
        m.spikeFromMs = spike.fromMs;
        m.spikeToMs = spike.toMs;
        m.meanOverP95Ms = spike.meanOverP95Ms;
        v.push_back(m);
    }
    {
        // Each packet twice (a peer reached through two relay channels),
        // the copy 60 ms after: the copies neither count as late nor raise
        // the delay, which follows the first copies' jitter.
        auto m = model("EveryPacketTwice");
        m.jitterMs = 10;
        m.copyAfterMs = 60;
        m.lateShare = 0;
        m.meanOverP95Ms = 20;
        m.mostOverP95Ms = 40;
        v.push_back(m);
    }
    {
        // One stall 13 s in: two seconds after it the delay is back.
        auto m = model("LoneStall");
        m.stallAtMs = 12740;
        m.lonelyStallMs = 260;
        m.quietMs = 300;
        m.mostOverP95Ms = 20;
        v.push_back(m);
    }
    {
        auto m = model("Jitter40G729");
        m.codec = "G729";
        m.jitterMs = 40;
        m.levelDb = 3;
        v.push_back(m);
    }
    {
        auto m = model("Jitter40Amr");
        m.codec = "AMR";
        m.jitterMs = 40;
        m.levelDb = 3;
        v.push_back(m);
    }
    {
        auto m = model("Loss5");
        m.loss = 0.05;
        m.jitterMs = 20;
        m.levelDb = 3;
        v.push_back(m);
    }
    {
        auto m = model("Stalls");
        m.stallEveryMs = 3000;
        m.stallMs = 150;
        m.lateShare = 0.02;
        m.levelDb = 2;
        m.quietMs = 200;
        v.push_back(m);
    }
    for (double drift : {0.01, -0.01}) {
        auto m = model(drift > 0 ? "SenderOnePercentFast" : "SenderOnePercentSlow");
        m.drift = drift;
        m.jitterMs = 20;
        v.push_back(m);
    }
    {
        auto m = model("TimestampsJumpForward");
        m.jumpMs = 60000;
        m.jitterMs = 20;
        v.push_back(m);
    }
    {
        auto m = model("TimestampsJumpBack");
        m.jumpMs = -5000;
        m.jitterMs = 20;
        m.quietMs = 30;
        v.push_back(m);
    }
    {
        auto m = model("AnotherSource");
        m.newSource = true;
        m.jitterMs = 20;
        m.quietMs = 60;
        v.push_back(m);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Networks, NetworkModelTest, ::testing::ValuesIn(models()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

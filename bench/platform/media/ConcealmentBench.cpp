// Concealment of lost packets by the G.729 and AMR decoders: of a voiced
// sound (a pitch about 150 Hz and its harmonics, in syllables) in 20 ms packets with 5 % of them
// lost at random, the share of 100 ms windows that play quiet (10 dB or more under the sound sent),
// through the engine's decoder beside the bare library fed the same erasures (G.729's frame-erasure
// flag, AMR's frame of no data), the two alternating on the same packets.

#include <benchmark/benchmark.h>
#include <strings.h>

extern "C" {
#include <bcg729/decoder.h>
}
#include <opencore-amrnb/interf_dec.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/media/Codecs.h"

namespace {

constexpr size_t kPacket = 160;  // 20 ms at 8 kHz
constexpr int kSeconds = 60;
constexpr double kLoss = 0.05;

const media::CodecDescription& codecOf(const char* name) {
    for (const auto& d : media::codecList()) {
        if (strcasecmp(d.inst.plname, name) == 0 && d.inst.plfreq == 8000) {
            return d;
        }
    }
    return media::codecList().front();
}

struct Packets {
    std::vector<int16_t> sent;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<bool> lost;
};

Packets packetsOf(const media::CodecDescription& d, unsigned seed) {
    auto encoder = media::makeEncoder(d, d.inst.rate);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Packets out;
    int16_t pcm[kPacket];
    double phase = 0;
    for (size_t k = 0; k < size_t(kSeconds * 50); ++k) {
        for (size_t i = 0; i < kPacket; ++i) {
            // A pitch gliding about 150 Hz, in syllables of a third of a
            // second.
            const double t = double(k * kPacket + i) / 8000;
            phase += 2 * M_PI * (150 + 20 * std::sin(2 * M_PI * 2 * t)) / 8000;
            const double envelope = 0.3 + 0.7 * std::fabs(std::sin(2 * M_PI * 1.5 * t));
            double v = 0;
            for (int h = 1; h <= 10; ++h) {
                v += 1500.0 / h * std::sin(h * phase + h);
            }
            pcm[i] = static_cast<int16_t>(v * envelope);
        }
        out.sent.insert(out.sent.end(), pcm, pcm + kPacket);
        out.payloads.emplace_back();
        encoder->encode(pcm, kPacket, out.payloads.back());
        out.lost.push_back(u(random) < kLoss);
    }
    return out;
}

// The bare libraries, as the engine called them before it concealed on its
// own side.
struct BareG729 {
    bcg729DecoderChannelContextStruct* state = initBcg729DecoderChannel();
    ~BareG729() { closeBcg729DecoderChannel(state); }
    void play(const std::vector<uint8_t>* payload, std::vector<int16_t>& pcm) {
        for (size_t f = 0; f < kPacket / 80; ++f) {
            int16_t out[80];
            if (payload) {
                bcg729Decoder(state, payload->data() + 10 * f, 10, 0, 0, 0, out);
            } else {
                bcg729Decoder(state, nullptr, 0, 1, 0, 0, out);
            }
            pcm.insert(pcm.end(), out, out + 80);
        }
    }
};

struct BareAmr {
    void* state = Decoder_Interface_init();
    ~BareAmr() { Decoder_Interface_exit(state); }
    void play(const std::vector<uint8_t>* payload, std::vector<int16_t>& pcm) {
        // Octet-aligned, one frame: CMR, ToC, speech bytes.
        uint8_t frame[64] = {static_cast<uint8_t>(15 << 3 | 0x04)};
        if (payload && payload->size() >= 2 && payload->size() - 1 <= sizeof frame) {
            frame[0] = static_cast<uint8_t>((*payload)[1] & 0x7C);
            std::copy(payload->begin() + 2, payload->end(), frame + 1);
        }
        int16_t out[kPacket];
        Decoder_Interface_Decode(state, frame, out, 0);
        pcm.insert(pcm.end(), out, out + kPacket);
    }
};

template <typename Play>
std::vector<int16_t> played(const Packets& packets, Play play) {
    std::vector<int16_t> pcm;
    for (size_t k = 0; k < packets.payloads.size(); ++k) {
        play(packets.lost[k] ? nullptr : &packets.payloads[k], pcm);
    }
    return pcm;
}

// The level of 100 ms windows (dB), after the first second.
std::vector<double> windowLevels(const std::vector<int16_t>& pcm) {
    std::vector<double> levels;
    for (size_t w = 8000; w + 800 <= pcm.size(); w += 800) {
        double sum = 0;
        for (size_t i = w; i < w + 800; ++i) {
            sum += double(pcm[i]) * pcm[i];
        }
        levels.push_back(10 * std::log10(sum / 800 + 1));
    }
    return levels;
}

// The shares of the windows of `pcm` 10 dB or more under those of `sent`
// (quiet), and 6 dB or more over them (loud: a decoder gone astray).
struct Shares {
    double quiet = -1;
    double loud = -1;
};
Shares sharesOf(const std::vector<int16_t>& pcm, const std::vector<int16_t>& sent) {
    const auto levels = windowLevels(pcm);
    const auto reference = windowLevels(sent);
    if (levels.empty() || levels.size() > reference.size()) {
        return {};
    }
    size_t quiet = 0;
    size_t loud = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        quiet += levels[i] <= reference[i] - 10 ? 1 : 0;
        loud += levels[i] >= reference[i] + 6 ? 1 : 0;
    }
    return {double(quiet) / double(levels.size()), double(loud) / double(levels.size())};
}

template <typename Bare>
void concealment(benchmark::State& state, const char* name) {
    const auto& d = codecOf(name);
    Shares engine{0, 0};
    Shares bare{0, 0};
    bool measured = true;
    auto add = [&](Shares& total, const Shares& one) {
        measured = measured && one.quiet >= 0;
        total.quiet += one.quiet;
        total.loud += one.loud;
    };
    unsigned seed = 1;
    for (auto _ : state) {
        const Packets packets = packetsOf(d, seed);
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (seed % 2 == 0)) {
                auto decoder = media::makeDecoder(d);
                add(engine,
                    sharesOf(played(packets,
                                    [&](const std::vector<uint8_t>* p, std::vector<int16_t>& pcm) {
                                        if (p) {
                                            decoder->decode(p->data(), p->size(), pcm);
                                        } else {
                                            decoder->conceal(kPacket, pcm);
                                        }
                                    }),
                             packets.sent));
            } else {
                Bare library;
                add(bare, sharesOf(played(packets,
                                          [&](const std::vector<uint8_t>* p,
                                              std::vector<int16_t>& pcm) { library.play(p, pcm); }),
                                   packets.sent));
            }
        }
        ++seed;
    }
    if (!measured) {
        state.SkipWithError("nothing played");
        return;
    }
    const double runs = double(state.iterations());
    state.counters["loss_pc"] = 100 * kLoss;
    state.counters["engine_quiet_windows_pc"] = 100 * engine.quiet / runs;
    state.counters["bare_quiet_windows_pc"] = 100 * bare.quiet / runs;
    state.counters["engine_loud_windows_pc"] = 100 * engine.loud / runs;
    state.counters["bare_loud_windows_pc"] = 100 * bare.loud / runs;
}

void BM_ConcealmentG729(benchmark::State& s) {
    concealment<BareG729>(s, "G729");
}
void BM_ConcealmentAmr(benchmark::State& s) {
    concealment<BareAmr>(s, "AMR");
}
BENCHMARK(BM_ConcealmentG729)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcealmentAmr)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

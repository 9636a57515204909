#pragma once
// Microphone to speaker across two engines without threads, in their own
// time (frames): tones after silence go from one engine's file microphone
// over a link of the benchmark's to the other's file speaker, and each
// delay is the onset of a tone played against the onset of the same tone
// sent. Each tone of a train has a frequency of its own, so that a played
// onset is matched to the tone that caused it and never to a neighbour.
//
// The file microphone takes a file up where the last device on it left it
// in the program's run, so each run speaks from a file of its own: its
// first sample is the engines' first frame, and the sent and played
// timelines share one clock. Beside the engines, the bare path: the same
// sound through the codec and the fixed buffer at the channel's floor, on
// the same clock, whose delay is known from how it is built
// (kBareDelayMs), so that the measurement itself is checked.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/platform/media/FixedJitterBuffer.h"
#include "platform/media/AudioDevice.h"
#include "platform/media/Channel.h"
#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/Wav.h"

namespace mediabench {

inline std::vector<int16_t> toneAt(int rate, double hz, double silenceSeconds, double toneSeconds) {
    std::vector<int16_t> out(size_t(rate * silenceSeconds), 0);
    for (size_t i = 0; i < size_t(rate * toneSeconds); ++i) {
        out.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * double(i) / rate)));
    }
    return out;
}

inline std::vector<int16_t> burst(int rate, double silenceSeconds, double toneSeconds) {
    return toneAt(rate, 1000.0, silenceSeconds, toneSeconds);
}

inline std::string writeTemp(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    media::WavWriter w;
    if (!w.open(path, 8000, 1) || !w.write(samples.data(), samples.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    return path;
}

// The marks a train's tones carry: tone k at 500 + 100 k Hz, inside the
// narrow band, two bins apart in a 20 ms window.
constexpr int kMarks = 25;
inline double markHz(int mark) {
    return 500.0 + 100.0 * mark;
}

// `count` (at most kMarks) tones of `onSeconds`, tone k marked k, each
// after `offSeconds` of silence, after `leadSeconds` of silence.
inline std::vector<int16_t> markedTrain(int rate, double leadSeconds, int count, double onSeconds,
                                        double offSeconds) {
    std::vector<int16_t> out(size_t(rate * leadSeconds), 0);
    for (int k = 0; k < std::min(count, kMarks); ++k) {
        const std::vector<int16_t> one =
            toneAt(rate, markHz(k), k == 0 ? 0 : offSeconds, onSeconds);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.resize(out.size() + size_t(rate * offSeconds), 0);
    return out;
}

struct Onset {
    double ms;
    int mark;  // -1 when no mark stands out
};

// The mark of the tone in the 20 ms from `at`: the mark whose frequency
// carries at least four times the power of any other's; -1 otherwise.
inline int markAt(const std::vector<int16_t>& s, int rate, size_t at) {
    const size_t n = size_t(rate) / 50;
    if (at + n > s.size()) {
        return -1;
    }
    double best = 0;
    double second = 0;
    int mark = -1;
    for (int k = 0; k < kMarks; ++k) {
        const double w = 2 * std::cos(2 * M_PI * markHz(k) / rate);
        double q1 = 0;
        double q2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double q0 = w * q1 - q2 + s[at + i];
            q2 = q1;
            q1 = q0;
        }
        const double power = q1 * q1 + q2 * q2 - w * q1 * q2;
        if (power > best) {
            second = best;
            best = power;
            mark = k;
        } else {
            second = std::max(second, power);
        }
    }
    return best >= 4 * second ? mark : -1;
}

// The onsets: each 10 ms window louder than 1000 RMS that follows one
// quieter than 250 RMS (or the start), with the mark of the tone 10 ms on.
inline std::vector<Onset> onsetsMs(const std::vector<int16_t>& s, int rate) {
    const size_t window = size_t(rate) / 100;
    std::vector<Onset> onsets;
    bool quiet = true;
    for (size_t i = 0; i + window <= s.size(); i += window / 4) {
        double e = 0;
        for (size_t k = 0; k < window; ++k) {
            e += double(s[i + k]) * s[i + k];
        }
        const double rms = std::sqrt(e / double(window));
        if (quiet && rms > 1000) {
            onsets.push_back({double(i) * 1000.0 / rate, markAt(s, rate, i + window)});
            quiet = false;
        } else if (!quiet && rms < 250) {
            quiet = true;
        }
    }
    return onsets;
}

// What the onsets of one run came to: the delay of each sent onset to the
// first played onset of its mark; those with none (lost), played onsets
// without a mark, and delays below zero (a played tone before it was
// sent: a fault of the measurement, never a figure).
struct Delays {
    std::vector<double> ms;
    int sent = 0;
    int lost = 0;
    int unmarked = 0;
    int negative = 0;
    void add(const Delays& d) {
        ms.insert(ms.end(), d.ms.begin(), d.ms.end());
        sent += d.sent;
        lost += d.lost;
        unmarked += d.unmarked;
        negative += d.negative;
    }
};

inline Delays onsetDelaysMs(const std::vector<Onset>& sent, const std::vector<Onset>& played) {
    Delays out;
    out.sent = int(sent.size());
    for (const Onset& p : played) {
        out.unmarked += p.mark < 0 ? 1 : 0;
    }
    for (const Onset& s : sent) {
        const auto at = std::find_if(played.begin(), played.end(), [&](const Onset& p) {
            return s.mark >= 0 && p.mark == s.mark;
        });
        if (at == played.end()) {
            ++out.lost;
        } else if (at->ms < s.ms) {
            ++out.negative;
        } else {
            out.ms.push_back(at->ms - s.ms);
        }
    }
    return out;
}

// The `share` quantile (0..1) of `values`, nearest rank; -1 for none.
inline double quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// How a link holds RTP packets, in whole frames of the engines' 10 ms:
// 0..uniformMs, and a share of them spikeFromMs..spikeToMs instead.
struct LinkJitter {
    int uniformMs = 0;
    double spikeShare = 0;
    int spikeFromMs = 0;
    int spikeToMs = 0;
};

// A link that holds each RTP packet as its jitter says (drawn from `seed`),
// RTCP not at all; it keeps each packet's hold.
class JitterLink final : public GIPS_transport {
  public:
    JitterLink(GIPSVENetwork* peer, LinkJitter jitter, unsigned seed)
        : peer_(peer), jitter_(jitter), random_(seed) {}
    int SendPacket(int ch, const void* data, int length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const int frames = drawFrames();
        holdsMs_.push_back(10.0 * frames);
        held_.push_back({frame_ + frames, ch, {bytes, bytes + length}});
        return length;
    }
    int SendRTCPPacket(int ch, const void* data, int length) override {
        peer_->GIPSVE_ReceivedRTCPPacket(ch, data, unsigned(length));
        return length;
    }
    // The end of a frame: the packets due in it go on (one held 0 arrives
    // in the frame it was sent in, one held 10 ms in the next).
    void tick() {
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
        ++frame_;
    }
    const std::vector<double>& holdsMs() const { return holdsMs_; }

  private:
    struct Held {
        long due;
        int channel;
        std::vector<uint8_t> bytes;
    };
    int drawFrames() {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        if (u(random_) < jitter_.spikeShare) {
            std::uniform_int_distribution<int> spike(jitter_.spikeFromMs / 10,
                                                     jitter_.spikeToMs / 10);
            return spike(random_);
        }
        std::uniform_int_distribution<int> hold(0, jitter_.uniformMs / 10);
        return hold(random_);
    }
    GIPSVENetwork* peer_;
    LinkJitter jitter_;
    long frame_ = 0;
    std::mt19937 random_;
    std::deque<Held> held_;
    std::vector<double> holdsMs_;
};

// A file name of this program's own that no earlier run used.
inline std::string freshName(const char* stem) {
    static std::atomic<unsigned> next{0};
    return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++) +
           ".wav";
}

// One run from microphone to speaker, with what the link and the receiving
// buffer did.
struct MouthToEarRun {
    Delays delays;
    std::vector<double> holdsMs;  // each packet's hold on the link
    uint64_t lateDrops = 0;       // packets the receiving buffer dropped as late
};

// The microphone's sound (8 kHz) to the other engine's speaker over
// `frames` frames, over a link with `jitter`.
inline MouthToEarRun mouthToEar(const std::vector<int16_t>& mic8k, LinkJitter jitter, int frames,
                                unsigned seed = 3) {
    const std::string mic = writeTemp(freshName("zelvo-bench-m2e-mic"), mic8k);
    const std::string out =
        (std::filesystem::temp_directory_path() / freshName("zelvo-bench-m2e-out")).string();
    media::EngineSettings settings;
    settings.ownThreads = false;
    settings.captureDevice = "file:" + mic;
    settings.playoutDevice = "null";
    GIPSVoiceEngine* a = GIPSVoiceEngine::Create(settings);
    settings.captureDevice = "null";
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
    JitterLink toB(netB, jitter, seed);
    GIPS_CodecInst pcmu = media::codecList().front().inst;
    codecA->GIPSVE_SetSendCodec(chA, pcmu);
    netA->GIPSVE_SetExternalTransport(chA, true, &toB);
    baseB->GIPSVE_StartListen(chB);
    baseB->GIPSVE_StartPlayout(chB);
    baseA->GIPSVE_StartSend(chA);
    for (int i = 0; i < frames; ++i) {
        a->impl().driveFrames(1);
        toB.tick();
        b->impl().driveFrames(1);
    }
    MouthToEarRun run;
    run.holdsMs = toB.holdsMs();
    if (const auto channel = b->impl().channel(chB)) {
        run.lateDrops = channel->jitterFigures().lateDrops;
    }
    baseA->GIPSVE_Terminate();
    baseB->GIPSVE_Terminate();
    if (auto played = media::readWav(out)) {
        std::vector<int16_t> left;
        for (size_t i = 0; i < played->samples.size(); i += 2) {
            left.push_back(played->samples[i]);
        }
        run.delays = onsetDelaysMs(onsetsMs(mic8k, 8000), onsetsMs(left, media::kEngineRate));
    }
    netA->Release();
    netB->Release();
    codecA->Release();
    baseA->GIPSVE_Release();
    baseB->GIPSVE_Release();
    GIPSVoiceEngine::Delete(a, false);
    GIPSVoiceEngine::Delete(b, false);
    std::filesystem::remove(out);
    std::filesystem::remove(mic);
    return run;
}

// The bare path's delay by construction: a 20 ms packet goes into the
// buffer in the frame that completes it, and the buffer plays it its
// floor (20 ms) later, so every sample plays 20 + 20 - 10 ms after it was
// spoken.
constexpr double kBareDelayMs = 30;

// The microphone's sound through the bare path over `frames` frames: 10 ms
// frames on the engines' clock, PCMU packets of 20 ms straight into the
// fixed buffer at the channel's floor, decoded 10 ms a frame.
inline Delays bareDelaysMs(const std::vector<int16_t>& mic8k, int frames) {
    const media::CodecDescription& pcmu = media::codecList().front();
    const auto encoder = media::makeEncoder(pcmu, pcmu.inst.rate);
    const auto decoder = media::makeDecoder(pcmu);
    FixedJitterBuffer buffer({});
    constexpr size_t kFrame = 80;
    std::vector<int16_t> played;
    std::vector<int16_t> decoded;
    for (int t = 0; t < frames && size_t(t + 1) * kFrame <= mic8k.size(); ++t) {
        const int64_t now = int64_t(t) * 10;
        if (t % 2 == 1) {
            media::BufferedPacket p;
            p.timestamp = uint32_t(t - 1) * uint32_t(kFrame);
            encoder->encode(mic8k.data() + size_t(t - 1) * kFrame, 2 * kFrame, p.payload);
            buffer.put(std::move(p), now);
        }
        while (decoded.size() < kFrame) {
            auto popped = buffer.pop(now);
            if (popped.state == FixedJitterBuffer::State::Idle) {
                decoded.resize(kFrame, 0);
                break;
            }
            if (popped.state == FixedJitterBuffer::State::Packet) {
                decoder->decode(popped.packet.payload.data(), popped.packet.payload.size(),
                                decoded);
            } else {
                decoder->conceal(2 * kFrame, decoded);
            }
            buffer.advance(2 * kFrame);
        }
        played.insert(played.end(), decoded.begin(), decoded.begin() + kFrame);
        decoded.erase(decoded.begin(), decoded.begin() + kFrame);
    }
    return onsetDelaysMs(onsetsMs(mic8k, 8000), onsetsMs(played, 8000));
}

// The delay of the first onset of a lone tone without jitter, in
// milliseconds; -1 when it did not play or could not be so.
inline double mouthToEarMs(const std::vector<int16_t>& mic8k, int frames) {
    const MouthToEarRun run = mouthToEar(mic8k, LinkJitter{}, frames);
    return run.delays.ms.empty() || run.delays.negative > 0 ? -1 : run.delays.ms.front();
}

}  // namespace mediabench

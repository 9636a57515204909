#pragma once
// Microphone to speaker across two engines without threads, in their own
// time (frames): tones after silence go from one engine's file microphone
// over a link of the benchmark's to the other's file speaker, and each
// delay is the onset of a tone played against the onset sent.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/media/AudioDevice.h"
#include "platform/media/Codecs.h"
#include "platform/media/Engine.h"
#include "platform/media/VoiceEngine.h"
#include "platform/media/Wav.h"

namespace mediabench {

inline std::vector<int16_t> burst(int rate, double silenceSeconds, double toneSeconds) {
    std::vector<int16_t> out(size_t(rate * silenceSeconds), 0);
    for (size_t i = 0; i < size_t(rate * toneSeconds); ++i) {
        out.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    }
    return out;
}

inline std::string writeTemp(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    media::WavWriter w;
    if (!w.open(path, 8000, 1) || !w.write(samples.data(), samples.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    return path;
}

// `count` tones of `onSeconds`, each after `offSeconds` of silence, after
// `leadSeconds` of silence.
inline std::vector<int16_t> burstTrain(int rate, double leadSeconds, int count, double onSeconds,
                                       double offSeconds) {
    std::vector<int16_t> out(size_t(rate * leadSeconds), 0);
    for (int i = 0; i < count; ++i) {
        const std::vector<int16_t> one = burst(rate, i == 0 ? 0 : offSeconds, onSeconds);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.resize(out.size() + size_t(rate * offSeconds), 0);
    return out;
}

// The onsets in milliseconds: each 10 ms window louder than 1000 RMS that
// follows one quieter than 250 RMS (or the start).
inline std::vector<double> onsetsMs(const std::vector<int16_t>& s, int rate) {
    const size_t window = size_t(rate) / 100;
    std::vector<double> onsets;
    bool quiet = true;
    for (size_t i = 0; i + window <= s.size(); i += window / 4) {
        double e = 0;
        for (size_t k = 0; k < window; ++k) {
            e += double(s[i + k]) * s[i + k];
        }
        const double rms = std::sqrt(e / double(window));
        if (quiet && rms > 1000) {
            onsets.push_back(double(i) * 1000.0 / rate);
            quiet = false;
        } else if (!quiet && rms < 250) {
            quiet = true;
        }
    }
    return onsets;
}

// Each sent onset's delay to the first onset played after it and before
// the next one sent; onsets that never played are left out.
inline std::vector<double> onsetDelaysMs(const std::vector<double>& sent,
                                         const std::vector<double>& played) {
    std::vector<double> delays;
    for (size_t i = 0; i < sent.size(); ++i) {
        const double next = i + 1 < sent.size() ? sent[i + 1] : 1e300;
        const auto at = std::lower_bound(played.begin(), played.end(), sent[i]);
        if (at != played.end() && *at < next) {
            delays.push_back(*at - sent[i]);
        }
    }
    return delays;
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

// A link that holds each RTP packet 0..`jitterMs` (in whole frames of the
// engines' 10 ms, drawn from `seed`), RTCP not at all.
class JitterLink final : public GIPS_transport {
  public:
    JitterLink(GIPSVENetwork* peer, int jitterMs, unsigned seed)
        : peer_(peer), jitterFrames_(jitterMs / 10), random_(seed) {}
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
    std::mt19937 random_;
    std::deque<Held> held_;
};

// Microphone to speaker over `frames` frames: the delay of each onset of
// the microphone's file that played, in milliseconds.
inline std::vector<double> mouthToEarDelaysMs(const std::string& mic, const std::string& quiet,
                                              int jitterMs, int frames, unsigned seed = 3) {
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
    JitterLink toB(netB, jitterMs, seed);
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
    baseA->GIPSVE_Terminate();
    baseB->GIPSVE_Terminate();
    std::vector<double> delays;
    auto played = media::readWav(out);
    auto sent = media::readWav(mic);
    if (played && sent) {
        std::vector<int16_t> left;
        for (size_t i = 0; i < played->samples.size(); i += 2) {
            left.push_back(played->samples[i]);
        }
        delays = onsetDelaysMs(onsetsMs(sent->samples, sent->sampleRate),
                               onsetsMs(left, media::kEngineRate));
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
    return delays;
}

// The delay of the microphone's first onset, in milliseconds; -1 when it
// did not play.
inline double mouthToEarMs(const std::string& mic, const std::string& quiet, int jitterMs,
                           int frames) {
    const std::vector<double> delays = mouthToEarDelaysMs(mic, quiet, jitterMs, frames);
    return delays.empty() ? -1 : delays.front();
}

}  // namespace mediabench

#include "platform/media/Channel.h"

#include <algorithm>

#include "platform/media/AudioDevice.h"
#include "platform/media/Sample.h"
#include "platform/media/TimeStretch.h"

namespace media {

namespace {

// to[i] += float(mono[i]) * gain over a frame, in vector lanes.
template <class Sample>
void addTimesIn(const Sample* mono, float gain, float* to) {
    for (size_t i = 0; i < kFrameSamples; ++i) {
        to[i] += float(mono[i]) * gain;
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define ZELVO_WIDE_MIX 1
// The same in eight lanes (AVX2) where the processor has them: the same
// product and sum lane by lane (no fused multiply-add), so that the mix is
// the same to the bit either way.
template <class Sample>
__attribute__((target("avx2"))) void addTimesWide(const Sample* mono, float gain, float* to) {
    for (size_t i = 0; i < kFrameSamples; ++i) {
        to[i] += float(mono[i]) * gain;
    }
}

bool haveWideMix() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

template <class Sample>
void addTimes(const Sample* mono, float gain, float* to) {
#ifdef ZELVO_WIDE_MIX
    if (haveWideMix()) {
        addTimesWide(mono, gain, to);
        return;
    }
#endif
    addTimesIn(mono, gain, to);
}

// A channel's frame into the mix: on both sides at once while the pan is
// even.
template <class Sample>
void mixInto(const Sample* mono, float panLeft, float panRight, PlayoutMix& mix) {
    if (panLeft == panRight) {
        addTimes(mono, panLeft, mix.both());
    } else {
        addTimes(mono, panLeft, mix.left());
        addTimes(mono, panRight, mix.right());
    }
}

}  // namespace

float* PlayoutMix::left() {
    if (!sided_) {
        sides_.fill(0.0f);
        sided_ = true;
    }
    return sides_.data();
}

void PlayoutMix::write(float gain, int16_t* stereo) const {
    if (!sided_) {
        for (size_t i = 0; i < kFrameSamples; ++i) {
            const int16_t s = clampToSample(both_[i] * gain);
            stereo[2 * i] = s;
            stereo[2 * i + 1] = s;
        }
        return;
    }
    const float* left = sides_.data();
    const float* right = left + kFrameSamples;
    for (size_t i = 0; i < kFrameSamples; ++i) {
        stereo[2 * i] = clampToSample((left[i] + both_[i]) * gain);
        stereo[2 * i + 1] = clampToSample((right[i] + both_[i]) * gain);
    }
}

// --- playout thread

AudioDecoder* Channel::decoderFor(uint8_t pt) {
    auto it = decoders_.find(pt);
    if (it != decoders_.end()) {
        return it->second.get();
    }
    const CodecDescription* codec = receiveCodecFor(pt);
    if (codec == nullptr) {
        return nullptr;
    }
    auto decoder = makeDecoder(*codec);
    AudioDecoder* raw = decoder.get();
    if (decoder) {
        decoders_[pt] = std::move(decoder);
    }
    return raw;
}

void Channel::concealInto(std::vector<int16_t>& pcm) {
    const size_t cnStep = static_cast<size_t>(streamRate_ / 100);
    if (inComfortNoise_) {
        noise_.generate(cnStep, pcm);
    } else if (AudioDecoder* decoder = lastRecCodec_ ? decoderFor(lastRecPayloadType_) : nullptr) {
        decoder->conceal(lastPacketSamples_, pcm);
    } else {
        pcm.assign(lastPacketSamples_, 0);
    }
}

// The samples of one packet; false when its payload type has no decoder.
bool Channel::decodeInto(const BufferedPacket& packet, std::vector<int16_t>& pcm) {
    const CodecDescription* codec = receiveCodecFor(packet.payloadType);
    if (codec && codec->kind == CodecKind::ComfortNoise) {
        inComfortNoise_ = true;
        noise_.setLevel(packet.payload.empty() ? 127 : packet.payload[0]);
        noise_.generate(static_cast<size_t>(streamRate_ / 100), pcm);
        return true;
    }
    AudioDecoder* decoder = decoderFor(packet.payloadType);
    if (decoder == nullptr) {
        return false;
    }
    inComfortNoise_ = false;
    if (decoder->decode(packet.payload.data(), packet.payload.size(), pcm)) {
        lastPacketSamples_ = static_cast<uint32_t>(pcm.size());
    } else {
        decoder->conceal(lastPacketSamples_, pcm);
    }
    return true;
}

void Channel::fillPlayout(int64_t nowMs) {
    if (decoded_.size() - decodedAt_ >= kFrameSamples) {
        return;
    }
    // What played goes before more is decoded (nothing to move where all
    // of it played, as a whole number of frames does).
    decoded_.erase(decoded_.begin(), decoded_.begin() + long(decodedAt_));
    decodedAt_ = 0;
    while (decoded_.size() < kFrameSamples) {
        auto popped = jitter_.pop(nowMs, double(decoded_.size()) * 1000.0 / kEngineRate);
        scratch_.clear();
        if (popped.state == JitterBuffer::State::Idle) {
            decoded_.resize(kFrameSamples, 0);
            decodedEndValid_ = false;
            return;
        }
        uint32_t advance = 0;
        const bool decoded =
            popped.state == JitterBuffer::State::Packet && decodeInto(popped.packet, scratch_);
        jitter_.giveRoom(std::move(popped.packet.payload));
        if (decoded) {
            advance = static_cast<uint32_t>(scratch_.size());
            decodedEndTs_ = popped.packet.timestamp + advance;
            decodedEndValid_ = true;
            if (popped.adjustMs != 0) {
                changeLength(scratch_, long(popped.adjustMs) * streamRate_ / 1000, streamRate_);
            }
        } else {
            concealInto(scratch_);
            if (popped.state != JitterBuffer::State::Expand) {
                // Concealed in place of a lost packet: its time goes by.
                advance = static_cast<uint32_t>(scratch_.size());
                decodedEndTs_ += advance;
            }
        }
        if (scratch_.empty()) {
            scratch_.assign(static_cast<size_t>(streamRate_ / 100), 0);
        }
        jitter_.advance(advance);
        if (!recvResampler_ || recvResampler_->inRate() != streamRate_) {
            recvResampler_ = std::make_unique<Resampler>(streamRate_, kEngineRate);
        }
        recvResampler_->process(scratch_.data(), scratch_.size(), decoded_);
    }
}

void Channel::playout(int64_t nowMs, PlayoutMix& mix) {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (!playing_) {
        std::fill(lastFrame_.begin(), lastFrame_.end(), int16_t(0));
        outputLevel_.add(lastFrame_.data(), kFrameSamples);
        return;
    }
    // What the channel receives plays while it listens; a file played
    // locally needs playout only.
    if (listening_) {
        fillPlayout(nowMs);
        havePlayed_ = decodedEndValid_;
        if (havePlayed_) {
            const auto waiting =
                static_cast<int64_t>(decoded_.size() - decodedAt_) * streamRate_ / kEngineRate;
            playedTs_ = decodedEndTs_ - static_cast<uint32_t>(waiting);
            playedMs_ = nowMs;
        }
        scaleSamples(decoded_.data() + decodedAt_, kFrameSamples, scaling_, lastFrame_.data());
        decodedAt_ += kFrameSamples;
    } else {
        havePlayed_ = false;
        std::fill(lastFrame_.begin(), lastFrame_.end(), int16_t(0));
    }
    int16_t file[kFrameSamples];  // stored whole by the file's frame
    const bool haveFile = localFile_ && localFile_->readFrame(file, true);
    if (localFile_ && !haveFile) {
        localFile_.reset();
    }
    // In loops of their own, over locals, so that they run in vector lanes;
    // without a file what plays is the frame itself.
    const int16_t* played = lastFrame_.data();
    int16_t mixed[kFrameSamples];
    if (haveFile) {
        float mono[kFrameSamples];
        for (size_t i = 0; i < kFrameSamples; ++i) {
            mono[i] = float(lastFrame_[i]) + float(file[i]);
        }
        for (size_t i = 0; i < kFrameSamples; ++i) {
            mixed[i] = clampToSample(mono[i]);
        }
        played = mixed;
        mixInto(mono, panLeft_, panRight_, mix);
    } else {
        mixInto(played, panLeft_, panRight_, mix);
    }
    outputLevel_.add(played, kFrameSamples);
}

std::optional<PlayoutPosition> Channel::playoutPosition() const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (!playing_ || !havePlayed_) {
        return std::nullopt;
    }
    const auto sender = senderClock_.senderMillis(playedTs_, streamRate_);
    if (!sender) {
        return std::nullopt;
    }
    return PlayoutPosition{*sender, playedMs_};
}

Channel::JitterFigures Channel::jitterFigures() const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    JitterFigures f;
    f.lateDrops = jitter_.lateDrops();
    f.overflowDrops = jitter_.overflowDrops();
    f.targetDelayMs = jitter_.targetDelayMs();
    f.delayMs = jitter_.lastDelayMs();
    return f;
}

void Channel::lastPlayout(int16_t* mono) const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    std::copy(lastFrame_.begin(), lastFrame_.end(), mono);
}

}  // namespace media

#include "platform/media/Channel.h"

#include <algorithm>

#include "platform/media/AudioDevice.h"

namespace media {

namespace {

int16_t clamp16(float v) {
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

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

void Channel::fillPlayout(int64_t nowMs) {
    const uint32_t cnStep = static_cast<uint32_t>(streamRate_ / 100);
    while (decoded_.size() < kFrameSamples) {
        auto popped = jitter_.pop(nowMs);
        scratch_.clear();
        if (popped.state == JitterBuffer::State::Idle) {
            decoded_.resize(kFrameSamples, 0);
            decodedEndValid_ = false;
            return;
        }
        uint32_t advance = 0;
        if (popped.state == JitterBuffer::State::Packet) {
            const CodecDescription* codec = receiveCodecFor(popped.packet.payloadType);
            if (codec && codec->kind == CodecKind::ComfortNoise) {
                inComfortNoise_ = true;
                noise_.setLevel(popped.packet.payload.empty() ? 127 : popped.packet.payload[0]);
                noise_.generate(cnStep, scratch_);
                advance = cnStep;
            } else if (AudioDecoder* decoder = decoderFor(popped.packet.payloadType)) {
                inComfortNoise_ = false;
                if (decoder->decode(popped.packet.payload.data(), popped.packet.payload.size(),
                                    scratch_)) {
                    lastPacketSamples_ = static_cast<uint32_t>(scratch_.size());
                } else {
                    decoder->conceal(lastPacketSamples_, scratch_);
                }
                advance = static_cast<uint32_t>(scratch_.size());
            }
        }
        if (advance != 0) {
            decodedEndTs_ = popped.packet.timestamp + advance;
            decodedEndValid_ = true;
        }
        if (advance == 0) {
            if (inComfortNoise_) {
                noise_.generate(cnStep, scratch_);
                advance = cnStep;
            } else if (AudioDecoder* decoder =
                           lastRecCodec_ ? decoderFor(lastRecPayloadType_) : nullptr) {
                decoder->conceal(lastPacketSamples_, scratch_);
                advance = static_cast<uint32_t>(scratch_.size());
            } else {
                scratch_.assign(lastPacketSamples_, 0);
                advance = lastPacketSamples_;
            }
        }
        if (popped.state != JitterBuffer::State::Packet || advance == 0) {
            decodedEndTs_ += advance;  // concealed
        }
        jitter_.advance(advance);
        if (!recvResampler_ || recvResampler_->inRate() != streamRate_) {
            recvResampler_ = std::make_unique<Resampler>(streamRate_, kEngineRate);
        }
        recvResampler_->process(scratch_.data(), scratch_.size(), decoded_);
    }
}

void Channel::playout(int64_t nowMs, float* stereo) {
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
            const auto waiting = static_cast<int64_t>(decoded_.size()) * streamRate_ / kEngineRate;
            playedTs_ = decodedEndTs_ - static_cast<uint32_t>(waiting);
            playedMs_ = nowMs;
        }
        for (size_t i = 0; i < kFrameSamples; ++i) {
            lastFrame_[i] = clamp16(decoded_[i] * scaling_);
        }
        decoded_.erase(decoded_.begin(), decoded_.begin() + long(kFrameSamples));
    } else {
        havePlayed_ = false;
        std::fill(lastFrame_.begin(), lastFrame_.end(), int16_t(0));
    }
    int16_t file[kFrameSamples] = {};
    const bool haveFile = localFile_ && localFile_->readFrame(file, true);
    if (localFile_ && !haveFile) {
        localFile_.reset();
    }
    int16_t played[kFrameSamples];
    for (size_t i = 0; i < kFrameSamples; ++i) {
        const float v = float(lastFrame_[i]) + (haveFile ? float(file[i]) : 0.0f);
        played[i] = clamp16(v);
        stereo[2 * i] += v * panLeft_;
        stereo[2 * i + 1] += v * panRight_;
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

void Channel::lastPlayout(int16_t* mono) const {
    std::lock_guard<std::mutex> lock(recvMutex_);
    std::copy(lastFrame_.begin(), lastFrame_.end(), mono);
}

}  // namespace media

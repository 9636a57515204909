/*
 * Mixes keyed lists of tones into the buffers of a sound stream. playForKey points current_ at a
 * list, fills the buffers and starts the stream; the refill callback then mixes and enqueues each
 * buffer it is handed, until stopPlaying clears current_. Because current_ points into tones_, the
 * methods that replace or erase the playing list stop it first.
 */
#include "app/calls/KLTonePlayer.h"

#include <algorithm>
#include <cstdio>

namespace {

KLTonePlayer::StreamMaker& streamMaker() {
    static KLTonePlayer::StreamMaker maker;
    return maker;
}

}  // namespace

void KLTonePlayer::setStreamMaker(StreamMaker maker) {
    streamMaker() = std::move(maker);
}

KLTonePlayer::KLTonePlayer() {
    const media::SoundStreamFormat format{44100, 2};
    auto refill = [this](media::SoundStream&, media::SoundStream::Buffer& buffer) {
        fillAndEnqueue(buffer);
    };
    stream_ =
        streamMaker() ? streamMaker()(format, refill) : media::makeSoundStream(format, refill);
    if (!stream_) {
        std::printf("AudioQueueNewOutput error\n");
        return;
    }
    for (const char* failure :
         {"AudioQueueAllocateBuffer 1 error", "AudioQueueAllocateBuffer 2 error"}) {
        if (media::SoundStream::Buffer* buffer = stream_->allocateBuffer(kBytesPerBuffer)) {
            buffers_.push_back(buffer);
        } else {
            std::printf("%s\n", failure);
        }
    }
}

KLTonePlayer::~KLTonePlayer() {
    if (stream_) {
        // The refill callback captures this, and tones_ is destroyed before stream_ (reverse order
        // of declaration), so the output has to stop while the members are still intact.
        stream_->stop();
    }
}

void KLTonePlayer::addTones(ToneList tones, const std::string& key) {
    if (tones.empty()) {
        return;
    }
    if (current_ != nullptr && currentKey_ == key) {
        stopPlaying();
    }
    tones_[key] = std::move(tones);
}

void KLTonePlayer::removeTonesForKey(const std::string& key) {
    if (current_ != nullptr && currentKey_ == key) {
        stopPlaying();
    }
    tones_.erase(key);
}

void KLTonePlayer::removeAllTones() {
    stopPlaying();
    tones_.clear();
}

void KLTonePlayer::playForKey(const std::string& key) {
    // An unknown key still ends the list that plays, and nothing new starts.
    if (current_ != nullptr) {
        stopPlaying();
    }
    const auto found = tones_.find(key);
    if (found == tones_.end() || !stream_) {
        return;
    }
    // A pointer to a map value stays valid while other keys are added or erased.
    current_ = &found->second;
    currentKey_ = key;
    // The buffers are filled before the start so that the stream has sound queued from the
    // beginning.
    for (media::SoundStream::Buffer* buffer : buffers_) {
        fillAndEnqueue(*buffer);
    }
    if (!stream_->start()) {
        std::printf("AudioQueueStart error\n");
    }
}

void KLTonePlayer::stop(const std::string& key) {
    if (current_ != nullptr && currentKey_ == key) {
        stopPlaying();
    }
}

void KLTonePlayer::stopPlaying() {
    if (stream_) {
        stream_->stop();
    }
    current_ = nullptr;
    currentKey_.clear();
}

void KLTonePlayer::fillAndEnqueue(media::SoundStream::Buffer& buffer) {
    fillBuffer(current_, volume_, buffer);
    stream_->enqueueBuffer(&buffer);
}

void KLTonePlayer::fillBuffer(const ToneList* tones, float volume,
                              media::SoundStream::Buffer& buffer) {
    const size_t frames = std::min(kFramesPerBuffer, buffer.samples.size() / 2);
    buffer.byteSize = frames * 4;
    // Tones at 0 Hz are not counted, so they do not lower the share of the others. An empty list
    // also gives 0 and so never reaches the division below.
    const auto audible =
        tones == nullptr
            ? 0
            : std::count_if(tones->begin(), tones->end(),
                            [](const std::shared_ptr<KLTone>& t) { return t->frequency() > 0; });
    if (audible == 0) {
        std::fill(buffer.samples.begin(), buffer.samples.begin() + static_cast<long>(frames * 2),
                  int16_t{0});
        return;
    }
    // At volume 0.25 the amplitude is 8191.75; two audible tones get half of it each, so their sum
    // stays within it.
    const float amplitude = 32767.0f * volume;
    const float share = 1.0f / static_cast<float>(audible);
    for (size_t frame = 0; frame < frames; ++frame) {
        float value = 0;
        for (const std::shared_ptr<KLTone>& tone : *tones) {
            value += tone->nextSample() * share;
        }
        // The clamp matters for a volume above 1, where the product could leave the 16-bit range.
        const auto sample =
            static_cast<int16_t>(std::clamp(value * amplitude, -32768.0f, 32767.0f));
        buffer.samples[frame * 2] = sample;
        buffer.samples[frame * 2 + 1] = sample;
    }
}

#include "platform/media/SendSamples.h"

#include <algorithm>

#include "platform/media/AudioDevice.h"
#include "platform/media/Sample.h"

namespace media {

namespace {

// More than the converters and the waiting samples ever hold of the file.
constexpr size_t kRecent = 256;

}  // namespace

SendSamples::SendSamples(int codecRate) : codecRate_(codecRate) {
    restart();
}

void SendSamples::setCodecRate(int rate) {
    codecRate_ = rate;
    direct_ = false;
    restart();
    counting_ = false;
}

void SendSamples::setFile(std::unique_ptr<FileSource> file, bool mix) {
    file_ = std::move(file);
    fileMix_ = mix;
    // What the converters hold is the microphone's, or another file's.
    counting_ = false;
    fileEngine_.clear();
    fileUp_ = file_ ? std::make_unique<Resampler>(file_->rate(), kEngineRate) : nullptr;
}

void SendSamples::restart() {
    down_ = std::make_unique<Resampler>(kEngineRate, codecRate_);
    fileUp_ = file_ ? std::make_unique<Resampler>(file_->rate(), kEngineRate) : nullptr;
    fileEngine_.clear();
    recent_.clear();
    counting_ = true;
    fed_ = 0;
    out_ = 0;
}

bool SendSamples::fileAtCodecRate() const {
    return file_ && !fileMix_ && file_->rate() == codecRate_;
}

void SendSamples::appendScaled(const int16_t* in, size_t count, std::vector<int16_t>& out) const {
    const float scale = file_ ? file_->scale() : 1.0f;
    if (scale == 1.0f) {
        out.insert(out.end(), in, in + count);  // at unit scale, themselves
        return;
    }
    const size_t start = out.size();
    out.resize(start + count);
    for (size_t i = 0; i < count; ++i) {
        out[start + i] = clampToSample(in[i] * scale);
    }
}

bool SendSamples::takeDirect(std::vector<int16_t>& out) {
    if (!fileAtCodecRate()) {
        return false;
    }
    native_.clear();
    if (!file_->readNative(native_)) {
        return false;  // the engine's path ends the file and sends the microphone
    }
    // The file's last 10 ms made whole with silence.
    native_.resize(size_t(codecRate_) / 100, 0);
    if (!direct_) {
        // The file's samples still inside the converters, as they are.
        if (counting_ && fed_ > out_) {
            const size_t inside = size_t(std::min<uint64_t>(fed_ - out_, recent_.size()));
            appendScaled(recent_.data() + recent_.size() - inside, inside, out);
        }
        direct_ = true;
    }
    appendScaled(native_.data(), native_.size(), out);
    return true;
}

void SendSamples::fileIntoFrame(int16_t* frame) {
    if (direct_) {
        // What the converters hold is from before the file went straight.
        direct_ = false;
        restart();
    }
    if (!file_) {
        counting_ = false;
        return;
    }
    if (!fileAtCodecRate()) {
        counting_ = false;
    }
    bool ended = false;
    while (fileEngine_.size() < kFrameSamples && !ended) {
        native_.clear();
        ended = !file_->readNative(native_);
        fileUp_->process(native_.data(), native_.size(), fileEngine_);
        fed_ += native_.size();
        recent_.insert(recent_.end(), native_.begin(), native_.end());
    }
    if (recent_.size() > 2 * kRecent) {
        recent_.erase(recent_.begin(), recent_.end() - long(kRecent));
    }
    if (fileEngine_.empty() && ended) {
        file_.reset();
        counting_ = false;
        return;
    }
    const float scale = file_->scale();
    const size_t n = std::min(fileEngine_.size(), kFrameSamples);
    for (size_t i = 0; i < kFrameSamples; ++i) {
        const float v = i < n ? fileEngine_[i] * scale : 0.0f;
        frame[i] = fileMix_ ? clampToSample(frame[i] + v) : clampToSample(v);
    }
    fileEngine_.erase(fileEngine_.begin(), fileEngine_.begin() + long(n));
}

void SendSamples::convert(const int16_t* frame, std::vector<int16_t>& out) {
    const size_t before = out.size();
    down_->process(frame, kFrameSamples, out);
    out_ += out.size() - before;
}

}  // namespace media

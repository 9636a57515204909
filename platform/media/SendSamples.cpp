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
    if (rate == codecRate_) {
        return;  // the converters hold what the codec of the same rate takes on
    }
    codecRate_ = rate;
    direct_ = false;
    restart();
}

void SendSamples::setFile(std::unique_ptr<FileSource> file, bool mix) {
    file_ = std::move(file);
    fileMix_ = mix;
    if (file_) {
        // What the converters hold is the microphone's, or another file's:
        // the file's first sample is the first to come out of them.
        direct_ = false;
        restart();
    } else {
        counting_ = false;
    }
}

void SendSamples::restart() {
    down_ = std::make_unique<Resampler>(kEngineRate, codecRate_);
    fresh_ = true;
    if (file_) {
        file_->restartFrames();
    }
    recent_.clear();
    counting_ = true;
    fed_ = 0;
    out_ = 0;
}

bool SendSamples::fileAtCodecRate() const {
    return file_ && !fileMix_ && file_->rate() == codecRate_;
}

void SendSamples::appendScaled(const int16_t* in, size_t count, std::vector<int16_t>& out) const {
    const size_t start = out.size();
    out.resize(start + count);
    scaleSamples(in, count, file_ ? file_->scale() : 1.0f, out.data() + start);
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
    primeNext_ = false;  // the file's 10 ms are whole as they are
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
    if (!fileAtCodecRate()) {
        counting_ = false;
    }
    if (!file_) {
        return;
    }
    const size_t before = recent_.size();
    if (!file_->readFrame(frame, !fileMix_, counting_ ? &recent_ : nullptr)) {
        file_.reset();
        counting_ = false;
        return;
    }
    fed_ += recent_.size() - before;
    if (recent_.size() > 2 * kRecent) {
        recent_.erase(recent_.begin(), recent_.end() - long(kRecent));
    }
}

void SendSamples::convert(const int16_t* frame, std::vector<int16_t>& out) {
    if (primeNext_ && fresh_) {
        out.resize(out.size() + down_->holdBack(), 0);
    }
    primeNext_ = false;
    fresh_ = false;
    const size_t before = out.size();
    down_->process(frame, kFrameSamples, out);
    out_ += out.size() - before;
}

}  // namespace media

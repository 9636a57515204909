#include "platform/media/FileSource.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/media/AudioDevice.h"
#include "platform/media/Sample.h"
#include "platform/media/VoiceEngineErrors.h"
#include "platform/os/ByteOrder.h"

namespace media {

namespace {

constexpr size_t kAmrMagicSize = sizeof(kAmrFileMagic) - 1;
// The longest chunk of a WAV header taken (a larger one is not a sound file).
constexpr uint32_t kMaxChunk = 1 << 20;
constexpr float kMaxScale = 10.0f;

bool validScale(float scale) {
    return scale >= 0.0f && scale <= kMaxScale;  // false for NaN too
}

// Up to `length` bytes, as many as the stream gives before it ends (or
// reports more than it was asked for); their count.
int readUpTo(InStream* stream, uint8_t* to, int length) {
    int got = 0;
    while (got < length) {
        const int n = stream->Read(to + got, length - got);
        if (n <= 0 || n > length - got) {
            break;
        }
        got += n;
    }
    return got;
}

// Reads `length` bytes or fails; a stream that reports more than it was
// asked for counts as failed.
bool readExactly(InStream* stream, uint8_t* buffer, int length) {
    return readUpTo(stream, buffer, length) == length;
}

// Reads the WAV header up to the start of the samples.
int readWavHeader(InStream* stream, int& rate, int& channels) {
    uint8_t riff[12];
    if (!readExactly(stream, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return kVeFileFailed;
    }
    bool haveFormat = false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t head[8];
        if (!readExactly(stream, head, 8)) {
            return kVeFileFailed;
        }
        const uint32_t size = os::loadLE32(head + 4);
        if (std::memcmp(head, "data", 4) == 0) {
            return haveFormat ? 0 : int(kVeFileFailed);
        }
        if (size > kMaxChunk) {
            return kVeFileFailed;
        }
        std::vector<uint8_t> body(size + (size & 1));
        if (!readExactly(stream, body.data(), int(body.size()))) {
            return kVeFileFailed;
        }
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            const int tag = body[0] | (body[1] << 8);
            channels = body[2] | (body[3] << 8);
            rate = int(os::loadLE32(body.data() + 4));
            const int bits = body[14] | (body[15] << 8);
            if (tag != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 8000 ||
                rate > 48000) {
                return kVeFileFailed;
            }
            haveFormat = true;
        }
    }
    return kVeFileFailed;
}

}  // namespace

std::unique_ptr<FileSource> FileSource::open(InStream* stream, int format, float scale, int startMs,
                                             int stopMs, int& error) {
    if (stream == nullptr || !validScale(scale) || startMs < 0 || stopMs < 0 ||
        (stopMs != 0 && stopMs <= startMs)) {
        error = kVeInvalidArgument;
        return nullptr;
    }
    auto source = std::make_unique<FileSource>();
    source->stream_ = stream;
    source->scale_ = scale;
    switch (format) {
        case kFileFormatWav:
            if ((error = readWavHeader(stream, source->rate_, source->channels_)) != 0) {
                return nullptr;
            }
            break;
        case kFileFormatCompressed: {
            uint8_t magic[kAmrMagicSize];
            if (!readExactly(stream, magic, int(kAmrMagicSize))) {
                error = kVeFileFailed;
                return nullptr;
            }
            if (std::memcmp(magic, kAmrFileMagic, kAmrMagicSize) != 0) {
                // Another compressed kind (iLBC files among them) is not played.
                error = kVeNotSupported;
                return nullptr;
            }
            GIPS_CodecInst amr{};
            std::strncpy(amr.plname, "AMR", sizeof(amr.plname) - 1);
            amr.plfreq = 8000;
            amr.channels = 1;
            source->amr_ = makeDecoder(*findCodec(amr));
            break;
        }
        case kFileFormatPcm8k:
            break;
        default:
            error = kVeNotSupported;
            return nullptr;
    }
    source->skip_ = int64_t(startMs) * source->rate_ / 1000;
    source->left_ = stopMs == 0 ? -1 : int64_t(stopMs - startMs) * source->rate_ / 1000;
    source->resampler_ = std::make_unique<Resampler>(source->rate_, kEngineRate);
    return source;
}

int FileSource::setScale(float scale) {
    if (!validScale(scale)) {
        return kVeInvalidArgument;
    }
    scale_ = scale;
    return 0;
}

bool FileSource::pullPcm(std::vector<int16_t>& mono) {
    const size_t wanted = size_t(rate_) / 100 * size_t(channels_);
    const int length = int(wanted * 2);
    if (channels_ == 1 && std::endian::native == std::endian::little) {
        // The file's samples in the order the processor keeps them: read
        // straight where they are wanted.
        const size_t start = mono.size();
        mono.resize(start + wanted);
        const int got = readUpTo(stream_, reinterpret_cast<uint8_t*>(mono.data() + start), length);
        mono.resize(start + size_t(got / 2));
        return got == length;
    }
    std::vector<uint8_t>& bytes = bytes_;
    bytes.resize(wanted * 2);
    const int got = readUpTo(stream_, bytes.data(), length);
    if (channels_ == 1) {
        for (int i = 0; i + 2 <= got; i += 2) {
            mono.push_back(int16_t(bytes[size_t(i)] | (bytes[size_t(i + 1)] << 8)));
        }
        return got == length;
    }
    for (int i = 0; i + 2 * channels_ <= got; i += 2 * channels_) {
        int sum = 0;
        for (int c = 0; c < channels_; ++c) {
            sum += int16_t(bytes[size_t(i + 2 * c)] | (bytes[size_t(i + 2 * c + 1)] << 8));
        }
        mono.push_back(static_cast<int16_t>(sum / channels_));
    }
    return got == length;
}

bool FileSource::pullAmr(std::vector<int16_t>& mono) {
    // A file frame: the table-of-contents byte, then the speech bytes. As an
    // RTP payload it takes a mode request before it and a clear F bit.
    uint8_t toc = 0;
    if (!readExactly(stream_, &toc, 1)) {
        return false;
    }
    const int bytes = amrSpeechBytes((toc >> 3) & 0x0F);
    if (bytes < 0) {
        return false;  // not an AMR-NB frame: the file ends here
    }
    std::vector<uint8_t> payload(2 + size_t(bytes));
    payload[0] = 0xF0;
    payload[1] = static_cast<uint8_t>(toc & 0x7C);
    if (bytes > 0 && !readExactly(stream_, payload.data() + 2, bytes)) {
        return false;
    }
    return amr_->decode(payload.data(), payload.size(), mono);
}

bool FileSource::pull(std::vector<int16_t>& mono) {
    for (;;) {
        if (!amr_ && skip_ == 0 && left_ < 0) {
            // Nothing to leave out: the samples go where they are wanted.
            if (!pullPcm(mono)) {
                return false;
            }
            if (!mono.empty()) {
                return true;
            }
            continue;
        }
        std::vector<int16_t>& fragment = fragment_;
        fragment.clear();
        const bool more = amr_ ? pullAmr(fragment) : pullPcm(fragment);
        size_t from = 0;
        if (skip_ > 0) {
            from = size_t(std::min<int64_t>(skip_, int64_t(fragment.size())));
            skip_ -= int64_t(from);
        }
        size_t to = fragment.size();
        if (left_ >= 0) {
            to = from + size_t(std::min<int64_t>(left_, int64_t(to - from)));
            left_ -= int64_t(to - from);
        }
        mono.insert(mono.end(), fragment.begin() + long(from), fragment.begin() + long(to));
        if (!more || left_ == 0) {
            return false;
        }
        if (!mono.empty()) {
            return true;
        }
    }
}

bool FileSource::readFrame(int16_t* frame, bool replace, std::vector<int16_t>* fed) {
    while (frames_.size() < kFrameSamples) {
        if (native_.empty() && !ended_) {
            ended_ = !pull(native_);
        }
        if (native_.empty()) {
            break;
        }
        resampler_->process(native_.data(), native_.size(), frames_);
        if (fed != nullptr) {
            fed->insert(fed->end(), native_.begin(), native_.end());
        }
        native_.clear();
    }
    if (frames_.empty() && ended_) {
        return false;
    }
    const size_t n = std::min(frames_.size(), kFrameSamples);
    if (replace) {
        scaleSamples(frames_.data(), n, scale_, frame);
        std::fill(frame + n, frame + kFrameSamples, int16_t(0));
    } else {
        for (size_t i = 0; i < n; ++i) {
            frame[i] = clampToSample(float(frame[i]) + float(frames_[i]) * scale_);
        }
    }
    frames_.erase(frames_.begin(), frames_.begin() + long(n));
    return true;
}

bool FileSource::readNative(std::vector<int16_t>& out) {
    const size_t frame = size_t(rate_) / 100;
    while (native_.size() < frame && !ended_) {
        ended_ = !pull(native_);
    }
    if (native_.empty() && ended_) {
        return false;
    }
    if (out.empty() && native_.size() <= frame) {
        out.swap(native_);  // the whole of it, without a copy
        native_.clear();
        return true;
    }
    const size_t n = std::min(native_.size(), frame);
    out.insert(out.end(), native_.begin(), native_.begin() + long(n));
    native_.erase(native_.begin(), native_.begin() + long(n));
    return true;
}

void FileSource::restartFrames() {
    frames_.clear();
    resampler_ = std::make_unique<Resampler>(rate_, kEngineRate);
}

}  // namespace media

#include "platform/media/video/engine/VideoRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace media::video {

namespace {

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

}  // namespace

const char* ivfFourcc(VideoCodecType type) {
    switch (type) {
        case VideoCodecType::Vp8:
            return "VP80";
        case VideoCodecType::H264:
            return "H264";
        case VideoCodecType::H263:
        case VideoCodecType::H263Plus:
            return "H263";
        case VideoCodecType::I420:
            return "I420";
    }
    return "I420";
}

Recorder::~Recorder() {
    if (file_ != nullptr) {
        writeHeader();
        std::fclose(file_);
    }
}

std::unique_ptr<Recorder> Recorder::open(const std::string& path, const VideoCodecInfo& codec,
                                         const VideoEncoderSettings& settings, bool overwrite,
                                         std::string& error) {
    std::unique_ptr<Recorder> recorder(new Recorder());
    recorder->encoder_ = codec.makeEncoder();
    if (!recorder->encoder_ || !recorder->encoder_->configure(settings)) {
        error = "the codec cannot record these settings";
        return nullptr;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0 || (recorder->file_ = ::fdopen(fd, "wb")) == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        error = "cannot write " + path;
        return nullptr;
    }
    std::memcpy(recorder->fourcc_, ivfFourcc(codec.type), 4);
    recorder->width_ = settings.width;
    recorder->height_ = settings.height;
    recorder->writeHeader();
    return recorder;
}

void Recorder::writeHeader() {
    unsigned char header[32] = {'D', 'K', 'I', 'F'};
    put16(header + 4, 0);
    put16(header + 6, 32);
    std::memcpy(header + 8, fourcc_, 4);
    put16(header + 12, static_cast<unsigned>(width_));
    put16(header + 14, static_cast<unsigned>(height_));
    put32(header + 16, kVideoClockRate);
    put32(header + 20, 1);
    put32(header + 24, frames_);
    const long at = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file_);
    std::fseek(file_, at > 0 ? at : 0, SEEK_SET);
    if (at <= 0) {
        std::fseek(file_, 0, SEEK_END);
    }
}

bool Recorder::add(const I420Frame& picture) {
    EncodedFrame frame;
    if (!encoder_->encode(picture, frames_ == 0, frame)) {
        return false;
    }
    if (frame.data.empty()) {
        return true;
    }
    if (frames_ == 0) {
        width_ = picture.width();
        height_ = picture.height();
    }
    unsigned char head[12];
    put32(head, static_cast<uint32_t>(frame.data.size()));
    put32(head + 4, picture.timestamp);
    put32(head + 8, 0);
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head ||
        std::fwrite(frame.data.data(), 1, frame.data.size(), file_) != frame.data.size()) {
        return false;
    }
    ++frames_;
    return true;
}

}  // namespace media::video

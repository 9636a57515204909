#pragma once
// Recording to a file: pictures encoded with the recording's codec and
// written as an IVF file (32-byte header with the codec's four-character
// code, then each frame: 4-byte size, 8-byte timestamp of the 90 kHz clock,
// the frame's bytes). Used by one thread at a time; the engine serialises.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

class Recorder {
  public:
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Null (and `error` set) when the codec has no encoder for the settings,
    // the file exists and `overwrite` is false, or it cannot be written.
    static std::unique_ptr<Recorder> open(const std::string& path, const VideoCodecInfo& codec,
                                          const VideoEncoderSettings& settings, bool overwrite,
                                          std::string& error);

    // Encodes the picture and appends it; false when writing failed.
    bool add(const I420Frame& picture);
    uint32_t framesWritten() const { return frames_; }

  private:
    Recorder() = default;
    void writeHeader();

    FILE* file_ = nullptr;
    std::unique_ptr<VideoEncoder> encoder_;
    char fourcc_[4] = {};
    int width_ = 0;
    int height_ = 0;
    uint32_t frames_ = 0;
};

// The four-character code of a codec in IVF files.
const char* ivfFourcc(VideoCodecType type);

}  // namespace media::video

#pragma once
// The engine's cameras and where their pictures come from:
//   - a V4L2 camera (/dev/video*, read through libv4l2, which converts its
//     format to I420), one entry per capture device found;
//   - the moving test pattern, listed when no V4L2 camera exists;
//   - a video file (YUV4MPEG2 with 4:2:0 pictures), one entry per file of
//     the settings, played in a loop.
// A source is used by one thread at a time (the capture thread).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/video/VideoCodec.h"

namespace media::video {

enum class CameraKind { V4l2, Pattern, File };

struct CameraInfo {
    CameraKind kind = CameraKind::Pattern;
    std::string uniqueId;  // "v4l2:/dev/video0", "pattern", "file:<path>"
    std::string name;      // for display
    std::string path;      // device node or file
    int width = 352;
    int height = 288;
    int frameRate = 15;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // True when read() blocks until the camera has a picture (a device);
    // otherwise the engine paces the reads on its clock.
    virtual bool pacesItself() const { return false; }
    // The next picture (its timestamp is left to the engine); false when the
    // source cannot deliver one.
    [[nodiscard]] virtual bool read(I420Frame& picture) = 0;
};

// The cameras: V4L2 devices, else the test pattern; then the files.
std::vector<CameraInfo> listCameras(bool useV4l2, const std::vector<std::string>& videoFiles);

// Opens the camera; null (and `error` set) when it cannot be opened.
std::unique_ptr<FrameSource> openCamera(const CameraInfo& camera, std::string& error);

// The test pattern: colour bars with a square that moves one step a frame
// and a band that shows the frame number in binary.
class TestPattern : public FrameSource {
  public:
    TestPattern(int width, int height) : width_(width), height_(height) {}
    bool read(I420Frame& picture) override;
    static void draw(I420Frame& picture, uint32_t frameNumber);

  private:
    int width_;
    int height_;
    uint32_t frame_ = 0;
};

// A YUV4MPEG2 stream held in memory (outside input: any bytes).
class Y4mReader {
  public:
    // False when the bytes are not a stream of 4:2:0 pictures.
    [[nodiscard]] bool parse(std::vector<uint8_t> bytes);
    int width() const { return width_; }
    int height() const { return height_; }
    int frameRate() const { return frameRate_; }
    size_t frameCount() const { return frames_.size(); }
    // Picture `index` (0 .. frameCount()-1).
    void frame(size_t index, I420Frame& out) const;

  private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> frames_;  // offsets of the pictures' bytes
    int width_ = 0;
    int height_ = 0;
    int frameRate_ = 15;
};

// Writes pictures as a YUV4MPEG2 stream (test files, recordings of raw video).
std::vector<uint8_t> writeY4m(const std::vector<I420Frame>& pictures, int frameRate);

// Scales a picture to the size (bilinear), keeping its timestamp.
void scalePicture(const I420Frame& in, int width, int height, I420Frame& out);
// Turns a picture by 0, 90, 180 or 270 degrees (clockwise).
void rotatePicture(const I420Frame& in, int quarterTurns, I420Frame& out);
// Mirrors a picture left to right.
void mirrorPicture(I420Frame& picture);

}  // namespace media::video

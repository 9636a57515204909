/*
 * Finds the cameras, opens one as a source of I420 pictures, and scales, turns or mirrors those
 * pictures. listCameras() describes each camera in a CameraInfo, and openCamera() turns one of
 * these into a FrameSource whose read() fills a frame from a device, a drawn pattern or a file
 * held in memory. Files go through Y4mReader: parse() has to succeed before frame() is used,
 * because it checks the stream and records where each picture starts. The device and file paths
 * both hand over planes packed without padding, with chroma sides rounded up. The picture helpers
 * at the end keep no state between calls.
 */
#include "platform/media/video/engine/VideoCapture.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/os/SharedLibrary.h"

namespace media::video {

namespace {

constexpr int kMaxV4l2Devices = 16;

// libv4l2, opened when a camera is first opened (os/SharedLibrary.h): only
// a video call maps it and the conversion library it loads.
// clang-format off
#define ZELVO_V4L2_FUNCTIONS(F) \
    F(v4l2_open) \
    F(v4l2_close) \
    F(v4l2_ioctl) \
    F(v4l2_read)
// clang-format on

struct V4l2Library {
    static constexpr const char* kSoname = ZELVO_V4L2_SONAME;
    // The function list is expanded here to declare the members and again in bind() to look them
    // up, so a function added to the list gets both.
    ZELVO_V4L2_FUNCTIONS(ZELVO_LIBRARY_FUNCTION)
    bool bind(os::SharedLibrary& library) {
        V4l2Library& table = *this;
        // The macro continues the expression that starts with isOpen(), so no lookup is tried in a
        // library that did not open.
        return library.isOpen() ZELVO_V4L2_FUNCTIONS(ZELVO_LIBRARY_BIND);
    }
};

// A V4L2 capture device opened through libv4l2 (which converts to I420).
class V4l2Source : public FrameSource {
  public:
    // Also cleans up after a failed open(): if the format is refused, fd_ is already set and is
    // closed when openCamera() drops the source.
    ~V4l2Source() override {
        if (fd_ >= 0) {
            v4l2_->v4l2_close(fd_);
        }
    }
    // The device is opened without O_NONBLOCK, so a read waits for the next picture and sets the
    // pace itself.
    bool pacesItself() const override { return true; }

    bool open(const CameraInfo& camera, std::string& error) {
        // The table has to be there before fd_ is, as the destructor calls through it whenever fd_
        // is valid.
        v4l2_ = os::openedTable<V4l2Library>(&error);
        if (!v4l2_) {
            return false;
        }
        fd_ = v4l2_->v4l2_open(camera.path.c_str(), O_RDWR);
        if (fd_ < 0) {
            error = "cannot open " + camera.path;
            return false;
        }
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<uint32_t>(camera.width);
        format.fmt.pix.height = static_cast<uint32_t>(camera.height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may change the request and still report success, so the pixel format it wrote
        // back is checked as well.
        if (v4l2_->v4l2_ioctl(fd_, VIDIOC_S_FMT, &format) < 0 ||
            format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) {
            error = "no I420 pictures from " + camera.path;
            return false;
        }
        // The size is taken from the driver's answer, not from `camera`: a request for 640x480 may
        // come back as another size, and both the buffer and the plane offsets in read() depend on
        // it.
        width_ = static_cast<int>(format.fmt.pix.width);
        height_ = static_cast<int>(format.fmt.pix.height);
        buffer_.resize(I420Frame::byteSize(width_, height_));
        return true;
    }

    // Reads one whole picture into buffer_ and then copies its planes out. A failed or short read
    // returns false before `picture` is touched.
    bool read(I420Frame& picture) override {
        const ssize_t got = v4l2_->v4l2_read(fd_, buffer_.data(), buffer_.size());
        if (got != static_cast<ssize_t>(buffer_.size())) {
            return false;
        }
        const uint8_t* y = buffer_.data();
        const uint8_t* u = y + size_t(width_) * size_t(height_);
        // Chroma sides round up, so odd sizes keep their last column and row: for 5x3, U starts at
        // byte 15, each chroma plane is 3x2, and V starts at byte 21.
        const int cw = (width_ + 1) / 2;
        const uint8_t* v = u + size_t(cw) * size_t((height_ + 1) / 2);
        picture.copyFrom(width_, height_, y, width_, u, cw, v, cw);
        return true;
    }

  private:
    const V4l2Library* v4l2_ = nullptr;  // set by open(), before fd_
    int fd_ = -1;
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> buffer_;
};

// Plays a parsed file in an endless loop. The reader must come from a successful parse(), which
// guarantees at least one picture; with none, the modulo in read() would divide by zero.
class FileSource : public FrameSource {
  public:
    explicit FileSource(Y4mReader reader) : reader_(std::move(reader)) {}
    bool read(I420Frame& picture) override {
        reader_.frame(next_, picture);
        next_ = (next_ + 1) % reader_.frameCount();
        return true;
    }

  private:
    Y4mReader reader_;
    size_t next_ = 0;
};

// Probes the device nodes with plain system calls, so listing cameras does not load libv4l2. Nodes
// that cannot be opened or do not capture are left out.
std::vector<CameraInfo> v4l2Cameras() {
    std::vector<CameraInfo> cameras;
    for (int i = 0; i < kMaxV4l2Devices; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            // Device numbers can have gaps, so a missing node does not end the search.
            continue;
        }
        v4l2_capability caps{};
        // device_caps describes this node alone, while one device may own several nodes, some of
        // which carry no pictures.
        const bool capture = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                             (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        ::close(fd);
        if (!capture) {
            continue;
        }
        CameraInfo camera;
        camera.kind = CameraKind::V4l2;
        camera.path = path;
        camera.uniqueId = "v4l2:" + path;
        // The length is bounded by the field, so a card name that fills it without a terminating
        // zero is not read past its end.
        camera.name =
            std::string(reinterpret_cast<const char*>(caps.card),
                        strnlen(reinterpret_cast<const char*>(caps.card), sizeof caps.card));
        // This is only the size open() will ask for; the source then works with what the driver
        // grants.
        camera.width = 640;
        camera.height = 480;
        camera.frameRate = 30;
        cameras.push_back(camera);
    }
    return cameras;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A positive decimal number, or 0.
int parsePositive(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The list is never empty, since the pattern steps in when no device was found or V4L2 is off.
// Files come after it and do not replace it.
std::vector<CameraInfo> listCameras(bool useV4l2, const std::vector<std::string>& videoFiles) {
    std::vector<CameraInfo> cameras;
    if (useV4l2) {
        cameras = v4l2Cameras();
    }
    if (cameras.empty()) {
        CameraInfo pattern;
        pattern.kind = CameraKind::Pattern;
        pattern.uniqueId = "pattern";
        pattern.name = "Test pattern";
        cameras.push_back(pattern);
    }
    for (const std::string& file : videoFiles) {
        CameraInfo camera;
        camera.kind = CameraKind::File;
        camera.uniqueId = "file:" + file;
        camera.name = baseName(file);
        camera.path = file;
        std::vector<uint8_t> bytes;
        Y4mReader reader;
        // A file that cannot be read or parsed stays in the list with CameraInfo's default size
        // and rate; the error appears when openCamera() reads the file again.
        if (readFile(file, bytes) && reader.parse(std::move(bytes))) {
            camera.width = reader.width();
            camera.height = reader.height();
            camera.frameRate = reader.frameRate();
        }
        cameras.push_back(camera);
    }
    return cameras;
}

std::unique_ptr<FrameSource> openCamera(const CameraInfo& camera, std::string& error) {
    switch (camera.kind) {
        case CameraKind::Pattern:
            return std::make_unique<TestPattern>(camera.width, camera.height);
        case CameraKind::V4l2: {
            auto source = std::make_unique<V4l2Source>();
            if (!source->open(camera, error)) {
                return nullptr;
            }
            return source;
        }
        case CameraKind::File: {
            std::vector<uint8_t> bytes;
            Y4mReader reader;
            if (!readFile(camera.path, bytes) || !reader.parse(std::move(bytes))) {
                error = "not a 4:2:0 video file: " + camera.path;
                return nullptr;
            }
            return std::make_unique<FileSource>(std::move(reader));
        }
    }
    return nullptr;
}

// The frame counter advances after drawing, so the first picture shows number 0.
bool TestPattern::read(I420Frame& picture) {
    picture.reset(width_, height_);
    draw(picture, frame_++);
    return true;
}

// Draws in layers: bars over all planes, then the square and the number band in luma only, so both
// keep the chroma of the bars beneath. The picture must already have its size.
void TestPattern::draw(I420Frame& picture, uint32_t frameNumber) {
    // Eight colour bars (Y, U, V of white, yellow, cyan, green, magenta,
    // red, blue, black).
    static constexpr uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146},  {170, 166, 16},
                                            {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                            {41, 240, 110},  {16, 128, 128}};
    const int w = picture.width();
    const int h = picture.height();
    for (int p = 0; p < 3; ++p) {
        const int pw = picture.planeWidth(p);
        for (int row = 0; row < picture.planeHeight(p); ++row) {
            uint8_t* line = picture.plane(p) + ptrdiff_t(row) * picture.stride(p);
            for (int x = 0; x < pw; ++x) {
                // x is below pw, so the index stays within 0 to 7. Using each plane's own width
                // lines the colours up: at 352 wide, a bar covers 44 luma and 22 chroma columns.
                line[x] = kBars[(x * 8) / pw][p];
            }
        }
    }
    // A grey square moving along a diagonal path, with a gradient inside so
    // that motion shows in every block it crosses.
    const int side = std::max(8, std::min(w, h) / 4) & ~1;
    const int spanX = std::max(1, w - side);
    const int spanY = std::max(1, h - side);
    const int step = static_cast<int>(frameNumber * 4);
    // The position runs up to the span and back again, at 4 pixels a frame across and 2 down. For
    // 352x288 the side is 72 and spanX 280: frame 80 gives step 320, which is past 280, so left is
    // 280 - 40 = 240.
    const int left = (step % (2 * spanX)) < spanX ? step % spanX : spanX - step % spanX;
    const int top = (step / 2 % (2 * spanY)) < spanY ? step / 2 % spanY : spanY - step / 2 % spanY;
    for (int row = 0; row < side && top + row < h; ++row) {
        uint8_t* line = picture.y() + ptrdiff_t(top + row) * picture.stride(0);
        for (int x = 0; x < side && left + x < w; ++x) {
            line[left + x] = static_cast<uint8_t>(60 + (x + row) * 120 / (2 * side));
        }
    }
    // The frame number in 16 cells of the bottom band: white 1, black 0.
    const int band = std::max(2, h / 18) & ~1;
    // The band is drawn last because the square can reach the bottom rows and would otherwise
    // cover the number.
    for (int row = h - band; row < h; ++row) {
        uint8_t* line = picture.y() + ptrdiff_t(row) * picture.stride(0);
        for (int x = 0; x < w; ++x) {
            // The highest bit is leftmost. At 352 wide each cell is 22 pixels, and frame 5 lights
            // cells 13 and 15. Only the low 16 bits show, so the display repeats after 65536
            // frames.
            const int bit = 15 - (x * 16) / w;
            line[x] = ((frameNumber >> bit) & 1) != 0 ? 235 : 16;
        }
    }
}

// Takes over the bytes and stores only the offset of each picture, so nothing is copied until
// frame(). Use the reader only after a true result: a failed call has already replaced the earlier
// stream and may leave a partial index.
bool Y4mReader::parse(std::vector<uint8_t> bytes) {
    static constexpr std::string_view kMagic = "YUV4MPEG2";
    static constexpr std::string_view kFrame = "FRAME";
    constexpr int kMaxSide = 4096;
    bytes_ = std::move(bytes);
    frames_.clear();
    const auto* begin = reinterpret_cast<const char*>(bytes_.data());
    const std::string_view all(begin, bytes_.size());
    const size_t headerEnd = all.find('\n');
    if (headerEnd == std::string_view::npos || all.substr(0, kMagic.size()) != kMagic) {
        return false;
    }
    width_ = height_ = 0;
    frameRate_ = 15;
    // The magic holds no line break, so headerEnd is at least its length and the subtraction
    // cannot wrap.
    std::string_view header = all.substr(kMagic.size(), headerEnd - kMagic.size());
    while (!header.empty()) {
        const size_t start = header.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        header.remove_prefix(start);
        const size_t end = std::min(header.find(' '), header.size());
        const std::string_view token = header.substr(0, end);
        header.remove_prefix(end);
        // The token has at least one character, because leading spaces were skipped and an
        // all-blank rest ended the loop. That makes substr(1) and token[0] valid.
        const std::string_view value = token.substr(1);
        switch (token[0]) {
            case 'W':
                width_ = parsePositive(value);
                break;
            case 'H':
                height_ = parsePositive(value);
                break;
            case 'F': {
                const size_t colon = value.find(':');
                const int num = parsePositive(value.substr(0, colon));
                const int den =
                    colon == std::string_view::npos ? 0 : parsePositive(value.substr(colon + 1));
                if (num > 0 && den > 0) {
                    // The rate is a fraction cut to whole frames: 30000:1001 becomes 29, and 1:2
                    // becomes 0 and is raised to 1. A malformed rate keeps the default of 15.
                    frameRate_ = std::clamp(num / den, 1, 120);
                }
                break;
            }
            case 'C':
                // Only the prefix counts, so "420jpeg" passes and "444" fails. A stream without
                // this token is taken as 4:2:0.
                if (value.substr(0, 3) != "420") {
                    return false;
                }
                break;
            default:
                break;
        }
    }
    // Also catches a missing or malformed W or H, which leaves 0. The upper limit bounds the
    // picture size computed next.
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
        return false;
    }
    const size_t pictureSize = I420Frame::byteSize(width_, height_);
    size_t at = headerEnd + 1;
    while (at < all.size()) {
        if (all.substr(at, kFrame.size()) != kFrame) {
            return false;
        }
        const size_t lineEnd = all.find('\n', at);
        // Comparing the bytes left, rather than adding to the offset, avoids overflow. One cut-off
        // picture rejects the whole stream.
        if (lineEnd == std::string_view::npos || all.size() - (lineEnd + 1) < pictureSize) {
            return false;
        }
        // The FRAME line may carry parameters, so the picture starts after its line break. With
        // 4x4 pictures of 24 bytes and a marker at 41, the line ends at 46, the picture starts at
        // 47 and the next marker is due at 71.
        frames_.push_back(lineEnd + 1);
        at = lineEnd + 1 + pictureSize;
    }
    return !frames_.empty();
}

void Y4mReader::frame(size_t index, I420Frame& out) const {
    // at() throws for an index out of range. The offsets need no further check, as parse() made
    // sure a full picture follows each one.
    const uint8_t* y = bytes_.data() + frames_.at(index);
    const int cw = (width_ + 1) / 2;
    const uint8_t* u = y + size_t(width_) * size_t(height_);
    const uint8_t* v = u + size_t(cw) * size_t((height_ + 1) / 2);
    out.copyFrom(width_, height_, y, width_, u, cw, v, cw);
}

// The header carries the size of the first picture only, so all pictures must share it. An empty
// list gives an empty result, which parse() would refuse.
std::vector<uint8_t> writeY4m(const std::vector<I420Frame>& pictures, int frameRate) {
    std::vector<uint8_t> out;
    if (pictures.empty()) {
        return out;
    }
    const std::string header = "YUV4MPEG2 W" + std::to_string(pictures.front().width()) + " H" +
                               std::to_string(pictures.front().height()) + " F" +
                               std::to_string(frameRate) + ":1 Ip A1:1 C420jpeg\n";
    out.insert(out.end(), header.begin(), header.end());
    for (const I420Frame& picture : pictures) {
        static constexpr std::string_view kFrame = "FRAME\n";
        out.insert(out.end(), kFrame.begin(), kFrame.end());
        out.insert(out.end(), picture.bytes().begin(), picture.bytes().end());
    }
    return out;
}

// `out` is resized before `in` is read, so they must be different frames.
void scalePicture(const I420Frame& in, int width, int height, I420Frame& out) {
    out.reset(width, height);
    out.timestamp = in.timestamp;
    for (int p = 0; p < 3 && !out.empty() && !in.empty(); ++p) {
        const int iw = in.planeWidth(p);
        const int ih = in.planeHeight(p);
        const int ow = out.planeWidth(p);
        const int oh = out.planeHeight(p);
        for (int y = 0; y < oh; ++y) {
            // Source position in 1/256 of a sample, centre to centre.
            const int sy = std::max(0, ((2 * y + 1) * ih * 128) / oh - 128);
            const int y0 = std::min(sy >> 8, ih - 1);
            const int y1 = std::min(y0 + 1, ih - 1);
            const int fy = sy & 0xFF;
            const uint8_t* r0 = in.plane(p) + ptrdiff_t(y0) * in.stride(p);
            const uint8_t* r1 = in.plane(p) + ptrdiff_t(y1) * in.stride(p);
            uint8_t* line = out.plane(p) + ptrdiff_t(y) * out.stride(p);
            for (int x = 0; x < ow; ++x) {
                const int sx = std::max(0, ((2 * x + 1) * iw * 128) / ow - 128);
                const int x0 = std::min(sx >> 8, iw - 1);
                const int x1 = std::min(x0 + 1, iw - 1);
                const int fx = sx & 0xFF;
                const int top = r0[x0] * (256 - fx) + r0[x1] * fx;
                const int bottom = r1[x0] * (256 - fx) + r1[x1] * fx;
                // The two pairs of weights each sum to 256, so the total is scaled by 65536.
                // Adding half of that rounds to nearest, and a flat area of 255 stays 255.
                line[x] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
            }
        }
    }
}

void rotatePicture(const I420Frame& in, int quarterTurns, I420Frame& out) {
    // The mask accepts any count: 4 turns act as 0, and -1 acts as 3.
    quarterTurns &= 3;
    const bool swap = (quarterTurns & 1) != 0;
    out.reset(swap ? in.height() : in.width(), swap ? in.width() : in.height());
    out.timestamp = in.timestamp;
    for (int p = 0; p < 3 && !out.empty(); ++p) {
        const int w = in.planeWidth(p);
        const int h = in.planeHeight(p);
        const int ow = out.planeWidth(p);
        const int oh = out.planeHeight(p);
        for (int y = 0; y < h; ++y) {
            const uint8_t* line = in.plane(p) + ptrdiff_t(y) * in.stride(p);
            for (int x = 0; x < w; ++x) {
                int tx = x;
                int ty = y;
                switch (quarterTurns) {
                    case 1:
                        // For one turn the top-left sample (0, 0) lands at (h - 1, 0), the top
                        // right, which makes the turn clockwise.
                        tx = h - 1 - y;
                        ty = x;
                        break;
                    case 2:
                        tx = w - 1 - x;
                        ty = h - 1 - y;
                        break;
                    case 3:
                        tx = y;
                        ty = w - 1 - x;
                        break;
                    default:
                        break;
                }
                // Keeps the write inside the output plane.
                if (tx < ow && ty < oh) {
                    out.plane(p)[ptrdiff_t(ty) * out.stride(p) + tx] = line[x];
                }
            }
        }
    }
}

// Works in place and reverses chroma rows too, so colour stays with its luma. Only planeWidth()
// samples are reversed; any bytes beyond them in the stride stay put.
void mirrorPicture(I420Frame& picture) {
    for (int p = 0; p < 3 && !picture.empty(); ++p) {
        for (int row = 0; row < picture.planeHeight(p); ++row) {
            uint8_t* line = picture.plane(p) + ptrdiff_t(row) * picture.stride(p);
            std::reverse(line, line + picture.planeWidth(p));
        }
    }
}

}  // namespace media::video

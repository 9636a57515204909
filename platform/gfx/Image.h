#pragma once
// Images: immutable bitmaps with a scale (pixels per point), read from the
// bundle, files or PNG/JPEG data, written as PNG or JPEG, drawn into a
// graphics context at a point, into a rectangle, or as a tiling pattern.
//
// A stretchable image (stretchableImage(leftCap, topCap)) keeps its caps at
// their natural size when drawn into a rectangle and stretches the one
// column after the left cap and the one row after the top cap; a cap of 0
// stretches the whole image along that axis.
//
// Images are shared as ImagePtr (std::shared_ptr<const Image>); a null
// pointer stands for "no image". Images may be made and read on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gfx/BlendMode.h"
#include "platform/gfx/Geometry.h"
#include "platform/os/Value.h"

namespace gfx {

class GraphicsContext;
class Image;
using ImagePtr = std::shared_ptr<const Image>;

// One pixel, not premultiplied.
struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

// Layouts of pixel data handed to imageWithPixels.
enum class PixelFormat {
    RGBA8,  // bytes R, G, B, A; alpha not premultiplied
    BGRA8,  // bytes B, G, R, A; alpha not premultiplied
    RGBX8,  // bytes R, G, B, ignored; opaque
    BGRX8,  // bytes B, G, R, ignored; opaque
    I420,   // planar YUV 4:2:0: Y plane (stride), then U and V planes (stride / 2); opaque
};

class Image {
  public:
    struct Impl;
    explicit Image(std::shared_ptr<Impl> impl);
    ~Image();

    // The bundle's image `name` (a path under the resources folder, ".png"
    // added when it has no extension), loaded once and kept; null when
    // there is none or it cannot be read.
    [[nodiscard]] static ImagePtr imageNamed(const std::string& name);
    // Forgets the images kept by imageNamed (memory warnings, tests).
    static void clearNamedImages();
    [[nodiscard]] static ImagePtr imageWithContentsOfFile(const std::string& path,
                                                          double scale = 1);
    // PNG or JPEG data; null for anything else, damaged data, or a picture
    // that declares a side past kMaximumPixelSide or more than
    // kMaximumPixels (read from its header before anything is decoded).
    [[nodiscard]] static ImagePtr imageWithData(const os::Data& data, double scale = 1);
    static constexpr int kMaximumPixelSide = 16384;
    static constexpr int64_t kMaximumPixels = int64_t{8192} * 8192;
    // A copy of `data` (rows of `stride` bytes) as an image; null for sizes below 1.
    [[nodiscard]] static ImagePtr imageWithPixels(int width, int height, PixelFormat format,
                                                  const uint8_t* data, size_t stride,
                                                  double scale = 1);

    // Size in points (pixels divided by scale).
    Size size() const;
    double scale() const;
    int pixelWidth() const;
    int pixelHeight() const;

    // Caps in points; 0 when not stretchable.
    int leftCapWidth() const;
    int topCapHeight() const;
    ImagePtr stretchableImage(int leftCapWidth, int topCapHeight) const;
    // A new image of `size` points (same scale) with this one drawn scaled into it.
    ImagePtr scaledToSize(Size size) const;

    // Encoded forms; empty on failure. JPEG quality runs from 0 to 1.
    // writePNG: false when the file could not be written.
    [[nodiscard]] os::Data pngRepresentation() const;
    [[nodiscard]] os::Data jpegRepresentation(double quality) const;
    [[nodiscard]] bool writePNG(const std::string& path) const;

    // The pixel at (x, y) in pixels; transparent outside the image.
    Pixel pixelAt(int x, int y) const;
    // Hands the pixels to `read`: premultiplied 32-bit ARGB in native byte
    // order (on little-endian machines bytes B, G, R, A), rows of `stride` bytes.
    void readPixels(const std::function<void(const uint8_t* data, int width, int height,
                                             int stride)>& read) const;

    void drawAtPoint(GraphicsContext& ctx, Point p) const;
    void drawAtPoint(GraphicsContext& ctx, Point p, BlendMode mode, double alpha) const;
    // Scaled into `r`, keeping the caps of a stretchable image.
    void drawInRect(GraphicsContext& ctx, const Rect& r) const;
    void drawInRect(GraphicsContext& ctx, const Rect& r, BlendMode mode, double alpha) const;
    // Tiles the image over `r`, the tiles starting at the coordinate origin.
    void drawAsPatternInRect(GraphicsContext& ctx, const Rect& r) const;

    const std::shared_ptr<Impl>& impl() const { return impl_; }

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace gfx

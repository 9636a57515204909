#pragma once
// An offscreen bitmap to draw into and turn into an image (the platform's
// image context): `size` in points at `scale` pixels per point,
// transparent at first (white when opaque). Or a context over pixels of
// the caller's (a window's surface), drawn into where they lie: no bitmap
// of its own.

#include <cstdint>
#include <memory>

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Image.h"

namespace gfx {

class ImageContext {
  public:
    explicit ImageContext(Size size, double scale = 1, bool opaque = false);
    // Draws into `pixels`: `width` x `height` premultiplied ARGB pixels of
    // 32 bits in the machine's order, `stride` bytes a row (a multiple of
    // 4), which the caller keeps while the context lives; what they held
    // stays until drawn over. All is drawn into them when the context goes.
    ImageContext(uint8_t* pixels, int width, int height, int stride, double scale);
    ~ImageContext();
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    GraphicsContext& context() { return *context_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }
    // A snapshot of what was drawn so far.
    ImagePtr makeImage() const;

  private:
    Size size_;
    double scale_;
    void* surface_;
    std::unique_ptr<GraphicsContext> context_;
};

}  // namespace gfx

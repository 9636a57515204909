#include "platform/gfx/ImageContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/detail/Cairo.h"

namespace gfx {

ImageContext::ImageContext(Size size, double scale, bool opaque)
    : size_(size), scale_(scale > 0 ? scale : 1) {
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale_ - 1e-6)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale_ - 1e-6)));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    surface_ = s;
    context_ = detail::makeContext(s, scale_);
    if (opaque) {
        context_->setFillColor(Color::whiteColor());
        context_->fillRect(Rect(0, 0, size.width, size.height));
    }
}

ImageContext::ImageContext(uint8_t* pixels, int width, int height, int stride, double scale)
    : scale_(scale > 0 ? scale : 1) {
    size_ = Size{width / scale_, height / scale_};
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
    surface_ = s;
    context_ = detail::makeContext(s, scale_);
}

ImageContext::~ImageContext() {
    context_.reset();
    cairo_surface_destroy(static_cast<cairo_surface_t*>(surface_));
}

ImagePtr ImageContext::makeImage() const {
    auto* s = static_cast<cairo_surface_t*>(surface_);
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(copy);
    // Row by row: pixels of the caller's may lie in rows longer than the copy's.
    const int from = cairo_image_surface_get_stride(s);
    const int to = cairo_image_surface_get_stride(copy);
    const uint8_t* source = cairo_image_surface_get_data(s);
    uint8_t* target = cairo_image_surface_get_data(copy);
    for (int y = 0; y < h; ++y) {
        std::memcpy(target + static_cast<size_t>(y) * to, source + static_cast<size_t>(y) * from,
                    static_cast<size_t>(std::min(from, to)));
    }
    cairo_surface_mark_dirty(copy);
    return detail::makeImage(copy, scale_);
}

}  // namespace gfx

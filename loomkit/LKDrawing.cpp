#include "loomkit/LKDrawing.h"

#include <cstring>
#include <limits>

namespace {

// The drawing system's pixel: a 32-bit word, alpha in the top byte, then
// red, green and blue, in the machine's byte order.
uint32_t nativeFromRGBA(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}

void rgbaFromNative(uint32_t word, uint8_t* p) {
    p[0] = uint8_t(word >> 16);
    p[1] = uint8_t(word >> 8);
    p[2] = uint8_t(word);
    p[3] = uint8_t(word >> 24);
}

void toNative(uint8_t* buffer, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = buffer + i * 4;
        const uint32_t word = nativeFromRGBA(p);
        std::memcpy(p, &word, 4);
    }
}

void toRGBA(uint8_t* buffer, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = buffer + i * 4;
        uint32_t word;
        std::memcpy(&word, p, 4);
        rgbaFromNative(word, p);
    }
}

}  // namespace

LKRGBABitmapContext::LKRGBABitmapContext(int width, int height, uint8_t* buffer)
    : width_(width), height_(height), buffer_(buffer) {}

LKRGBABitmapContext::~LKRGBABitmapContext() {
    flush();
}

gfx::GraphicsContext* LKRGBABitmapContext::context() {
    if (!context_) {
        toNative(buffer_, size_t(width_) * size_t(height_));
        context_ = gfx::GraphicsContext::createForData(buffer_, width_, height_, width_ * 4);
        if (!context_) {
            toRGBA(buffer_, size_t(width_) * size_t(height_));
        }
    }
    return context_.get();
}

void LKRGBABitmapContext::flush() {
    if (context_) {
        context_.reset();  // the drawing system writes its last pixels on the way out
        toRGBA(buffer_, size_t(width_) * size_t(height_));
    }
}

std::unique_ptr<LKRGBABitmapContext> LKCreateRGBABitmapContext(int width, int height,
                                                               uint8_t* buffer) {
    if (!buffer || width < 1 || height < 1 || width > std::numeric_limits<int>::max() / 4) {
        return nullptr;
    }
    return std::make_unique<LKRGBABitmapContext>(width, height, buffer);
}

std::shared_ptr<const gfx::Path> LKRoundedRectPathCreate(double x, double y, double width,
                                                         double height, double radius) {
    const double right = x + width;
    const double bottom = y + height;
    auto path = std::make_shared<gfx::Path>();
    path->moveToPoint(x + radius, y);
    path->addArcToPoint(right, y, right, y + radius, radius);
    path->addArcToPoint(right, bottom, right - radius, bottom, radius);
    path->addArcToPoint(x, bottom, x, bottom - radius, radius);
    path->addArcToPoint(x, y, x + radius, y, radius);
    path->closePath();
    return path;
}

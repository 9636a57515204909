#pragma once
// The kit's small drawing helpers: a drawing context over a caller's RGBA
// pixels and the rounded-rectangle path the screens fill and stroke.
//
// Threads: any; a context is used on one thread at a time.

#include <cstdint>
#include <memory>

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Path.h"

// A drawing context over a buffer of width x height pixels of 4 bytes each
// (width x 4 bytes a row): device RGB, 8 bits a component, bytes R, G, B,
// A with the alpha last and premultiplied. The buffer stays the caller's;
// it must outlive the context.
//
// The drawing system works in its own pixel order, so the buffer holds
// that order while drawing: flush() (and the destructor) write the pixels
// back as RGBA. After a flush, context() starts a new drawing (a fresh
// graphics state) over the pixels as they are.
class LKRGBABitmapContext {
  public:
    LKRGBABitmapContext(int width, int height, uint8_t* buffer);
    ~LKRGBABitmapContext();
    LKRGBABitmapContext(const LKRGBABitmapContext&) = delete;
    LKRGBABitmapContext& operator=(const LKRGBABitmapContext&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // The context to draw with; null when the drawing system refused the
    // buffer.
    gfx::GraphicsContext* context();
    // Ends the drawing and leaves the buffer as RGBA.
    void flush();

  private:
    int width_;
    int height_;
    uint8_t* buffer_;
    std::unique_ptr<gfx::GraphicsContext> context_;
};

// A new bitmap context over `buffer` (see LKRGBABitmapContext); null for a
// missing buffer, a size below 1 or one whose bytes do not fit in memory.
[[nodiscard]] std::unique_ptr<LKRGBABitmapContext> LKCreateRGBABitmapContext(int width, int height,
                                                                             uint8_t* buffer);

// The rectangle with its corners rounded by `radius`: from (x + radius, y),
// a tangent arc of the radius through each corner in turn (top right,
// bottom right, bottom left, top left), then closed. Radius 0 gives the
// plain rectangle. The path cannot be changed.
[[nodiscard]] std::shared_ptr<const gfx::Path> LKRoundedRectPathCreate(double x, double y,
                                                                       double width, double height,
                                                                       double radius);

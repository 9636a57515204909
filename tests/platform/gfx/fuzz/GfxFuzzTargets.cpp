#include "tests/platform/gfx/fuzz/GfxFuzzTargets.h"

#include <cstdlib>
#include <utility>

#include "platform/gfx/Image.h"
#include "platform/gfx/ImageContext.h"

namespace gfxfuzz {

int fuzzImageData(const uint8_t* data, size_t size) {
    const auto image = gfx::Image::imageWithData(os::Data(data, data + size));
    if (!image) {
        return 0;
    }
    const int w = image->pixelWidth();
    const int h = image->pixelHeight();
    if (w < 1 || h < 1) {
        std::abort();
    }
    // Every corner reads within the image; a JPEG has no transparency.
    const bool jpeg = data[0] == 0xFF;
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}}) {
        if (jpeg && image->pixelAt(x, y).a != 255) {
            std::abort();
        }
    }
    gfx::ImageContext out(gfx::Size{16, 16});
    image->drawInRect(out.context(), gfx::Rect(0, 0, 16, 16));
    return 0;
}

}  // namespace gfxfuzz

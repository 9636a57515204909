/*
 * Draws a page image and decides which bytes may be decoded. drawRect uses the stored image, or
 * else asks the shared cached-image source for the request's bytes and passes them to decodeImage,
 * which checks the size in the header before the decoder runs. Without a picture it draws a
 * placeholder; an exact fit with no effect is drawn directly, and other pictures go through
 * drawImage for framing and clipping. The caption comes last, below the image area.
 */
#include "loomkit/LKRTVImageDrawable.h"

#include <algorithm>

#include "loomkit/url/LKURLCache.h"
#include "platform/os/Log.h"

namespace {

using gfx::Color;

LKRTVImageDrawable::CachedImageSource& cachedImageSource() {
    // The shared URL cache unless another source is set.
    static auto* source = new LKRTVImageDrawable::CachedImageSource(
        [](const os::URLRequest& request) -> std::optional<os::Data> {
            auto cache = LKURLCache::sharedURLCache();
            if (!cache) {
                return std::nullopt;
            }
            auto cached = cache->cachedResponseForRequest(LKURLRequest(request.url()));
            if (!cached) {
                return std::nullopt;
            }
            // The bytes are copied, so the result does not depend on the cached response staying
            // alive.
            return os::Data(cached->data.begin(), cached->data.end());
        });
    return *source;
}

const Color kDarken = Color::colorWithWhite(0, 0.4);

}  // namespace

std::optional<gfx::Size> LKRTVImageDrawable::declaredPixelSize(const os::Data& b) {
    // These big-endian readers check no bounds, so the size must be tested before each use. The
    // bytes 01 02 read as 258.
    auto be16 = [&](size_t i) { return (uint32_t(b[i]) << 8) | b[i + 1]; };
    auto be32 = [&](size_t i) { return (be16(i) << 16) | be16(i + 2); };
    static const uint8_t kPNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A PNG has 8 signature bytes, then the first chunk's length at 8, its type at 12, the width
    // at 16 and the height at 20, so 24 bytes hold everything read here.
    if (b.size() >= 24 && std::equal(std::begin(kPNG), std::end(kPNG), b.begin())) {
        if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
            return std::nullopt;
        }
        return gfx::Size{double(be32(16)), double(be32(20))};
    }
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return std::nullopt;
    }
    // JPEG: walk the segments to the first frame header.
    size_t i = 2;
    // At the top of each pass i should stand on the 0xFF of a marker, and 4 bytes cover the marker
    // and its length. Each path that continues moves i forward, so the loop ends even on malformed
    // data.
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) {
            return std::nullopt;
        }
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {
            ++i;  // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;  // no length
            continue;
        }
        // The length counts its own two bytes but not the marker, so less than 2 is malformed. A
        // segment at 2 with length 16 puts the next marker at 20.
        const size_t length = be16(i + 2);
        if (length < 2) {
            return std::nullopt;
        }
        // C4, C8 and CC lie inside the range of frame markers but do not start a frame, so their
        // contents must not be read as a size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Counted from the marker, the height is at 5 and the width at 7, so the last byte
            // read is at 8 and 9 bytes are needed. A length of 7 covers the length field, the
            // precision byte and both sides.
            if (i + 9 > b.size() || length < 7) {
                return std::nullopt;
            }
            return gfx::Size{double(be16(i + 7)), double(be16(i + 5))};
        }
        if (marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;  // image data before any frame header
        }
        i += 2 + length;
    }
    return std::nullopt;
}

gfx::ImagePtr LKRTVImageDrawable::decodeImage(const os::Data& bytes) {
    const auto size = declaredPixelSize(bytes);
    // Both the sides and the area are bounded: 4096 by 1024 is exactly the maximum area and
    // passes, while 4096 by 1025 is refused. The product is taken in doubles, so it cannot
    // overflow an integer.
    if (!size || size->width < 1 || size->height < 1 || size->width > kLKRTVMaximumImagePixelSide ||
        size->height > kLKRTVMaximumImagePixelSide ||
        size->width * size->height > double(kLKRTVMaximumImagePixels)) {
        return nullptr;
    }
    return gfx::Image::imageWithData(bytes);
}

void LKRTVImageDrawable::setCachedImageSource(CachedImageSource source) {
    cachedImageSource() = std::move(source);
}

uint16_t LKRTVImageDrawable::totalHeight() const {
    // The sum is made in double and then held in range: 65000 plus 1000 gives 65535 instead of
    // wrapping.
    return LKRTVCoord(double(height_) + (caption_ ? caption_->height() : 0));
}

gfx::Rect LKRTVImageDrawable::rect() const {
    double x = this->x();
    double y = this->y();
    // Each position is relative to its parent block, so the absolute one is the sum up the chain.
    // The blocks are not owned, so they must still exist when this is called.
    for (const LKRTVDivDrawable* d = parentDiv_; d; d = d->parentDiv()) {
        x += d->x();
        y += d->y();
    }
    if (effect_ == 2) {
        // The frame and shadow are drawn outside the drawable, so the redraw area grows by 10 at
        // each side, 15 above and 20 below. An image of 100 by 80 at (20, 30) without a caption
        // gives 120 by 115 at (10, 15).
        return gfx::Rect(x - 10, y - 15, width() + 20, totalHeight() + 35);
    }
    return gfx::Rect(x, y, width(), totalHeight());
}

gfx::ImagePtr LKRTVImageDrawable::imageToDraw() const {
    if (storedImage_ || !request_) {
        return storedImage_;
    }
    std::optional<os::Data> bytes;
    // An empty source is allowed and counts as a cache miss.
    if (const auto& source = cachedImageSource()) {
        bytes = source(*request_);
    }
    // Cached bytes that decodeImage refuses give null and so a placeholder, without the log entry
    // of a miss.
    if (bytes) {
        return decodeImage(*bytes);  // for this drawing only
    }
    os::log("TFERROR, image " + request_->url() + " not in cache");
    return nullptr;
}

void LKRTVImageDrawable::drawPlaceholder(gfx::GraphicsContext& ctx, double x, double y) {
    // The larger picture is tried first, and one is used only if it fits both ways. A box too
    // small for both gets a thin outline instead.
    for (const char* name : {"photo-large.png", "photo-medium.png"}) {
        const auto image = kitImage(name);
        if (image && width() >= image->size().width && height_ >= image->size().height) {
            image->drawAtPoint(ctx, gfx::Point{x + (width() - image->size().width) / 2,
                                               y + (height_ - image->size().height) / 2});
            return;
        }
    }
    ctx.setStrokeColor(Color::colorWithWhite(0, 0.1));
    ctx.strokeRect(gfx::Rect(x, y, width(), height_).insetBy(1, 1));
}

void LKRTVImageDrawable::drawImage(gfx::GraphicsContext& ctx, const gfx::Image& image, double x,
                                   double y) {
    const double iw = image.size().width;
    const double ih = image.size().height;
    gfx::Point at{x, y};
    std::optional<gfx::Rect> frame;
    // Half the excess is cut from each side. A 200 by 100 image in a 100 by 100 box has dx 50 and
    // dy 0, so it is drawn from x - 50 and the clip shows its middle 100 points.
    if (fillStyle_ == 1) {
        const double dx = (iw - width()) / 2;
        const double dy = (ih - height_) / 2;
        frame = gfx::Rect(x - dx - 4, y - dy - 4, iw + 8, ih + 8);
        at = gfx::Point{x - dx, y - dy};
    } else if (fillStyle_ == 2) {
        frame = gfx::Rect(x - 4, y - 4, width() + 8, height_ + 8);
    } else if (fillStyle_ == 0) {
        frame = gfx::Rect(x - 4, y - 4, iw + 8, ih + 8);
    } else {
        return;
    }
    // This must come before the clip, which would cut off the frame's margin. The shadow is
    // cleared so that the image itself casts none.
    if (effect_ == 2) {
        LKRTVSetShadow(ctx, 0, -3, 5, Color::colorWithWhite(0, 0.4));
        ctx.setFillColor(Color::whiteColor());
        ctx.fillRect(*frame);
        ctx.clearShadow();
    }
    const gfx::Rect clip(x, y, width(), height_);
    ctx.saveGState();
    if (effect_ == 1) {
        ctx.beginPath();
        ctx.addRoundedRect(clip, 8);
        ctx.clip();
    } else {
        ctx.clipToRect(clip);
    }
    // A centred image smaller than the box leaves a border, which is filled with black: a 60 by 60
    // image in a 100 by 100 box has 20 points on each side.
    if (fillStyle_ == 1 && effect_ == 1) {
        ctx.setFillColor(Color::blackColor());
        ctx.fillRect(clip);
    }
    image.drawAtPoint(ctx, at);
    // Darkening happens while the clip is active, so it follows the rounded corners too.
    if (state_ == 1) {
        ctx.setFillColor(kDarken);
        ctx.fillRect(clip);
    }
    ctx.restoreGState();
}

void LKRTVImageDrawable::drawRect(const gfx::Rect& rect, gfx::GraphicsContext& ctx, int32_t xOffset,
                                  int32_t yOffset, int32_t chunkOffset, uint8_t flags) {
    if (flags & LKRTVDrawNoContent) {
        return;
    }
    const gfx::ImagePtr image = (flags & LKRTVDrawPlaceholder) ? nullptr : imageToDraw();
    const double x = xOffset + this->x();
    // The context begins at chunkOffset: a parent at 500 and an own y of 20 with an offset of 512
    // draw at 8.
    const double y = yOffset + this->y() - chunkOffset;
    if (!image) {
        drawPlaceholder(ctx, x, y);
    } else if (effect_ == 0 && image->size() == gfx::Size{double(width()), double(height_)}) {
        image->drawAtPoint(ctx, gfx::Point{x, y});
        if (state_ == 1) {
            ctx.setFillColor(kDarken);
            ctx.fillRect(gfx::Rect(x, y, width(), height_));
        }
    } else {
        drawImage(ctx, *image, x, y);
        if (effect_ == 1) {
            // The stretched bevel is made once, at the first rounded image, and kept even when it
            // is null.
            static const gfx::ImagePtr bevel = [] {
                auto b = kitImage("photo-bevel.png");
                return b ? b->stretchableImage(5, 6) : nullptr;
            }();
            if (bevel) {
                bevel->drawInRect(ctx, gfx::Rect(x, y, width(), height_));
            }
        }
    }
    if (caption_) {
        // The y passed on still includes the chunk offset, because the caption receives
        // chunkOffset and subtracts it itself.
        caption_->drawRect(rect, ctx, xOffset,
                           yOffset + this->y() + height_ + (effect_ == 2 ? 15 : 0), chunkOffset,
                           flags);
    }
}

void LKRTVImageDrawable::logIntoFile(std::FILE* file) const {
    std::fprintf(file, "<div><span class='coord'>(%d, %d, %d, %d)</span> [IMAGE]%s</div>", x(), y(),
                 width(), height_, hasTrigger() ? " (trigger)" : "");
}

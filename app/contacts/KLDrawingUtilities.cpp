/*
 * Draws form containers and rounded pictures by layering: a background shape goes down first and
 * later drawing covers it. Both start from a rounded path made by LKRoundedRectPathCreate.
 * roundedContactImage wraps drawRoundedPicture in a bitmap of its own, while the other public
 * helpers draw into the caller's context.
 */
#include "app/contacts/KLDrawingUtilities.h"

#include "app/shell/UIColor+KLAdditions.h"
#include "loomkit/LKDrawing.h"
#include "platform/gfx/ImageContext.h"

namespace {

void fillRoundedRect(gfx::GraphicsContext& ctx, const gfx::Rect& r, double radius,
                     const gfx::Color& color) {
    // Saving and restoring the state keeps this fill colour from reaching the caller's later
    // drawing.
    ctx.saveGState();
    auto path =
        LKRoundedRectPathCreate(r.origin.x, r.origin.y, r.size.width, r.size.height, radius);
    ctx.beginPath();
    ctx.addPath(*path);
    ctx.setFillColor(color);
    ctx.fillPath();
    ctx.restoreGState();
}

}  // namespace

// The height is 44 points a row plus one for the closing line. Three rows at offset 10 in a rect
// starting at y = 0 give a container from 10 to 143, with separators at 54 and 98.
void KLDrawingUtilities::drawContainerForRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect,
                                              double offset, int rows) {
    const gfx::Rect container(rect.origin.x, rect.origin.y + offset, rect.size.width,
                              rows * kRowHeight + 1);
    if (!container.intersects(rect)) {
        return;
    }
    const gfx::Color line = UIColorKLAdditions::settingsLineColor();
    const gfx::Rect border = container.insetBy(9, 0);
    fillRoundedRect(ctx, border, 10, line);
    // The white shape is one point smaller on each side, which leaves the line colour visible as
    // the border; radius 9 inside 10 keeps the corners concentric.
    fillRoundedRect(ctx, border.insetBy(1, 1), 9, gfx::Color::whiteColor());
    // Starts at 1 because separators lie only between rows, so a single row gets none.
    for (int i = 1; i < rows; ++i) {
        ctx.saveGState();
        ctx.setFillColor(line);
        ctx.fillRect(gfx::Rect(10, container.origin.y + i * kRowHeight, rect.size.width - 20, 1));
        ctx.restoreGState();
    }
}

void KLDrawingUtilities::drawRoundedPicture(gfx::GraphicsContext& ctx, const gfx::Rect& rect,
                                            double radius, const gfx::ImagePtr& picture,
                                            const gfx::Rect& pictureRect) {
    auto path = LKRoundedRectPathCreate(rect.origin.x, rect.origin.y, rect.size.width,
                                        rect.size.height, radius);
    ctx.beginPath();
    ctx.addPath(*path);
    ctx.setFillColor(gfx::Color::whiteColor());
    ctx.fillPath();
    // The clip lasts until the restore below, so overlays that callers draw afterwards are not cut
    // to the rounded path.
    ctx.saveGState();
    ctx.beginPath();
    ctx.addPath(*path);
    ctx.clip();
    if (picture) {
        picture->drawInRect(ctx, pictureRect);
    } else if (auto fallback = gfx::Image::imageNamed("default_display_image.png")) {
        // Uses rect, not pictureRect, which was worked out for a picture that isn't there.
        fallback->drawInRect(ctx, rect);
    }
    ctx.restoreGState();
}

gfx::ImagePtr KLDrawingUtilities::roundedContactImage(const gfx::ImagePtr& image, gfx::Size size) {
    gfx::ImageContext ic(size, 1);
    auto& ctx = ic.context();
    const gfx::Rect whole(0, 0, size.width, size.height);
    // The whole thumbnail serves as the picture's rectangle too, so a picture that isn't square is
    // stretched to fit, not cropped.
    drawRoundedPicture(ctx, whole, 6, image, whole);
    if (auto overlay = gfx::Image::imageNamed("thumb_inset_overlay.png")) {
        overlay->stretchableImage(8, 8)->drawInRect(ctx, gfx::Rect(0, 0, size.width, size.height));
    }
    return ic.makeImage();
}

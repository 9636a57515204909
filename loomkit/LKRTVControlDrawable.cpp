#include "loomkit/LKRTVControlDrawable.h"

#include "loomkit/LKRichTextView.h"
#include "loomkit/TessaformAppDelegate.h"
#include "platform/gfx/Text.h"

gfx::Font LKRTVControlDrawable::themeFont(const LKRichTextView* view, bool bold, double size) {
    if (view) {
        const LKTheme& theme = view->theme();
        if (auto font =
                gfx::Font::fontWithName(bold ? theme.fontBold() : theme.fontDefault(), size)) {
            return *font;
        }
    }
    return bold ? gfx::Font::boldSystemFontOfSize(size) : gfx::Font::systemFontOfSize(size);
}

void LKRTVControlDrawable::drawSeparator(gfx::GraphicsContext& ctx, double x0, double x1,
                                         double y) {
    ctx.setStrokeColor(gfx::Color::colorWithWhite(0.69, 1.0));
    ctx.setShouldAntialias(false);
    ctx.beginPath();
    ctx.moveToPoint(x0, y);
    ctx.addLineToPoint(x1, y);
    ctx.strokePath();
    ctx.setShouldAntialias(true);
}

void LKRTVControlDrawable::drawHighlight(gfx::GraphicsContext& ctx, double x, double top,
                                         double bottom) {
    const gfx::Gradient gradient({gfx::Color::colorWithRed(0.002, 0.549, 0.961, 1.0),
                                  gfx::Color::colorWithRed(0.004, 0.365, 0.902, 1.0)},
                                 {0, 1});
    ctx.saveGState();
    const gfx::Rect clip = ctx.clipBoundingBox();
    ctx.clipToRect(gfx::Rect(clip.x(), top, clip.width(), bottom - top));
    ctx.drawLinearGradient(gradient, gfx::Point{x, top}, gfx::Point{x, bottom});
    ctx.restoreGState();
}

void LKRTVControlDrawable::drawShrinkingText(gfx::GraphicsContext& ctx, const std::string& text,
                                             gfx::Point at, double width, const gfx::Font& font,
                                             double minSize) {
    double actual = font.pointSize();
    gfx::drawAtPoint(ctx, text, at, width, font, minSize, &actual,
                     gfx::LineBreakMode::TailTruncation, gfx::BaselineAdjustment::AlignBaselines);
}

void LKRTVControlDrawable::openPage(LKRichTextView* view, const std::string& page) {
    resignFirstResponder();
    if (!view) {
        return;
    }
    view->setInSubComponent(true);
    if (view->appDelegate()) {
        view->appDelegate()->pushPage(page);
    }
}

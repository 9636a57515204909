#include "loomkit/LKRTVTextAreaDrawable.h"

#include <cmath>

#include "loomkit/LKRichTextView.h"
#include "platform/gfx/Text.h"

gfx::Font LKRTVTextAreaDrawable::typewriterFont(double size) {
    if (auto font = gfx::Font::fontWithName("AmericanTypewriter", size)) {
        return *font;
    }
    return gfx::Font::fontWithName("DejaVuSansMono", size)
        .value_or(gfx::Font::systemFontOfSize(size));
}

void LKRTVTextAreaDrawable::triggerAction(const LKRTVTriggerInfo&) {
    openPage(view_, popupName_);
}

uint16_t LKRTVTextAreaDrawable::totalHeight() const {
    const double labelPart = label_ ? themeFont(view_, false, 14).leading() + 5 : 5;
    return LKRTVCoord(labelPart + height() + 5);
}

void LKRTVTextAreaDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext& ctx, int32_t xOffset,
                                     int32_t yOffset, int32_t chunkOffset, uint8_t) {
    const double x0 = xOffset + x() + 10;
    double y0 = yOffset + y() - chunkOffset + 5;
    const double w = double(width()) - 20;
    double h = height();
    if (label_) {
        const gfx::Font font = themeFont(view_, false, 14);
        ctx.setFillColor(gfx::Color::colorWithWhite(0.5, 1));
        drawShrinkingText(ctx, *label_, gfx::Point{x0, y0}, w, font, 11);
        y0 = std::trunc(y0 + font.leading());
        h = std::trunc(h - font.leading());
    }
    if (!model()) {
        return;
    }
    std::string text = model()->stringForRef(modelRef());
    if (text.empty()) {
        if (placeHolder_.empty()) {
            return;
        }
        text = placeHolder_;
        ctx.setFillColor(gfx::Color::colorWithWhite(0.7, 1));
    } else {
        ctx.setFillColor(gfx::Color::blackColor());
    }
    gfx::drawInRect(ctx, text, gfx::Rect(x0, y0, w, std::max(0.0, h)), typewriterFont(16),
                    gfx::LineBreakMode::TailTruncation);
}

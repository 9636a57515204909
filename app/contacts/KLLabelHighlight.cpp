/*
 * Draws a label either plainly or as text on a rounded pill, depending on one flag. drawRect takes
 * the pill from pillRect, which measures the current text each time, so no geometry is stored.
 */
#include "app/contacts/KLLabelHighlight.h"

#include "loomkit/LKDrawing.h"
#include "platform/gfx/Text.h"

void KLLabelHighlight::setGetsAttention(bool on) {
    getsAttention_ = on;
    setNeedsDisplay();
}

ui::Rect KLLabelHighlight::pillRect() const {
    ui::Rect b = bounds();
    b.size.width -= 5;
    const ui::Size text = gfx::sizeWithFont(this->text(), font(), minimumFontSize(), nullptr,
                                            b.size.width, lineBreakMode());
    // With bounds of 100 by 20 at the origin and a text of 40 by 14, the usable width is 95, x is
    // 95 - 40 - 2.5 = 52.5 and y is 20 - 14 - 2 = 4. The pill is 45 wide and ends at 97.5.
    return ui::Rect(b.size.width - text.width - 2.5, b.maxY() - text.height - 2, text.width + 5,
                    text.height);
}

void KLLabelHighlight::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    if (!getsAttention_) {
        ui::Label::drawRect(ctx, rect);
        return;
    }
    ui::Rect b = bounds();
    b.size.width -= 5;
    const ui::Rect pill = pillRect();
    ctx.saveGState();
    auto path =
        LKRoundedRectPathCreate(pill.origin.x, pill.origin.y, pill.size.width, pill.size.height, 5);
    ctx.beginPath();
    ctx.addPath(*path);
    ctx.setFillColor(textColor());
    ctx.fillPath();
    // The label's text colour has just filled the pill, so the text needs a different one to be
    // seen.
    ctx.setFillColor(ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, text(), ui::Point{pill.origin.x + 3, pill.origin.y}, b.size.width, font(),
                     minimumFontSize(), nullptr, lineBreakMode(), baselineAdjustment());
    ctx.restoreGState();
}

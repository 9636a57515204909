#include "loomkit/LKTextAreaView.h"

void LKTextAreaView::drawRect(gfx::GraphicsContext& ctx, const gfx::Rect& rect) {
    ctx.saveGState();
    ctx.setFillColor(gfx::Color::whiteColor());
    ctx.setStrokeColor(gfx::Color::colorWithRed(0.878, 0.878, 0.878, 1.0));
    ctx.beginPath();
    ctx.addRoundedRect(rect, 8);
    ctx.drawPath(gfx::PathDrawingMode::FillStroke);
    ctx.restoreGState();
    ui::TextView::drawRect(ctx, rect);
}

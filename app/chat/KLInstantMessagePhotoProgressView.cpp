/*
 * Draws transfer progress as a filled wedge over a ringed disc, repainting whenever setProgress
 * stores a new value.
 */
#include "app/chat/KLInstantMessagePhotoProgressView.h"

#include <numbers>

#include "app/model/KLInstantMessageDocument.h"
#include "app/shell/UIColor+KLAdditions.h"

KLInstantMessagePhotoProgressView::KLInstantMessagePhotoProgressView(const ui::Rect& frame)
    : ui::ProgressView(frame) {
    setOpaque(false);
    ui::ProgressView::setProgress(0.07);
}

void KLInstantMessagePhotoProgressView::setProgress(double progress) {
    ui::ProgressView::setProgress(progress);
    setNeedsDisplay();
}

void KLInstantMessagePhotoProgressView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const ui::Rect b = bounds();
    // Expects a square view, since the centre comes from the height and the radius from the width.
    // At 20 by 20 the radius is 9, leaving a point for the ring's outer 0.75.
    const double c = b.height() / 2;
    const double radius = (b.width() - 2) / 2;
    ctx.saveGState();
    ctx.setLineWidth(1.5);
    ctx.setStrokeColor(ui::Color::colorWithWhite(0.3, 0.5));
    ctx.setFillColor(ui::Color::whiteColor());
    ctx.beginPath();
    ctx.addArc(c, c, radius, 0, 2 * std::numbers::pi, true);
    ctx.closePath();
    ctx.drawPath(gfx::PathDrawingMode::FillStroke);
    const double start = 1.5 * std::numbers::pi;  // 270 degrees: the top
    ctx.setFillColor(UIColorKLAdditions::attentionBlueTextColor());
    ctx.beginPath();
    ctx.moveToPoint(c, c);
    // Starting at the centre makes this a wedge: progress 0.25 sweeps 270 to 360 degrees.
    ctx.addArc(c, c, radius, start, start + progress() * 2 * std::numbers::pi, true);
    ctx.closePath();
    ctx.fillPath();
    ctx.restoreGState();
}

/*
 * Draws a gradient bar and a footer picture after the view's own drawing while a flag is set. The
 * drawing is a static method that needs just a context and bounds, so it can be used without an
 * object of this class.
 */
#include "app/contacts/KLSeparatorBarView.h"

KLSeparatorBarView::KLSeparatorBarView(const ui::Rect& frame) : ui::View(frame) {}

void KLSeparatorBarView::setShowsSeparatorBar(bool on) {
    showsSeparatorBar_ = on;
    setNeedsDisplay();
}

void KLSeparatorBarView::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    ui::View::drawRect(ctx, rect);
    if (showsSeparatorBar_) {
        drawSeparatorBar(ctx, bounds());
    }
}

void KLSeparatorBarView::drawSeparatorBar(ui::GraphicsContext& ctx, const ui::Rect& bounds) {
    const gfx::Gradient gradient(
        {ui::Color::rgb255(195, 198, 202), ui::Color::rgb255(241, 242, 243)});
    ctx.saveGState();
    ctx.clipToRect(bounds);
    ctx.drawLinearGradient(gradient, ui::Point{0, 0}, ui::Point{0, bounds.maxY() - 2});
    ctx.restoreGState();
    // Drawn after the gradient so that it covers the gradient's lower end. In bounds 60 high at y
    // 0, a picture 10 high starts at 50.
    if (auto footer = ui::Image::imageNamed("details_header_footer.png")) {
        footer->drawAtPoint(ctx, ui::Point{0, bounds.maxY() - footer->size().height});
    }
}

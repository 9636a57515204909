/*
 * Computes the layout of a contacts row and paints it. The four rectangle methods work from the
 * present content and height, and drawRect asks them anew on each pass, so no layout is stored
 * that could go stale. An empty status message is the switch between the one-line and the two-line
 * layout. The setters just store their values, so a change shows at the next redraw.
 */
#include "app/contacts/KLContactTableViewCellContentView.h"

#include "platform/gfx/Text.h"

KLContactTableViewCellContentView::KLContactTableViewCellContentView(const ui::Rect& frame)
    : ui::View(frame) {
    setOpaque(true);
    setBackgroundColor(ui::Color::whiteColor());
    setContentMode(ui::ContentMode::Redraw);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
}

ui::Rect KLContactTableViewCellContentView::displayImageRect() const {
    return ui::Rect(0, 0, 48, 48);
}

ui::Rect KLContactTableViewCellContentView::opiImageRect() const {
    const ui::Size size = opiImage_ ? opiImage_->size() : ui::Size{0, 0};
    // With no status message, an icon 16 points high in content 47 points high starts at 47 - 16 -
    // 16 = 15.
    const double top = statusMessage_.empty() ? bounds().size.height - 16 - size.height : 5;
    return ui::Rect(54, top, size.width, size.height);
}

ui::Rect KLContactTableViewCellContentView::displayNameRect() const {
    // Ends at x = 72 + 208 = 280, the same right edge as the status message's 54 + 226.
    return ui::Rect(72, statusMessage_.empty() ? 11 : 2, 208, 26);
}

ui::Rect KLContactTableViewCellContentView::statusMessageRect() const {
    if (statusMessage_.empty()) {
        return ui::Rect();
    }
    // Down to the content's bottom: the row is the measured text's height
    // plus 30 and the content one point less, so that a rectangle 30 points
    // shorter would cut the text's last line.
    return ui::Rect(54, 26, 226, bounds().size.height - 26);
}

void KLContactTableViewCellContentView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (displayImage_) {
        displayImage_->drawInRect(ctx, displayImageRect());
    }
    if (opiImage_) {
        opiImage_->drawInRect(ctx, opiImageRect());
    }
    ctx.saveGState();
    ctx.setFillColor(selected_ ? ui::Color::whiteColor() : ui::Color::blackColor());
    const ui::Rect name = displayNameRect();
    gfx::drawAtPoint(ctx, displayName_, name.origin, name.size.width, titleFont_,
                     ui::LineBreakMode::TailTruncation);
    if (!statusMessage_.empty()) {
        ctx.setFillColor(selected_ ? ui::Color::whiteColor() : ui::Color::darkGrayColor());
        gfx::drawInRect(ctx, statusMessage_, statusMessageRect(), statusMessageFont_,
                        ui::LineBreakMode::WordWrap);
    }
    ctx.restoreGState();
}

#include "app/chat/KLChatNavBarTitleView.h"

#include <algorithm>
#include <cmath>

#include "app/model/KLContact.h"
#include "platform/gfx/Text.h"

namespace {

ui::Font titleFont() {
    return ui::Font::boldSystemFontOfSize(20);
}

}  // namespace

KLChatNavBarTitleView::KLChatNavBarTitleView(const ui::Rect& frame) : ui::View(frame) {
    setOpaque(false);
    setBackgroundColor(ui::Color::clearColor());
}

void KLChatNavBarTitleView::setContact(std::shared_ptr<KLContact> contact) {
    contact_ = std::move(contact);
    if (!contact_) {
        return;
    }
    const std::string first = contact_->firstName();
    setTitle(!showsFullName_ && !first.empty() ? first : contact_->displayName());
}

void KLChatNavBarTitleView::setTitle(std::string title) {
    title_ = std::move(title);
    fitAgain();
}

void KLChatNavBarTitleView::setIcon(ui::ImagePtr icon) {
    icon_ = std::move(icon);
    fitAgain();
}

void KLChatNavBarTitleView::fitAgain() {
    sizeToFit();
    // The bar it stands in gives it its place by its width: a title or icon that
    // came later asks for a place again.
    if (ui::View* bar = superview()) {
        bar->setNeedsLayout();
    }
    setNeedsDisplay();
}

double KLChatNavBarTitleView::iconSpace() const {
    return icon_ ? icon_->size().width + 5 : 0;
}

void KLChatNavBarTitleView::sizeToFit() {
    const ui::Rect f = frame();
    const double w = std::ceil(gfx::sizeWithFont(title_, titleFont()).width) + iconSpace();
    setFrame(ui::Rect(f.x(), f.y(), w, f.height()));
}

void KLChatNavBarTitleView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    // The bar centres the view on itself; the icon and the name are centred in
    // it, and a name longer than the room is cut with an ellipsis at its edge.
    const double s = iconSpace();
    const double t = std::max(0.0, bounds().width() - s);
    const double tw =
        gfx::sizeWithFont(title_, titleFont(), t, ui::LineBreakMode::TailTruncation).width;
    const double x = std::max(std::floor((bounds().width() - s - tw) / 2 + 0.5), 0.0) + s;
    if (icon_) {
        const ui::Size is = icon_->size();
        icon_->drawAtPoint(
            ctx, {x - is.width - 5, std::floor(bounds().height() / 2 - is.height / 2 + 0.5)});
    }
    ctx.saveGState();
    ctx.setShadowWithColor({0, 1}, 1, ui::Color::colorWithWhite(0, 0.5));
    ctx.setFillColor(ui::Color::whiteColor());
    gfx::drawAtPoint(ctx, title_, {x, 3}, t, titleFont(), ui::LineBreakMode::TailTruncation);
    ctx.restoreGState();
}

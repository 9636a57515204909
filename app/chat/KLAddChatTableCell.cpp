/*
 * Lays out and paints the pieces of the recipient picker with fixed sizes in points. The cell owns
 * its labels and icon and swaps their text colours with the highlight, while the caller fills in
 * the contents. The other two views hold no data and paint themselves in drawRect.
 */
#include "app/chat/KLAddChatTableCell.h"

#include "app/shell/UIColor+KLAdditions.h"

KLAddChatTableCell::KLAddChatTableCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier),
      nameLabel_(std::make_shared<ui::Label>(ui::Rect(10, 3, 200, 20))),
      identityLabel_(std::make_shared<ui::Label>(ui::Rect(40, 25, 150, 16))),
      networkImageView_(std::make_shared<ui::ImageView>(ui::Rect(13, 28, 13, 13))) {
    nameLabel_->setFont(ui::Font::boldSystemFontOfSize(16));
    nameLabel_->setBackgroundColor(ui::Color::clearColor());
    networkImageView_->setContentMode(ui::ContentMode::Center);
    identityLabel_->setFont(ui::Font::systemFontOfSize(13));
    identityLabel_->setTextAlignment(ui::TextAlignment::Left);
    identityLabel_->setTextColor(UIColorKLAdditions::attentionBlueTextColor());
    identityLabel_->setBackgroundColor(ui::Color::clearColor());
    contentView().addSubview(nameLabel_);
    contentView().addSubview(networkImageView_);
    contentView().addSubview(identityLabel_);
}

// White text stays readable on the highlight; the colours for the normal state must match those
// set in the constructor.
void KLAddChatTableCell::setHighlighted(bool on, bool animated) {
    ui::TableViewCell::setHighlighted(on, animated);
    nameLabel_->setTextColor(on ? ui::Color::whiteColor() : ui::Color::blackColor());
    identityLabel_->setTextColor(on ? ui::Color::whiteColor()
                                    : UIColorKLAdditions::attentionBlueTextColor());
}

void KLAddChatBackgroundView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    const double w = bounds().width();
    ctx.setFillColor(ui::Color::whiteColor());
    // The strip covers y from 0 to 40 and the line takes the next point, so content below starts
    // at 41.
    ctx.fillRect(ui::Rect(0, 0, w, 40));
    ctx.setFillColor(ui::Color::colorWithWhite(0.5));
    ctx.fillRect(ui::Rect(0, 40, w, 1));
}

KLShadowOverlayView::KLShadowOverlayView(const ui::Rect& frame) : ui::View(frame) {
    setBackgroundColor(ui::Color::clearColor());
    // Lets the rows underneath show through the shadow.
    setOpaque(false);
}

void KLShadowOverlayView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    // Built once and shared by all instances: black fading from 20% to fully clear, so about 10%
    // halfway down.
    static const gfx::Gradient shadow(
        {ui::Color::colorWithWhite(0, 0.2), ui::Color::colorWithWhite(0, 0)}, {0, 1});
    const ui::Rect b = bounds();
    ctx.saveGState();
    // Keeps the drawing inside the top 20 points; the fade itself ends at 10. The saved state
    // removes the clip afterwards.
    ctx.clipToRect(ui::Rect(b.x(), b.y(), b.width(), 20));
    ctx.drawLinearGradient(shadow, {b.x(), b.y()}, {b.x(), b.y() + 10});
    ctx.restoreGState();
}

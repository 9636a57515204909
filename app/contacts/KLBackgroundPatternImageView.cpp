#include "app/contacts/KLBackgroundPatternImageView.h"

void KLBackgroundPatternImageView::setBackgroundPatternImage(ui::ImagePtr image) {
    pattern_ = std::move(image);
    setNeedsDisplay();
}

void KLBackgroundPatternImageView::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    if (pattern_) {
        pattern_->drawAsPatternInRect(ctx, rect);
    }
}

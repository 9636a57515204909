#include "app/contacts/KLBackgroundImageView.h"

void KLBackgroundImageView::setImage(ui::ImagePtr image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void KLBackgroundImageView::drawRect(ui::GraphicsContext& ctx, const ui::Rect&) {
    if (image_) {
        image_->drawInRect(ctx, bounds());
    }
}

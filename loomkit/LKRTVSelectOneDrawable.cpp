#include "loomkit/LKRTVSelectOneDrawable.h"

#include <cmath>

#include "loomkit/LKRichTextView.h"
#include "platform/gfx/Text.h"

void LKRTVSelectOneDrawable::triggerAction(const LKRTVTriggerInfo&) {
    openPage(view_, popupName_);
}

uint16_t LKRTVSelectOneDrawable::totalHeight() const {
    if (height_ == 0) {
        height_ = LKRTVCoord(themeFont(view_, true, 16).leading() + 20);
    }
    return height_;
}

void LKRTVSelectOneDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext& ctx, int32_t xOffset,
                                      int32_t yOffset, int32_t chunkOffset, uint8_t flags) {
    const double ax = xOffset + x();
    const double vy = yOffset + y();
    const double cy = vy - chunkOffset;
    const double total = totalHeight();
    const auto arrow = submenuArrow(state() == 1 ? (flags | LKRTVDrawHighlighted) : flags);
    const gfx::Size arrowSize = arrow ? arrow->size() : gfx::Size{};
    const auto available = static_cast<int>(double(width()) - 20 - arrowSize.width - 10);
    const gfx::Font default15 = themeFont(view_, false, 15);
    const std::string value = valueLabel_ ? valueLabel_->text() : std::string();
    const auto valueWidth = static_cast<int>(gfx::sizeWithFont(value, default15).width);
    const int half = available / 2;
    const int nameWidth = valueWidth < half ? available - valueWidth - 10 : half - 10;
    if (nameLabel_) {
        nameLabel_->setFrame(gfx::Rect(ax + 10, vy, nameWidth, total));
        nameLabel_->setFont(themeFont(view_, true, 16));
        nameLabel_->setNeedsDisplay();
    }
    if (valueLabel_) {
        valueLabel_->setFrame(
            gfx::Rect(ax + nameWidth + 20, vy, std::min(valueWidth, half), total));
        valueLabel_->setFont(default15);
        valueLabel_->setNeedsDisplay();
    }
    const bool lit = state() == 1 || (flags & LKRTVDrawHighlighted);
    if (lit) {
        for (const auto& label : {nameLabel_, valueLabel_}) {
            if (label) {
                label->setTextColor(gfx::Color::whiteColor());
            }
        }
        drawHighlight(ctx, ax, cy, cy + total);
    } else if (view_) {
        if (valueLabel_) {
            valueLabel_->setTextColor(
                view_->theme().fontColorLinkInModules().value_or(gfx::Color::blackColor()));
        }
        if (nameLabel_) {
            nameLabel_->setTextColor(
                view_->theme().defaultColorInModules().value_or(gfx::Color::blackColor()));
        }
    }
    if (arrow) {
        arrow->drawAtPoint(ctx, gfx::Point{ax + width() - 10 - arrowSize.width,
                                           std::floor(cy + (total - arrowSize.height) * 0.5)});
    }
    drawSeparator(ctx, ax, ax + width(), cy);
    drawSeparator(ctx, ax, ax + width(), cy + total);
}

void LKRTVSelectOneDrawable::selectItem(size_t index) {
    if (index >= items_.size()) {
        return;
    }
    if (valueLabel_) {
        valueLabel_->setText(items_[index]->name());
    }
    if (view_) {
        view_->setNeedsDisplay();
    }
    if (model()) {
        model()->updateSelectOne(modelRef(), items_[index]);
    }
}

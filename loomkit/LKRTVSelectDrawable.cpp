#include "loomkit/LKRTVSelectDrawable.h"

#include <cmath>

#include "loomkit/LKRichTextView.h"

double LKRTVSelectDrawable::rowHeight() const {
    return themeFont(view_, true, 16).leading() + 20;
}

double LKRTVSelectDrawable::labelHeight() const {
    return label_ ? themeFont(view_, false, 14).leading() + 6 : 0;
}

uint16_t LKRTVSelectDrawable::totalHeight() const {
    return LKRTVCoord(labelHeight() + double(items_.size()) * rowHeight());
}

void LKRTVSelectDrawable::touched(const LKRTVTriggerInfo* info) {
    LKRTVControlDrawable::touched(info);
    if (info) {
        touchedY_ = info->y;
    }
}

void LKRTVSelectDrawable::store() {
    if (model()) {
        model()->updateSelect(modelRef(), items_);
    }
}

void LKRTVSelectDrawable::triggerAction(const LKRTVTriggerInfo& info) {
    resignFirstResponder();
    double y = info.y;
    if (label_) {
        const double line = std::trunc(labelHeight());
        if (y < line) {
            return;  // the label line
        }
        y -= line;
    }
    const auto row = static_cast<size_t>(y / rowHeight());
    if (row >= items_.size()) {
        return;  // below the last row
    }
    items_[row]->setOn(!items_[row]->isOn());
    store();
}

void LKRTVSelectDrawable::switchMoved() {
    for (const auto& item : items_) {
        item->sync();
    }
    store();
}

void LKRTVSelectDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext& ctx, int32_t xOffset,
                                   int32_t yOffset, int32_t chunkOffset, uint8_t flags) {
    const double ax = xOffset + x();
    const double vy = yOffset + y();
    const double cy = vy - chunkOffset;
    const double r = rowHeight();
    double top = 0;
    if (label_) {
        const double l = labelHeight();
        ctx.setFillColor(gfx::Color::colorWithWhite(0.98, 1));
        ctx.fillRect(gfx::Rect(ax, cy, width(), l));
        ctx.setFillColor(gfx::Color::colorWithWhite(0.5, 1));
        drawShrinkingText(ctx, *label_, gfx::Point{ax + 10, cy + 3}, double(width()) - 20,
                          themeFont(view_, false, 14), 11);
        top = std::trunc(l);
    }
    std::optional<size_t> highlighted;
    if ((state() == 1 || (flags & LKRTVDrawHighlighted)) && touchedY_ >= top) {
        const auto k = static_cast<size_t>((touchedY_ - top) / r);
        highlighted = k;
        drawHighlight(ctx, ax, cy + top + double(k) * r, cy + top + double(k + 1) * r);
    }
    drawSeparator(ctx, ax, ax + width(), cy);
    if (label_) {
        drawSeparator(ctx, ax, ax + width(), cy + top + 0.5);
    }
    const gfx::Font bold16 = themeFont(view_, true, 16);
    for (size_t i = 0; i < items_.size(); ++i) {
        LKRTVSelectItem& item = *items_[i];
        const bool lit = highlighted == i;
        double markWidth = 0;
        if (style_ == 2 && item.toggle()) {
            ui::Switch& toggle = *item.toggle();
            const gfx::Size s = toggle.frame().size;
            toggle.setFrame(gfx::Rect(ax + width() - 10 - s.width,
                                      vy + top + std::floor((r - s.height) / 2), s.width,
                                      s.height));
            toggle.setHidden(false);
            toggle.setNeedsDisplay();
            markWidth = s.width;
        } else if (style_ != 2) {
            if (const auto mark = checkmark(lit ? LKRTVDrawHighlighted : 0)) {
                markWidth = mark->size().width;
                if (item.isOn()) {
                    mark->drawAtPoint(
                        ctx, gfx::Point{ax + width() - 10 - markWidth,
                                        cy + top + std::floor((r - mark->size().height) / 2)});
                }
            }
        }
        ctx.setFillColor(lit ? gfx::Color::whiteColor() : gfx::Color::blackColor());
        drawShrinkingText(ctx, item.name(), gfx::Point{ax + 10, cy + top + 10},
                          double(width()) - 20 - markWidth - 10, bold16, 14);
        top = std::trunc(top + r);
        drawSeparator(ctx, ax, ax + width(), cy + top + 0.5);
    }
}

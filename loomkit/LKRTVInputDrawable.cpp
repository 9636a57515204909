/*
 * Places a native text field on the page and links it to the model. drawRect moves the field
 * itself and draws just the label and separators into the context. As the field's delegate, the
 * drawable records it as first responder when editing begins, then stores its text and clears that
 * slot when editing ends.
 */
#include "loomkit/LKRTVInputDrawable.h"

#include <cmath>

#include "platform/gfx/Text.h"

LKRTVInputDrawable::~LKRTVInputDrawable() {
    // The field is shared and may outlive the drawable, so its pointer back must be cleared.
    if (input_) {
        input_->setDelegate(nullptr);
    }
}

void LKRTVInputDrawable::setInput(std::shared_ptr<ui::TextField> input) {
    if (input_) {
        input_->setDelegate(nullptr);
    }
    input_ = std::move(input);
    if (input_) {
        input_->setDelegate(this);
    }
}

uint16_t LKRTVInputDrawable::totalHeight() const {
    // Zero means that no height is known yet. The computed one is kept, so a later font change
    // does not alter it.
    if (height_ == 0 && input_) {
        height_ = LKRTVCoord(input_->font().leading() + 20);
    }
    return height_;
}

void LKRTVInputDrawable::drawRect(const gfx::Rect&, gfx::GraphicsContext& ctx, int32_t xOffset,
                                  int32_t yOffset, int32_t chunkOffset, uint8_t) {
    const double ax = xOffset + x();
    // The field is placed in view coordinates (vy), the drawing in the context's (cy). With
    // yOffset 600, y 10 and chunkOffset 512 they are 610 and 98.
    const double vy = yOffset + y();
    const double cy = vy - chunkOffset;
    // A width of 330 leaves 300: a label takes 90 and the field 210, from 110 to 320. Without a
    // label the field runs from 20 to 320.
    const double available = double(width()) - 30;
    const gfx::Font bold15 = themeFont(view_, true, 15);
    const double inputLeading = input_ ? input_->font().leading() : 0;
    double labelWidth = 0;
    double top = 10;
    if (label_) {
        labelWidth = available * 0.3;
        // Half the difference in leading centres the field on the label: 20 against 18 gives 11.
        top = std::trunc((bold15.leading() - inputLeading) * 0.5 + 10);
    }
    if (input_) {
        input_->setFrame(
            gfx::Rect(ax + 10 + labelWidth + 10, vy + top, available - labelWidth, inputLeading));
        input_->setNeedsDisplay();
    }
    if (label_) {
        ctx.setFillColor(gfx::Color::blackColor());
        gfx::drawAtPoint(ctx, *label_, gfx::Point{ax + 10, cy + 10}, labelWidth, bold15,
                         gfx::LineBreakMode::TailTruncation);
    }
    drawSeparator(ctx, ax, ax + width(), cy);
    drawSeparator(ctx, ax, ax + width(), cy + totalHeight());
}

void LKRTVInputDrawable::textFieldDidBeginEditing(ui::TextField&) {
    setFirstResponder(input_);
}

bool LKRTVInputDrawable::textFieldShouldReturn(ui::TextField& field) {
    // The text is not stored here but in textFieldDidEndEditing.
    field.resignFirstResponder();
    return true;
}

void LKRTVInputDrawable::textFieldDidEndEditing(ui::TextField& field) {
    if (model()) {
        model()->updateRef(modelRef(), field.text());
    }
    setFirstResponder(nullptr);
}

#include "loomkit/LKSemiTransparentSearchField.h"

#include "platform/os/Bundle.h"

namespace {

constexpr double kTextLeft = 38;
constexpr double kTextTop = 12;
constexpr double kTextWidthLess = 78;
constexpr double kTextHeightLess = 8;
constexpr double kClearButtonShift = 12;
constexpr double kFontSize = 18;

}  // namespace

LKSemiTransparentSearchField::LKSemiTransparentSearchField(const ui::Rect& frame)
    : ui::TextField(frame) {
    setPlaceholder(os::localized("Search"));
    setAutoresizesSubviews(true);
    setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    setImage(ui::Image::imageNamed("searchfield_background.png"));
    setBackgroundColor(ui::Color::clearColor());
    setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
    setFont(ui::Font::systemFontOfSize(kFontSize));
    setAdjustsFontSizeToFitWidth(true);
}

void LKSemiTransparentSearchField::setImage(ui::ImagePtr image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

void LKSemiTransparentSearchField::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    if (image_) {
        image_->drawInRect(ctx, rect);
    }
    ui::TextField::drawRect(ctx, rect);
}

ui::Rect LKSemiTransparentSearchField::textRectForBounds(const ui::Rect& bounds) const {
    return ui::Rect(bounds.x() + kTextLeft, bounds.y() + kTextTop, bounds.width() - kTextWidthLess,
                    bounds.height() - kTextHeightLess);
}

ui::Rect LKSemiTransparentSearchField::editingRectForBounds(const ui::Rect& bounds) const {
    return textRectForBounds(bounds);
}

ui::Rect LKSemiTransparentSearchField::clearButtonRectForBounds(const ui::Rect& bounds) const {
    ui::Rect place = ui::TextField::clearButtonRectForBounds(bounds);
    return ui::Rect(place.x() - kClearButtonShift, place.y(), place.width(), place.height());
}

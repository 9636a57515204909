/*
 * Sets up a button's whole look once, in its constructor, with separate backgrounds for the normal
 * and highlighted states.
 */
#include "app/chat/KLSmoothButton.h"

namespace {

// Gives null for a missing image. The cap of 12 keeps the rounded ends unstretched; a top cap of 0
// means no vertical stretching.
ui::ImagePtr stretched(const char* name) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->stretchableImage(12, 0) : nullptr;
}

}  // namespace

KLSmoothButton::KLSmoothButton(const ui::Rect& frame) : ui::Button(frame, ui::ButtonType::Custom) {
    // Components are fractions of 1, so 69 becomes about 0.27; the 255.0 prevents integer
    // division, which would give 0.
    setTitleColor(ui::Color::colorWithRed(69 / 255.0, 81 / 255.0, 122 / 255.0),
                  ui::ControlStateNormal);
    setTitleShadowColor(ui::Color::colorWithWhite(1, 0.94), ui::ControlStateNormal);
    titleLabel().setShadowOffset({0, 1});
    setBackgroundImage(stretched("smoothbutton_background.png"), ui::ControlStateNormal);
    setBackgroundImage(stretched("smoothbutton_pressed.png"), ui::ControlStateHighlighted);
    setAdjustsImageWhenHighlighted(true);
    setAdjustsImageWhenDisabled(true);
    titleLabel().setFont(ui::Font::boldSystemFontOfSize(14));
    setContentHorizontalAlignment(ui::ControlContentHorizontalAlignment::Center);
    setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Center);
}

/*
 * Sets up a custom button with a bold title and one background picture each for the normal and the
 * pressed state.
 */
#include "app/contacts/KLPanicButton.h"

KLPanicButton::KLPanicButton(const ui::Rect& frame) : ui::Button(frame, ui::ButtonType::Custom) {
    titleLabel().setFont(ui::Font::boldSystemFontOfSize(18));
    setTitleShadowColor(ui::Color::colorWithWhite(0, 0.25), ui::ControlStateNormal);
    // A picture that is not found is skipped. The cap of 12 keeps the left and right ends from
    // being stretched with the width.
    if (auto normal = ui::Image::imageNamed("button_warning_N.png")) {
        setBackgroundImage(normal->stretchableImage(12, 0), ui::ControlStateNormal);
    }
    if (auto pressed = ui::Image::imageNamed("button_warning_P.png")) {
        setBackgroundImage(pressed->stretchableImage(12, 0), ui::ControlStateHighlighted);
    }
}

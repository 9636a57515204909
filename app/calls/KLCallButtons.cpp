/*
 * Applies one shared look to buttons and views that the caller has already made, changing them in
 * place and keeping no state.
 */
#include "app/calls/KLCallButtons.h"

#include "platform/os/Bundle.h"
#include "platform/ui/Button.h"

namespace KLCallButtons {

namespace {

ui::ImagePtr stretchable(const std::string& name) {
    ui::ImagePtr image = ui::Image::imageNamed(name);
    // An image that cannot be found gives null here instead of being dereferenced, and that null
    // goes on to the button as its background.
    return image ? image->stretchableImage(12, 0) : nullptr;
}

}  // namespace

void dressFooterButton(ui::Button& button, const std::string& title, const char* colour) {
    // With "red" the two names become "button_red_default.png" and "button_red_press.png", so a
    // new colour needs both files.
    const std::string base = std::string("button_") + colour;
    button.setBackgroundImage(stretchable(base + "_default.png"), ui::ControlStateNormal);
    button.setBackgroundImage(stretchable(base + "_press.png"), ui::ControlStateHighlighted);
    button.setTitle(os::localized(title), ui::ControlStateNormal);
    button.setTitleColor(ui::Color::whiteColor(), ui::ControlStateNormal);
    button.setTitleShadowColor(ui::Color::colorWithWhite(0, 0.25), ui::ControlStateNormal);
    button.titleLabel().setFont(ui::Font::boldSystemFontOfSize(18));
    button.setAccessibilityLabel(os::localized(title));
}

void dressGlyphButton(ui::Button& button, const std::string& name) {
    button.setImage(ui::Image::imageNamed(name), ui::ControlStateNormal);
}

void addWhiteRoundBorder(ui::View& view) {
    view.layer().setCornerRadius(5);
    view.layer().setBorderWidth(1);
    view.layer().setBorderColor(ui::Color::whiteColor());
}

}  // namespace KLCallButtons

#include "app/contacts/UIBarButtonItem+ZMAdditions.h"

#include "platform/gfx/Text.h"
#include "platform/ui/Button.h"

std::shared_ptr<ui::BarButtonItem> UIBarButtonItemZMAdditions::customDoneButtonWithTitle(
    const std::string& title, std::function<void()> action) {
    const ui::Font font = ui::Font::boldSystemFontOfSize(12);
    const ui::Size titleSize = gfx::sizeWithFont(title, font);
    auto background = ui::Image::imageNamed("display_image_navbar_done.png");
    const double height = background ? background->size().height : 30;
    auto button = std::make_shared<ui::Button>(ui::Rect(0, 0, titleSize.width + 20, height));
    button->titleLabel().setFont(font);
    button->titleLabel().setShadowOffset({0, -1});
    button->setTitle(title, ui::ControlStateNormal);
    if (background) {
        button->setBackgroundImage(background->stretchableImage(14, 0), ui::ControlStateNormal);
    }
    button->setAccessibilityLabel(title);
    button->addAction(
        [action = std::move(action)](ui::Control&, const ui::Event*) {
            if (action) {
                action();
            }
        },
        ui::ControlEventTouchUpInside);
    return std::make_shared<ui::BarButtonItem>(button);
}

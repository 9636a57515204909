#include "loomkit/LKBackButton.h"

#include "platform/gfx/Text.h"
#include "platform/ui/Label.h"

namespace {

constexpr double kStretchFromWidth = 35;
constexpr int kLeftCap = 30;

}  // namespace

std::shared_ptr<ui::Button> LKBackButton::buttonWithTitle(const std::string& title) {
    const gfx::Font font = gfx::Font::boldSystemFontOfSize(gfx::Font::smallSystemFontSize());
    auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    button->titleLabel().setFont(font);
    const double width = gfx::sizeWithFont(title, font).width;
    button->setFrame(gfx::Rect(0, 0, width + 20, 30));
    button->setTitle(title, ui::ControlStateNormal);
    button->setTitleEdgeInsets(gfx::EdgeInsets{0, 2, 0, -5});
    button->setTitleShadowColor(gfx::Color::colorWithWhite(0.2, 1.0), ui::ControlStateNormal);
    button->titleLabel().setShadowOffset(gfx::Size{0, -1});
    gfx::ImagePtr normal = gfx::Image::imageNamed("loomKit/button-back-N.png");
    gfx::ImagePtr pressed = gfx::Image::imageNamed("loomKit/button-back-P.png");
    if (width >= kStretchFromWidth) {
        normal = normal ? normal->stretchableImage(kLeftCap, 0) : nullptr;
        pressed = pressed ? pressed->stretchableImage(kLeftCap, 0) : nullptr;
    }
    button->setBackgroundImage(normal, ui::ControlStateNormal);
    button->setBackgroundImage(pressed, ui::ControlStateHighlighted);
    return button;
}

std::shared_ptr<ui::BarButtonItem> LKBackButton::barItemWithTitle(const std::string& title,
                                                                  std::function<void()> tapped) {
    auto button = buttonWithTitle(title);
    button->addAction([tapped = std::move(tapped)](ui::Control&, const ui::Event*) { tapped(); },
                      ui::ControlEventTouchUpInside);
    return std::make_shared<ui::BarButtonItem>(button);
}

#pragma once
// LKBackButton: the back-style button the kit's editor screens put on the
// left of their navigation bar: a custom button in the bold small system
// font, 30 points high and as wide as its title plus 20, over the
// "loomKit/button-back-N.png" and "-P.png" artwork (stretched with a left
// cap of 30 for a title 35 points wide or more).

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"

class LKBackButton {
  public:
    static std::shared_ptr<ui::Button> buttonWithTitle(const std::string& title);
    // The button with `title`, calling `tapped` on touch up inside, as a bar
    // item for the left of a navigation bar.
    static std::shared_ptr<ui::BarButtonItem> barItemWithTitle(const std::string& title,
                                                               std::function<void()> tapped);
};

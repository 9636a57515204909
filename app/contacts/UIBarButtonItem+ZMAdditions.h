#pragma once
// The custom "Done"-style bar button of the editing screens: the title in
// bold 12-point type over the stretchable "display_image_navbar_done.png",
// 20 points wider than the title.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"

class UIBarButtonItemZMAdditions {
  public:
    // `action` runs on touch-up inside the button.
    static std::shared_ptr<ui::BarButtonItem> customDoneButtonWithTitle(
        const std::string& title, std::function<void()> action);
};

#pragma once
// The fixed frames the screens lay themselves out in, and whether they may
// turn to landscape.

#include "platform/ui/Application.h"
#include "platform/ui/Types.h"

// The content under a navigation bar: the application frame at origin
// (0, 0), 44 points shorter.
ui::Rect KLNavBarViewFrame();
// The content of a tab screen: (0, 20, 320, 368).
ui::Rect KLTabBarViewFrame();

class KLApplicationAdditions {
  public:
    // The user lets the chat and contact screens turn to landscape.
    static bool allowChatLandscape();
    // Portrait either way up always; landscape only while allowed.
    static bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation);
};

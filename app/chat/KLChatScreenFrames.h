#pragma once
// The content frame of a screen under a navigation bar: the main screen's
// application frame at the origin, 44 points less high.

#include "platform/ui/Screen.h"

inline ui::Rect KLNavBarViewFrame() {
    const ui::Rect app = ui::Screen::mainScreen().applicationFrame();
    return ui::Rect(0, 0, app.width(), app.height() - 44);
}

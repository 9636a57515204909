#include "app/contacts/KLViewFrames.h"

#include "app/shell/KLAppPreferences.h"
#include "platform/ui/Screen.h"

ui::Rect KLNavBarViewFrame() {
    const ui::Rect app = ui::Screen::mainScreen().applicationFrame();
    return ui::Rect(0, 0, app.size.width, app.size.height - 44);
}

ui::Rect KLTabBarViewFrame() {
    return ui::Rect(0, 20, 320, 368);
}

bool KLApplicationAdditions::allowChatLandscape() {
    return KLAppPreferences::sharedPreferences()->allowHorizontalKeyboard();
}

bool KLApplicationAdditions::shouldAutorotateToInterfaceOrientation(
    ui::InterfaceOrientation orientation) {
    return ui::isPortrait(orientation) || allowChatLandscape();
}

#pragma once
// The chat controller's link to the screens, for an application whose tabs
// are a tab bar controller: the selected tab's navigation stack, new
// conversation screens (KLChatViewController) and the tab bar that sheets
// are shown from. The application makes one over its tab bar controller
// (which must outlive it) and hands it to KLChatController::setScreens.
// Main thread only.

#include <memory>

#include "app/model/controllers/KLChatControllerLinks.h"

namespace ui {
class TabBarController;
}

class KLChatTabScreens : public KLChatScreens {
  public:
    explicit KLChatTabScreens(ui::TabBarController& tabs) : tabs_(tabs) {}

    ui::NavigationController* selectedNavigationController() override;
    std::shared_ptr<ui::ViewController> conversationScreen(const std::shared_ptr<KLChat>& chat,
                                                           int32_t mode) override;
    ui::TabBar* tabBar() override;

  private:
    ui::TabBarController& tabs_;
};

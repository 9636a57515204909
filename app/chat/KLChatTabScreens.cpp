#include "app/chat/KLChatTabScreens.h"

#include "app/chat/KLChatViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

ui::NavigationController* KLChatTabScreens::selectedNavigationController() {
    return dynamic_cast<ui::NavigationController*>(tabs_.selectedViewController());
}

std::shared_ptr<ui::ViewController> KLChatTabScreens::conversationScreen(
    const std::shared_ptr<KLChat>& chat, int32_t mode) {
    return chat ? std::make_shared<KLChatViewController>(chat, mode) : nullptr;
}

ui::TabBar* KLChatTabScreens::tabBar() {
    return &tabs_.tabBar();
}

#include "app/main/KLAppScreens.h"

#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLSettingsTabNavigationController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

std::shared_ptr<ui::ViewController> KLAppScreenFactories::placeholder(const std::string& title) {
    auto root = std::make_shared<ui::ViewController>();
    root->setTitle(os::localized(title));
    auto navigation = std::make_shared<ui::NavigationController>(root);
    navigation->setTitle(os::localized(title));
    return navigation;
}

KLAppScreenFactories KLAppScreenFactories::standard() {
    KLAppScreenFactories f;
    f.contactsTab = [] { return KLContactsNavigationController::sharedController(); };
    f.chatsTab = [] { return std::make_shared<KLChatsNavigationController>(); };
    f.callsTab = [] { return placeholder("Calls"); };
    f.settingsTab = [] { return KLSettingsTabNavigationController::sharedController(); };
    f.signIn = [] { return std::make_shared<KLAccountSettingsViewController>(); };
    f.conversation = [](const std::shared_ptr<KLChat>& chat, int32_t mode) {
        return std::make_shared<KLChatViewController>(chat, mode);
    };
    f.setConversationText = [](const std::string& text) {
        if (auto* screen = KLChatViewController::currentController()) {
            screen->setText(text);
        }
    };
    f.takeReopenedConversation = []() -> std::optional<KLAppReopenedConversation> {
        auto state = KLChatViewController::takeReopenState();
        if (!state) {
            return std::nullopt;
        }
        return KLAppReopenedConversation{std::move(state->identity), std::move(state->text)};
    };
    f.setStatusMessageText = [](const std::string& text) {
        KLAvailabilityBarController::sharedController()->setStatusMessageText(text);
    };
    return f;
}

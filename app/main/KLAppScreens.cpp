/*
 * Fills the table of factories and hooks through which the application delegate gets its tabs, its
 * sign-in and conversation screens, and reaches the open conversation and the status entry. Each
 * entry runs when it is called, so building the table creates no screen. A separate builder makes
 * a titled, empty list for a place that has no screen yet.
 */
#include "app/main/KLAppScreens.h"

#include "app/calls/KLCallsNavigationController.h"
#include "app/chat/KLChatViewController.h"
#include "app/chat/KLChatsNavigationController.h"
#include "app/contacts/KLContactsNavigationController.h"
#include "app/contacts/KLNavigationController.h"
#include "app/contacts/KLViewFrames.h"
#include "app/settings/KLAccountSettingsViewController.h"
#include "app/settings/KLAvailabilityBarController.h"
#include "app/settings/KLSettingsTabNavigationController.h"
#include "platform/os/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace {

// A place not filled yet: an empty list under the application's bar, which
// says that it holds nothing.
class KLEmptyPlaceViewController : public ui::ViewController {
  public:
    explicit KLEmptyPlaceViewController(std::string emptyText) : emptyText_(std::move(emptyText)) {}
    void loadView() override {
        auto table =
            std::make_shared<ui::TableView>(KLTabBarViewFrame(), ui::TableViewStyle::Plain);
        // The table is the controller's whole view, so it has to stretch with its container; the
        // frame is just its starting size.
        table->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                   ui::ViewAutoresizingFlexibleHeight);
        table->setEmptyListText(emptyText_);
        setView(table);
    }

  private:
    std::string emptyText_;
};

}  // namespace

std::shared_ptr<ui::ViewController> KLAppScreenFactories::placeholder(
    const std::string& title, const std::string& emptyText) {
    // Title and text are keys for os::localized. An empty text skips the lookup and reaches the
    // list as an empty string.
    auto root = std::make_shared<KLEmptyPlaceViewController>(
        emptyText.empty() ? std::string() : os::localized(emptyText));
    root->setTitle(os::localized(title));
    auto navigation = std::make_shared<KLNavigationController>(root);
    navigation->setTitle(os::localized(title));
    return navigation;
}

KLAppScreenFactories KLAppScreenFactories::standard() {
    KLAppScreenFactories f;
    f.contactsTab = [] { return KLContactsNavigationController::sharedController(); };
    // Two calls give two chats controllers, while the contacts, calls and settings entries ask for
    // their shared one.
    f.chatsTab = [] { return std::make_shared<KLChatsNavigationController>(); };
    f.callsTab = [] { return KLCallsNavigationController::sharedController(); };
    f.settingsTab = [] { return KLSettingsTabNavigationController::sharedController(); };
    f.signIn = [] { return std::make_shared<KLAccountSettingsViewController>(); };
    f.conversation = [](const std::shared_ptr<KLChat>& chat, int32_t mode) {
        return std::make_shared<KLChatViewController>(chat, mode);
    };
    f.setConversationText = [](const std::string& text) {
        // With no conversation on screen the text is dropped.
        if (auto* screen = KLChatViewController::currentController()) {
            screen->setText(text);
        }
    };
    // The return type is spelled out because the two returns differ in type, which a lambda cannot
    // deduce.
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

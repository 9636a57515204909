#pragma once
// The screens the application delegate builds its window from, each made
// by a factory, and the tab table of the tab bar. The contacts, chats,
// calls and settings tabs, the sign-in and conversation screens are their
// rooms' screens; the calls tab (dial pad and call history) places its
// calls through the call coordinator that KLAppCalling starts. Main thread
// only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class ViewController;
}

class KLChat;
class KLIdentity;

// The conversation open when the application last ended, with the text
// not sent yet.
struct KLAppReopenedConversation {
    std::shared_ptr<KLIdentity> identity;
    std::string text;
};

struct KLAppScreenFactories {
    using ScreenFactory = std::function<std::shared_ptr<ui::ViewController>()>;
    // A conversation screen for the chat in the display mode (the chat
    // controller's bits), which makes itself the chat's delegate.
    using ConversationFactory = std::function<std::shared_ptr<ui::ViewController>(
        const std::shared_ptr<KLChat>& chat, int32_t mode)>;

    // Tab 0: the contacts list (KLContactsNavigationController).
    ScreenFactory contactsTab;
    // Tab 1: the chats list (the chat screens' KLChatsNavigationController).
    ScreenFactory chatsTab;
    // Tab 2: the calls tab, dial pad and call history (KLCallsNavigationController).
    ScreenFactory callsTab;
    // Tab 3: the settings tab (KLSettingsTabNavigationController).
    ScreenFactory settingsTab;
    // The sign-in screen (KLAccountSettingsViewController).
    ScreenFactory signIn;
    // The conversation screen (KLChatViewController).
    ConversationFactory conversation;
    // Puts a text into the input bar of the conversation shown now
    // (KLChatViewController::currentController()->setText).
    std::function<void(const std::string& text)> setConversationText;
    // The conversation to open again at launch, read and cleared
    // (KLChatViewController::takeReopenState).
    std::function<std::optional<KLAppReopenedConversation>()> takeReopenedConversation;
    // Fills the availability bar's status entry
    // (KLAvailabilityBarController::sharedController()->setStatusMessageText).
    std::function<void(const std::string& text)> setStatusMessageText;

    // The application's screens.
    static KLAppScreenFactories standard();
    // A place not filled yet: a navigation screen titled `title` under the
    // application's bar, an empty list that says `emptyText` when given.
    static std::shared_ptr<ui::ViewController> placeholder(const std::string& title,
                                                           const std::string& emptyText = "");
};

// What the calling front end gives the application delegate: its
// coordinator's active call and incoming-call continuation, the features
// feed and the audio session. Left empty, there is no call.
struct KLAppCalling {
    std::function<bool()> hasActiveCall;
    std::function<void()> continueIncomingCall;
    std::function<void()> updateFeatures;
    // Touched first at launch, so that audio interruptions are seen from
    // the start; it makes the call coordinator as well, which writes the
    // SDK's preferences and signs in to voice with the messenger.
    std::function<void()> startAudioSession;

    // The calling front end's: the shared coordinator
    // (KLMediaControllerDelegate), the features feed (KLFeaturesManager)
    // and the audio session manager.
    static KLAppCalling standard();
};

// The tabs in order; the index is what the preference "selectedTab" stores.
struct KLAppTab {
    const char* title;
    KLAppScreenFactories::ScreenFactory KLAppScreenFactories::*factory;
};
inline constexpr std::array<KLAppTab, 4> kKLAppTabs = {{
    {"Contacts", &KLAppScreenFactories::contactsTab},
    {"Messages", &KLAppScreenFactories::chatsTab},
    {"Calls", &KLAppScreenFactories::callsTab},
    {"Settings", &KLAppScreenFactories::settingsTab},
}};

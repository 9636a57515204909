#pragma once
// What the chat controller and the text-message connector ask of the parts
// of the application above the model, as small interfaces those parts
// implement and hand over: the messenger backend (its send path, file
// answers, presence and sign-in), the connectors (the user's own identity
// on each network) and the chat screens (the selected tab's navigation
// stack and new conversation screens). The receivers hold them without
// owning them; while one is not given, nothing is sent, no identity is
// found and no screen is shown, and the messenger counts as not
// connected. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "app/model/controllers/KLContactControllerLinks.h"

namespace ui {
class NavigationController;
class TabBar;
class ViewController;
}  // namespace ui

class KLChat;
class KLIdentity;
class KLInstantMessage;
class KLInstantMessageDocument;

class KLMessengerBackend : public KLMessengerConnectionState {
  public:
    // Queues the message and sends the queue while connected (instant
    // messages and text messages alike; the recipient's identity decides).
    virtual void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) = 0;
    // The user's answer to a file offer.
    virtual void sendResponse(bool accept,
                              const std::shared_ptr<KLInstantMessageDocument>& document) = 0;
    // The user's own availability and status text.
    virtual void setPresence(int64_t presenceState, const std::string& message) = 0;
    virtual void signIn() = 0;
};

class KLChatConnectors {
  public:
    virtual ~KLChatConnectors() = default;
    // The own identity of the connector that serves the identity's class;
    // null when no connector serves it.
    virtual std::shared_ptr<KLIdentity> meOfConnectorForIdentity(
        const std::shared_ptr<KLIdentity>& identity) = 0;
    // The messenger connector's own identity.
    virtual std::shared_ptr<KLIdentity> messengerMe() = 0;
};

// A conversation screen as the chat controller finds it on a navigation
// stack: the screens' view controllers also derive from this class.
class KLChatScreen {
  public:
    virtual ~KLChatScreen() = default;
    virtual std::shared_ptr<KLChat> chat() const = 0;
    // Sets up the choice between instant and text message again.
    virtual void setupNetworkSelector() = 0;
};

class KLChatScreens {
  public:
    virtual ~KLChatScreens() = default;
    // The navigation stack of the tab bar's selected tab; null for none.
    virtual ui::NavigationController* selectedNavigationController() = 0;
    // A new conversation screen for the chat in the display mode (bits:
    // 2 opens the text input of an empty chat, 4 the photo sender); it
    // makes itself the chat's delegate.
    virtual std::shared_ptr<ui::ViewController> conversationScreen(
        const std::shared_ptr<KLChat>& chat, int32_t mode) = 0;
    // The application's tab bar, which sheets are shown from; null for none.
    virtual ui::TabBar* tabBar() { return nullptr; }
};

#pragma once
// The one owner of all chats. It keeps the ordered chats list that the
// chats screen shows (most recently active first; chats made in this run
// that have no message yet wait in emptyChats), finds or creates the chat
// of a contact or identity, turns the user's input into outgoing messages
// and hands them to the messenger backend, takes incoming messages, file
// offers and buddy requests from the backend, parses every message's
// content, keeps the unread counts and announces them, archives chats and
// messages in the contacts store (KLDataCacheContacts::defaultCache) and
// restores them at start, and brings a chat's conversation screen to the
// front. It also answers the user's own availability and status message.
//
// Adding a message (addInstantMessage with a chat) runs in this order:
// parse, add to the chat (its screen is told, or its unread count rises),
// and, when notifying, move the chat to the top of `chats` and post
// KLChatUnreadMessageSummaryNotification; the message is archived last.
//
// Observers of "chats" and "emptyChats" (os::Observable) learn every
// change of the two lists. The links to the backend, the connectors and
// the screens are given by the parts that implement them
// (KLChatControllerLinks.h). Main thread only; no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/KLChat.h"
#include "app/model/KLIdentity.h"
#include "app/model/controllers/KLChatArchive.h"
#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/model/controllers/KLChatUIController.h"
#include "app/model/controllers/KLInstantMessageArchive.h"
#include "platform/gfx/Image.h"
#include "platform/os/Date.h"
#include "platform/os/NotificationCenter.h"
#include "platform/os/Observable.h"

namespace os {
class Error;
}

class KLInstantMessage;
class KLInstantMessageAuthorization;
class KLInstantMessageDocument;
class KLStatusMessage;

// The title of a jolt's place.
inline constexpr const char* kZelvoMessengerJoltActionString = "<ding>";

// Posted (no object) when a notified message was added and some chat has
// unread messages: "count" the total; when exactly one chat has unread
// messages also "chat" that chat and "im" its last unread message.
inline constexpr const char* KLChatUnreadMessageSummaryNotification =
    "KLChatUnreadMessageSummaryNotification";
inline constexpr const char* kKLChatUnreadSummaryCountKey = "count";
inline constexpr const char* kKLChatUnreadSummaryChatKey = "chat";
inline constexpr const char* kKLChatUnreadSummaryMessageKey = "im";
// Posted (no object) when the own availability or status message changed.
inline constexpr const char* kSelfStatusDidChangeNotification = "selfStatusDidChangeNotification";

// The domains of the backend's delivery errors; a text-message error names
// its chat by the user-info key "identity" (an identity object).
inline constexpr const char* kKLBackendIMZelvoErrorDomain = "KLBackendIMZelvoErrorDomain";
inline constexpr const char* kKLBackendIMZelvoSMSErrorDomain = "KLBackendIMZelvoSMSErrorDomain";
inline constexpr const char* kKLBackendIMZelvoErrorIdentityKey = "identity";

// Per-user preferences.
inline constexpr const char* kKLChatUnreadMessageCountsPreference = "unreadMessageCounts";
inline constexpr const char* kKLChatPresenceStatePreference = "presenceState";
inline constexpr const char* kKLChatStatusMessagePreference = "statusMessage";

// Display modes of the conversation screen (bits).
enum KLChatDisplayMode : int32_t {
    kKLChatDisplayModeOpenTextInput = 2,
    kKLChatDisplayModeOpenPhotoSender = 4,
    kKLChatDisplayModePicture = kKLChatDisplayModeOpenTextInput | kKLChatDisplayModeOpenPhotoSender,
};

// The own availability while the messenger is not connected, and the
// invisible one, whose status text is never shown.
inline constexpr int64_t kKLChatAvailabilityOffline = 5;
inline constexpr int64_t kKLChatAvailabilityInvisible = 6;

static_assert(kKLChatDisplayModeOpenTextInput == KLChatUIController::kOpenTextInputMode);

class KLChatController : public os::Observable,
                         public KLMessengerConnectionState,
                         public KLInstantMessageArchive,
                         public KLChatArchive,
                         public KLChatUIController {
  public:
    struct Settings {
        // The archived messages loaded when a restored chat is opened.
        int32_t messagesLoadedOnOpen = 20;
        // The JPEG quality a photo is sent at.
        double photoQuality = 0.8;
    };

    // The one controller, made on first use; dispose() lets it go.
    static std::shared_ptr<KLChatController> sharedController();
    static void dispose();

    KLChatController();
    explicit KLChatController(Settings settings);
    ~KLChatController() override;
    KLChatController(const KLChatController&) = delete;
    KLChatController& operator=(const KLChatController&) = delete;

    // ---- links ----
    void setBackend(std::weak_ptr<KLMessengerBackend> backend);
    void setConnectors(std::weak_ptr<KLChatConnectors> connectors);
    void setScreens(std::weak_ptr<KLChatScreens> screens);

    // ---- finding and showing chats ----
    // The first chat whose participants equal `contacts` (emptyChats
    // first); when found, a given local identity becomes its own. When
    // none is found and `create` is set, a new chat (in emptyChats,
    // archived as active) for the local identity, or else for the own
    // identity of the connector of a contact's first IM identity (the
    // messenger's own identity without one). With `display`, the chat is
    // brought to the front (picture mode opens the photo sender).
    std::shared_ptr<KLChat> chatAsIdentity(const std::shared_ptr<KLIdentity>& localIdentity,
                                           const KLContactSet& contacts, bool create, bool display,
                                           bool pictureMode, bool animated);
    std::shared_ptr<KLChat> chatAsIdentity(const std::shared_ptr<KLIdentity>& localIdentity,
                                           const KLContactSet& contacts, bool create, bool display,
                                           bool animated) {
        return chatAsIdentity(localIdentity, contacts, create, display, false, animated);
    }
    // The same for the contacts of the identities.
    std::shared_ptr<KLChat> chatAsIdentity(const std::shared_ptr<KLIdentity>& localIdentity,
                                           const KLIdentitySet& participants, bool create,
                                           bool display, bool animated);
    // Created when missing, not displayed.
    std::shared_ptr<KLChat> chatAsIdentity(const std::shared_ptr<KLIdentity>& localIdentity,
                                           const std::shared_ptr<KLContact>& contact);
    std::shared_ptr<KLChat> chatWithContact(const std::shared_ptr<KLContact>& contact) {
        return chatAsIdentity(nullptr, contact);
    }
    std::shared_ptr<KLChat> chatAsIdentityWithRemoteIdentity(
        const std::shared_ptr<KLIdentity>& localIdentity,
        const std::shared_ptr<KLIdentity>& remoteIdentity);
    std::shared_ptr<KLChat> chatWithIdentity(const std::shared_ptr<KLIdentity>& identity) {
        return chatAsIdentityWithRemoteIdentity(nullptr, identity);
    }

    // Shows the chat's conversation on the selected tab's stack: back to a
    // screen that shows it already, else past any screen of another chat
    // to a new screen in `mode`.
    void bringChatToFront(const std::shared_ptr<KLChat>& chat, int32_t mode,
                          bool animated) override;
    using KLChatUIController::bringChatToFront;
    // Before a screen shows a restored chat: loads its newest archived
    // messages once, and gives a chat without local identity the own
    // identity of its remote identity's connector.
    void willLoadViewForChat(const std::shared_ptr<KLChat>& chat);

    // The chats list, restored from the archive on first use.
    const std::vector<std::shared_ptr<KLChat>>& chats() override;
    void setChats(std::vector<std::shared_ptr<KLChat>> chats);
    const std::vector<std::shared_ptr<KLChat>>& emptyChats() const { return emptyChats_; }
    const std::vector<std::shared_ptr<KLInstantMessageDocument>>& fileTransfers() const {
        return fileTransfers_;
    }
    // Drops the list; the next read restores it from the archive.
    void reset();
    // Marks the chat inactive in the archive and takes it out of `chats`.
    void removeChat(const std::shared_ptr<KLChat>& chat);
    // Deletes every archived chat and empties `chats` (emptyChats stays).
    void removeAllChats();
    // Empties the chat's messages here and in the archive.
    void deleteAllMessagesForChat(const std::shared_ptr<KLChat>& chat);

    // ---- sending ----
    // A text message goes from the text-message identity to the remote
    // contact's first mobile number, an instant message to the chat's
    // remote IM identity; without sender or recipient nothing is sent.
    void sendMessageText(const std::string& text, const std::shared_ptr<KLChat>& chat, bool asSMS);
    // The picture as JPEG ("Image.jpg").
    void sendPhoto(const gfx::ImagePtr& image, const std::shared_ptr<KLChat>& chat);
    // The movie file the user picked ("Movie.mov"); nothing is sent for a
    // path that is not a readable regular file.
    void sendMovie(const std::string& path, const std::shared_ptr<KLChat>& chat);
    // The answer to an open offer (status 0); others are ignored.
    void sendResponse(bool accept, const std::shared_ptr<KLInstantMessageDocument>& document);

    // ---- receiving (the backend) ----
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                           const std::shared_ptr<KLIdentity>& sender, bool notify);
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                           const std::shared_ptr<KLIdentity>& sender) {
        addInstantMessage(message, sender, true);
    }
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                           const std::shared_ptr<KLChat>& chat, bool archive, bool notify);
    void addDocumentMessage(const std::shared_ptr<KLInstantMessageDocument>& message,
                            const std::shared_ptr<KLIdentity>& identity);
    void addAuthorizationMessage(const std::shared_ptr<KLInstantMessageAuthorization>& message,
                                 const std::shared_ptr<KLIdentity>& identity);
    std::shared_ptr<KLInstantMessageDocument> fileTransferWithSessionID(
        const std::string& sessionID) const;
    // A message error as an alert; a text-message error to its chat's screen.
    void handleError(const os::Error& error);

    // ---- failed messages (the conversation screen) ----
    // Each is sent again as a new message dated now, in place of the failed one.
    void resendFailedMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages);
    // Deleted from the archive; the chats' lists are the screen's.
    void deleteFailedMessages(const std::vector<std::shared_ptr<KLInstantMessage>>& messages);
    void handleMessageFailed(const std::shared_ptr<KLInstantMessage>& message) {
        deleteFailedMessages({message});
    }

    // ---- archive ----
    bool archiveInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                               const std::shared_ptr<KLChat>& chat) override;
    // The newest messages first.
    std::vector<std::shared_ptr<KLInstantMessage>> archivedInstantMessagesForChat(
        const std::shared_ptr<KLChat>& chat, std::optional<os::Date> sinceDate, int32_t max);
    bool archiveChat(const std::shared_ptr<KLChat>& chat, bool active);
    bool deleteAllArchivedChats();
    bool deleteArchivedChat(const std::shared_ptr<KLChat>& chat);
    bool deleteAllMessagesForArchivedChat(const std::shared_ptr<KLChat>& chat);
    bool markAllArchivedChatsAsInactive();
    bool markChatInactive(const std::shared_ptr<KLChat>& chat);
    // Restores `chats` from the archive with the saved unread counts.
    void loadArchivedChats() override;
    // Saves the unread counts of `chats` (removes them when none is unread).
    void saveUnreadMessageCounts();

    // ---- own status ----
    // The stored availability while connected, else offline.
    int64_t selfAvailabilityState() const;
    // While connected, visible and a text is stored: that text; else null.
    std::shared_ptr<KLStatusMessage> selfStatusMessage() const;
    // Stores and sends the status (signs in instead while not connected);
    // nothing when the stored text is the same.
    void setSelfStatusMessage(const KLStatusMessage& message);
    void updateSelfAvailabilityStateOrMessage();
    bool isConnected() const override;

    // ---- parsing (KLChatController+Parsing.cpp) ----
    // Sets the message's attributes: for a document, its icon (a place of
    // length 0) and its status text as a highlighted title; for a jolt,
    // one place over the whole text; for any other message, the links that
    // can be opened and the emoticons, by position (both kept where they
    // overlap).
    static void interrogateInstantMessageForParsedContent(KLInstantMessage& message);

  private:
    std::vector<std::shared_ptr<KLChat>>& mutableChats();
    void sendOnSendRoad(const std::shared_ptr<KLInstantMessage>& message,
                        const std::shared_ptr<KLChat>& chat);
    void sendDocument(const std::shared_ptr<KLInstantMessageDocument>& document,
                      const std::shared_ptr<KLChat>& chat);
    std::shared_ptr<KLIdentity> documentSender(const std::shared_ptr<KLChat>& chat);
    void moveToTop(const std::shared_ptr<KLChat>& chat);
    void postUnreadSummary();
    void documentCompleted(const os::Notification& n);
    // The network took a message the user wrote: its row keeps the date
    // the network gave it, and its chat puts it in its place.
    void messageSent(const os::Notification& n);
    std::shared_ptr<KLIdentity> meOfConnectorForIdentity(
        const std::shared_ptr<KLIdentity>& identity) const;
    std::shared_ptr<KLMessengerBackend> backend() const { return backend_.lock(); }

    Settings settings_;
    std::optional<std::vector<std::shared_ptr<KLChat>>> chats_;
    std::vector<std::shared_ptr<KLInstantMessageDocument>> fileTransfers_;
    std::vector<std::shared_ptr<KLChat>> emptyChats_;
    std::weak_ptr<KLMessengerBackend> backend_;
    std::weak_ptr<KLChatConnectors> connectors_;
    std::weak_ptr<KLChatScreens> screens_;
    os::ObserverToken completionObserver_;
    os::ObserverToken sentObserver_;
};

#include "app/model/controllers/KLChatController.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "app/model/KLChatDelegate.h"
#include "app/model/KLContactPreferences.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLInstantMessagePhoto.h"
#include "app/model/KLNumberAdditions.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLDataCacheContacts.h"
#include "platform/os/Bundle.h"
#include "platform/os/Error.h"
#include "platform/os/Log.h"
#include "platform/os/SharedInstance.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"

namespace {

os::SharedInstance<KLChatController>& holder() {
    static os::SharedInstance<KLChatController> h;
    return h;
}

// The localised text of `key` with its first "%@" replaced by `value`.
std::string filled(const std::string& key, const std::string& value) {
    std::string text = os::localized(key);
    const size_t at = text.find("%@");
    if (at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

std::shared_ptr<KLContactController> contacts() {
    return KLContactController::sharedController();
}

std::shared_ptr<KLDataCacheContacts> archive() {
    return KLDataCacheContacts::defaultCache();
}

// The identity a participant is archived by: its first IM identity, else
// its first telephone number; null with neither.
std::shared_ptr<KLIdentity> archivedIdentityOf(const KLContact& contact) {
    const auto im = contact.IMAccounts();
    if (!im.empty()) {
        return im.front();
    }
    const auto phones = contact.phoneNumbers();
    return phones.empty() ? nullptr : phones.front();
}

// The last message of the chat that arrived (not written by the user),
// else its last message.
std::shared_ptr<KLInstantMessage> lastUnreadMessage(const KLChat& chat) {
    const auto& messages = chat.instantMessages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (*it && !(*it)->isLocal()) {
            return *it;
        }
    }
    return chat.lastIncomingMessage();
}

// The chat's participants are the contacts: equal sets, or, for one
// contact, a chat of one participant whose remote identity is one of that
// contact's identities (a contact made afresh for an identity that is not
// stored has a master of its own every time).
bool sameParticipants(const KLChat& chat, const KLContactSet& contacts) {
    if (chat.participants() == contacts) {
        return true;
    }
    if (contacts.size() != 1 || chat.participants().size() != 1) {
        return false;
    }
    const auto remote = chat.remoteIdentity();
    return remote && (*contacts.begin())->identities().count(remote) > 0;
}

}  // namespace

std::shared_ptr<KLChatController> KLChatController::sharedController() {
    return holder().get();
}

void KLChatController::dispose() {
    holder().dispose();
}

KLChatController::KLChatController() : KLChatController(Settings()) {}

KLChatController::KLChatController(Settings settings) : settings_(settings) {
    completionObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        kKLInstantMessageDocumentProgressCompletionNotification, nullptr,
        [this](const os::Notification& n) { documentCompleted(n); });
    sentObserver_ = os::NotificationCenter::defaultCenter().addObserver(
        kKLInstantMessageSentNotification, nullptr,
        [this](const os::Notification& n) { messageSent(n); });
}

KLChatController::~KLChatController() = default;

void KLChatController::setBackend(std::weak_ptr<KLMessengerBackend> backend) {
    backend_ = std::move(backend);
}

void KLChatController::setConnectors(std::weak_ptr<KLChatConnectors> connectors) {
    connectors_ = std::move(connectors);
}

void KLChatController::setScreens(std::weak_ptr<KLChatScreens> screens) {
    screens_ = std::move(screens);
}

std::shared_ptr<KLIdentity> KLChatController::meOfConnectorForIdentity(
    const std::shared_ptr<KLIdentity>& identity) const {
    if (!identity) {
        return nullptr;
    }
    if (identity->isKindOfClass(KLIdentityTelephone::classObject())) {
        return KLConnectorSMS::sharedConnector()->me();
    }
    auto connectors = connectors_.lock();
    return connectors ? connectors->meOfConnectorForIdentity(identity) : nullptr;
}

// ---- finding and showing chats ----

std::shared_ptr<KLChat> KLChatController::chatAsIdentity(
    const std::shared_ptr<KLIdentity>& localIdentity, const KLContactSet& contacts, bool create,
    bool display, bool pictureMode, bool animated) {
    std::shared_ptr<KLChat> chat;
    for (const auto& candidate : this->chats()) {
        if (sameParticipants(*candidate, contacts)) {
            chat = candidate;
            break;
        }
    }
    for (const auto& candidate : emptyChats_) {
        if (sameParticipants(*candidate, contacts)) {
            chat = candidate;
            break;
        }
    }
    if (chat) {
        if (localIdentity) {
            chat->setLocalIdentity(localIdentity);
        }
    } else {
        if (!create) {
            return nullptr;
        }
        std::shared_ptr<KLIdentity> local = localIdentity;
        if (!local) {
            std::shared_ptr<KLIdentityIM> im;
            if (!contacts.empty()) {
                const auto accounts = (*contacts.begin())->IMAccounts();
                if (!accounts.empty()) {
                    im = accounts.front();
                }
            }
            if (im) {
                local = meOfConnectorForIdentity(im);
            } else if (auto connectors = connectors_.lock()) {
                local = connectors->messengerMe();
            }
        }
        chat = KLChat::chatAsIdentity(local, contacts);
        emptyChats_.push_back(chat);
        didChange("emptyChats", os::PropertyChange::Kind::Insertion, {emptyChats_.size() - 1});
        if (!archiveChat(chat, true)) {
            os::log(std::string("chats: the new chat ") + chat->uniqueID() + " was not archived");
        }
    }
    if (display) {
        bringChatToFront(chat,
                         pictureMode ? kKLChatDisplayModePicture : kKLChatDisplayModeOpenTextInput,
                         animated);
    }
    return chat;
}

std::shared_ptr<KLChat> KLChatController::chatAsIdentity(
    const std::shared_ptr<KLIdentity>& localIdentity, const KLIdentitySet& participants,
    bool create, bool display, bool animated) {
    KLContactSet set;
    for (const auto& identity : participants) {
        if (auto contact = contacts()->contactWithIdentity(identity)) {
            set.insert(contact);
        }
    }
    return chatAsIdentity(localIdentity, set, create, display, animated);
}

std::shared_ptr<KLChat> KLChatController::chatAsIdentity(
    const std::shared_ptr<KLIdentity>& localIdentity, const std::shared_ptr<KLContact>& contact) {
    KLContactSet set;
    if (contact) {
        set.insert(contact);
    }
    return chatAsIdentity(localIdentity, set, true, false, false);
}

std::shared_ptr<KLChat> KLChatController::chatAsIdentityWithRemoteIdentity(
    const std::shared_ptr<KLIdentity>& localIdentity,
    const std::shared_ptr<KLIdentity>& remoteIdentity) {
    if (!remoteIdentity) {
        return nullptr;
    }
    return chatAsIdentity(localIdentity, contacts()->contactWithIdentity(remoteIdentity));
}

void KLChatController::bringChatToFront(const std::shared_ptr<KLChat>& chat, int32_t mode,
                                        bool animated) {
    auto screens = screens_.lock();
    ui::NavigationController* navigation =
        screens ? screens->selectedNavigationController() : nullptr;
    if (!chat || !navigation) {
        return;
    }
    const auto stack = navigation->viewControllers();
    for (size_t i = 0; i < stack.size(); ++i) {
        auto* screen = dynamic_cast<KLChatScreen*>(stack[i].get());
        if (!screen) {
            continue;
        }
        if (screen->chat() == chat) {
            screen->setupNetworkSelector();
            navigation->popToViewController(stack[i].get(), animated);
            return;
        }
        if (i <= 1) {
            navigation->popToRootViewControllerAnimated(false);
        } else {
            navigation->popToViewController(stack[i - 1].get(), false);
        }
        break;
    }
    if (auto screen = screens->conversationScreen(chat, mode)) {
        navigation->pushViewController(std::move(screen), animated);
    }
}

void KLChatController::willLoadViewForChat(const std::shared_ptr<KLChat>& chat) {
    if (!chat) {
        return;
    }
    const auto& messages = chat->instantMessages();
    if (!messages.empty() && !messages.front()) {
        chat->setInstantMessages({});
        auto archived =
            archivedInstantMessagesForChat(chat, std::nullopt, settings_.messagesLoadedOnOpen);
        for (auto it = archived.rbegin(); it != archived.rend(); ++it) {
            const auto& stored = *it;
            bool live = false;
            for (const auto& document : fileTransfers_) {
                if (document->date() == stored->date() && document->text() == stored->text() &&
                    document->sender() && stored->sender() &&
                    document->sender()->isEqual(*stored->sender())) {
                    addInstantMessage(document, chat, false, false);
                    live = true;
                }
            }
            if (!live) {
                addInstantMessage(stored, chat, false, false);
            }
        }
    }
    if (!chat->localIdentity()) {
        if (auto me = meOfConnectorForIdentity(chat->remoteIdentity())) {
            chat->updateLocalIdentityTo(me);
        }
    }
}

const std::vector<std::shared_ptr<KLChat>>& KLChatController::chats() {
    if (!chats_) {
        loadArchivedChats();
    }
    return *chats_;
}

std::vector<std::shared_ptr<KLChat>>& KLChatController::mutableChats() {
    (void)chats();
    return *chats_;
}

void KLChatController::setChats(std::vector<std::shared_ptr<KLChat>> chats) {
    chats_ = std::move(chats);
    didChangeValue("chats");
}

void KLChatController::reset() {
    chats_.reset();
}

void KLChatController::removeChat(const std::shared_ptr<KLChat>& chat) {
    if (!chat) {
        return;
    }
    if (!markChatInactive(chat)) {
        os::log(std::string("chats: ") + chat->uniqueID() + " was not marked inactive");
    }
    auto& list = mutableChats();
    const auto it = std::find(list.begin(), list.end(), chat);
    if (it != list.end()) {
        const size_t index = size_t(it - list.begin());
        list.erase(it);
        didChange("chats", os::PropertyChange::Kind::Removal, {index});
    }
}

void KLChatController::removeAllChats() {
    if (!deleteAllArchivedChats()) {
        os::log("chats: the archived chats were not deleted");
    }
    chats_ = std::vector<std::shared_ptr<KLChat>>();
    didChangeValue("chats");
}

void KLChatController::deleteAllMessagesForChat(const std::shared_ptr<KLChat>& chat) {
    if (!chat) {
        return;
    }
    chat->setInstantMessages({});
    chat->setLastIncomingMessage(nullptr);
    if (!deleteAllMessagesForArchivedChat(chat)) {
        os::log(std::string("chats: the messages of ") + chat->uniqueID() + " were not deleted");
    }
}

// ---- sending ----

void KLChatController::sendMessageText(const std::string& text, const std::shared_ptr<KLChat>& chat,
                                       bool asSMS) {
    if (!chat) {
        return;
    }
    std::shared_ptr<KLIdentity> sender;
    std::shared_ptr<KLIdentity> recipient;
    if (asSMS) {
        sender = KLConnectorSMS::sharedConnector()->me();
        if (auto remote = chat->remoteIdentity()) {
            if (auto contact = contacts()->coalescedContactWithIdentity(remote)) {
                for (const auto& number : contact->phoneNumbers()) {
                    if (number->isMobile()) {
                        recipient = number;
                        break;
                    }
                }
            }
        }
    } else {
        auto remote = chat->remoteIdentityIM();
        if (remote) {
            const auto& local = chat->localIdentity();
            sender = local && local->identityClass() == remote->identityClass()
                         ? local
                         : meOfConnectorForIdentity(remote);
        }
        recipient = remote;
    }
    if (!sender || !recipient) {
        return;
    }
    sendOnSendRoad(std::make_shared<KLInstantMessage>(text, sender, recipient, true), chat);
}

void KLChatController::sendOnSendRoad(const std::shared_ptr<KLInstantMessage>& message,
                                      const std::shared_ptr<KLChat>& chat) {
    if (auto b = backend()) {
        b->sendInstantMessage(message);
    }
    addInstantMessage(message, chat, true, true);
}

std::shared_ptr<KLIdentity> KLChatController::documentSender(const std::shared_ptr<KLChat>& chat) {
    const auto& local = chat->localIdentity();
    if (local && local->isKindOfClass(KLIdentityIM::classObject())) {
        return local;
    }
    auto me = meOfConnectorForIdentity(chat->remoteIdentity());
    chat->updateLocalIdentityTo(me);
    return me;
}

void KLChatController::sendDocument(const std::shared_ptr<KLInstantMessageDocument>& document,
                                    const std::shared_ptr<KLChat>& chat) {
    document->setIsDownload(false);
    if (auto b = backend()) {
        b->sendInstantMessage(document);
    }
    addDocumentMessage(document, chat->remoteIdentityIM());
}

void KLChatController::sendPhoto(const gfx::ImagePtr& image, const std::shared_ptr<KLChat>& chat) {
    if (!image || !chat) {
        return;
    }
    const os::Data jpeg = image->jpegRepresentation(settings_.photoQuality);
    if (jpeg.empty() || jpeg.size() > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    auto sender = documentSender(chat);
    auto photo = std::make_shared<KLInstantMessagePhoto>(
        os::localized("Image.jpg"), uint32_t(jpeg.size()), sender, chat->remoteIdentity(), true);
    photo->setText(filled("Sending Image (%@)\u2026", fileSizeFromBytes(jpeg.size())));
    photo->setImage(std::const_pointer_cast<gfx::Image>(image));
    sendDocument(photo, chat);
}

void KLChatController::sendMovie(const std::string& path, const std::shared_ptr<KLChat>& chat) {
    if (!chat) {
        return;
    }
    // Only the regular file the user picked is sent: a folder, a device or
    // a path that does not exist sends nothing.
    struct stat attributes {};
    if (path.empty() || ::stat(path.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
        uint64_t(attributes.st_size) > std::numeric_limits<uint32_t>::max()) {
        os::log("chats: the movie to send is not a file");
        return;
    }
    const auto size = uint64_t(attributes.st_size);
    auto sender = documentSender(chat);
    auto movie = std::make_shared<KLInstantMessageDocument>(
        os::localized("Movie.mov"), uint32_t(size), sender, chat->remoteIdentity(), true);
    movie->setText(filled("Sending Movie (%@)\u2026", fileSizeFromBytes(size)));
    movie->setPath(path);
    sendDocument(movie, chat);
}

void KLChatController::sendResponse(bool accept,
                                    const std::shared_ptr<KLInstantMessageDocument>& document) {
    if (!document || document->status() != kKLDocumentStatusOffered) {
        return;
    }
    if (auto b = backend()) {
        b->sendResponse(accept, document);
    }
}

// ---- receiving ----

void KLChatController::addInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                         const std::shared_ptr<KLIdentity>& sender, bool notify) {
    if (!message) {
        return;
    }
    if (auto chat = chatAsIdentityWithRemoteIdentity(message->recipient(), sender)) {
        addInstantMessage(message, chat, true, notify);
    }
}

void KLChatController::addInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                         const std::shared_ptr<KLChat>& chat, bool archive,
                                         bool notify) {
    if (!message || !chat) {
        return;
    }
    interrogateInstantMessageForParsedContent(*message);
    chat->addInstantMessage(message, notify);
    if (notify) {
        moveToTop(chat);
        postUnreadSummary();
    }
    if (archive && !archiveInstantMessage(message, chat)) {
        os::log(std::string("chats: a message of ") + chat->uniqueID() + " was not archived");
    }
}

void KLChatController::moveToTop(const std::shared_ptr<KLChat>& chat) {
    auto& list = mutableChats();
    const auto empty = std::find(emptyChats_.begin(), emptyChats_.end(), chat);
    if (empty != emptyChats_.end()) {
        const size_t index = size_t(empty - emptyChats_.begin());
        emptyChats_.erase(empty);
        didChange("emptyChats", os::PropertyChange::Kind::Removal, {index});
    } else {
        list.erase(std::remove(list.begin(), list.end(), chat), list.end());
    }
    list.insert(list.begin(), chat);
    didChangeValue("chats");
}

void KLChatController::postUnreadSummary() {
    uint64_t total = 0;
    std::vector<std::shared_ptr<KLChat>> unread;
    for (const auto& chat : *chats_) {
        total += chat->numberOfUnreadMessages();
        if (chat->numberOfUnreadMessages() > 0) {
            unread.push_back(chat);
        }
    }
    if (total == 0) {
        return;
    }
    os::Dictionary info{{kKLChatUnreadSummaryCountKey, total}};
    if (unread.size() == 1) {
        info.set(kKLChatUnreadSummaryChatKey, unread.front());
        info.set(kKLChatUnreadSummaryMessageKey, lastUnreadMessage(*unread.front()));
    }
    os::NotificationCenter::defaultCenter().post(KLChatUnreadMessageSummaryNotification, nullptr,
                                                 std::move(info));
}

void KLChatController::addDocumentMessage(const std::shared_ptr<KLInstantMessageDocument>& message,
                                          const std::shared_ptr<KLIdentity>& identity) {
    if (!message) {
        return;
    }
    fileTransfers_.push_back(message);
    auto chat = chatWithIdentity(identity);
    if (!chat) {
        return;
    }
    addInstantMessage(message, chat, true, true);
    if (message->status() == kKLDocumentStatusOffered && message->sender() && identity &&
        message->sender()->isEqual(*identity)) {
        chat->addFileTransferInvite(message);
    }
}

void KLChatController::addAuthorizationMessage(
    const std::shared_ptr<KLInstantMessageAuthorization>& message,
    const std::shared_ptr<KLIdentity>& identity) {
    if (!message) {
        return;
    }
    if (auto chat = chatWithIdentity(identity)) {
        addInstantMessage(message, chat, true, true);
        chat->addAuthorizationRequest(message);
    }
}

std::shared_ptr<KLInstantMessageDocument> KLChatController::fileTransferWithSessionID(
    const std::string& sessionID) const {
    for (const auto& document : fileTransfers_) {
        if (document->sessionID() == sessionID) {
            return document;
        }
    }
    return nullptr;
}

void KLChatController::handleError(const os::Error& error) {
    if (error.domain() == kKLBackendIMZelvoErrorDomain) {
        auto alert = std::make_shared<ui::AlertView>(error.localizedFailureReason(),
                                                     error.localizedDescription(), nullptr,
                                                     os::localized("Continue"));
        alert->show();
    } else if (error.domain() == kKLBackendIMZelvoSMSErrorDomain) {
        const os::Value* value = error.userInfo().get(kKLBackendIMZelvoErrorIdentityKey);
        auto identity = value ? value->getObjectAs<KLIdentity>() : nullptr;
        if (auto chat = identity ? chatWithIdentity(identity) : nullptr) {
            if (chat->delegate()) {
                chat->delegate()->handleError(error);
            }
        }
    }
}

void KLChatController::documentCompleted(const os::Notification& n) {
    const auto* document = n.objectAs<KLInstantMessageDocument>();
    if (!document) {
        return;
    }
    // The notification carries the message itself; find the shared one.
    std::shared_ptr<KLInstantMessageDocument> message;
    for (const auto& candidate : fileTransfers_) {
        if (candidate.get() == document) {
            message = candidate;
        }
    }
    if (!message) {
        return;
    }
    (void)archive()->deleteInstantMessage(message);
    auto chat = chatWithIdentity(message->isLocal() ? message->recipient() : message->sender());
    if (chat && !archiveInstantMessage(message, chat)) {
        os::log("chats: a finished transfer was not archived again");
    }
}

// ---- failed messages ----

void KLChatController::resendFailedMessages(
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    for (const auto& failed : messages) {
        if (!failed) {
            continue;
        }
        auto chat = chatWithIdentity(failed->recipient());
        if (!chat) {
            continue;
        }
        auto again = std::make_shared<KLInstantMessage>(failed->text(), failed->sender(),
                                                        failed->recipient(), true);
        auto list = chat->instantMessages();
        list.erase(std::remove(list.begin(), list.end(), failed), list.end());
        chat->setInstantMessages(std::move(list));
        sendOnSendRoad(again, chat);
    }
}

void KLChatController::deleteFailedMessages(
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    auto store = archive();
    for (const auto& message : messages) {
        if (message && message->archiveRowID() > 0 && !store->deleteInstantMessage(message)) {
            os::log("chats: a failed message was not deleted");
        }
    }
}

// ---- archive ----

bool KLChatController::archiveInstantMessage(const std::shared_ptr<KLInstantMessage>& message,
                                             const std::shared_ptr<KLChat>& chat) {
    return message && chat && archive()->archiveInstantMessage(message, chat->uniqueID());
}

std::vector<std::shared_ptr<KLInstantMessage>> KLChatController::archivedInstantMessagesForChat(
    const std::shared_ptr<KLChat>& chat, std::optional<os::Date> sinceDate, int32_t max) {
    if (!chat) {
        return {};
    }
    return archive()->archivedInstantMessagesForChatID(chat->uniqueID(), sinceDate, max, false);
}

bool KLChatController::archiveChat(const std::shared_ptr<KLChat>& chat, bool active) {
    if (!chat) {
        return false;
    }
    std::vector<std::shared_ptr<KLIdentity>> participants;
    for (const auto& contact : chat->participants()) {
        if (auto identity = archivedIdentityOf(*contact)) {
            participants.push_back(std::move(identity));
        }
    }
    return archive()->archiveChatWithID(chat->uniqueID(), active, participants,
                                        chat->localIdentity());
}

bool KLChatController::deleteAllArchivedChats() {
    return archive()->deleteAllChats();
}

bool KLChatController::deleteArchivedChat(const std::shared_ptr<KLChat>& chat) {
    return chat && archive()->deleteChatWithID(chat->uniqueID());
}

bool KLChatController::deleteAllMessagesForArchivedChat(const std::shared_ptr<KLChat>& chat) {
    return chat && archive()->deleteAllMessagesForChatWithID(chat->uniqueID());
}

bool KLChatController::markAllArchivedChatsAsInactive() {
    return archive()->markAllChatsInactive();
}

bool KLChatController::markChatInactive(const std::shared_ptr<KLChat>& chat) {
    return chat && archive()->updateChatWithID(chat->uniqueID(), false);
}

void KLChatController::loadArchivedChats() {
    auto store = archive();
    const auto counts =
        KLContactPreferences::shared()->objectForUserKey(kKLChatUnreadMessageCountsPreference);
    const os::Dictionary* stored = counts ? counts->getDictionary() : nullptr;
    std::vector<std::shared_ptr<KLChat>> restored;
    for (const os::Dictionary& entry : store->archivedChats()) {
        const std::string chatID = entry.stringFor(kKLDataCacheChatIDKey);
        const std::string text = entry.stringFor(kKLDataCacheLastMessageKey);
        if (chatID.empty() || text.empty()) {
            continue;
        }
        KLContactSet participants;
        for (const auto& identity : store->participantsForChatWithID(chatID)) {
            if (auto contact = contacts()->contactWithIdentity(identity)) {
                participants.insert(contact);
            }
        }
        const os::Value* local = entry.get(kKLDataCacheLocalIDKey);
        auto chat = KLChat::chatWithUniqueID(
            chatID, local ? local->getObjectAs<KLIdentity>() : nullptr, participants);
        auto summary = std::make_shared<KLInstantMessage>(text, nullptr, nullptr, true);
        const os::Value* date = entry.get(kKLDataCacheLastMessageDateKey);
        summary->setDate(date && date->getDate() ? *date->getDate() : os::Date());
        chat->addInstantMessage(nullptr, false);
        chat->setLastIncomingMessage(summary);
        const os::Value* count = stored ? stored->get(chatID) : nullptr;
        chat->setNumberOfUnreadMessages(count ? uint32_t(std::max<int64_t>(0, count->toInteger()))
                                              : 0);
        restored.push_back(std::move(chat));
    }
    std::stable_sort(restored.begin(), restored.end(), [](const auto& a, const auto& b) {
        return a->lastIncomingMessage()->date() > b->lastIncomingMessage()->date();
    });
    chats_ = std::move(restored);
    emptyChats_.clear();
    didChangeValue("chats");
    didChangeValue("emptyChats");
}

void KLChatController::saveUnreadMessageCounts() {
    os::Dictionary counts;
    for (const auto& chat : chats()) {
        if (chat->numberOfUnreadMessages() > 0) {
            counts.set(chat->uniqueID(), chat->numberOfUnreadMessages());
        }
    }
    KLContactPreferences::shared()->setObject(
        counts.empty() ? std::nullopt : std::optional<os::Value>(std::move(counts)),
        kKLChatUnreadMessageCountsPreference);
}

// ---- own status ----

int64_t KLChatController::selfAvailabilityState() const {
    if (!isConnected()) {
        return kKLChatAvailabilityOffline;
    }
    const auto state =
        KLContactPreferences::shared()->objectForUserKey(kKLChatPresenceStatePreference);
    return state ? state->toInteger() : 0;
}

std::shared_ptr<KLStatusMessage> KLChatController::selfStatusMessage() const {
    if (!isConnected()) {
        return nullptr;
    }
    auto preferences = KLContactPreferences::shared();
    const auto state = preferences->objectForUserKey(kKLChatPresenceStatePreference);
    if (state && state->toInteger() == kKLChatAvailabilityInvisible) {
        return nullptr;
    }
    const auto text = preferences->objectForUserKey(kKLChatStatusMessagePreference);
    if (!text || !text->getString()) {
        return nullptr;
    }
    return std::make_shared<KLStatusMessage>(*text->getString());
}

void KLChatController::setSelfStatusMessage(const KLStatusMessage& message) {
    auto preferences = KLContactPreferences::shared();
    const std::string full = message.fullText();
    const auto stored = preferences->objectForUserKey(kKLChatStatusMessagePreference);
    if (stored && stored->getString() && *stored->getString() == full) {
        return;
    }
    preferences->setObject(os::Value(full), kKLChatStatusMessagePreference);
    if (auto b = backend()) {
        if (b->isConnected()) {
            const auto state = preferences->objectForUserKey(kKLChatPresenceStatePreference);
            b->setPresence(state ? state->toInteger() : 0, full);
        } else {
            b->signIn();
        }
    }
    updateSelfAvailabilityStateOrMessage();
}

void KLChatController::updateSelfAvailabilityStateOrMessage() {
    os::NotificationCenter::defaultCenter().post(kSelfStatusDidChangeNotification);
}

bool KLChatController::isConnected() const {
    auto b = backend();
    return b && b->isConnected();
}

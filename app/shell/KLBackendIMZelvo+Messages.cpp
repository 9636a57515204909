// The messenger backend's traffic with the model: messages out through the
// pending list and in to the chat controller, message errors, presence,
// the buddy list and its actions, the server-side preferences and spam
// reports.

#include <algorithm>
#include <utility>

#include "app/model/KLAvailability.h"
#include "app/model/KLContact.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "app/model/KLStatusMessage.h"
#include "app/model/controllers/KLChatController.h"
#include "app/model/controllers/KLConnectorSMS.h"
#include "app/model/controllers/KLContactController.h"
#include "app/model/store/KLDataCache.h"
#include "app/shell/KLAppPreferences.h"
#include "app/shell/KLBackendIMZelvo+Conversions.h"
#include "app/shell/KLBackendIMZelvo.h"
#include "app/shell/KLConnectorIMZelvo.h"
#include "app/shell/KLSoundSet.h"
#include "app/webservices/ZMMessage.h"
#include "app/webservices/ZMPresence.h"
#include "platform/os/Bundle.h"
#include "platform/os/Log.h"

namespace {

using Conv = KLBackendIMZelvoConversions;

// The localised format with its one "%@" filled.
std::string filled(const std::string& key, const std::string& value) {
    // The key is localised before the value goes in, so translations are looked up by the text
    // that still holds "%@". Only the first "%@" is replaced: "%@ is not a valid mobile number."
    // with "5550100" becomes "5550100 is not a valid mobile number." A text without the
    // placeholder comes back as localised, which lets callers pass every text through here.
    std::string text = os::localized(key);
    if (const size_t at = text.find("%@"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

void play(const char* event) {
    KLSoundSet::defaultSoundSet()->playSoundForEvent(event);
}

// Gives null for a null identity as well as for one of another kind, so callers need a single test
// to skip both.
std::shared_ptr<KLIdentityIM> asIM(const std::shared_ptr<KLIdentity>& identity) {
    return std::dynamic_pointer_cast<KLIdentityIM>(identity);
}

// Both strings are localisation keys, not finished texts. handleDeliveryError localises them and
// puts the buddy's uid where the text has "%@".
struct ErrorText {
    const char* title;
    const char* text;
};

// The alert texts of the web API's delivery errors, by code.
const ErrorText* messageErrorText(int64_t code) {
    static const ErrorText rejected = {"Message Rejected",
                                       "Your message was rejected by the destination service."};
    static const ErrorText limit = {
        "Message Limit Exceeded", "You cannot send any more messages until your friend responds."};
    // Codes 34 and 35 share one text. A code without an entry gives null, on which
    // handleDeliveryError drops the error without telling the chat controller. The entries are
    // static, so the returned pointers stay valid after the call.
    switch (code) {
        case 34:
        case 35:
            return &rejected;
        case 36:
            return &limit;
        default:
            return nullptr;
    }
}

// The SMS counterpart of messageErrorText, with its own code range: 19 is a limit here, while the
// limit for ordinary messages is 36. Codes between the listed ones, such as 20 and 21, give null
// and are therefore not reported.
const ErrorText* smsErrorText(int64_t code) {
    static const ErrorText failed = {"SMS Delivery Failed",
                                     "Your SMS message could not be delivered at this time."};
    static const ErrorText cannot = {"Couldn't Send SMS",
                                     "%@ is not able to receive SMS messages."};
    static const ErrorText unavailable = {
        "SMS Service Unavailable",
        "SMS messages cannot be sent at this time. Please try again later."};
    static const ErrorText limit = {
        "SMS Limit Exceeded", "You cannot send any more SMS messages until your friend responds."};
    static const ErrorText invalid = {"Invalid Number", "%@ is not a valid mobile number."};
    switch (code) {
        case 15:
            return &failed;
        case 16:
            return &cannot;
        case 17:
        case 18:
            return &unavailable;
        case 19:
            return &limit;
        case 22:
            return &invalid;
        default:
            return nullptr;
    }
}

// The failure of a message that the session's end kept from going out.
os::Error notSignedIn() {
    return os::Error::make(kKLBackendIMZelvoErrorDomain, kKLBackendIMZelvoErrorNotSignedIn,
                           os::localized("You are not signed in."));
}

}  // namespace

// ---- the messenger connector ----

std::shared_ptr<KLIdentity> KLBackendIMZelvo::messengerMe() const {
    if (auto me = KLConnectorIMZelvo::sharedZelvoIMController()->me()) {
        return me;
    }
    // Before the connector has an identity of its own, the stored user name stands in for it. With
    // no stored name either the result is null, so callers must be ready for that.
    const std::string user = KLDataCache::currentUserName();
    return user.empty() ? nullptr : KLIdentityZIM::identityWithIdentifier(user);
}

// Turns the ordered list of pairs into the connector's form, which is keyed by identity. If two
// entries share a key, the info of the later one replaces that of the earlier.
void KLBackendIMZelvo::informMessengerConnector(const KLPresenceUpdates& updates) {
    KLConnectorIMContactList list;
    for (const auto& [identity, info] : updates) {
        list[identity] = info;
    }
    KLConnectorIMZelvo::sharedZelvoIMController()->informOfIdentitiesAndDetails(list);
}

// ---- sending ----

void KLBackendIMZelvo::sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
    if (!message) {
        return;
    }
    // A document shows its way by its status instead.
    if (!dynamic_cast<KLInstantMessageDocument*>(message.get())) {
        message->setPending(true);
    }
    // The message is queued even when the session is up, so that there is one way out, through
    // sendPendingMessages, and the order of writing is kept. Without a connection it stays here
    // until a later call of sendPendingMessages, such as the one in networkCameBack, or until
    // failPendingMessages gives it up.
    pendingMessages_.push_back(message);
    if (isConnected()) {
        sendPendingMessages();
    }
}

// Hands the whole queue to the web service. Documents leave by way of an invitation and get no
// entry in sentMessages_. Other messages are entered there until the service reports success or
// failure. Without a service the queue is left untouched.
void KLBackendIMZelvo::sendPendingMessages() {
    if (!messengerService_ || pendingMessages_.empty()) {
        return;
    }
    // Messages handed over while this batch is sent wait for the next one.
    std::vector<std::shared_ptr<KLInstantMessage>> batch;
    batch.swap(pendingMessages_);
    // These are the orders of the messages at the front of pendingMessages_ that came back from a
    // failed send. The queue has just been emptied, so they must go too, or
    // returnToPendingMessages would work out wrong positions.
    returnedOrders_.clear();
    for (const auto& message : batch) {
        if (auto document = std::dynamic_pointer_cast<KLInstantMessageDocument>(message)) {
            sendFileTransferInvitation(document);
            continue;
        }
        auto web = Conv::zmMessageForKLMessage(*message);
        // Entered before the service gets the message, so that an answer finds its entry however
        // soon it comes. The rising number records the order of hand-over, which
        // returnToPendingMessages needs to put failed messages back in sequence.
        sentMessages_.push_back(SentMessage{web, message, ++handOvers_});
        messengerService_->sendMessage(web);
        if (message->isJolt()) {
            play(kKLSoundSetEventJolt);
        }
        play(kKLSoundSetEventIMSend);
    }
    // An answer from the other side is likely now, so the next poll is brought forward if it is
    // further away than the first interval. Once for the batch is enough.
    resetPollingScheduleForActivityEvent();
}

// Gives up everything that still waits to go out, as when a poll reports that the user was signed
// out. A document shows the failure by its status, while other messages are announced through the
// failure notification.
void KLBackendIMZelvo::failPendingMessages() {
    std::vector<std::shared_ptr<KLInstantMessage>> batch;
    // The queue is emptied before anyone is told, so an observer that sends a message again adds
    // it to a fresh queue and does not disturb this loop.
    batch.swap(pendingMessages_);
    returnedOrders_.clear();
    const os::Error error = notSignedIn();
    for (const auto& message : batch) {
        if (auto document = std::dynamic_pointer_cast<KLInstantMessageDocument>(message)) {
            document->setStatus(kKLDocumentStatusFailed);
            continue;
        }
        announceSendFailure(message, error);
    }
}

// The counterpart of failPendingMessages for messages already handed to the service but not yet
// answered. Since their entries are taken out first, a success reported later finds none and is
// ignored, and a message announced as failed is not then announced as sent.
void KLBackendIMZelvo::failUnansweredMessages() {
    std::vector<SentMessage> unanswered;
    unanswered.swap(sentMessages_);
    const os::Error error = notSignedIn();
    for (const auto& sent : unanswered) {
        announceSendFailure(sent.original, error);
    }
}

void KLBackendIMZelvo::announceSendFailure(const std::shared_ptr<KLInstantMessage>& message,
                                           const os::Error& error) {
    // The pending mark goes first, so observers of the notification already see the message as no
    // longer waiting. The notification's object is the error, and the message itself travels in
    // the user info.
    message->setPending(false);
    os::Dictionary info;
    info.set(kKLBackendIMZelvoSendIMFailureMessageKey, os::Value(message));
    os::NotificationCenter::defaultCenter().post(KLBackendIMZelvoSendIMFailureNotification,
                                                 std::make_shared<os::Error>(error),
                                                 std::move(info));
}

// Finds the entry by pointer, not by content, so two messages with the same text are never
// confused. This relies on the service reporting with the very object that sendMessage was given.
// The entry is removed with the lookup, which means a second report for the same message finds
// nothing.
std::optional<KLBackendIMZelvo::SentMessage> KLBackendIMZelvo::takeSentMessage(
    const std::shared_ptr<ZMMessage>& message) {
    for (auto it = sentMessages_.begin(); it != sentMessages_.end(); ++it) {
        if (it->web == message) {
            // Moved out before the erase, which destroys the element and makes the iterator
            // invalid.
            SentMessage sent = std::move(*it);
            sentMessages_.erase(it);
            return sent;
        }
    }
    return std::nullopt;
}

void KLBackendIMZelvo::returnToPendingMessages(const SentMessage& sent) {
    // The web client sends side by side, so failures come in any order.
    const auto at = std::upper_bound(returnedOrders_.begin(), returnedOrders_.end(), sent.order);
    // Both lists run in parallel: the first entries of pendingMessages_ are the returned messages,
    // sorted by order, and newly written ones follow. If orders 7, 5 and 6 fail in that sequence,
    // 7 goes to index 0, 5 to index 0 and 6 to index 1, giving 5, 6, 7 ahead of anything new. The
    // index is taken before the insert below, which may invalidate the iterator.
    const auto index = at - returnedOrders_.begin();
    returnedOrders_.insert(at, sent.order);
    pendingMessages_.insert(pendingMessages_.begin() + index, sent.original);
}

void KLBackendIMZelvo::messengerServiceDidSendMessage(ZMService&,
                                                      const std::shared_ptr<ZMMessage>& message,
                                                      const std::optional<os::Date>& networkDate) {
    const auto sent = takeSentMessage(message);
    // No entry means the message was already settled, for example by failUnansweredMessages, so
    // nothing more is announced.
    if (!sent) {
        return;
    }
    const auto& original = sent->original;
    original->setPending(false);
    // The server's time replaces the local one when it is given. It is set before the
    // notification, so that observers read the final date.
    if (networkDate) {
        original->setDate(*networkDate);
    }
    os::NotificationCenter::defaultCenter().post(kKLInstantMessageSentNotification, original);
}

// Sorts a failed send into one of two outcomes. If the network is gone and the request surely
// never arrived, the message returns to the queue without a word to the user. Otherwise it is
// announced as failed.
void KLBackendIMZelvo::messengerServiceDidFailSendMessage(ZMService&,
                                                          const std::shared_ptr<ZMMessage>& message,
                                                          const os::Error& error) {
    // The message the user wrote, so that the conversation marks that one;
    // one made from the web message when it is not known here.
    const auto sent = takeSentMessage(message);
    auto original = sent ? sent->original : nullptr;
    // Every error that means no network marks it as lost, but only some allow a silent new
    // attempt. A host that was not found puts the message back in the queue. A time-out may have
    // struck after the server took the message, and sending again could deliver it twice, so that
    // one goes on to be announced.
    if (connectionState_ == kKLBackendIMZelvoStateConnected && meansNoNetwork(error)) {
        networkWentAway();
        if (sent && neverReachedTheServer(error)) {
            // Surely not taken: it waits, still pending, for the network.
            returnToPendingMessages(*sent);
            return;
        }
    }
    if (!original && message) {
        original = Conv::klMessageForZMMessage(*message, KLConnectorSMS::sharedConnector()->me());
    }
    if (original) {
        announceSendFailure(original, error);
    }
    // The same code makes a failed poll renew the cookies. The message has already been announced
    // as failed by then and is not queued again.
    if (error.code() == 4) {
        refreshCookies();
    }
}

// ---- receiving ----

void KLBackendIMZelvo::messengerServiceDidReceiveMessages(
    ZMService&, const std::vector<std::shared_ptr<ZMMessage>>& messages) {
    auto chats = KLChatController::sharedController();
    auto smsMe = KLConnectorSMS::sharedConnector()->me();
    for (const auto& web : messages) {
        if (!web) {
            continue;
        }
        // A system message is shown as an alert and gets no place in a conversation.
        if (web->type() == kZMMessageTypeSystem) {
            showAlert(os::localized("Message from Zelvo!"), web->content(), os::localized("OK"));
            continue;
        }
        auto message = Conv::klMessageForZMMessage(*web, smsMe);
        const auto& sender = message->sender();
        if (!sender) {
            os::log("backend: a message without a sender was dropped");
            continue;
        }
        // A sender of this class has its chat found by identity. For other kinds the contact that
        // gathers the sender's identities is looked up first, so that the message joins that
        // person's chat. Without a contact or a chat it is not added.
        if (sender->isMemberOfClass(KLIdentityZIM::classObject())) {
            chats->addInstantMessage(message, sender);
            if (message->isJolt()) {
                play(kKLSoundSetEventJolt);
            }
        } else {
            auto contact =
                KLContactController::sharedController()->coalescedContactWithIdentity(sender);
            if (auto chat = contact ? chats->chatWithContact(contact) : nullptr) {
                chats->addInstantMessage(message, chat, true, true);
            }
        }
    }
    // Sounded once for the whole batch, however many messages it brought, while a jolt sounds for
    // each such message in the branch above.
    play(kKLSoundSetEventIMReceive);
    resetPollingScheduleForActivityEvent();
}

// Turns a bare error code into an error with a readable title and text and passes it to the chat
// controller. For SMS code 22 and the uid "5550100" the title is "Invalid Number" and the
// description "5550100 is not a valid mobile number." The domain tells the controller which of the
// two code ranges applies.
void KLBackendIMZelvo::handleDeliveryError(const os::Error& error, const ZMIdentityRef& buddy,
                                           bool sms) {
    const ErrorText* entry = sms ? smsErrorText(error.code()) : messageErrorText(error.code());
    if (!entry) {
        return;
    }
    const std::string uid = buddy ? buddy->uid() : "";
    os::Dictionary info;
    info.set(os::Error::kLocalizedFailureReasonKey, os::localized(entry->title));
    info.set(os::Error::kLocalizedDescriptionKey, filled(entry->text, uid));
    // The identity is added only when the buddy could be converted, so a reader of the error must
    // allow for the key being absent.
    if (auto identity = Conv::klIdentityForZMIdentity(buddy)) {
        info.set(kKLBackendIMZelvoErrorIdentityKey, os::Value(identity));
    }
    KLChatController::sharedController()->handleError(
        os::Error(sms ? kKLBackendIMZelvoSMSErrorDomain : kKLBackendIMZelvoErrorDomain,
                  error.code(), std::move(info)));
}

void KLBackendIMZelvo::messengerServiceDidReceiveMessageError(ZMService&, const os::Error& error,
                                                              const ZMIdentityRef& sender) {
    handleDeliveryError(error, sender, false);
}

void KLBackendIMZelvo::messengerServiceDidReceiveSMSError(ZMService&, const os::Error& error,
                                                          const ZMIdentityRef& sender) {
    handleDeliveryError(error, sender, true);
}

// ---- presence ----

void KLBackendIMZelvo::setPresence(int64_t availability, const std::string& message) {
    // Without a service the change is not kept here for later. networkCameBack sends
    // loginPresence() once polls are answered again.
    if (messengerService_) {
        messengerService_->setPresence(Conv::presenceForAvailability(availability, message));
    }
}

// Builds one update for each presence whose identity is an instant messaging one and skips the
// rest. Only the contact controller is told, whereas handleContacts informs the messenger
// connector as well.
void KLBackendIMZelvo::messengerServiceDidReceivePresenceUpdates(
    ZMService&, const ZMPresenceUpdates& presences, const ZMCapabilityUpdates& capabilities) {
    auto contacts = KLContactController::sharedController();
    KLPresenceUpdates updates;
    for (const auto& [web, presence] : presences) {
        auto identity = asIM(Conv::klIdentityForZMIdentity(web));
        if (!identity) {
            continue;
        }
        identity->setAvailability(Conv::klAvailabilityForZMPresence(presence));
        os::Dictionary info;
        if (const os::Value* bits = capabilities.empty() ? nullptr : capabilities.find(*web)) {
            info.set(kKLContactInfoClientCapabilities, *bits);
        }
        // The identity was newly converted from the web form, so the names are taken over from the
        // contact already known under it.
        if (auto contact = contacts->contactWithIdentity(identity, false, false)) {
            identity->setFirstName(contact->firstName());
            identity->setLastName(contact->lastName());
        }
        // An empty display message sets no status at all, rather than an empty one.
        if (presence && !presence->displayMessage().empty()) {
            identity->setStatus(std::make_shared<KLStatusMessage>(presence->displayMessage()));
        }
        // The identity and its info are moved away here, so anything still to be set on them must
        // come before this line.
        updates.emplace_back(std::move(identity), std::move(info));
    }
    contacts->processPresenceAndGroupsForIdentities(updates);
}

// ---- the buddy list ----

void KLBackendIMZelvo::messengerServiceDidReceiveContacts(
    ZMService&, const std::vector<os::Dictionary>& contacts) {
    handleContacts(contacts);
}

// Picks the buddy list out of a login result, in the form handleContacts takes. A missing list, or
// one that is not an array, gives an empty result, and entries that are not dictionaries are
// passed over.
std::vector<os::Dictionary> KLBackendIMZelvo::loginContacts(const os::Dictionary& result) {
    std::vector<os::Dictionary> contacts;
    const os::Value* list = result.get(ZMServiceContactsKey);
    if (const os::Array* entries = list ? list->getArray() : nullptr) {
        for (const auto& entry : *entries) {
            if (const os::Dictionary* info = entry.getDictionary()) {
                contacts.push_back(*info);
            }
        }
    }
    return contacts;
}

// Turns buddy list entries into presence updates with contact details. Fields that are missing or
// of the wrong type are left out of the info, so that one incomplete entry does not hold up the
// others. An entry without a usable instant messaging identity is skipped entirely.
void KLBackendIMZelvo::handleContacts(const std::vector<os::Dictionary>& contacts) {
    KLPresenceUpdates updates;
    for (const auto& entry : contacts) {
        const os::Value* who = entry.get(ZMServiceIdentityKey);
        auto identity =
            asIM(Conv::klIdentityForZMIdentity(who ? who->getObjectAs<ZMIdentity>() : nullptr));
        if (!identity) {
            continue;
        }
        if (std::string first = entry.stringFor(ZMServiceFirstNameKey); !first.empty()) {
            identity->setFirstName(std::move(first));
        }
        if (std::string last = entry.stringFor(ZMServiceLastNameKey); !last.empty()) {
            identity->setLastName(std::move(last));
        }
        const os::Value* presenceValue = entry.get(ZMServicePresenceKey);
        if (auto presence = presenceValue ? presenceValue->getObjectAs<ZMPresence>() : nullptr) {
            identity->setAvailability(Conv::klAvailabilityForZMPresence(presence));
            if (!presence->displayMessage().empty()) {
                identity->setStatus(std::make_shared<KLStatusMessage>(presence->displayMessage()));
            }
        } else {
            // An entry without presence counts as offline, so that its availability is always set.
            identity->setAvailability(kKLAvailabilityOffline);
        }
        os::Dictionary info;
        KLIdentitySet others;
        const std::pair<const char*, const char*> phones[] = {
            {ZMServiceHomePhoneKey, kKLIdentityLabelHome},
            {ZMServiceMobilePhoneKey, kKLIdentityLabelMobile},
            {ZMServiceWorkPhoneKey, kKLIdentityLabelWork}};
        // Each phone number becomes an identity labelled by the field it came from. A missing
        // field is converted as null, and a null result is not inserted.
        for (const auto& [key, label] : phones) {
            const os::Value* phone = entry.get(key);
            if (auto number = Conv::klIdentityForZMIdentity(
                    phone ? phone->getObjectAs<ZMIdentity>() : nullptr, std::string(label))) {
                others.insert(std::move(number));
            }
        }
        if (const std::string email = entry.stringFor(ZMServiceEmailKey); !email.empty()) {
            if (auto address = KLIdentityEmail::initWithIdentifier(email)) {
                others.insert(std::move(address));
            }
        }
        // Set even when no phone or email was found, unlike the optional details below, so the
        // controller always receives the set, if need be an empty one.
        info.set(kKLContactInfoOtherIdentities, KLContact::valueForIdentities(others));
        if (const os::Value* modified = entry.get(ZMServiceLastModifiedKey);
            modified && modified->isDate()) {
            info.set(kKLContactInfoModifiedDate, *modified);
        }
        if (const os::Value* groups = entry.get(ZMServiceGroupsKey)) {
            // An empty list of groups is treated like a missing one, and the tags are then not
            // mentioned in the update.
            if (const os::Array* names = groups->getArray(); names && !names->empty()) {
                info.set(kKLContactInfoOrganizationalTags, *groups);
            }
        }
        if (const os::Value* bits = entry.get(ZMServiceCapabilitiesKey); bits && bits->isNumber()) {
            info.set(kKLContactInfoClientCapabilities, *bits);
        }
        updates.emplace_back(std::move(identity), std::move(info));
    }
    // With nothing usable in the list, neither the connector nor the contact controller is called.
    if (updates.empty()) {
        return;
    }
    informMessengerConnector(updates);
    KLContactController::sharedController()->processPresenceAndGroupsForIdentities(updates);
}

// Like the other buddy actions below, this does nothing without a service. After a request the
// polling schedule is reset: with a first interval of 2 seconds and the next poll due in 20, the
// poll now comes in 2, so the effects show up soon.
void KLBackendIMZelvo::setContactInfo(const os::Dictionary& info,
                                      const std::shared_ptr<KLIdentity>& identity) {
    if (messengerService_) {
        messengerService_->setContactInfo(info, Conv::zmIdentityForKLIdentity(identity));
        resetPollingScheduleForActivityEvent();
    }
}

void KLBackendIMZelvo::ignoreUser(const std::shared_ptr<KLIdentity>& identity) {
    if (messengerService_) {
        messengerService_->addToIgnoreList(Conv::zmIdentityForKLIdentity(identity));
        resetPollingScheduleForActivityEvent();
    }
}

void KLBackendIMZelvo::unignoreUser(const std::shared_ptr<KLIdentity>& identity) {
    if (messengerService_) {
        messengerService_->deleteFromIgnoreList(Conv::zmIdentityForKLIdentity(identity));
        resetPollingScheduleForActivityEvent();
    }
}

void KLBackendIMZelvo::denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                              const std::shared_ptr<KLIdentity>& sender,
                                              const std::string& message) {
    if (messengerService_) {
        messengerService_->denyBuddyAuthorization(Conv::zmIdentityForKLIdentity(requester),
                                                  Conv::zmIdentityForKLIdentity(sender), message);
        resetPollingScheduleForActivityEvent();
    }
}

void KLBackendIMZelvo::acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                                const std::shared_ptr<KLIdentity>& sender) {
    if (messengerService_) {
        messengerService_->acceptBuddyAuthorization(Conv::zmIdentityForKLIdentity(requester),
                                                    Conv::zmIdentityForKLIdentity(sender), "");
        resetPollingScheduleForActivityEvent();
    }
}

// With a group the buddy leaves that group only, and without one the buddy is deleted altogether.
// An absent group is therefore not the same as an empty name, which still takes the first path.
void KLBackendIMZelvo::removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                                   const std::optional<std::string>& group) {
    if (!messengerService_) {
        return;
    }
    auto web = Conv::zmIdentityForKLIdentity(buddy);
    if (group) {
        messengerService_->deleteBuddyFromGroupName(web, *group);
    } else {
        messengerService_->deleteBuddy(web);
    }
    resetPollingScheduleForActivityEvent();
}

void KLBackendIMZelvo::addBuddy(const std::shared_ptr<KLIdentity>& buddy,
                                const std::shared_ptr<KLIdentity>& sender, const std::string& group,
                                const std::string& message,
                                const std::optional<os::Dictionary>& contactInfo) {
    if (messengerService_) {
        messengerService_->addBuddy(Conv::zmIdentityForKLIdentity(buddy),
                                    Conv::zmIdentityForKLIdentity(sender), group, message,
                                    contactInfo);
        resetPollingScheduleForActivityEvent();
    }
}

// Puts the request before the user as an authorization message in the chat controller. A requester
// that cannot be converted ends it, since both the text and the message need that identity.
void KLBackendIMZelvo::messengerServiceDidReceiveAddRequestFromIdentity(
    ZMService&, const ZMIdentityRef& requester, const ZMIdentityRef& user) {
    auto from = Conv::klIdentityForZMIdentity(requester);
    if (!from) {
        return;
    }
    auto request = std::make_shared<KLInstantMessageAuthorization>(
        filled("Add Request", from->rawID()), from, Conv::klIdentityForZMIdentity(user), "", "");
    KLChatController::sharedController()->addAuthorizationMessage(request, from);
}

// Records the group and then either reports the known contact as changed or creates a new one. The
// new contact starts with the raw id as its display name.
void KLBackendIMZelvo::messengerServiceDidAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                                   const ZMIdentityRef&,
                                                   const std::string& groupName) {
    auto identity = asIM(Conv::klIdentityForZMIdentity(buddy));
    if (!identity) {
        return;
    }
    auto contacts = KLContactController::sharedController();
    auto contact = contacts->contactWithIdentity(identity, false, false);
    contacts->setMessengerGroupNames(std::vector<std::string>{groupName}, identity);
    auto& center = os::NotificationCenter::defaultCenter();
    if (contact) {
        center.post(KLContactDidChangeNotification, contact);
        return;
    }
    auto master = std::make_shared<KLIdentityContact>();
    os::Dictionary info;
    info.set(kKLContactInfoDisplayName, identity->rawID());
    (void)contacts->addContactWithIdentity(master, info);
    // The instant messaging identity is attached to the master identity, so the contact for that
    // master has to be added first.
    if (!contacts->addIdentity(identity, master)) {
        os::log("backend: a new buddy's identity was not stored");
    }
    center.post(KLContactWasCreatedNotification);
}

// Takes back the local contact of a buddy the server did not accept. If no contact is known under
// the identity, nothing is changed or announced.
void KLBackendIMZelvo::messengerServiceDidFailAddBuddy(ZMService&, const ZMIdentityRef& buddy,
                                                       const ZMIdentityRef&, const std::string&,
                                                       const os::Error&) {
    auto identity = asIM(Conv::klIdentityForZMIdentity(buddy));
    if (!identity) {
        return;
    }
    auto contacts = KLContactController::sharedController();
    if (auto contact = contacts->contactWithIdentity(identity, false, false)) {
        // The group names are cleared while the contact still exists. The local pointer keeps the
        // contact alive past its removal, so the notification can still carry it.
        contacts->setMessengerGroupNames(std::nullopt, identity);
        (void)contacts->removeContactWithIdentity(identity);
        os::NotificationCenter::defaultCenter().post(KLContactWasDeletedNotification, contact);
    }
}

// ---- server preferences and spam reports ----

void KLBackendIMZelvo::messengerServiceDidReceivePreferences(ZMService&,
                                                             const os::Dictionary& preferences) {
    auto prefs = KLAppPreferences::sharedPreferences();
    // A preference that the server does not mention keeps its local value.
    if (const os::Value* state = preferences.get(ZMServiceDisplayImagePreferenceKey)) {
        prefs->setDisplayImageState(state->toInteger());
    }
    if (const os::Value* filter = preferences.get(ZMServiceFilterIMNonBuddiesPreferenceKey)) {
        prefs->setFilterNonBuddyIMs(filter->toBool());
    }
}

// Sends only this one setting, so the display image preference is not part of the request. The
// value is read from the app preferences, which must be changed before this is called.
void KLBackendIMZelvo::updateFilterNonBuddyIMsPreference() {
    if (messengerService_) {
        os::Dictionary preferences;
        preferences.set(ZMServiceFilterIMNonBuddiesPreferenceKey,
                        KLAppPreferences::sharedPreferences()->filterNonBuddyIMs());
        messengerService_->setPreferences(preferences);
    }
}

void KLBackendIMZelvo::updateDisplayImagePreference() {
    if (messengerService_) {
        os::Dictionary preferences;
        preferences.set(ZMServiceDisplayImagePreferenceKey,
                        KLAppPreferences::sharedPreferences()->displayImageState());
        messengerService_->setPreferences(preferences);
    }
}

// Reports the sender along with those messages that carry an external hash. The others are left
// out, and the report is sent even if no message remains.
void KLBackendIMZelvo::reportSpamFrom(
    const std::shared_ptr<KLIdentity>& spammer, const std::shared_ptr<KLIdentity>& spammedAs,
    const std::vector<std::shared_ptr<KLInstantMessage>>& messages) {
    if (!messengerService_) {
        return;
    }
    std::vector<std::shared_ptr<ZMMessage>> kept;
    for (const auto& message : messages) {
        if (!message) {
            continue;
        }
        // The web form lives only within this statement, so it is moved into the list when it
        // qualifies and dropped otherwise.
        if (auto web = Conv::zmMessageForKLMessage(*message); !web->externalHash().empty()) {
            kept.push_back(std::move(web));
        }
    }
    messengerService_->reportSpamFrom(Conv::zmIdentityForKLIdentity(spammer),
                                      Conv::zmIdentityForKLIdentity(spammedAs), true, kept);
}

#include "app/model/KLChat.h"

#include <algorithm>

#include <chrono>
#include <ctime>
#include <iterator>

#include "app/model/KLChatDelegate.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLInstantMessage.h"
#include "app/model/KLInstantMessageAuthorization.h"
#include "app/model/KLInstantMessageDocument.h"
#include "platform/os/Clock.h"
#include "platform/os/Random.h"

namespace {

// The local date and time now, "yyyy-MM-dd HH:mm:ss".
std::string creationTimeText() {
    const std::time_t t = std::chrono::system_clock::to_time_t(os::Clock::shared().wallNow());
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Made to the second, the creation time alone would give two chats made
// in the same second the same identifier: a UUID makes each one unique.
std::string freshIdentifier(const KLContactSet& participants) {
    const std::string unique = os::uuidString();
    if (participants.size() == 1) {
        const auto& contact = *participants.begin();
        const std::string who =
            contact && contact->identity() ? contact->identity()->identifier() : std::string();
        return "Conversation-" + who + "-" + creationTimeText() + "-" + unique;
    }
    return "Conference-" + unique + "-" + creationTimeText();
}

}  // namespace

KLChat::KLChat(std::shared_ptr<KLIdentity> localIdentity, const KLContactSet& participants)
    : uniqueID_(freshIdentifier(participants)),
      localIdentity_(std::move(localIdentity)),
      participants_(participants) {}

KLChat::KLChat(std::shared_ptr<KLIdentity> localIdentity, const std::shared_ptr<KLContact>& remote)
    : KLChat(std::move(localIdentity), KLContactSet{remote}) {}

KLChat::KLChat(std::string uniqueID, std::shared_ptr<KLIdentity> localIdentity,
               const KLContactSet& participants)
    : uniqueID_(std::move(uniqueID)),
      localIdentity_(std::move(localIdentity)),
      participants_(participants) {}

std::shared_ptr<KLIdentityIM> KLChat::remoteIdentityIM() const {
    if (participants_.empty() || !*participants_.begin()) {
        return nullptr;
    }
    const auto accounts = (*participants_.begin())->IMAccounts();
    return accounts.empty() ? nullptr : accounts.front();
}

std::shared_ptr<KLIdentityTelephone> KLChat::remoteIdentitySMS() const {
    if (participants_.empty() || !*participants_.begin()) {
        return nullptr;
    }
    const auto numbers = (*participants_.begin())->phoneNumbers();
    for (const auto& number : numbers) {
        if (number->isMobile()) {
            return number;
        }
    }
    return numbers.empty() ? nullptr : numbers.front();
}

std::shared_ptr<KLIdentity> KLChat::remoteIdentity() const {
    if (auto im = remoteIdentityIM()) {
        return im;
    }
    return remoteIdentitySMS();
}

void KLChat::addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool notify) {
    // In date order: a message dated before those already here (one the
    // other side sent before ours but that was polled in after it) goes
    // in front of them, after any of its own date. The placeholder of a
    // chat whose archive is not read yet stays first.
    auto at = instantMessages_.end();
    if (message) {
        while (at != instantMessages_.begin() && *std::prev(at) &&
               message->date() < (*std::prev(at))->date()) {
            --at;
        }
    }
    instantMessages_.insert(at, message);
    lastIncomingMessage_ = message;
    if (!notify) {
        return;
    }
    if (delegate_) {
        delegate_->chatDidAddMessage(*this, message);
    } else {
        ++numberOfUnreadMessages_;
    }
}

void KLChat::instantMessageDidChange(const std::shared_ptr<KLInstantMessage>& message) {
    auto it = std::find(instantMessages_.begin(), instantMessages_.end(), message);
    if (!message || it == instantMessages_.end()) {
        return;
    }
    instantMessages_.erase(it);
    auto at = instantMessages_.end();
    while (at != instantMessages_.begin() && *std::prev(at) &&
           message->date() < (*std::prev(at))->date()) {
        --at;
    }
    instantMessages_.insert(at, message);
    if (delegate_) {
        delegate_->chatDidUpdateMessage(*this, message);
    }
}

void KLChat::addAuthorizationRequest(
    const std::shared_ptr<KLInstantMessageAuthorization>& request) {
    if (delegate_) {
        delegate_->chatDidReceiveAuthorizationRequest(*this, request);
    }
}

void KLChat::addFileTransferInvite(const std::shared_ptr<KLInstantMessageDocument>& invite) {
    if (delegate_) {
        delegate_->chatDidReceiveFileTransferInvite(*this, invite);
    }
}

void KLChat::updateLocalIdentityTo(const std::shared_ptr<KLIdentity>& identity) {
    if (delegate_ && delegate_->willUpdateLocalIdentityTo(identity)) {
        localIdentity_ = identity;
        delegate_->didUpdateLocalIdentityTo(identity);
    }
}

void KLChat::updateParticipantsWithParticipants(const KLContactSet& participants) {
    KLContactSet result = participants_;
    for (const auto& contact : participants) {
        const auto found = participants_.find(contact);
        const std::shared_ptr<KLContact> old = found == participants_.end() ? nullptr : *found;
        if (delegate_ && delegate_->willUpdateContact(old, contact)) {
            if (old) {
                result.erase(old);
            }
            result.insert(contact);
            delegate_->didUpdateContact(old, contact);
        }
    }
    participants_ = std::move(result);
}

std::shared_ptr<KLContact> KLChat::participantWithIdentity(
    const std::shared_ptr<KLIdentity>& identity) const {
    if (!identity) {
        return nullptr;
    }
    for (const auto& contact : participants_) {
        if (contact && contact->identities().count(identity) > 0) {
            return contact;
        }
    }
    return nullptr;
}

std::string KLChat::description() const {
    return "<KLChat " + uniqueID_ + ">";
}

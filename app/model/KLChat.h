#pragma once
// A conversation: the messages exchanged with the chat's participants (one
// contact, for the chats that the chat controller makes), in display order,
// and the count of messages that arrived while no screen showed the chat.
// The conversation screen that shows the chat is its delegate.
//
// A new chat's identifier is "Conversation-<the contact's identifier>-
// <creation time>-<UUID>" with one participant and "Conference-<UUID>-
// <creation time>" otherwise, the creation time written as local
// "yyyy-MM-dd HH:mm:ss"; a chat restored from the archive keeps its stored
// identifier.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/KLContact.h"
#include "platform/os/Object.h"

class KLChatDelegate;
class KLIdentity;
class KLIdentityIM;
class KLIdentityTelephone;
class KLInstantMessage;
class KLInstantMessageAuthorization;
class KLInstantMessageDocument;

using KLContactSet = os::ObjectSet<KLContact>;

class KLChat : public os::Object {
  public:
    // initAsIdentity:withParticipants: a new chat with a fresh identifier.
    KLChat(std::shared_ptr<KLIdentity> localIdentity, const KLContactSet& participants);
    // initAsIdentity:toRemoteIdentity: the same with the one contact.
    KLChat(std::shared_ptr<KLIdentity> localIdentity, const std::shared_ptr<KLContact>& remote);
    // initWithUniqueID:localIdentity:andParticipants: a chat restored from the archive.
    KLChat(std::string uniqueID, std::shared_ptr<KLIdentity> localIdentity,
           const KLContactSet& participants);

    static std::shared_ptr<KLChat> chatAsIdentity(std::shared_ptr<KLIdentity> localIdentity,
                                                  const KLContactSet& participants) {
        return std::make_shared<KLChat>(std::move(localIdentity), participants);
    }
    static std::shared_ptr<KLChat> chatAsIdentity(std::shared_ptr<KLIdentity> localIdentity,
                                                  const std::shared_ptr<KLContact>& remote) {
        return std::make_shared<KLChat>(std::move(localIdentity), remote);
    }
    static std::shared_ptr<KLChat> chatWithUniqueID(std::string uniqueID,
                                                    std::shared_ptr<KLIdentity> localIdentity,
                                                    const KLContactSet& participants) {
        return std::make_shared<KLChat>(std::move(uniqueID), std::move(localIdentity),
                                        participants);
    }

    // The key of the chat in the archive and in the saved unread counts.
    const std::string& uniqueID() const { return uniqueID_; }
    void setUniqueID(std::string uniqueID) { uniqueID_ = std::move(uniqueID); }
    // The user's own identity in this chat; may be absent.
    const std::shared_ptr<KLIdentity>& localIdentity() const { return localIdentity_; }
    void setLocalIdentity(std::shared_ptr<KLIdentity> identity) {
        localIdentity_ = std::move(identity);
    }
    const KLContactSet& participants() const { return participants_; }
    void setParticipants(const KLContactSet& participants) { participants_ = participants; }
    // Oldest first. A restored chat holds a null placeholder until its
    // messages are loaded.
    const std::vector<std::shared_ptr<KLInstantMessage>>& instantMessages() const {
        return instantMessages_;
    }
    void setInstantMessages(std::vector<std::shared_ptr<KLInstantMessage>> messages) {
        instantMessages_ = std::move(messages);
    }
    // The message added last, incoming or outgoing.
    const std::shared_ptr<KLInstantMessage>& lastIncomingMessage() const {
        return lastIncomingMessage_;
    }
    void setLastIncomingMessage(std::shared_ptr<KLInstantMessage> message) {
        lastIncomingMessage_ = std::move(message);
    }
    // The screen showing the chat (not owned), or null.
    KLChatDelegate* delegate() const { return delegate_; }
    void setDelegate(KLChatDelegate* delegate) { delegate_ = delegate; }
    uint32_t numberOfUnreadMessages() const { return numberOfUnreadMessages_; }
    void setNumberOfUnreadMessages(uint32_t count) { numberOfUnreadMessages_ = count; }

    // The first IM identity of a participant; null without one.
    std::shared_ptr<KLIdentityIM> remoteIdentityIM() const;
    // A participant's first mobile number, else its first number; null without one.
    std::shared_ptr<KLIdentityTelephone> remoteIdentitySMS() const;
    // remoteIdentityIM(), else remoteIdentitySMS().
    std::shared_ptr<KLIdentity> remoteIdentity() const;

    // Adds the message in date order (after those of its own date), and it
    // becomes `lastIncomingMessage`. With `notify`, the delegate is told,
    // or, without a delegate, the unread count rises.
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message, bool notify);
    void addInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
        addInstantMessage(message, true);
    }
    // A message of the chat whose date changed (the network's time of a
    // sent message) moves to its place in date order, after those of its
    // own date, and the delegate is told (chatDidUpdateMessage) whether it
    // moved or not. Nothing for a message the chat does not hold.
    void instantMessageDidChange(const std::shared_ptr<KLInstantMessage>& message);
    void markUnreadMessagesAsRead() { numberOfUnreadMessages_ = 0; }
    // Passed to the delegate; nothing happens without one.
    void addAuthorizationRequest(const std::shared_ptr<KLInstantMessageAuthorization>& request);
    void addFileTransferInvite(const std::shared_ptr<KLInstantMessageDocument>& invite);
    // Changes the local identity when the delegate allows it (never without one).
    void updateLocalIdentityTo(const std::shared_ptr<KLIdentity>& identity);
    // Each given contact replaces the participant equal to it, or joins
    // the chat, when the delegate allows it.
    void updateParticipantsWithParticipants(const KLContactSet& participants);
    // The first participant holding the identity; null for none.
    std::shared_ptr<KLContact> participantWithIdentity(
        const std::shared_ptr<KLIdentity>& identity) const;

    std::string description() const override;

  private:
    std::string uniqueID_;
    std::shared_ptr<KLIdentity> localIdentity_;
    KLContactSet participants_;
    std::vector<std::shared_ptr<KLInstantMessage>> instantMessages_;
    std::shared_ptr<KLInstantMessage> lastIncomingMessage_;
    KLChatDelegate* delegate_ = nullptr;
    uint32_t numberOfUnreadMessages_ = 0;
};

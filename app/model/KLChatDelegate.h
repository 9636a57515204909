#pragma once
// The conversation screen that shows a chat: told of the chat's new
// messages and requests, and asked before the chat's people or own
// identity change.

#include <memory>

namespace os {
class Error;
}

class KLChat;
class KLContact;
class KLIdentity;
class KLInstantMessage;
class KLInstantMessageAuthorization;
class KLInstantMessageDocument;

class KLChatDelegate {
  public:
    virtual ~KLChatDelegate() = default;

    // A text-message delivery error for the chat.
    virtual void handleError(const os::Error& error) = 0;
    virtual void didUpdateContact(const std::shared_ptr<KLContact>& oldContact,
                                  const std::shared_ptr<KLContact>& newContact) = 0;
    // True to allow the change.
    virtual bool willUpdateContact(const std::shared_ptr<KLContact>& oldContact,
                                   const std::shared_ptr<KLContact>& newContact) = 0;
    virtual void didUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>& identity) = 0;
    // True to allow the change.
    virtual bool willUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>& identity) = 0;
    // Asked by the message view to show a received document; the point
    // where the user touched it.
    virtual void displayDocumentForMessage(const std::shared_ptr<KLInstantMessageDocument>& message,
                                           double x, double y) = 0;
    virtual void chatDidReceiveAuthorizationRequest(
        KLChat& chat, const std::shared_ptr<KLInstantMessageAuthorization>& request) = 0;
    virtual void chatDidReceiveFileTransferInvite(
        KLChat& chat, const std::shared_ptr<KLInstantMessageDocument>& invite) = 0;
    virtual void chatDidAddMessage(KLChat& chat,
                                   const std::shared_ptr<KLInstantMessage>& message) = 0;
    virtual void chatDidAddParticipant(KLChat& chat, const std::shared_ptr<KLContact>& contact) {}
    // A message shown already changed: the network took it (it is no longer
    // pending, and may carry the network's time and a new place).
    virtual void chatDidUpdateMessage(KLChat& chat,
                                      const std::shared_ptr<KLInstantMessage>& message) {}
};

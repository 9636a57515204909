#pragma once
// A conversation screen's side of a chat for tests: every notification of
// the chat is taken and ignored, and a delegate's changes are allowed; a
// test overrides the ones it watches.

#include <memory>

#include "app/model/KLChatDelegate.h"

class ChatDelegateStub : public KLChatDelegate {
  public:
    void handleError(const os::Error&) override {}
    void didUpdateContact(const std::shared_ptr<KLContact>&,
                          const std::shared_ptr<KLContact>&) override {}
    bool willUpdateContact(const std::shared_ptr<KLContact>&,
                           const std::shared_ptr<KLContact>&) override {
        return true;
    }
    void didUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>&) override {}
    bool willUpdateLocalIdentityTo(const std::shared_ptr<KLIdentity>&) override { return true; }
    void displayDocumentForMessage(const std::shared_ptr<KLInstantMessageDocument>&, double,
                                   double) override {}
    void chatDidReceiveAuthorizationRequest(
        KLChat&, const std::shared_ptr<KLInstantMessageAuthorization>&) override {}
    void chatDidReceiveFileTransferInvite(
        KLChat&, const std::shared_ptr<KLInstantMessageDocument>&) override {}
    void chatDidAddMessage(KLChat&, const std::shared_ptr<KLInstantMessage>&) override {}
};

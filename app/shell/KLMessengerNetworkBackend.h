#pragma once
// Everything the messenger connectors hand to the messenger backend: the
// chat controller's send path, file answers, presence and sign-in
// (KLMessengerBackend), the contact controller's buddy removal and display
// images (KLMessengerBuddyListBackend), and the buddy-list, ignore-list and
// sign-out operations of the connectors' own. The backend implements it;
// the connectors hold it without owning it. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "app/model/controllers/KLChatControllerLinks.h"
#include "app/model/controllers/KLContactControllerLinks.h"
#include "platform/os/Value.h"

class KLIdentity;

class KLMessengerNetworkBackend : public KLMessengerBackend, public KLMessengerBuddyListBackend {
  public:
    // Ends the session; a silent sign-out posts nothing.
    virtual void signOut(bool silent) = 0;
    // The buddy's address-book fields on the server.
    virtual void setContactInfo(const os::Dictionary& info,
                                const std::shared_ptr<KLIdentity>& identity) = 0;
    virtual void ignoreUser(const std::shared_ptr<KLIdentity>& identity) = 0;
    virtual void unignoreUser(const std::shared_ptr<KLIdentity>& identity) = 0;
    // The answers to a buddy request; `sender` is the user's own identity
    // the request was addressed to.
    virtual void acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                          const std::shared_ptr<KLIdentity>& sender) = 0;
    virtual void denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                        const std::shared_ptr<KLIdentity>& sender,
                                        const std::string& message) = 0;
    // A buddy request from `sender` with the request text and the new
    // buddy's address-book fields.
    virtual void addBuddy(const std::shared_ptr<KLIdentity>& buddy,
                          const std::shared_ptr<KLIdentity>& sender, const std::string& group,
                          const std::string& message,
                          const std::optional<os::Dictionary>& contactInfo) = 0;
};

#pragma once
// The base of the instant-messaging connectors: the user's own identity on
// the network (me), the buddy list the backend last delivered (identity
// to contact information, and the set of those identities), and the
// contact data source over that list for the contact import. The base
// answers only a buddy's display name (its raw ID); the messenger
// connector answers the whole information. Every IM connector can send an
// instant message: performing that capability opens the chat with the
// identity.
//
// Threads: the connector is used on the main thread, but the contact
// import asks its data-source questions on the import's worker; the buddy
// list is therefore kept under a lock and read as a copy.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/model/KLContactAsynchronousDataSource.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/controllers/KLConnector.h"
#include "platform/os/Guarded.h"
#include "platform/os/Object.h"
#include "platform/os/Value.h"

class KLInstantMessage;

// A buddy list: each buddy's contact information.
using KLConnectorIMContactList = os::ObjectMap<KLIdentity, os::Dictionary>;

class KLConnectorIM : public KLConnector, public KLContactAsynchronousDataSource {
  public:
    static std::string classTitle() { return "Generic IM"; }
    static const KLIdentityClass* classIdentityClass();

    KLConnectorIM();

    const std::shared_ptr<KLIdentityIM>& me() const { return me_; }
    void setMe(std::shared_ptr<KLIdentityIM> me) { me_ = std::move(me); }
    KLConnectorIMContactList contactList() const;
    void setContactList(const KLConnectorIMContactList& list);
    KLIdentitySet contactIDs() const;
    void setContactIDs(const KLIdentitySet& identities);

    virtual bool isConnected() const { return false; }
    virtual void sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {}
    // Takes the list as the buddy list and tells the delegate of its identities.
    void informOfIdentitiesAndDetails(const KLConnectorIMContactList& list);

    // ---- KLConnector ----
    std::string title() const override { return classTitle(); }
    const KLIdentityClass* identityClass() const override { return classIdentityClass(); }
    // kKLCapabilitySendInstantMessage opens (and shows) the chat with the identity.
    void performCapability(const std::string& capability,
                           const std::shared_ptr<KLIdentity>& identity) override;

    // ---- KLContactDataSource ----
    unsigned importOptions() const override { return 0; }
    KLIdentitySet allUniqueIdentities() override { return contactIDs(); }
    std::set<std::string> allGroups() override { return {}; }
    size_t numberOfUniqueIdentities() override { return contactIDs().size(); }
    size_t numberOfGroups() override { return 0; }
    // The first and last names and labels, for an identity of the
    // connector's class; nothing when it has none of them.
    std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity) override;
    // The raw ID as the display name of an identity of the connector's class.
    os::Value contactInformationValueForKey(const std::string& key,
                                            const std::shared_ptr<KLIdentity>& identity) override;
    std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>&, std::optional<os::Date>) override {
        return std::nullopt;
    }
    KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date>) override { return {}; }
    void willParticipateInOperation(os::Operation&) override {}
    void didParticipateInOperation(os::Operation&) override {}

    KLContactAsynchronousDataDelegate* asynchronousDataDelegate() const override {
        return delegate_;
    }
    void setAsynchronousDataDelegate(KLContactAsynchronousDataDelegate* delegate) override {
        delegate_ = delegate;
    }

  protected:
    // Whether the identity is of the connector's identity class (or one derived from it).
    bool servesIdentity(const KLIdentity& identity) const;

  private:
    struct BuddyList {
        KLConnectorIMContactList contactList;
        KLIdentitySet contactIDs;
    };
    std::shared_ptr<KLIdentityIM> me_;
    os::Guarded<BuddyList> buddies_;
    KLContactAsynchronousDataDelegate* delegate_ = nullptr;
};

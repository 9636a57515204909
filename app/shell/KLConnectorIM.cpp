#include "app/shell/KLConnectorIM.h"

#include "app/model/KLContact.h"
#include "app/model/controllers/KLChatController.h"

const KLIdentityClass* KLConnectorIM::classIdentityClass() {
    return &KLIdentityIM::classObject();
}

KLConnectorIM::KLConnectorIM() {
    setCapabilities({kKLCapabilitySendInstantMessage});
}

KLConnectorIMContactList KLConnectorIM::contactList() const {
    return buddies_.get(&BuddyList::contactList);
}

void KLConnectorIM::setContactList(const KLConnectorIMContactList& list) {
    buddies_.set(&BuddyList::contactList, list);
}

KLIdentitySet KLConnectorIM::contactIDs() const {
    return buddies_.get(&BuddyList::contactIDs);
}

void KLConnectorIM::setContactIDs(const KLIdentitySet& identities) {
    buddies_.set(&BuddyList::contactIDs, identities);
}

void KLConnectorIM::informOfIdentitiesAndDetails(const KLConnectorIMContactList& list) {
    KLIdentitySet identities;
    for (const auto& [identity, info] : list) {
        identities.insert(identity);
    }
    buddies_.withLocked([&](BuddyList& b) {
        b.contactList = list;
        b.contactIDs = identities;
    });
    if (delegate_) {
        delegate_->dataSourceInformOfIdentities(*this, identities);
    }
}

void KLConnectorIM::performCapability(const std::string& capability,
                                      const std::shared_ptr<KLIdentity>& identity) {
    if (capability != kKLCapabilitySendInstantMessage || !identity) {
        return;
    }
    KLChatController::sharedController()->chatAsIdentity(me_, KLIdentitySet{identity}, true, true,
                                                         true);
}

bool KLConnectorIM::servesIdentity(const KLIdentity& identity) const {
    const KLIdentityClass* served = identityClass();
    return served && identity.isKindOfClass(*served);
}

os::Value KLConnectorIM::contactInformationValueForKey(
    const std::string& key, const std::shared_ptr<KLIdentity>& identity) {
    if (identity && servesIdentity(*identity) && key == kKLContactInfoDisplayName) {
        return os::Value(identity->rawID());
    }
    return {};
}

std::optional<os::Dictionary> KLConnectorIM::contactInformationForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity || !servesIdentity(*identity)) {
        return std::nullopt;
    }
    os::Dictionary info;
    for (const char* key :
         {kKLContactInfoFirstName, kKLContactInfoLastName, kKLContactInfoOrganizationalTags}) {
        os::Value value = contactInformationValueForKey(key, identity);
        if (!value.isNull()) {
            info[key] = std::move(value);
        }
    }
    if (info.empty()) {
        return std::nullopt;
    }
    return info;
}

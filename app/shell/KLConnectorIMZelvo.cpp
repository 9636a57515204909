#include "app/shell/KLConnectorIMZelvo.h"

#include "app/model/KLContact.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/controllers/KLContactSelf.h"
#include "app/shell/KLCredentialManagerZelvo.h"
#include "app/webservices/String+URLParamEncoding.h"
#include "platform/os/Bundle.h"

namespace {

struct Shared {
    std::shared_ptr<KLConnectorIMZelvo> connector;
    std::weak_ptr<KLMessengerNetworkBackend> backend;
};

Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

const KLIdentityClass* KLConnectorIMZelvo::classIdentityClass() {
    return &KLIdentityZIM::classObject();
}

std::shared_ptr<KLConnectorIMZelvo> KLConnectorIMZelvo::sharedZelvoIMController() {
    if (!shared().connector) {
        make<KLConnectorIMZelvo>();
    }
    return shared().connector;
}

void KLConnectorIMZelvo::dispose() {
    shared().connector.reset();
}

void KLConnectorIMZelvo::adoptAsShared(const std::shared_ptr<KLConnectorIMZelvo>& connector) {
    if (!shared().connector) {
        shared().connector = connector;
    }
}

void KLConnectorIMZelvo::setBackend(std::weak_ptr<KLMessengerNetworkBackend> backend) {
    shared().backend = std::move(backend);
}

std::shared_ptr<KLMessengerNetworkBackend> KLConnectorIMZelvo::backend() {
    return shared().backend.lock();
}

bool KLConnectorIMZelvo::setMeFromStoredUser() {
    const std::string name = KLCredentialManagerZelvo::defaultManager()->userName();
    if (name.empty()) {
        return false;
    }
    setMe(KLIdentityZIM::initWithIdentifier(name));
    return true;
}

void KLConnectorIMZelvo::startLoading() {
    if (!setMeFromStoredUser()) {
        return;
    }
    KLContactSelf::dispose();
    if (auto b = backend()) {
        b->signIn();
    }
}

bool KLConnectorIMZelvo::isConnected() const {
    auto b = backend();
    return b && b->isConnected();
}

void KLConnectorIMZelvo::sendInstantMessage(const std::shared_ptr<KLInstantMessage>& message) {
    if (auto b = backend()) {
        b->sendInstantMessage(message);
    }
}

void KLConnectorIMZelvo::setPresence(int64_t presenceState, const std::string& message) {
    if (auto b = backend()) {
        b->setPresence(presenceState, message);
    }
}

void KLConnectorIMZelvo::setContactInfo(const os::Dictionary& info,
                                        const std::shared_ptr<KLIdentity>& identity) {
    if (auto b = backend()) {
        b->setContactInfo(info, identity);
    }
}

void KLConnectorIMZelvo::ignoreUser(const std::shared_ptr<KLIdentity>& identity) {
    if (auto b = backend()) {
        b->ignoreUser(identity);
    }
}

void KLConnectorIMZelvo::unignoreUser(const std::shared_ptr<KLIdentity>& identity) {
    if (auto b = backend()) {
        b->unignoreUser(identity);
    }
}

void KLConnectorIMZelvo::acceptBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                                  const std::shared_ptr<KLIdentity>& sender) {
    if (auto b = backend()) {
        b->acceptBuddyAuthorization(requester, sender);
    }
}

void KLConnectorIMZelvo::denyBuddyAuthorization(const std::shared_ptr<KLIdentity>& requester,
                                                const std::shared_ptr<KLIdentity>& sender,
                                                const std::string& message) {
    if (auto b = backend()) {
        b->denyBuddyAuthorization(requester, sender, message);
    }
}

void KLConnectorIMZelvo::addBuddy(const std::shared_ptr<KLIdentity>& buddy,
                                  std::shared_ptr<KLIdentity> sender, const std::string& group,
                                  const std::string& message,
                                  const std::optional<os::Dictionary>& contactInfo) {
    if (!sender) {
        if (auto self = KLContactSelf::currentUser()) {
            sender = self->ZIMAccount();
        }
    }
    if (auto b = backend()) {
        b->addBuddy(buddy, sender, group, message, contactInfo);
    }
}

void KLConnectorIMZelvo::removeBuddy(const std::shared_ptr<KLIdentity>& buddy,
                                     const std::optional<std::string>& group) {
    if (auto b = backend()) {
        b->removeBuddy(buddy, group);
    }
}

void KLConnectorIMZelvo::sendResponse(bool accept,
                                      const std::shared_ptr<KLInstantMessageDocument>& document) {
    if (auto b = backend()) {
        b->sendResponse(accept, document);
    }
}

void KLConnectorIMZelvo::signOut(bool silent) {
    if (auto b = backend()) {
        b->signOut(silent);
    }
}

std::optional<os::Dictionary> KLConnectorIMZelvo::contactInformationForIdentity(
    const std::shared_ptr<KLIdentity>& identity) {
    if (!identity) {
        return std::nullopt;
    }
    const KLConnectorIMContactList list = contactList();
    const auto entry = list.find(identity);
    if (entry == list.end()) {
        return std::nullopt;
    }
    os::Dictionary info = entry->second;
    // The identity as the backend delivered it, with the buddy's names.
    const KLIdentitySet ids = contactIDs();
    const auto found = ids.find(identity);
    if (found == ids.end()) {
        return info;
    }
    const std::shared_ptr<KLIdentity>& stored = *found;
    KLIdentitySet others{stored};
    if (const auto listed = info.find(kKLContactInfoOtherIdentities); listed != info.end()) {
        if (const os::Array* array = listed->second.getArray()) {
            for (const os::Value& value : *array) {
                if (auto other = value.getObjectAs<KLIdentity>()) {
                    others.insert(other);
                }
            }
        }
    }
    if (auto im = std::dynamic_pointer_cast<KLIdentityIM>(stored)) {
        if (!im->firstName().empty()) {
            info[kKLContactInfoFirstName] = os::Value(im->firstName());
        }
        if (!im->lastName().empty()) {
            info[kKLContactInfoLastName] = os::Value(im->lastName());
        }
    }
    info[kKLContactInfoPreferredIdentity] = os::Value(stored);
    os::Array array;
    for (const auto& other : others) {
        array.push_back(os::Value(other));
    }
    info[kKLContactInfoOtherIdentities] = os::Value(std::move(array));
    return info;
}

os::Value KLConnectorIMZelvo::contactInformationValueForKey(
    const std::string& key, const std::shared_ptr<KLIdentity>& identity) {
    const auto info = contactInformationForIdentity(identity);
    if (!info) {
        return {};
    }
    const auto value = info->find(key);
    return value == info->end() ? os::Value() : value->second;
}

KLIdentitySet KLConnectorIMZelvo::updatedIdentitiesSinceDate(std::optional<os::Date> date) {
    const os::Date since = date.value_or(os::Date::distantPast());
    const KLConnectorIMContactList list = contactList();
    KLIdentitySet updated;
    for (const auto& identity : contactIDs()) {
        const auto entry = list.find(identity);
        if (entry == list.end()) {
            continue;
        }
        const auto modified = entry->second.find(kKLContactInfoModifiedDate);
        if (modified == entry->second.end()) {
            continue;
        }
        if (auto when = modified->second.getDate(); when && *when > since) {
            updated.insert(identity);
        }
    }
    return updated;
}

std::string KLConnectorIMZelvo::urlForIcon(os::Data* icon,
                                           const std::shared_ptr<KLIdentity>& identity) {
    if (icon) {
        icon->clear();
    }
    if (!identity || !identity->isKindOfClass(KLIdentityZIM::classObject())) {
        return "";
    }
    const std::string address =
        os::Bundle::main().localizedString(kKLConnectorIMZelvoAvatarAddress, "", "URLs");
    return address + "?zids=" + stringByURLEncodingAsStringParameter(identity->rawID());
}

#include "app/model/KLContact.h"
#include "platform/os/Object.h"

#include <algorithm>
#include <cstdio>

#include "app/model/KLIdentityAppleAB.h"
#include "app/model/KLIdentityContact.h"
#include "app/model/KLIdentityEmail.h"
#include "app/model/KLIdentityIM.h"
#include "app/model/KLIdentityTelephone.h"
#include "app/model/KLIdentityZIM.h"
#include "app/model/KLIdentityZelvoAB.h"
#include "platform/os/Assert.h"
#include "platform/os/Strings.h"

namespace {

std::string textIn(const os::Dictionary& details, const char* key) {
    const os::Value* v = details.get(key);
    const std::string* s = v ? v->getString() : nullptr;
    return s ? *s : std::string();
}

std::string joinedName(const std::string& first, const std::string& last) {
    if (!first.empty() && !last.empty()) {
        return first + " " + last;
    }
    return first.empty() ? last : first;
}

// The contact's first identity of T's class, which is an object of type T.
template <class T>
std::shared_ptr<T> identityOfType(const KLContact& contact) {
    auto identity = contact.identityOfClass(T::classObject());
    ZELVO_ASSERT(!identity || dynamic_cast<T*>(identity.get()));
    return std::static_pointer_cast<T>(identity);
}

}  // namespace

KLContact::KLContact(std::shared_ptr<KLIdentityContact> identity)
    : identity_(std::move(identity)) {}

void KLContact::setIdentity(std::shared_ptr<KLIdentityContact> identity) {
    identity_ = std::move(identity);
}

std::string KLContact::stringFor(const char* key) const {
    return textIn(details_, key);
}

std::string KLContact::firstName() const {
    return stringFor(kKLContactInfoFirstName);
}

std::string KLContact::lastName() const {
    return stringFor(kKLContactInfoLastName);
}

std::string KLContact::title() const {
    return stringFor(kKLContactInfoTitle);
}

std::string KLContact::organizationName() const {
    return stringFor(kKLContactInfoCompany);
}

std::string KLContact::displayName() const {
    std::string name = stringFor(kKLContactInfoDisplayName);
    return name.empty() ? displayNameForDetails(details_) : name;
}

std::string KLContact::fullName() const {
    return joinedName(firstName(), lastName());
}

std::vector<std::shared_ptr<KLIdentity>> KLContact::identitiesInDetails(
    const os::Dictionary& details) {
    std::vector<std::shared_ptr<KLIdentity>> out;
    static const std::string kKey = kKLContactInfoOtherIdentities;
    const os::Value* v = details.get(kKey);
    const os::Array* array = v ? v->getArray() : nullptr;
    if (!array) {
        return out;
    }
    out.reserve(array->size());
    for (const os::Value& e : *array) {
        if (auto identity = e.getObjectAs<KLIdentity>()) {
            out.push_back(std::move(identity));
        }
    }
    return out;
}

os::Value KLContact::valueForIdentities(const KLIdentitySet& identities) {
    os::Array array;
    array.reserve(identities.size());
    for (const auto& identity : identities) {
        if (identity) {
            array.emplace_back(identity);
        }
    }
    return os::Value(std::move(array));
}

KLIdentitySet KLContact::identities() const {
    const auto held = identitiesInDetails(details_);
    return KLIdentitySet(held.begin(), held.end());
}

void KLContact::setIdentities(const KLIdentitySet& identities) {
    const auto held = identitiesInDetails(details_);
    KLIdentitySet present(held.begin(), held.end());
    os::Array array;
    for (const auto& identity : held) {
        array.emplace_back(identity);
    }
    for (const auto& identity : identities) {
        if (identity && present.insert(identity).second) {
            array.emplace_back(identity);
        }
    }
    os::Dictionary details = details_;
    details.set(kKLContactInfoOtherIdentities, os::Value(std::move(array)));
    details_ = std::move(details);
}

std::shared_ptr<KLIdentity> KLContact::identityOfClass(const KLIdentityClass& identityClass) const {
    for (auto& identity : identitiesInDetails(details_)) {
        if (identity->isKindOfClass(identityClass)) {
            return identity;
        }
    }
    return nullptr;
}

template <class T>
std::vector<std::shared_ptr<T>> KLContact::identitiesOfType() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& identity : identitiesInDetails(details_)) {
        if (auto typed = std::dynamic_pointer_cast<T>(identity)) {
            out.push_back(std::move(typed));
        }
    }
    return out;
}

std::shared_ptr<KLIdentityZIM> KLContact::ZIMAccount() const {
    return identityOfType<KLIdentityZIM>(*this);
}

std::shared_ptr<KLIdentityAppleAB> KLContact::appleAB() const {
    return identityOfType<KLIdentityAppleAB>(*this);
}

std::shared_ptr<KLIdentityZelvoAB> KLContact::zelvoAB() const {
    return identityOfType<KLIdentityZelvoAB>(*this);
}

std::vector<std::shared_ptr<KLIdentityTelephone>> KLContact::phoneNumbers() const {
    return identitiesOfType<KLIdentityTelephone>();
}

std::vector<std::shared_ptr<KLIdentityEmail>> KLContact::emailAddresses() const {
    return identitiesOfType<KLIdentityEmail>();
}

std::vector<std::shared_ptr<KLIdentityIM>> KLContact::IMAccounts() const {
    auto accounts = identitiesOfType<KLIdentityIM>();
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const auto& a, const auto& b) { return a->rawID() < b->rawID(); });
    return accounts;
}

std::vector<std::shared_ptr<KLIdentity>> KLContact::favoriteIdentities() const {
    std::vector<std::shared_ptr<KLIdentity>> out;
    for (auto& identity : identitiesInDetails(details_)) {
        if (identity->isFavorite()) {
            out.push_back(std::move(identity));
        }
    }
    return out;
}

size_t KLContact::numberOfFavoriteIdentities() const {
    return favoriteIdentities().size();
}

std::weak_ordering KLContact::compareByFirstName(const KLContact& other) const {
    return os::compareIgnoringASCIICase(firstName(), other.firstName());
}

std::weak_ordering KLContact::compareByLastName(const KLContact& other) const {
    return os::compareIgnoringASCIICase(lastName(), other.lastName());
}

std::weak_ordering KLContact::compareDistance(const KLContact&) const {
    return std::weak_ordering::equivalent;
}

bool KLContact::isEqual(const os::Object& other) const {
    if (this == &other) {
        return true;
    }
    auto* o = dynamic_cast<const KLContact*>(&other);
    return o && identity_ && o->identity_ && identity_->isEqual(*o->identity_);
}

size_t KLContact::hash() const {
    return identity_ ? identity_->hash() : 0;
}

std::string KLContact::description() const {
    const std::string address = os::addressText(this);
    return std::string("<KLContact ") + address + ": " + displayName() + ">";
}

std::string KLContact::displayNameForDetails(const os::Dictionary& details) {
    std::string name = joinedName(textIn(details, kKLContactInfoFirstName),
                                  textIn(details, kKLContactInfoLastName));
    if (!name.empty()) {
        return name;
    }
    const auto identities = identitiesInDetails(details);
    for (const KLIdentityClass* kind :
         {&KLIdentityIM::classObject(), &KLIdentityEmail::classObject(),
          &KLIdentityTelephone::classObject()}) {
        for (const auto& identity : identities) {
            if (identity->isKindOfClass(*kind) && !identity->rawID().empty()) {
                return identity->rawID();
            }
        }
    }
    return "";
}

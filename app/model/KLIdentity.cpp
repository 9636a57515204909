#include "app/model/KLIdentity.h"
#include "platform/os/Object.h"

#include <cstdio>
#include <functional>
#include <string_view>

#include "platform/os/Bundle.h"
#include "platform/os/Strings.h"

const KLIdentityClass& KLIdentity::classObject() {
    static const KLIdentityClass c("KLIdentity", nullptr, kKLIdentitySharedServiceIdentifier,
                                   "identities");
    return c;
}

const os::ObjectFamily& KLIdentity::objectFamily() {
    static const os::ObjectFamily family;
    return family;
}

std::shared_ptr<KLIdentity> KLIdentity::initWithIdentifier(const std::string& rawID) {
    return madeWithIdentifier(std::shared_ptr<KLIdentity>(new KLIdentity), rawID);
}

std::shared_ptr<KLIdentity> KLIdentity::initWithRawIdentifier(const std::string& identifier) {
    return madeWithRawIdentifier(std::shared_ptr<KLIdentity>(new KLIdentity), identifier);
}

const KLIdentityClass& KLIdentity::identityClass() const {
    return classObject();
}

bool KLIdentity::isKindOfClass(const KLIdentityClass& c) const {
    return identityClass().isSubclassOfClass(c);
}

bool KLIdentity::isMemberOfClass(const KLIdentityClass& c) const {
    return identityClass() == c;
}

bool KLIdentity::setUpWithIdentifier(const std::string& rawID) {
    setRawID(rawID);
    identifier_ = serviceIdentifier() + ":" + rawID_;
    label_ = kKLIdentityLabelHome;
    return true;
}

bool KLIdentity::setUpWithRawIdentifier(const std::string& identifier) {
    const std::string prefix = serviceIdentifier() + ":";
    const size_t at = identifier.find(prefix);
    if (at == std::string::npos) {
        return false;
    }
    identifier_ = identifier;
    rawID_ = identifier.substr(at + prefix.size());
    label_ = kKLIdentityLabelHome;
    return true;
}

void KLIdentity::setRawID(const std::string& rawID) {
    rawID_ = rawID;
}

std::string KLIdentity::displayID() const {
    return rawID_;
}

std::string KLIdentity::iconName() const {
    return "";
}

gfx::ImagePtr KLIdentity::icon() const {
    const std::string name = iconName();
    return name.empty() ? nullptr : gfx::Image::imageNamed(name);
}

std::string KLIdentity::defaultCapability() const {
    return "";
}

std::string KLIdentity::localizedStringForCapability(const std::string&) const {
    return os::localized("Generic Capability");
}

std::weak_ordering KLIdentity::compare(const KLIdentity& other) const {
    return rawID_ <=> other.rawID_;
}

bool KLIdentity::isEqual(const os::Object& other) const {
    if (this == &other) {
        return true;
    }
    const KLIdentity* o = os::objectAs<KLIdentity>(&other);
    // The same class on both sides keeps the relation symmetric.
    return o && o->identityClass() == identityClass() &&
           os::equalsIgnoringASCIICase(identifier_, o->identifier_);
}

size_t KLIdentity::hash() const {
    // The hash of the folded identifier, folded on the stack when short
    // (sets of identities hash each member often; the value is the same).
    char folded[64];
    if (identifier_.size() > sizeof folded) {
        return std::hash<std::string>()(os::asciiLowercase(identifier_));
    }
    for (size_t i = 0; i < identifier_.size(); ++i) {
        const char c = identifier_[i];
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::hash<std::string_view>()(std::string_view(folded, identifier_.size()));
}

std::string KLIdentity::description() const {
    const std::string address = os::addressText(this);
    return "<" + className() + ":" + address + " " + identifier_ + ">";
}

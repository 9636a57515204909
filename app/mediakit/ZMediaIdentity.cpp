/*
 * Wraps a text or a session handle in one comparable, hashable object. The variant remembers which
 * kind it holds, and the accessors return an empty value for the other kind instead of throwing.
 */
#include "app/mediakit/ZMediaIdentity.h"

#include <functional>

std::shared_ptr<ZMediaIdentity> ZMediaIdentity::initWithIdentifier(
    const std::optional<RawID>& rawID) {
    // Only a missing identifier or a null handle is refused; an empty text still makes an
    // identity.
    if (!rawID || (std::holds_alternative<void*>(*rawID) && std::get<void*>(*rawID) == nullptr)) {
        return nullptr;
    }
    return std::make_shared<ZMediaIdentity>(*rawID);
}

std::string ZMediaIdentity::text() const {
    const std::string* s = std::get_if<std::string>(&rawID_);
    return s != nullptr ? *s : std::string();
}

void* ZMediaIdentity::handle() const {
    void* const* h = std::get_if<void*>(&rawID_);
    return h != nullptr ? *h : nullptr;
}

std::string ZMediaIdentity::displayID() const {
    return std::holds_alternative<std::string>(rawID_) ? text() : std::string("An Id");
}

bool ZMediaIdentity::isEqual(const os::Object& other) const {
    if (this == &other) {
        return true;
    }
    const auto* identity = dynamic_cast<const ZMediaIdentity*>(&other);
    // Variants compare the kind held before the value, so a text never equals a handle.
    return identity != nullptr && identity->rawID_ == rawID_;
}

size_t ZMediaIdentity::hash() const {
    // Hashes the same variant that isEqual compares, so equal identities hash alike.
    return std::hash<RawID>()(rawID_);
}

std::string ZMediaIdentity::description() const {
    const std::string raw =
        std::holds_alternative<std::string>(rawID_) ? text() : os::addressText(handle());
    return "<ZMediaIdentity:" + os::addressText(this) + " " + raw + ">";
}

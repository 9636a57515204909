#pragma once
// The media kit's name of a party or a call: a user ID or telephone number
// (text), or the SDK's session handle of a call. Calls are found by the
// identity of their handle, call-log parties by their text. Identities are
// values in a shared object: two are equal when both are identities and
// their raw IDs are equal (the same text, or the same handle).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/os/Object.h"

class ZMediaIdentity : public os::Object {
  public:
    using RawID = std::variant<std::string, void*>;

    // Null for no identifier, or for a null session handle.
    static std::shared_ptr<ZMediaIdentity> initWithIdentifier(const std::optional<RawID>& rawID);
    static std::shared_ptr<ZMediaIdentity> identityWithIdentifier(const RawID& rawID) {
        return initWithIdentifier(rawID);
    }

    explicit ZMediaIdentity(RawID rawID) : rawID_(std::move(rawID)) {}

    const RawID& identifier() const { return rawID_; }
    // The text of a user ID or number; empty for a handle.
    std::string text() const;
    // The session handle; null for a text.
    void* handle() const;
    // The text itself, or "An Id" for a handle.
    std::string displayID() const;

    bool isEqual(const os::Object& other) const override;
    size_t hash() const override;
    // "<ZMediaIdentity:0x… bob>" (a handle written as its address).
    std::string description() const override;

  private:
    RawID rawID_;
};

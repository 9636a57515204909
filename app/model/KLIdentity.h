#pragma once
// An identity: one way of reaching a person on one service (an e-mail
// address, a telephone number, an IM account, a record of an address book,
// the master identity of a merged contact). Identities are shared by
// reference and compared by value: two identities are equal when they are
// of the same class and their identifiers are equal ignoring case, and
// equal identities hash alike, so they work as keys of hashed containers
// (KLIdentitySet). The identifier never changes after creation; label,
// favourite flag and the IM fields may be changed by their owner.
//
// Identities are made by static factories of their class, which answer
// null when the text gives no identity: initWithIdentifier() from a bare ID
// ("bob"), initWithRawIdentifier() from the full identifier ("mailto:bob").
// identityWithIdentifier() and identityWithRawIdentifier() are the same
// factories under a second name. KLIdentityFactory makes identities of a
// class known by its name (as stores keep it) or of an IM network.

#include <compare>
#include <cstddef>
#include <memory>
#include <string>

#include "app/model/KLIdentityClass.h"
#include "platform/gfx/Image.h"
#include "platform/os/Object.h"

// The service identifier of the base class.
inline constexpr const char* kKLIdentitySharedServiceIdentifier = "none";

// Labels: the kind of an address or number ("home" unless set).
inline constexpr const char* kKLIdentityLabelHome = "home";
inline constexpr const char* kKLIdentityLabelMobile = "mobile";
inline constexpr const char* kKLIdentityLabelWork = "work";

// Capabilities: what can be done with an identity; connectors announce the
// ones they perform.
inline constexpr const char* kKLCapabilitySendEmail = "kKLCapabilitySendEmail";
inline constexpr const char* kKLCapabilityCallTelephone = "kKLCapabilityCallTelephone";
inline constexpr const char* kKLCapabilitySendInstantMessage = "kKLCapabilitySendInstantMessage";

class KLIdentity : public os::Object {
  public:
    static const KLIdentityClass& classObject();
    // Identities are a family of objects: os::objectAs<KLIdentity> (and a
    // value's getObjectAs) tells one by its tag.
    using ObjectFamilyRoot = KLIdentity;
    static const os::ObjectFamily& objectFamily();
    const os::ObjectFamily* familyTag() const final { return &objectFamily(); }

    static std::shared_ptr<KLIdentity> initWithIdentifier(const std::string& rawID);
    static std::shared_ptr<KLIdentity> initWithRawIdentifier(const std::string& identifier);
    static std::shared_ptr<KLIdentity> identityWithIdentifier(const std::string& rawID) {
        return initWithIdentifier(rawID);
    }
    static std::shared_ptr<KLIdentity> identityWithRawIdentifier(const std::string& identifier) {
        return initWithRawIdentifier(identifier);
    }

    KLIdentity(const KLIdentity&) = delete;
    KLIdentity& operator=(const KLIdentity&) = delete;

    // The identity's class, and tests against a class (isKindOfClass
    // includes the classes derived from it).
    virtual const KLIdentityClass& identityClass() const;
    const std::string& className() const { return identityClass().name(); }
    bool isKindOfClass(const KLIdentityClass& c) const;
    bool isMemberOfClass(const KLIdentityClass& c) const;

    // The full textual form, unique per identity: "<service>:<raw ID>"
    // ("<service>:<raw ID> ;<network>" for IM identities).
    const std::string& identifier() const { return identifier_; }
    // The bare ID: the address, the number, the user ID, the record number.
    const std::string& rawID() const { return rawID_; }
    const std::string& serviceIdentifier() const { return identityClass().serviceIdentifier(); }
    // The contacts store's table for this identity.
    const std::string& tableName() const { return identityClass().tableName(); }

    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    bool isFavorite() const { return isFavorite_; }
    void setIsFavorite(bool favorite) { isFavorite_ = favorite; }
    bool isMobile() const { return label_ == kKLIdentityLabelMobile; }
    bool isHome() const { return label_ == kKLIdentityLabelHome; }
    bool isWork() const { return label_ == kKLIdentityLabelWork; }

    // The ID as shown to the user.
    virtual std::string displayID() const;
    // The name of the identity's network icon among the bundle's images;
    // empty when it has none.
    virtual std::string iconName() const;
    // The bundle image of iconName(); null when there is none.
    gfx::ImagePtr icon() const;
    // The capability the identity's kind uses by default; empty for none.
    virtual std::string defaultCapability() const;
    // The localised title of the action that performs a capability.
    virtual std::string localizedStringForCapability(const std::string& capability) const;

    // Orders by raw ID (plain, case-sensitive).
    std::weak_ordering compare(const KLIdentity& other) const;

    bool isEqual(const os::Object& other) const override;
    size_t hash() const override;
    // "<class:address identifier>".
    std::string description() const override;

  protected:
    KLIdentity() = default;

    // The bodies of the factories, run on a new object of the final class
    // so that the class's own rules apply; false gives no identity.
    // From a bare ID: the raw ID through setRawID(), then the identifier
    // "<service>:<raw ID>" and the label "home".
    [[nodiscard]] virtual bool setUpWithIdentifier(const std::string& rawID);
    // From a full identifier: the identifier as given and the raw ID after
    // the first "<service>:"; no identity when the text holds no such prefix.
    [[nodiscard]] virtual bool setUpWithRawIdentifier(const std::string& identifier);

    // Stores the raw ID; classes that normalise their IDs override it.
    virtual void setRawID(const std::string& rawID);
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // Runs a factory body on `identity`; null when it gives no identity.
    template <class T>
    static std::shared_ptr<T> madeWithIdentifier(std::shared_ptr<T> identity,
                                                 const std::string& rawID) {
        return static_cast<KLIdentity&>(*identity).setUpWithIdentifier(rawID) ? identity : nullptr;
    }
    template <class T>
    static std::shared_ptr<T> madeWithRawIdentifier(std::shared_ptr<T> identity,
                                                    const std::string& identifier) {
        return static_cast<KLIdentity&>(*identity).setUpWithRawIdentifier(identifier) ? identity
                                                                                      : nullptr;
    }

  private:
    std::string identifier_;
    std::string rawID_;
    std::string label_ = kKLIdentityLabelHome;
    bool isFavorite_ = false;
};

// A set of identities, each once by identity equality.
using KLIdentitySet = os::ObjectSet<KLIdentity>;

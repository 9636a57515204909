#pragma once
// A connector: one source of identities for the address book and one way
// of reaching them (the phone's address book, a messenger network, text
// messages). Each connector class answers its own title and identity
// class, as a class (static classTitle(), classIdentityClass()) and as an
// instance (title(), identityClass()), the two always alike, so that the
// titles of two connector classes never collapse into one (the truth
// source and the per-source import dates key on them). The capabilities
// name what performCapability() can do with an identity. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "app/model/KLIdentity.h"

class KLConnector {
  public:
    virtual ~KLConnector() = default;

    virtual std::string title() const = 0;
    virtual const KLIdentityClass* identityClass() const = 0;

    const std::vector<std::string>& capabilities() const { return capabilities_; }
    void setCapabilities(std::vector<std::string> capabilities) {
        capabilities_ = std::move(capabilities);
    }
    bool hasCapability(const std::string& capability) const;

    // Starts whatever the connector does at launch; nothing by default.
    virtual void startLoading() {}
    // Does what the capability means for the identity; nothing by default.
    virtual void performCapability(const std::string& capability,
                                   const std::shared_ptr<KLIdentity>& identity) {}

  private:
    std::vector<std::string> capabilities_;
};

#pragma once
// A source of identities for the address book (the phone's address book,
// the messenger connectors, the text-message connector, the contacts store
// itself). The contact import asks it for its identities and their
// information, on the import queue's worker thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/model/KLIdentity.h"
#include "platform/os/Date.h"
#include "platform/os/Value.h"

namespace os {
class Operation;
}

// Bits of importOptions(): how the merge step treats the source's identities.
enum KLContactImportOptions : unsigned {
    // After an identity is handled, call postProcessIdentity().
    kKLContactImportOptionPostProcess = 1,
    // In a full import, do not look for the contact by the other identities
    // the source reports for the same person.
    kKLContactImportOptionNoOverlapInFullImport = 2,
    // Never announce a changed contact.
    kKLContactImportOptionNoChangeNotifications = 4,
    // Create no contacts, build no contact object, announce nothing.
    kKLContactImportOptionNoContactCreation = 8,
};

class KLContactAsynchronousDataDelegate;

class KLContactDataSource {
  public:
    virtual ~KLContactDataSource() = default;

    // The class of the identities the source delivers; null for none.
    virtual const KLIdentityClass* identityClass() const = 0;
    // Names the source in preferences and in the truth source's order.
    virtual std::string title() const = 0;
    virtual unsigned importOptions() const = 0;

    virtual KLIdentitySet allUniqueIdentities() = 0;
    // The names of the source's groups.
    virtual std::set<std::string> allGroups() = 0;
    virtual size_t numberOfUniqueIdentities() = 0;
    virtual size_t numberOfGroups() = 0;
    // The person's information (contact-information keys); its
    // kKLContactInfoOtherIdentities holds every identity the source knows for
    // the same person. Nothing when the source has no information.
    virtual std::optional<os::Dictionary> contactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity) = 0;
    // One value of the information; null for none.
    virtual os::Value contactInformationValueForKey(
        const std::string& key, const std::shared_ptr<KLIdentity>& identity) = 0;
    // The information when it changed after the date (any information
    // without a date); nothing otherwise.
    virtual std::optional<os::Dictionary> updatedContactInformationForIdentity(
        const std::shared_ptr<KLIdentity>& identity, std::optional<os::Date> sinceDate) = 0;
    // Bracket an import operation.
    virtual void willParticipateInOperation(os::Operation& operation) = 0;
    virtual void didParticipateInOperation(os::Operation& operation) = 0;
    virtual KLIdentitySet updatedIdentitiesSinceDate(std::optional<os::Date> date) = 0;

    // Whether the source could read its identities in the operation that
    // is running (false when access was refused or the read failed). The
    // identities it reports deleted during an import are removed only when
    // it could: a source that could not be read deletes nothing.
    virtual bool couldReadIdentities() const { return true; }

    // A source whose identities can change outside the program (a file
    // another program edits) tells `delegate` of each change, by
    // dataSourceInformOfIdentities, while one is set; null stops it. Main
    // thread.
    virtual void setChangeDelegate(KLContactAsynchronousDataDelegate* delegate) {}

    // Called after each identity when the source's options ask for it.
    virtual void postProcessIdentity(const std::shared_ptr<KLIdentity>& identity,
                                     const std::optional<os::Dictionary>& information) {}
};
